// tovren-cli: the phone's files from scripts. Every command that needs the
// phone starts the library, waits for it to report a phone (up to
// --timeout), and then runs the same operations the window runs.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "catalogue.h"
#include "codepage.h"
#include "console.h"
#include "file_list.h"
#include "mount.h"
#include "operations.h"
#include "orvane/orvane.h"
#include "pc_files.h"
#include "udev_access.h"

namespace {

namespace fs = std::filesystem;
namespace ops = tovren::ops;
using tovrencli::Printable;
using tovrencli::PrintableUtf8;

// Exit status.
constexpr int kOk = 0;
// These numbers are spelled out for the user in kMainFooter too, so the two have to change
// together.
constexpr int kFailed = 1;   // some file or the command failed
constexpr int kUsage = 2;    // bad command line
constexpr int kNoPhone = 3;  // no phone within the time-out, or it went away
// 128 + 2, the number a shell gives for a process ended by SIGINT. SIGTERM leads to it as well,
// because both signals share OnInterrupt.
constexpr int kInterrupted = 130;

// ---- The phone -------------------------------------------------------------

std::atomic<int> g_status{0};
// Goes up with each status report and is never set back, so it serves as a phone's identity: as
// long as the count stands still, the phone is the one that was found.
std::atomic<unsigned> g_reports{0};
// Set by OnInterrupt and read by WaitForPhone, by the cancelRequested callback, by Conclude and by
// main after the wait. Nothing resets it, so once set it holds for the rest of the run.
std::atomic<bool> g_interrupted{false};

// The status is stored before the count goes up, so a reader who sees the new count also sees the
// status that came with it, or a later one.
void OnStatus(int32_t status) {
    g_status = status;
    ++g_reports;
}

// Serves SIGINT and SIGTERM alike. The first signal only sets the flag, which leaves the running
// operation to stop between its own steps; exchange returns the earlier value, so the second
// signal takes the branch that ends the process.
void OnInterrupt(int) {
    if (g_interrupted.exchange(true)) {
        // A second Ctrl-C ends at once.
        signal(SIGINT, SIG_DFL);
        // While the handler runs for SIGINT that signal is blocked, so the raised one is delivered
        // when the handler returns, now with the default action. The calling shell then sees a
        // process ended by SIGINT.
        raise(SIGINT);
    }
}

// Starts the library and waits until it reports a phone; the reports
// counted then identify that phone.
// The library finds a phone already attached in its first search pass,
// which starts a second after it is initialised: no time-out ends the wait
// before that pass can have reported.
constexpr double kFirstSearchPassSeconds = 2.0;

// Polls every 20 ms and gives nothing on a time-out or an interrupt; the caller tells these apart
// by g_interrupted. The longer of the two times counts: --timeout 0.5 waits up to 2 s, --timeout
// 10 up to 10 s.
std::optional<unsigned> WaitForPhone(double timeoutSeconds) {
    P2K_Init(&OnStatus);
    const double wait = std::max(timeoutSeconds, kFirstSearchPassSeconds);
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<long long>(wait * 1000.0));
    for (;;) {
        // The count is read before the status. If a report comes in between, the returned number
        // is already old and SamePhone fails later, which is better than taking another phone for
        // this one.
        const unsigned reports = g_reports.load();
        if (g_status.load() == 1 && P2K_GetStatus() == 1) return reports;
        // Tested after the phone, so a phone that is there still counts when the time has just run
        // out.
        if (g_interrupted || std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// What one command works with: the phone's identity, its catalogue and how the listing went. main
// sets phone after the wait and LoadPhone fills catalogue and listing; wait, restart and seem do
// without these two.
struct Session {
    unsigned phone = 0;  // the reports counted when the phone was found
    bool progress = true;
    tovren::Catalogue catalogue;
    ops::Listing listing;

    // The status alone would not do: a phone taken off and attached again brings it back to 1, but
    // the reports on the way have moved the count.
    bool SamePhone() const { return g_reports.load() == phone && P2K_GetStatus() == 1; }

    // The callbacks keep the address of this Session and of the bar, so both must outlive the
    // operation they are passed to. In the Run functions the bar is a local declared just before
    // the call.
    ops::Callbacks Callbacks(tovrencli::ProgressBar& bar) const {
        ops::Callbacks c;
        c.samePhone = [this] { return SamePhone(); };
        c.cancelRequested = [] { return g_interrupted.load(); };
        c.progress = [&bar](const ops::Progress& p) { bar.Update(p); };
        return c;
    }
};

// Empty until the command line has been parsed. main then sets it to the command's name, and for
// seem to both words, so a message reads "tovren-cli: seem read: ...".
std::string g_command;  // for messages

// The text goes out byte for byte; escaping the names in it is left to the callers.
void Error(const std::string& text) {
    std::fprintf(stderr, "tovren-cli: %s%s\n", g_command.empty() ? "" : (g_command + ": ").c_str(),
                 text.c_str());
}

void FileError(const std::string& who, const std::string& why) {
    Error(who + ": " + why);
}

// The phone bytes of a path given on the command line, without trailing
// "/" (the root "/" stays).
std::optional<std::string> PhonePath(const std::string& utf8) {
    // Text that has no Windows-1252 form gives nothing, which the callers tell as
    // PhoneNameNotAllowed. Otherwise every trailing slash goes, so "/a/mobile//" becomes
    // "/a/mobile" and "///" shrinks to "/".
    std::optional<std::string> path = tovren::Utf8ToWindows1252(utf8);
    if (!path) return std::nullopt;
    while (path->size() > 1 && path->back() == '/') path->pop_back();
    return path;
}

bool IsRoot(std::string_view path) {
    // PhonePath can yield both forms: an empty argument stays empty, and a row of slashes ends as
    // "/".
    return path.empty() || path == "/";
}

// Whether any phone file lies beneath the directory path.
bool IsPhoneDir(const tovren::Catalogue& catalogue, std::string_view path) {
    // The root counts as a directory even when the phone lists no files, so ls of an empty phone
    // prints nothing instead of failing.
    if (IsRoot(path)) return true;
    // The added slash keeps neighbours apart: /a/mob is not taken for a directory because of
    // /a/mobile/x.jpg.
    const std::string prefix = std::string(path) + "/";
    for (const tovren::DirItem& file : catalogue.AllFiles())
        if (std::string_view(file.name()).starts_with(prefix)) return true;
    return false;
}

// The callers take a null result as "no such file" and, except for RunPut, go on to try the path
// as a directory.
tovren::DirItemPtr PhoneFile(const tovren::Catalogue& catalogue, std::string_view path) {
    return catalogue.FindFileNamed(path);
}

// Whether a file failed on the phone's side (not for a PC reason).
bool PhoneFailed(const ops::FileResult& f) {
    using P = ops::Problem;
    // Only these four can point to a lost phone. A problem on the PC's side, such as
    // PcWriteFailed, must not be listed here, or Conclude would wait in PhoneWentAway for nothing.
    return f.problem == P::PhoneOpenFailed || f.problem == P::PhoneReadFailed ||
           f.problem == P::PhoneWriteFailed || f.problem == P::PhoneDeleteFailed;
}

// After the phone failed a file, whether it went: the library's monitor
// reports a removal a moment after the transfers began to fail.
bool PhoneWentAway(unsigned phone) {
    // Up to 150 looks, 20 ms apart, so about 3 s in all. A phone that stays costs the whole wait,
    // which is why Conclude asks only after a failure on the phone's side.
    for (int waited = 0; waited < 3000; waited += 20) {
        if (g_reports.load() != phone || P2K_GetStatus() != 1) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The exit status of an operation's summary, with every failed file told.
int Conclude(const Session& s, const ops::Summary& summary) {
    for (const ops::FileResult& f : summary.files) {
        // Cancelled files are passed over, because the one "interrupted" message below stands for
        // them all.
        if (f.ok() || f.problem == ops::Problem::Cancelled) continue;
        // A result without a phone name is told by its PC path instead.
        const std::string who =
            !f.phoneName.empty() ? Printable(f.phoneName) : PrintableUtf8(f.pcPath.string());
        FileError(who, ops::Describe(f.problem, f.detail));
    }
    // The order of the tests ranks the outcomes: 130 before 3 before 1. Ctrl-C during a failing
    // transfer therefore ends with 130, and without the wait in PhoneWentAway.
    if (g_interrupted || summary.cancelled) {
        Error("interrupted");
        return kInterrupted;
    }
    const bool phoneFailed = std::any_of(summary.files.begin(), summary.files.end(), PhoneFailed);
    // phoneGone is asked first, so the wait of up to 3 s is spared when the operation itself has
    // seen the phone go. It is also spared when no file failed on the phone's side.
    if (summary.phoneGone || (phoneFailed && PhoneWentAway(s.phone))) {
        Error("the phone went away");
        return kNoPhone;
    }
    return summary.failed() == 0 ? kOk : kFailed;
}

// False only when the phone changed or went during the load; the caller then ends with kNoPhone. A
// list read in part is told but still used, so get, put and rm go on with the files that are
// known.
bool LoadPhone(Session& s) {
    s.listing = ops::LoadCatalogue(s.catalogue);
    // Asked after the load, since a catalogue read while the phone changed cannot be relied on to
    // describe the one attached now.
    if (!s.SamePhone()) return false;
    if (!s.listing.ok) Error("the phone's file list could not be read whole");
    return true;
}

// ---- ls --------------------------------------------------------------------

struct Entry {
    std::string path;  // phone bytes
    // The last part of path, also in phone bytes; for a single file given to ls it is the full
    // name.
    std::string name;
    bool dir = false;
    std::uint64_t size = 0;
    // Stays zeroed for a directory, which has no record on the phone. Json and PrintEntry test dir
    // before they read it.
    FileInfo info{};
};

// The entries directly in dir (dirs summed over every file beneath), or
// with recursive every entry beneath it.
std::vector<Entry> Entries(const tovren::Catalogue& catalogue, std::string_view dir,
                           bool recursive) {
    // Keyed by the full path, so all files beneath one directory add to the same Entry. The map
    // also hands the directories back sorted by path.
    std::map<std::string, Entry> dirs;
    std::vector<Entry> files;
    const bool root = IsRoot(dir);
    // For the root the prefix is empty and not used: each file belongs there, with or without a
    // leading slash.
    const std::string prefix = root ? std::string() : std::string(dir) + "/";
    for (const tovren::DirItem& file : catalogue.AllFiles()) {
        std::string_view name = file.name();
        std::string base;
        if (root) {
            // The leading slash is taken off the name and kept in base. /a/x.jpg thus yields the
            // directory "/a", while a/x.jpg yields "a", and each path stays in the form the phone
            // uses.
            if (name.starts_with('/')) {
                name.remove_prefix(1);
                base = "/";
            }
        } else if (name.starts_with(prefix)) {
            name.remove_prefix(prefix.size());
            base = prefix;
        } else {
            continue;
        }
        const FileInfo info = file.fileInfo();
        // Every directory on the way (only the first without recursive).
        std::size_t cut = name.find('/');
        // With recursive, /a/mobile/x.jpg seen from the root has the name a/mobile/x.jpg; cut is
        // 1, then 8, which gives /a and /a/mobile, and both grow by the file's size. Without
        // recursive the loop stops after /a.
        while (cut != std::string_view::npos) {
            const std::string path = base + std::string(name.substr(0, cut));
            Entry& d = dirs[path];
            d.path = path;
            // For a path without a slash rfind gives npos, and npos + 1 wraps round to 0, so the
            // whole path becomes the name.
            d.name = path.substr(path.rfind('/') + 1);
            d.dir = true;
            d.size += info.size;
            if (!recursive) break;
            cut = name.find('/', cut + 1);
        }
        // Without recursive a deeper file has only fed its directory's sum above and gets no entry
        // of its own.
        if (!recursive && name.find('/') != std::string_view::npos) continue;
        Entry e;
        e.path = file.name();
        e.name = std::string(
            name.substr(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1));
        e.size = info.size;
        e.info = info;
        files.push_back(std::move(e));
    }
    // Directories come first, then the files, each group sorted by path. With recursive one more
    // sort mixes the two, which puts a directory ahead of the files beneath it, since its path is
    // the beginning of theirs.
    std::vector<Entry> out;
    for (auto& [path, entry] : dirs) out.push_back(std::move(entry));
    std::stable_sort(files.begin(), files.end(),
                     [](const Entry& a, const Entry& b) { return a.path < b.path; });
    out.insert(out.end(), files.begin(), files.end());
    if (recursive)
        std::stable_sort(out.begin(), out.end(),
                         [](const Entry& a, const Entry& b) { return a.path < b.path; });
    return out;
}

// Each flag has a fixed place, with a dash where it is not set: a file both hidden and system
// gives "-hs".
std::string Flags(const FileInfo& info) {
    std::string f = "---";
    if (info.attrLow & FA_READONLY) f[0] = 'r';
    if (info.attrLow & FA_HIDDEN) f[1] = 'h';
    if (info.attrLow & FA_SYSTEM) f[2] = 's';
    return f;
}

nlohmann::json Json(const Entry& e) {
    nlohmann::json j;
    // dump throws on a string that is not valid UTF-8, so the phone's bytes are converted first.
    // Printable is not used here, because its \xNN would change names that --json promises to give
    // exactly.
    j["path"] = tovren::Windows1252ToUtf8(e.path);
    j["name"] = tovren::Windows1252ToUtf8(e.name);
    j["type"] = e.dir ? "directory" : "file";
    j["size"] = e.size;
    // A directory's object has no attributes and no flags, so a script that reads them must look
    // at type first.
    if (!e.dir) {
        // attrHigh goes above the lowest 16 bits: attrHigh 1 and attrLow 2 give 65538. The cast
        // comes first so that the product is worked out in unsigned 32-bit arithmetic.
        j["attributes"] = static_cast<std::uint32_t>(e.info.attrHigh) * 65536u + e.info.attrLow;
        j["readonly"] = (e.info.attrLow & FA_READONLY) != 0;
        j["hidden"] = (e.info.attrLow & FA_HIDDEN) != 0;
        j["system"] = (e.info.attrLow & FA_SYSTEM) != 0;
    }
    return j;
}

// RunLs passes recursive as fullPath: with -R, bare names from different directories could not be
// told apart.
void PrintEntry(const Entry& e, bool longFormat, bool fullPath) {
    const std::string shown = Printable(fullPath ? e.path : e.name) + (e.dir ? "/" : "");
    if (!longFormat) {
        std::printf("%s\n", shown.c_str());
    } else if (e.dir) {
        // "d---" and "DIR" fill the columns that a file uses for its flags and its attribute text,
        // so that sizes and names line up.
        std::printf("d---  %-8s  %10llu  %s\n", "DIR", static_cast<unsigned long long>(e.size),
                    shown.c_str());
    } else {
        std::printf("-%s  %s  %10llu  %s\n", Flags(e.info).c_str(),
                    tovren::AttrsText(e.info).c_str(), static_cast<unsigned long long>(e.size),
                    shown.c_str());
    }
}

int RunLs(Session& s, const std::string& pathArg, bool longFormat, bool recursive, bool json) {
    const std::optional<std::string> path = PhonePath(pathArg);
    if (!path) {
        FileError(PrintableUtf8(pathArg), ops::Describe(ops::Problem::PhoneNameNotAllowed));
        return kFailed;
    }
    std::vector<Entry> entries;
    // A file is looked for before a directory, so a path that is both is listed as the file alone.
    if (const tovren::DirItemPtr file = PhoneFile(s.catalogue, *path)) {
        Entry e;
        // A file named on the command line is shown by its full phone name, with or without -R.
        e.path = e.name = file->name();
        e.size = file->fileInfo().size;
        e.info = file->fileInfo();
        entries.push_back(e);
    } else if (IsPhoneDir(s.catalogue, *path)) {
        entries = Entries(s.catalogue, *path, recursive);
    } else {
        FileError(Printable(*path), ops::Describe(ops::Problem::NotOnPhone));
        return kFailed;
    }
    if (json) {
        nlohmann::json out = nlohmann::json::array();
        for (const Entry& e : entries) out.push_back(Json(e));
        std::printf("%s\n", out.dump(2).c_str());
    } else {
        for (const Entry& e : entries) PrintEntry(e, longFormat, recursive);
    }
    // A list read only in part is still printed, but ends with 1 so that a script can tell it from
    // a whole one.
    return s.listing.ok ? kOk : kFailed;
}

// ---- get, put, rm, attr ---------------------------------------------------------

int RunGet(Session& s, const std::vector<std::string>& args, bool recursive) {
    // main has made sure of two arguments at least: the last is the folder, and the loop below
    // takes the ones before it.
    const fs::path dest = args.back();
    std::error_code ec;
    if (!fs::is_directory(dest, ec)) {
        Error(PrintableUtf8(dest.string()) + ": not a folder");
        return kFailed;
    }
    // Keeps failures found before the copying, so that one bad argument does not stop the others.
    // It decides the exit status only when Conclude finds nothing wrong; the other commands use it
    // in the same way.
    int status = kOk;
    std::vector<ops::DownloadItem> items;
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        const std::optional<std::string> path = PhonePath(args[i]);
        if (!path) {
            FileError(PrintableUtf8(args[i]), ops::Describe(ops::Problem::PhoneNameNotAllowed));
            status = kFailed;
        } else if (const tovren::DirItemPtr file = PhoneFile(s.catalogue, *path)) {
            // Only the last part becomes the PC name: /a/mobile/x.jpg lands as DEST/x.jpg, without
            // its directories.
            const std::size_t cut = path->rfind('/');
            items.push_back(
                ops::ItemForFile(*file, cut == std::string::npos ? *path : path->substr(cut + 1)));
        } else if (IsPhoneDir(s.catalogue, *path)) {
            if (!recursive) {
                FileError(Printable(*path), "a directory on the phone (use -r)");
                status = kFailed;
                continue;
            }
            const std::size_t cut = path->rfind('/');
            // The offset at which the directory's own name begins. In /a/mobile/picture the last
            // slash is at 9, so keep is 10 and points at "picture"; for the root it is 1, or 0
            // when the path is empty.
            const std::size_t keep = cut == std::string::npos ? 0 : cut + 1;
            const auto beneath = ops::ItemsBeneathPhoneDir(s.catalogue, *path, keep);
            items.insert(items.end(), beneath.begin(), beneath.end());
        } else {
            FileError(Printable(*path), ops::Describe(ops::Problem::NotOnPhone));
            status = kFailed;
        }
    }
    // Two sources of one PC name: the first is copied, a later one would
    // replace what this run has just written, so it fails (as cp refuses).
    std::set<std::vector<std::string>> targets;
    // The set compares the parts of the PC name, not the phone path. "get /a/x.jpg /b/x.jpg ."
    // copies the first file and fails the second, since both come down to x.jpg. The same file
    // given twice is caught in this way too.
    std::vector<ops::DownloadItem> unique;
    for (ops::DownloadItem& item : items) {
        if (!targets.insert(item.parts).second) {
            FileError(Printable(item.phoneName),
                      "another file of this command has the same name in " +
                          PrintableUtf8(dest.string()));
            status = kFailed;
            continue;
        }
        unique.push_back(std::move(item));
    }
    tovrencli::ProgressBar bar(s.progress);
    ops::DownloadOptions options;
    options.cancelAt = ops::CancelAt::BetweenPieces;
    options.existing = ops::Existing::Replace;
    const ops::Summary summary = ops::Download(unique, dest, options, s.Callbacks(bar));
    // The line must be cleared before Conclude writes its messages, or the first one would be
    // appended to the bar. The destructor would do it only after them.
    bar.Finish();
    const int result = Conclude(s, summary);
    // The outcome of the copying goes first, so that 3 or 130 is not hidden by a 1 from a bad
    // argument.
    return result != kOk ? result : status;
}

int RunPut(Session& s, const std::vector<std::string>& args, bool recursive) {
    const std::optional<std::string> dir = PhonePath(args.back());
    if (!dir) {
        FileError(PrintableUtf8(args.back()), ops::Describe(ops::Problem::PhoneNameNotAllowed));
        return kFailed;
    }
    std::string prefix;
    // When the phone has directories and lists files, the root is refused as a target. In the
    // other cases prefix stays empty and the files get bare names.
    if (IsRoot(*dir)) {
        if (s.catalogue.PhoneHasDirs() && !s.catalogue.AllFiles().empty()) {
            Error("/: give a phone directory, such as /a");
            return kFailed;
        }
    } else {
        // The lambda splits the path at its slashes, leaving out a leading one: /a/mobile gives
        // "a" and "mobile", while /a//b gives an empty part in the middle, which the check
        // refuses. The vector it returns is bound to the loop and lives until the loop ends.
        for (const std::string& part : [&] {
                 std::vector<std::string> parts;
                 std::size_t start = dir->starts_with('/') ? 1 : 0;
                 for (std::size_t cut; (cut = dir->find('/', start)) != std::string::npos;
                      start = cut + 1)
                     parts.push_back(dir->substr(start, cut - start));
                 parts.push_back(dir->substr(start));
                 return parts;
             }()) {
            // The directory becomes the beginning of each phone name, so whatever passes here is
            // stored on the phone as it stands.
            if (part.empty() || part == "." || part == ".." ||
                part.find_first_of("\\:") != std::string::npos) {
                FileError(Printable(*dir), "not a phone directory name");
                return kFailed;
            }
        }
        if (PhoneFile(s.catalogue, *dir)) {
            FileError(Printable(*dir), "a file on the phone, not a directory");
            return kFailed;
        }
        // The directory need not exist yet: it appears with the first file whose name begins with
        // this prefix. That is why there is no IsPhoneDir test here, unlike in the commands that
        // read.
        prefix = *dir + "/";
    }
    int status = kOk;
    std::vector<fs::path> dropped;
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        std::error_code ec;
        // With ec a missing or unreadable path does not throw; it counts as no folder and is left
        // to PlanUpload to judge.
        if (fs::is_directory(args[i], ec) && !recursive) {
            FileError(PrintableUtf8(args[i]), "a folder (use -r)");
            status = kFailed;
            continue;
        }
        dropped.emplace_back(args[i]);
    }
    ops::PlanOptions options;
    options.skipEmpty = false;
    // The limit on the length of names comes from the listing, so the catalogue must have been
    // loaded first; main calls LoadPhone before it gets to put or restore.
    options.maxNameBytes = static_cast<std::size_t>(s.listing.nameField);
    ops::PlanQuestions questions;
    const std::int32_t free = ops::ReadFreeSpace(s.catalogue);
    // A negative answer means that the free space is not known. The largest value then takes its
    // place, so the upload is not refused for want of a figure.
    questions.freeBytes = free < 0 ? std::numeric_limits<std::int64_t>::max() : free;
    // There is nobody to ask, so the callback tells the two numbers and declines. The plan then
    // comes back as cancelled, and the command ends with 1 below.
    questions.continueBeyondSpace = [](std::uint64_t total, std::int64_t freeBytes) {
        Error("Total size of files is larger than free space (" + std::to_string(total) +
              " bytes, " + std::to_string(freeBytes) + " free); nothing was sent");
        return false;
    };
    const ops::UploadPlan plan = ops::PlanUpload(dropped, prefix, options, questions);
    // Told before the test for cancelled, so the reasons come out even when nothing is sent.
    for (const ops::FileResult& f : plan.refused) {
        FileError(PrintableUtf8(f.pcPath.string()), ops::Describe(f.problem, f.detail));
        status = kFailed;
    }
    if (plan.cancelled) return kFailed;
    tovrencli::ProgressBar bar(s.progress);
    const ops::Summary summary = ops::Upload(plan, &s.catalogue, s.Callbacks(bar));
    bar.Finish();
    const int result = Conclude(s, summary);
    return result != kOk ? result : status;
}

// The records of the paths given; a path that is no phone file is told.
std::vector<ops::PhoneItem> PhoneItems(const Session& s, const std::vector<std::string>& args,
                                       int& status) {
    // Bad paths are told and left out, and the rest go on. status is written only on a failure, so
    // the caller must set it to kOk beforehand and can pass it on unchanged.
    std::vector<ops::PhoneItem> items;
    for (const std::string& arg : args) {
        const std::optional<std::string> path = PhonePath(arg);
        if (!path) {
            FileError(PrintableUtf8(arg), ops::Describe(ops::Problem::PhoneNameNotAllowed));
            status = kFailed;
        } else if (tovren::DirItemPtr file = PhoneFile(s.catalogue, *path)) {
            items.push_back({std::move(file)});
        } else if (IsPhoneDir(s.catalogue, *path)) {
            // rm and attr have no recursive form, so a directory is an error for both of them.
            FileError(Printable(*path), ops::Describe(ops::Problem::PhoneDirectory));
            status = kFailed;
        } else {
            FileError(Printable(*path), ops::Describe(ops::Problem::NotOnPhone));
            status = kFailed;
        }
    }
    return items;
}

int RunRm(Session& s, const std::vector<std::string>& args) {
    int status = kOk;
    // All paths are looked up before the first deletion, so no deletion can change how a later
    // path is understood. If none is valid, Delete gets an empty list and status carries the
    // failure.
    const std::vector<ops::PhoneItem> items = PhoneItems(s, args, status);
    tovrencli::ProgressBar bar(s.progress);
    const ops::Summary summary = ops::Delete(items, &s.catalogue, s.Callbacks(bar));
    bar.Finish();
    const int result = Conclude(s, summary);
    return result != kOk ? result : status;
}

// "+r", "-hs", "+r-h", or "rs" (exactly these set). Grayed: left alone.
std::optional<tovren::AttributeBoxes> ParseAttributeChange(const std::string& change) {
    // Grayed is the starting point for a signed change: "+r" moves only readOnly, and the other
    // two boxes stay as they are.
    tovren::AttributeBoxes boxes{tovren::kGrayed, tovren::kGrayed, tovren::kGrayed};
    if (change.empty()) return std::nullopt;
    // The first character alone settles the form. "rs" starts with all three cleared, so hidden
    // goes off; "+rs" starts with all three grayed, so hidden is left alone.
    const bool exact = change[0] != '+' && change[0] != '-';
    if (exact) boxes = {tovren::kUnchecked, tovren::kUnchecked, tovren::kUnchecked};
    int state = tovren::kChecked;
    bool any = false;
    // True while a sign still waits for its letter. It turns down "+-r" at the second sign, and
    // "+" or "+r-" after the loop.
    bool signPending = false;
    for (const char c : change) {
        if (c == '+' || c == '-') {
            // An unsigned change takes no sign later on, so "r+h" is refused rather than read as a
            // mixture of the two forms.
            if (exact || signPending) return std::nullopt;
            // A sign holds for each letter up to the next sign: "+rh-s" sets two flags and clears
            // one.
            state = c == '+' ? tovren::kChecked : tovren::kUnchecked;
            signPending = true;
        } else if (c == 'r' || c == 'h' || c == 's') {
            (c == 'r' ? boxes.readOnly : c == 'h' ? boxes.hidden : boxes.system) = state;
            any = true;
            signPending = false;
        } else {
            return std::nullopt;
        }
    }
    if (!any || signPending) return std::nullopt;
    return boxes;
}

// args is taken by value because the change is removed from it, which leaves only paths for
// PhoneItems.
int RunAttr(Session& s, std::vector<std::string> args) {
    std::optional<tovren::AttributeBoxes> boxes;
    // A lone argument is taken as a path even if it reads like a change. With two or more, the
    // first is a change if it parses: "attr rs x.jpg" sets flags, while "attr /a/x /a/y" shows
    // both files. A phone file named "rs" can therefore not come first among several.
    if (args.size() >= 2) boxes = ParseAttributeChange(args.front());
    // A first argument that does not parse stays in the list as a path. One that begins with a
    // sign does not get this far, since main has refused it.
    if (boxes) args.erase(args.begin());
    int status = kOk;
    const std::vector<ops::PhoneItem> items = PhoneItems(s, args, status);
    if (!boxes) {
        for (const ops::PhoneItem& item : items) {
            const FileInfo info = item.record->fileInfo();
            std::printf("%s  %s  %s\n", Flags(info).c_str(), tovren::AttrsText(info).c_str(),
                        Printable(item.record->name()).c_str());
        }
        return status;
    }
    tovrencli::ProgressBar bar(s.progress);
    const ops::Summary summary = ops::SetAttributes(items, *boxes, s.Callbacks(bar));
    bar.Finish();
    const int result = Conclude(s, summary);
    return result != kOk ? result : status;
}

// ---- backup, restore ---------------------------------------------------------------

int RunBackup(Session& s, const std::string& dirArg, bool verify) {
    const fs::path dir = dirArg;
    std::error_code ec;
    // With ec neither call throws, and is_directory alone decides. A folder that is already there
    // passes, whatever create_directories reported.
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) {
        Error(PrintableUtf8(dir.string()) + ": cannot be made a folder");
        return kFailed;
    }
    tovrencli::ProgressBar bar(s.progress);
    const ops::Summary summary = ops::Backup(s.catalogue, dir, verify, s.Callbacks(bar));
    bar.Finish();
    // An unchanged file is ok() as well, so it is told apart here: it adds to its own count but
    // not to bytes, which holds only what was copied in this run.
    std::size_t copied = 0, unchanged = 0;
    std::uint64_t bytes = 0;
    for (const ops::FileResult& f : summary.files) {
        if (!f.ok()) continue;
        if (f.unchanged) {
            ++unchanged;
        } else {
            ++copied;
            bytes += f.size;
        }
    }
    // Printed whatever the outcome, so an interrupted run also says how far it got. The seconds
    // count from the making of the bar, so the wait for the phone and the reading of its list are
    // not in them.
    std::printf("backup: %zu copied (%s), %zu unchanged, %zu failed, %.1f s\n", copied,
                tovrencli::HumanBytes(bytes).c_str(), unchanged, summary.failed(), bar.Elapsed());
    const int result = Conclude(s, summary);
    // If the list was not whole the backup may lack files, so it ends with 1 even when each listed
    // file was copied.
    return result != kOk ? result : (s.listing.ok ? kOk : kFailed);
}

int RunRestore(Session& s, const std::string& dirArg) {
    const fs::path dir = dirArg;
    std::error_code ec;
    // main tested the folder while parsing, but the wait for the phone and the reading of its list
    // lie in between, so it is looked at again.
    if (!fs::is_directory(dir, ec)) {
        Error(PrintableUtf8(dir.string()) + ": not a folder");
        return kFailed;
    }
    const std::int32_t free = ops::ReadFreeSpace(s.catalogue);
    // From here on the work goes as in RunPut: refused files are told, a cancelled plan ends the
    // command, and otherwise Upload carries the plan out. The phone names come from the tree
    // beneath dir instead of from a directory given by the user.
    ops::UploadPlan plan = ops::PlanRestore(
        dir, static_cast<std::size_t>(s.listing.nameField),
        free < 0 ? std::numeric_limits<std::int64_t>::max() : free,
        [](std::uint64_t total, std::int64_t freeBytes) {
            Error("Total size of files is larger than free space (" + std::to_string(total) +
                  " bytes, " + std::to_string(freeBytes) + " free); nothing was sent");
            return false;
        });
    int status = kOk;
    for (const ops::FileResult& f : plan.refused) {
        FileError(PrintableUtf8(f.pcPath.string()), ops::Describe(f.problem, f.detail));
        status = kFailed;
    }
    if (plan.cancelled) return kFailed;
    tovrencli::ProgressBar bar(s.progress);
    const ops::Summary summary = ops::Upload(plan, &s.catalogue, s.Callbacks(bar));
    bar.Finish();
    // Counts only the files that reached the phone, not the size of the plan.
    std::uint64_t bytes = 0;
    for (const ops::FileResult& f : summary.files)
        if (f.ok()) bytes += f.size;
    std::printf("restore: %zu written (%s), %zu failed, %.1f s\n", summary.done(),
                tovrencli::HumanBytes(bytes).c_str(), summary.failed(), bar.Elapsed());
    const int result = Conclude(s, summary);
    return result != kOk ? result : status;
}

// ---- seem, info, restart -----------------------------------------------------------

std::optional<std::int32_t> Address(const std::string& text) {
    // strtoul accepts a sign and turns "-1" into the largest unsigned long, so a leading sign is
    // refused before it is called.
    if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    // Base 0 goes by the prefix: 0x32, 062 and 50 all mean 50. A leading zero means octal, so 010
    // is 8.
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    // strtoul sets errno only on failure, which is why it was zeroed above. The test on *end turns
    // down leftovers, as in "0x32z", and 0xFFFF itself still passes.
    if (errno != 0 || *end != '\0' || value > 0xFFFF) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

struct SeemArgs {
    std::int32_t a[3] = {0, 0, 0};
    // Used when COUNT is left out. Only RunSeemRead looks at it; a write takes its length from the
    // record.
    std::int32_t count = 9999;
};

// The addresses (and COUNT) of a SEEM command, checked before the phone is
// waited for; nothing when they are bad (told).
std::optional<SeemArgs> ParseSeem(const std::vector<std::string>& args) {
    SeemArgs seem;
    for (std::size_t i = 0; i < 3 && i < args.size(); ++i) {
        const auto v = Address(args[i]);
        if (!v) {
            Error(args[i] + ": an address is 0 to 0xFFFF");
            return std::nullopt;
        }
        seem.a[i] = *v;
    }
    if (args.size() > 3) {
        // COUNT goes through Address as well, so it may be written in hexadecimal: 0x100 asks for
        // 256 bytes. Its narrower range is tested afterwards.
        const auto v = Address(args[3]);
        if (!v || *v < 1 || *v > 9999) {
            Error(args[3] + ": COUNT is 1 to 9999 bytes");
            return std::nullopt;
        }
        seem.count = *v;
    }
    return seem;
}

int RunSeemRead(const SeemArgs& seem, const std::string& outFile) {
    const std::int32_t count = seem.count;
    const std::int32_t* a = seem.a;
    // The buffer has exactly the size that Seem_Read is told. ParseSeem has limited count to 1 to
    // 9999, so the cast cannot meet a negative number.
    std::vector<char> record(static_cast<std::size_t>(count));
    const std::int32_t n = Seem_Read(a[0], a[1], a[2], count, record.data());
    if (n < 0) {
        Error("the phone refused the SEEM read");
        return kFailed;
    }
    // Should n be larger than count, min keeps the output within the buffer. A shorter answer is
    // written at its own length.
    const auto size = static_cast<std::size_t>(std::min(n, count));
    if (outFile.empty()) {
        // The flush belongs to the test: fwrite may only have filled the buffer, and an error such
        // as a full disk shows when it is emptied.
        return std::fwrite(record.data(), 1, size, stdout) == size && std::fflush(stdout) == 0
                   ? kOk
                   : kFailed;
    }
    // A bare name such as x.bin has an empty parent_path; made absolute, its parent is the current
    // folder.
    const fs::path target = fs::absolute(outFile);
    int error = 0;
    const ops::UniqueFd folder = ops::OpenFolder(target.parent_path(), error);
    ops::ReplacingFile out(folder.get(), target.filename().string());
    // Each step runs only if the one before it succeeded, so commit is reached only after the
    // whole record has been written. In the message, an error from OpenFolder goes before the
    // file's own.
    if (!folder.valid() || !out.open() || !out.write(record.data(), size) || !out.commit()) {
        FileError(
            PrintableUtf8(outFile),
            ops::Describe(ops::Problem::PcWriteFailed, std::strerror(error ? error : out.error())));
        return kFailed;
    }
    return kOk;
}

int RunSeemWrite(const SeemArgs& seem, const std::string& inFile) {
    const std::int32_t* a = seem.a;
    std::vector<char> record;
    // No -i means standard input, which is left open at the end; only a descriptor opened here is
    // closed.
    const int fd = inFile.empty() ? STDIN_FILENO : ::open(inFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        FileError(PrintableUtf8(inFile),
                  ops::Describe(ops::Problem::PcReadFailed, std::strerror(errno)));
        return kFailed;
    }
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        record.insert(record.end(), chunk, chunk + n);
        // Stops endless input from filling the memory. The size is then above the limit and the
        // record is refused below, having grown to 14096 bytes at the most.
        if (record.size() > 10'000) break;
    }
    if (fd != STDIN_FILENO) ::close(fd);
    if (record.empty() || record.size() > 10'000) {
        Error("a SEEM record holds 1 to 10000 bytes");
        return kFailed;
    }
    // Zero is success here, unlike in Seem_Read, whose answer is a number of bytes and fails below
    // zero.
    if (Seem_Write(a[0], a[1], a[2], static_cast<std::int32_t>(record.size()), record.data()) !=
        0) {
        Error("the phone refused the SEEM write");
        return kFailed;
    }
    return kOk;
}

// ---- Help texts --------------------------------------------------------------

const char* const kMainDescription =
    "tovren-cli - copy files to and from a Motorola P2K phone, back it up and restore it\n\n"
    "Works on the phone attached by USB, as the tovren window does. A phone in modem mode\n"
    "is switched to P2K mode first, which takes a few seconds. Phone paths are written\n"
    "as the phone lists them: /a/mobile/picture/x.jpg. Phone names are Windows-1252; a\n"
    "PC name with a character outside it, or with \"\\\" or \":\", fails with the reason.";

const char* const kMainFooter =
    "EXIT STATUS\n"
    "  0    every file succeeded\n"
    "  1    some files or the command failed (each told on standard error)\n"
    "  2    bad usage\n"
    "  3    no phone found within --timeout, or the phone went away\n"
    "  130  interrupted (Ctrl-C); a file being copied is not left half-written\n\n"
    "Run 'tovren-cli COMMAND --help' for each command's page.";

// A Motorola device on the bus that this user may not open: the same hint
// as the window's, with the commands that install or apply the udev rule.
void TellAboutBlockedPhone() {
    char node[128] = {};
    // Without a blocked device there is nothing to add to the "no phone found" message that main
    // has just written.
    if (P2K_GetBlockedDevice(node, sizeof node) <= 0) return;
    std::fprintf(
        stderr, "%s\n",
        tovren::AccessHintText(node, tovren::FindInstalledUdevRule(), tovren::BundledUdevRule())
            .c_str());
}

void AddPage(CLI::App* cmd, const std::string& footer) {
    cmd->footer(footer);
}

}  // namespace

// Goes from the cheap checks to the phone: parse, check the arguments, install the signal
// handlers, and only then wait. unmount needs no phone and mount does its own waiting. wait,
// restart and seem need a phone but not its files; the remaining commands run on the catalogue
// that LoadPhone fills. The exit status comes from what each of them returns.
int main(int argc, char** argv) {
    CLI::App app{kMainDescription, "tovren-cli"};
    app.footer(kMainFooter);
    // Makes a command line without a command a parse error, so that front() on the list of
    // subcommands is valid further down.
    app.require_subcommand(1);
    // CLI11 keeps references to the variables given to add_option and add_flag and fills them in
    // app.parse, so they must live until then. This holds for those declared beside each command
    // below as well.
    double timeout = 10.0;
    bool quiet = false;
    app.add_option("--timeout", timeout, "Seconds to wait for the phone to be found (default 10)")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.0, 86400.0));
    app.add_flag("-q,--quiet", quiet, "No progress bar");
    // Lets the general options stand after the command too, as in "ls --timeout 5". Subcommands
    // take the setting over when they are added, so this line has to come before them.
    app.fallthrough();

    CLI::App* wait = app.add_subcommand("wait", "Wait until a phone is attached");
    AddPage(wait,
            "Waits up to --timeout seconds for the library to find a phone and open it.\n\n"
            "EXAMPLE\n  tovren-cli --timeout 60 wait && tovren-cli backup ~/phone");

    CLI::App* info = app.add_subcommand("info", "Show the volume, free space and file count");
    AddPage(info,
            "Prints the phone's first volume name, its free space in bytes and the number\n"
            "of files it lists, one 'key: value' line each.\n\n"
            "EXAMPLE\n  tovren-cli info");

    CLI::App* ls = app.add_subcommand("ls", "List a phone directory");
    bool lsLong = false, lsRecursive = false, lsJson = false;
    std::string lsPath = "/";
    ls->add_flag("-l", lsLong, "Long form: attribute flags (r, h, s), attribute number, size");
    ls->add_flag("-R", lsRecursive, "Everything beneath PATH, as full phone paths");
    ls->add_flag("--json", lsJson,
                 "A JSON array of {path, name, type, size, attributes, readonly, hidden, "
                 "system}; names exactly as the phone has them, in UTF-8");
    ls->add_option("PATH", lsPath, "Phone directory or file (default /)")->type_name("");
    AddPage(ls,
            "The phone keeps a flat list of files whose names carry their path; a directory\n"
            "is there while files are beneath it. Directories are shown with a trailing '/'.\n"
            "Control characters in names are shown as \\xNN (use --json for exact names).\n\n"
            "EXAMPLES\n  tovren-cli ls /a/mobile\n  tovren-cli ls -lR /a\n"
            "  tovren-cli ls --json -R / | jq -r '.[] | select(.type==\"file\") | .path'");

    CLI::App* get = app.add_subcommand("get", "Copy phone files or directories to a PC folder");
    bool getRecursive = false;
    std::vector<std::string> getArgs;
    get->add_flag("-r", getRecursive, "Copy directories with everything beneath them");
    // Sources and target arrive in one vector, with the target last. required() is content with a
    // single value, so main checks for two after parsing; put works in the same way.
    get->add_option("PHONEPATH... DEST", getArgs,
                    "Phone files (directories with -r), then the PC folder")
        ->type_name("")
        ->required();
    AddPage(get,
            "Each file is read from the phone in 64 KiB pieces into a temporary file beside\n"
            "its target and renamed over it only when complete: a failure or Ctrl-C leaves no\n"
            "partial file and an existing file untouched. An existing file is replaced (its\n"
            "permissions kept; a symbolic link there is replaced, not written through).\n"
            "Every part of a phone name must be a possible PC name: '..', '/' or an empty\n"
            "part fails that file, so nothing lands outside DEST.\n\n"
            "EXAMPLES\n  tovren-cli get /a/mobile/picture/x.jpg .\n"
            "  tovren-cli get -r /a/mobile/picture /a/mobile/audio ~/phone-media");

    CLI::App* put = app.add_subcommand("put", "Copy PC files or folders into a phone directory");
    bool putRecursive = false;
    std::vector<std::string> putArgs;
    put->add_flag("-r", putRecursive, "Copy folders with everything beneath them");
    put->add_option("LOCAL... PHONEDIR", putArgs,
                    "PC files (folders with -r), then the phone directory")
        ->type_name("")
        ->required();
    AddPage(put,
            "Files are written as PHONEDIR/name; a folder's files keep its structure, and\n"
            "the phone's directories appear as their files arrive (empty folders do not\n"
            "exist on the phone). A phone file of the same name is replaced. Symbolic links\n"
            "are followed only to files inside the folder given. When the files are larger\n"
            "than the phone's free space nothing is sent.\n\n"
            "EXAMPLES\n  tovren-cli put ring.mid /a/mobile/audio\n"
            "  tovren-cli put -r ~/pictures/holiday /a/mobile/picture");

    CLI::App* rm = app.add_subcommand("rm", "Delete phone files");
    std::vector<std::string> rmArgs;
    rm->add_option("PHONEPATH...", rmArgs, "Phone files")->type_name("")->required();
    AddPage(rm,
            "Directories cannot be deleted: they go with their last file.\n\n"
            "EXAMPLE\n  tovren-cli rm /a/mobile/picture/old.jpg");

    CLI::App* attr = app.add_subcommand("attr", "Show or change read-only, hidden, system");
    std::vector<std::string> attrArgs;
    // "-h" and "-r" are changes here, not options.
    attr->set_help_flag("--help", "Print this help message and exit");
    // Switches off what attr took over from the app, so that an argument with a dash is not tried
    // as a general option. For attr, --timeout and -q therefore have to stand before the command.
    attr->fallthrough(false);
    // A change such as "-hs" looks like an unknown option to CLI11. Allowing extras keeps it from
    // being a parse error and leaves it in remaining(), where main picks it up.
    attr->allow_extras();
    // Not marked as required: the arguments are split between this vector and the extras, so main
    // tests for none only after it has joined the two.
    attr->add_option("CHANGE PHONEPATH...", attrArgs, "[+|-][rhs], then phone files")
        ->type_name("");
    AddPage(attr,
            "usage: tovren-cli attr [+|-][rhs] PHONEPATH...\n\n"
            "Without a change, prints each file's flags and attribute number. '+r' sets\n"
            "read-only, '-h' clears hidden, '+r-s' does both, and 'rs' without a sign sets\n"
            "exactly read-only and system. Letters not named stay as they are; as in the\n"
            "window, any change clears the attribute byte's bits 3 to 7.\n\n"
            "EXAMPLES\n  tovren-cli attr /a/mobile/x.jpg\n  tovren-cli attr +r /a/mobile/x.jpg");

    CLI::App* backup = app.add_subcommand("backup", "Copy the whole phone into a PC folder");
    std::string backupDir;
    bool verify = false;
    backup->add_option("DIR", backupDir, "PC folder (made when missing)")
        ->type_name("")
        ->required();
    backup->add_flag("--verify", verify, "Compare the contents of files already there");
    AddPage(backup,
            "Every phone file goes to DIR keeping its tree: /a/mobile/x.jpg becomes\n"
            "DIR/a/mobile/x.jpg. A second run copies only files that are new or whose size\n"
            "differs; with --verify files of the same size are read and compared, and\n"
            "replaced when they differ. Nothing in DIR is removed.\n\n"
            "EXAMPLES\n  tovren-cli backup ~/phone-backup\n"
            "  phonesim --folder demo -- tovren-cli backup /tmp/demo-backup");

    CLI::App* restore = app.add_subcommand("restore", "Write a backup folder back to the phone");
    std::string restoreDir;
    restore->add_option("DIR", restoreDir, "A folder made by backup")
        ->type_name("")
        ->required()
        ->check(CLI::ExistingDirectory);
    AddPage(restore,
            "Every file beneath DIR is written to the phone: DIR/a/mobile/x.jpg becomes\n"
            "/a/mobile/x.jpg, a file directly in DIR a bare name (phones without\n"
            "directories). Phone files of the same names are replaced.\n\n"
            "EXAMPLE\n  tovren-cli restore ~/phone-backup");

    CLI::App* seem = app.add_subcommand("seem", "Read or write a SEEM record");
    // seem needs a word of its own, read or write; without it parsing fails, so main can take the
    // front of its list as well.
    seem->require_subcommand(1);
    CLI::App* seemRead = seem->add_subcommand("read", "Read a SEEM record");
    std::vector<std::string> seemReadArgs;
    std::string seemOut;
    seemRead
        ->add_option("A1 A2 A3 [COUNT]", seemReadArgs, "Three addresses (0 to 0xFFFF) and bytes")
        ->type_name("")
        ->required()
        ->expected(3, 4);
    seemRead->add_option("-o", seemOut, "Write the record to FILE instead of standard output")
        ->type_name("FILE");
    AddPage(seemRead,
            "COUNT is 1 to 9999 (default 9999: the whole record).\n\n"
            "EXAMPLE\n  tovren-cli seem read 0x32 1 0 -o seem_0032.bin");
    CLI::App* seemWrite = seem->add_subcommand("write", "Write a SEEM record");
    std::vector<std::string> seemWriteArgs;
    std::string seemIn;
    // Takes exactly three values, so ParseSeem finds no COUNT for a write.
    seemWrite->add_option("A1 A2 A3", seemWriteArgs, "Three addresses (0 to 0xFFFF)")
        ->type_name("")
        ->required()
        ->expected(3);
    seemWrite->add_option("-i", seemIn, "Read the record from FILE instead of standard input")
        ->type_name("FILE");
    AddPage(seemWrite,
            "The record holds 1 to 10000 bytes.\n\n"
            "EXAMPLE\n  tovren-cli seem write 0x32 1 0 -i seem_0032.bin");

    CLI::App* mount = app.add_subcommand("mount", "Show the phone's files as a folder (FUSE)");
    tovrencli::MountOptions mountOptions;
    mount->add_flag("-f", mountOptions.foreground, "Stay in the foreground");
    mount->add_flag("--debug", mountOptions.debug, "Trace every FUSE call on standard error");
    mount->add_option("MOUNTPOINT", mountOptions.mountpoint, "An empty folder")
        ->type_name("")
        ->required();
    AddPage(mount, tovrencli::kMountHelp);
    CLI::App* unmount = app.add_subcommand("unmount", "End a mount (fusermount3 -u)");
    std::string unmountPoint;
    unmount->add_option("MOUNTPOINT", unmountPoint, "The mounted folder")
        ->type_name("")
        ->required();
    AddPage(unmount, "EXAMPLE\n  tovren-cli unmount ~/phone");

    CLI::App* restart = app.add_subcommand("restart", "Restart the phone");
    AddPage(restart, "EXAMPLE\n  tovren-cli restart");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A request for help arrives here as well: exit prints the page and returns 0. Each real
        // error becomes 2, whatever number CLI11 has for it.
        const int code = app.exit(e);
        return code == 0 ? kOk : kUsage;
    }

    // Which command, and its arguments beyond CLI11's reach.
    CLI::App* command = app.get_subcommands().front();
    // Set before the checks below, so that their messages already name the command.
    g_command = command->get_name();
    if (command == get && getArgs.size() < 2) {
        Error("give phone paths and a PC folder");
        return kUsage;
    }
    if (command == put && putArgs.size() < 2) {
        Error("give PC files and a phone directory");
        return kUsage;
    }
    if (command == attr) {
        // A change that starts with "-" arrives among the extras.
        const std::vector<std::string> extras = attr->remaining();
        // At most one extra can be the change. "attr -h -s x.jpg" has two and is refused; both
        // belong in one word, "-hs".
        if (extras.size() > 1 || (extras.size() == 1 && !extras[0].starts_with('-'))) {
            Error(extras.front() + ": unknown option");
            return kUsage;
        }
        // Put in front because RunAttr looks for the change in first place only: "attr /a/x.jpg
        // -h" becomes -h, /a/x.jpg.
        if (!extras.empty()) attrArgs.insert(attrArgs.begin(), extras[0]);
        if (attrArgs.empty()) {
            Error("give phone files (see tovren-cli attr --help)");
            return kUsage;
        }
        // A signed word that does not parse is a usage error, told before any wait for the phone.
        // Without a sign it passes on as a path. For an empty string [0][0] reads the closing
        // zero, so it needs no test of its own.
        if (attrArgs.size() >= 2 && (attrArgs[0][0] == '+' || attrArgs[0][0] == '-') &&
            !ParseAttributeChange(attrArgs[0])) {
            Error(attrArgs[0] + ": a change is [+|-][rhs], such as +r or -h");
            return kUsage;
        }
    }

    const CLI::App* seemCommand = nullptr;
    std::optional<SeemArgs> seemArgs;
    if (command == seem) {
        seemCommand = seem->get_subcommands().front();
        g_command = "seem " + seemCommand->get_name();
        // Both forms share the check, so a bad address ends with 2 before a phone is looked for.
        seemArgs = ParseSeem(seemCommand == seemRead ? seemReadArgs : seemWriteArgs);
        if (!seemArgs) return kUsage;
    }

    // Installed only after the checks: until here Ctrl-C ends the program in the usual way, and
    // from here on the first one is a request to stop.
    struct sigaction onInterrupt {};
    onInterrupt.sa_handler = OnInterrupt;
    sigaction(SIGINT, &onInterrupt, nullptr);
    sigaction(SIGTERM, &onInterrupt, nullptr);

    if (command == unmount) return tovrencli::RunUnmount(unmountPoint);
    if (command == mount) {
        // The mount gets functions instead of a Session and asks the same questions through them:
        // find a phone, count the reports, tell whether one is attached. timeout is copied into
        // the first; the other two read only globals and the library.
        tovrencli::MountPhone phone;
        phone.wait = [timeout] { return WaitForPhone(timeout); };
        phone.reports = [] { return g_reports.load(); };
        phone.attached = [] { return g_status.load() == 1 && P2K_GetStatus() == 1; };
        return tovrencli::RunMount(mountOptions, phone);
    }

    Session session;
    session.progress = !quiet;
    const std::optional<unsigned> phone = WaitForPhone(timeout);
    if (!phone) {
        // WaitForPhone gives nothing in both cases. The flag tells them apart, so Ctrl-C ends with
        // 130 and without the message and the hint about a blocked device.
        if (g_interrupted) return kInterrupted;
        Error("no phone found within " + std::to_string(static_cast<int>(timeout)) + " s");
        TellAboutBlockedPhone();
        return kNoPhone;
    }
    // Must be set before the first use of SamePhone, Callbacks or Conclude, which all compare with
    // this count.
    session.phone = *phone;
    if (command == wait) {
        std::printf("phone attached\n");
        return kOk;
    }
    if (command == restart) {
        if (P2K_Restart() != 0) {
            Error("the phone did not take the restart command");
            // Tells a phone that refused, 1, from one that is no longer there, 3.
            return session.SamePhone() ? kFailed : kNoPhone;
        }
        return kOk;
    }
    if (command == seem) {
        const int result = seemCommand == seemRead ? RunSeemRead(*seemArgs, seemOut)
                                                   : RunSeemWrite(*seemArgs, seemIn);
        // The SEEM functions report only that they failed, so the cause is looked up here. A
        // failure on the PC's side keeps its 1 as long as the phone is still there.
        if (result == kFailed && !session.SamePhone()) return kNoPhone;
        return result;
    }

    if (!LoadPhone(session)) {
        Error("the phone went away");
        return kNoPhone;
    }
    if (command == info) {
        const std::int32_t free = ops::ReadFreeSpace(session.catalogue);
        std::printf("volume: %s\n", Printable(session.catalogue.VolumeName()).c_str());
        std::printf("free: %lld bytes\n", static_cast<long long>(free));
        std::printf("files: %zu\n", session.catalogue.AllFiles().size());
        // A negative figure means that the free space could not be read. The other lines have been
        // printed all the same, and only the status tells of it.
        return free < 0 ? kFailed : kOk;
    }
    if (command == ls) return RunLs(session, lsPath, lsLong, lsRecursive, lsJson);
    if (command == get) return RunGet(session, getArgs, getRecursive);
    if (command == put) return RunPut(session, putArgs, putRecursive);
    if (command == rm) return RunRm(session, rmArgs);
    if (command == attr) return RunAttr(session, attrArgs);
    if (command == backup) return RunBackup(session, backupDir, verify);
    if (command == restore) return RunRestore(session, restoreDir);
    // Each command defined above has returned by now; this closes the function for one that is
    // added without a branch here.
    return kUsage;
}
