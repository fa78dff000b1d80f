/*
 * Runs the file work between the phone and this computer: listing, download, upload, delete,
 * attributes, new directories, backup and restore. LoadCatalogue fills the catalogue; the
 * ItemsBeneath functions turn it into download lists, and the planners turn PC folders into upload
 * lists. Download, Upload and EachPhoneFile then take such a list file by file, ask the callbacks
 * whether the phone is still the same and whether to cancel, and gather the results in a Summary.
 * A file that fails is recorded and the run goes on; a phone that went or a cancel ends it. The
 * File_ calls take no handle, so File_Create, the reads or writes and File_Close of one file must
 * finish before the next file is opened.
 */
#include "operations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <new>
#include <set>
#include <system_error>

#include "codepage.h"
#include "paths.h"
#include "pc_files.h"
#include "pc_names.h"

namespace tovren::ops {
namespace {

namespace fs = std::filesystem;

// An empty callback answers with the given default. Callers pass true for samePhone and false for
// cancelRequested, so a run without callbacks goes through to its end.
bool Check(const std::function<bool()>& f, bool otherwise) {
    return f ? f() : otherwise;
}

// Error 0 gives an empty text, which Describe then leaves out, so a problem without a system error
// gets no trailing ": ...".
std::string ErrorText(int error) {
    return error != 0 ? std::string(std::strerror(error)) : std::string();
}

// Empty parts are kept, so n separators give n + 1 parts: "a//b" becomes "a", "", "b", and an
// empty text gives one empty part. The result therefore has at least one entry.
std::vector<std::string> Split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t cut = text.find(separator, start);
        // At the last part cut is npos, and the huge length that results is cut by substr to the
        // end of the text.
        parts.emplace_back(text.substr(start, cut - start));
        if (cut == std::string_view::npos) break;
        start = cut + 1;
    }
    return parts;
}

// One piece buffer per operation: memory use stays at kPiece whatever
// sizes the phone lists.
std::unique_ptr<char[]> NewPiece() {
    // Null when memory is short, not an exception. The callers test it file by file and report
    // ENOMEM as that file's problem, so the Summary is still complete.
    return std::unique_ptr<char[]>(new (std::nothrow) char[kPiece]);
}

// The callback sees the result first, as the move into the summary empties it.
void Report(const Callbacks& callbacks, Summary& summary, FileResult result) {
    if (callbacks.fileDone) callbacks.fileDone(result);
    summary.files.push_back(std::move(result));
}

}  // namespace

// The detail follows after ": " whenever it is not empty. The switch has no default, so a Problem
// added without a case here yields an empty text.
std::string Describe(Problem problem, const std::string& detail) {
    std::string text;
    switch (problem) {
        case Problem::None:
            text = "done";
            break;
        case Problem::NotOnPhone:
            text = "no such file or directory on the phone";
            break;
        case Problem::PhoneDirectory:
            text = "a directory on the phone";
            break;
        case Problem::PcNameNotAllowed:
            text = "the phone's name cannot be a file name on this computer";
            break;
        case Problem::PhoneNameNotAllowed:
            text =
                "the name cannot be a file name on the phone (it holds \"\\\", \":\" or a "
                "character outside Windows-1252)";
            break;
        case Problem::PhoneNameTooLong:
            text = "the name is too long for the phone";
            break;
        case Problem::TooLarge:
            text = "the file is larger than 2 GiB";
            break;
        case Problem::EmptyFile:
            text = "the file is empty";
            break;
        case Problem::PhoneOpenFailed:
            text = "the phone refused to open the file";
            break;
        case Problem::PhoneReadFailed:
            text = "reading the file from the phone failed";
            break;
        case Problem::PhoneWriteFailed:
            text = "writing the file to the phone failed";
            break;
        case Problem::PhoneDeleteFailed:
            text = "the phone refused to delete the file";
            break;
        case Problem::PcFolderFailed:
            text = "the folder cannot be made or entered";
            break;
        case Problem::PcWriteFailed:
            text = "the file cannot be written on this computer";
            break;
        case Problem::PcReadFailed:
            text = "the file cannot be read";
            break;
        case Problem::NotRegularFile:
            text = "not a regular file";
            break;
        case Problem::LinkOutside:
            text = "a symbolic link leading out of the folder (not followed)";
            break;
        case Problem::LinkToFolder:
            text = "a symbolic link to a folder already taken (not followed)";
            break;
        case Problem::PhoneGone:
            text = "the phone went away";
            break;
        case Problem::Cancelled:
            text = "cancelled";
            break;
        case Problem::Declined:
            text = "not replaced";
            break;
    }
    if (!detail.empty()) text += ": " + detail;
    return text;
}

// Files left unchanged count as done, as they carry no problem.
std::size_t Summary::done() const {
    return static_cast<std::size_t>(
        std::count_if(files.begin(), files.end(), [](const FileResult& f) { return f.ok(); }));
}

// A declined file is not a failure, so done() and failed() together can be less than the number of
// files.
std::size_t Summary::failed() const {
    return static_cast<std::size_t>(std::count_if(
        files.begin(), files.end(), [](const FileResult& f) { return !f.ok() && !f.declined(); }));
}

// ---- Reading the phone -------------------------------------------------------

std::int32_t ReadFreeSpace(Catalogue& catalogue) {
    // The library writes the volume's data into the catalogue's own buffer, and its return value
    // is handed on as it is.
    return File_VolInfo(catalogue.VolumeBuffer());
}

Listing LoadCatalogue(Catalogue& catalogue) {
    Listing listing;
    // Called here for the volume buffer it fills, before the records are put into the catalogue;
    // the returned value is not used.
    ReadFreeSpace(catalogue);
    listing.count = File_Count();
    if (listing.count <= 0) {
        // No files (or no answer): an empty catalogue.
        catalogue.BuildFromRecords({});
        listing.ok = true;
        return listing;
    }
    // Zero-filled: a record that a failing File_List left unfilled reads as
    // an empty name and is passed over.
    std::vector<FileListRecord> records(static_cast<std::size_t>(listing.count));
    // A negative width means the listing failed. The catalogue is still built from whatever
    // records were filled, so callers have to look at ok and not at the catalogue alone.
    const std::int32_t width = File_List(records.data(), listing.count);
    listing.ok = width >= 0;
    listing.nameField = std::max(width, 0);
    catalogue.BuildFromRecords(records);
    return listing;
}

// ---- Downloads -------------------------------------------------------------

DownloadItem ItemForFile(const DirItem& record, std::string_view caption) {
    // The caption stays one single part, whatever separators it holds: this file goes directly
    // into the chosen folder, under a name made by DownloadName.
    return {record.name(), record.fileInfo(), {std::string(caption)}};
}

// Picks files by their tree path and names them relative to base. With treeDir "A\B\" and base
// "A\", the file "A\B\c.txt" gets the parts "B" and "c.txt". The comparison is plain text, so the
// closing backslash of treeDir is what keeps "A\B" apart from "A\BC".
std::vector<DownloadItem> ItemsBeneathTreeDir(const Catalogue& catalogue, std::string_view treeDir,
                                              std::string_view base) {
    std::vector<DownloadItem> items;
    // Since base starts treeDir and treeDir starts each accepted path, the substr below cannot
    // begin past the end of the path.
    if (!treeDir.starts_with(base)) return items;
    for (const DirItem& file : catalogue.AllFiles()) {
        const std::string tree = catalogue.PhoneToTreePath(file.name());
        if (!std::string_view(tree).starts_with(treeDir)) continue;
        items.push_back({file.name(), file.fileInfo(),
                         Split(std::string_view(tree).substr(base.size()), '\\')});
    }
    return items;
}

// Picks files by their phone names and drops the first keep bytes of each. With dir "/a/b" and
// keep 3, "/a/b/c.txt" becomes "b/c.txt" and so the parts "b" and "c.txt". For the whole phone
// keep plays no part. phoneName stays the full name, as the phone must be asked for that.
std::vector<DownloadItem> ItemsBeneathPhoneDir(const Catalogue& catalogue, std::string_view dir,
                                               std::size_t keep) {
    std::vector<DownloadItem> items;
    const bool all = dir.empty() || dir == "/";
    // The added "/" keeps "/a/b" from also taking the files of "/a/bc".
    const std::string prefix = std::string(dir) + "/";
    for (const DirItem& file : catalogue.AllFiles()) {
        std::string_view name = file.name();
        if (all) {
            // Without this a name such as "/a/x" would split into "", "a", "x" and start with an
            // empty part; bare names have no slash to drop.
            if (name.starts_with('/')) name.remove_prefix(1);
        } else if (name.starts_with(prefix)) {
            // remove_prefix beyond the length is undefined, hence the bound for a keep longer than
            // the name.
            name.remove_prefix(std::min(keep, name.size()));
        } else {
            continue;
        }
        items.push_back({file.name(), file.fileInfo(), Split(name, '/')});
    }
    return items;
}

namespace {

// Reads the phone file into out in pieces. Stops (false) at a phone that
// went, or at a cancel request when asked to.
struct ReadOutcome {
    Problem problem = Problem::None;
    int error = 0;
};

ReadOutcome ReadPhoneFile(const DownloadItem& item, ReplacingFile& out, char* piece,
                          std::uint64_t doneBefore, Progress& progress,
                          const DownloadOptions& options, const Callbacks& callbacks) {
    const std::uint32_t size = item.info.size;
    // File_Create also opens a file that exists. It takes attributes, and SetAttributes changes
    // them by this very call, so a plain read passes the file's own low byte to leave them as they
    // are. After a refusal nothing is open and no close is needed.
    if (File_Create(item.phoneName.c_str(), item.info.attrLow & 0xFF) != 0)
        return {Problem::PhoneOpenFailed};
    File_SetPointer(0, 0);
    ReadOutcome outcome;
    // An empty file needs no read (the library refuses a read of 0 bytes).
    for (std::uint32_t done = 0; done < size;) {
        // The last piece is what remains: a size of two and a half kPiece is read as kPiece,
        // kPiece and half of it.
        const std::uint32_t count = std::min(size - done, kPiece);
        // A piece the phone delivers short is not noticed by the library:
        // what it leaves out reads as zeros, never as an earlier file's bytes.
        std::memset(piece, 0, count);
        if (File_Read(piece, static_cast<std::int32_t>(count)) != 0) {
            outcome.problem = Problem::PhoneReadFailed;
            break;
        }
        if (!out.write(piece, count)) {
            outcome = {Problem::PcWriteFailed, out.error()};
            break;
        }
        done += count;
        // Bytes of the earlier files plus this one's, so the value keeps growing over the whole
        // run.
        progress.bytesDone = doneBefore + done;
        if (callbacks.progress) callbacks.progress(progress);
        // Asked after each piece, the last one too, so a file whose final bytes came while the
        // phone went is not taken for complete.
        if (!Check(callbacks.samePhone, true)) {
            outcome.problem = Problem::PhoneGone;
            break;
        }
        // With done equal to size the file is complete and is kept; Download then sees the same
        // request between the files.
        if (options.cancelAt == CancelAt::BetweenPieces && done < size &&
            Check(callbacks.cancelRequested, false)) {
            outcome.problem = Problem::Cancelled;
            break;
        }
    }
    // Each way out of the loop passes here, so the file is closed on the phone before another can
    // be opened.
    File_Close();
    return outcome;
}

}  // namespace

// Each item goes through naming, a look at the target, reading into a temporary file and placing;
// a problem at one step skips the later ones but still gives a result. Items not reached because
// the run ended have no result in the Summary.
Summary Download(std::span<const DownloadItem> items, const std::filesystem::path& folder,
                 const DownloadOptions& options, const Callbacks& callbacks) {
    Summary summary;
    Progress progress;
    progress.files = items.size();
    for (const DownloadItem& item : items) progress.bytesTotal += item.info.size;
    int rootError = 0;
    // Opened once for the run. A failure does not end it here: each file then fails with
    // PcFolderFailed and this error.
    const UniqueFd root = OpenFolder(folder, rootError);
    const std::unique_ptr<char[]> piece = NewPiece();
    std::uint64_t doneBytes = 0;

    // Complete files are flushed and put in place by the placer, beside the
    // reading of the next file. Results are reported in the order of the
    // items: a file still being placed holds back the reports after it.
    FilePlacer placer;
    // A file whose work with the phone is over but whose result may still wait, either for its own
    // placing or for that of a file before it.
    struct Finished {
        FileResult result;
        std::size_t placing = 0;  // its number at the placer; 0 once settled
    };
    std::deque<Finished> finished;
    // Raised before use, so the numbers start at 1 and 0 stays free to mean settled.
    std::size_t placed = 0;
    // Takes over what the placer has finished and reports from the front of the queue. If file 2
    // is in place before file 1, its placing becomes 0 but it waits; once file 1 settles, both are
    // reported, 1 then 2. With waitForAll the placer is emptied first, which leaves nothing in the
    // queue.
    const auto settle = [&](bool waitForAll) {
        if (waitForAll) placer.wait();
        for (const auto& [tag, error] : placer.takeDone()) {
            for (Finished& f : finished) {
                if (f.placing != tag) continue;
                f.placing = 0;
                // Only now does a placing that failed turn the result into a problem; until then
                // it stood as done.
                if (error != 0) {
                    f.result.problem = Problem::PcWriteFailed;
                    f.result.detail = ErrorText(error);
                }
                break;
            }
        }
        while (!finished.empty() && finished.front().placing == 0) {
            Report(callbacks, summary, std::move(finished.front().result));
            finished.pop_front();
        }
    };

    for (const DownloadItem& item : items) {
        // Reports what was placed in the meantime before the next file is announced.
        settle(false);
        if (!Check(callbacks.samePhone, true)) {
            summary.phoneGone = true;
            break;
        }
        ++progress.file;
        progress.phoneName = item.phoneName;
        progress.bytesDone = doneBytes;
        progress.fileEnded = false;
        if (callbacks.fileStarted) callbacks.fileStarted(item.phoneName);
        if (callbacks.progress) callbacks.progress(progress);

        FileResult result;
        result.phoneName = item.phoneName;
        result.size = item.info.size;
        result.info = item.info;
        Answer answer = Answer::Yes;
        bool stopNow = false;
        std::size_t placing = 0;
        // A cancel request takes effect once the file has been read (or has
        // failed), whatever was answered.
        const auto cancelledAfterFile = [&] {
            // stopNow keeps the callback from being asked about a file that already ends the run,
            // through a lost phone or a cancel between pieces.
            return !stopNow && options.cancelAt == CancelAt::AfterFile &&
                   Check(callbacks.cancelRequested, false);
        };

        // Every part of the name becomes one PC name; one that could leave
        // the chosen folder fails the file, and the phone is not asked.
        std::vector<std::string> names;
        for (const std::string& part : item.parts) {
            std::optional<std::string> name = DownloadName(part);
            if (!name) {
                result.problem = Problem::PcNameNotAllowed;
                break;
            }
            names.push_back(std::move(*name));
        }
        // An item can come without parts. The code below relies on at least one name: names.size()
        // - 1 would wrap around on an empty list.
        if (names.empty() && result.ok()) result.problem = Problem::PcNameNotAllowed;
        if (result.ok()) {
            result.pcPath = folder;
            for (const std::string& name : names) result.pcPath /= name;
        }
        // Tested before any folder is entered, so a file refused for its size leaves no new
        // folders behind.
        if (result.ok() && item.info.size > kLargestFile) result.problem = Problem::TooLarge;
        if (result.ok() && !root.valid()) {
            result.problem = Problem::PcFolderFailed;
            result.detail = ErrorText(rootError);
        }
        UniqueFd dir;
        if (result.ok()) {
            int error = 0;
            // The last name is the file itself, so only those before it are folders: for "B",
            // "c.txt" that is "B".
            dir = EnterFolders(root.get(), std::span(names).first(names.size() - 1), true, error);
            if (!dir.valid()) {
                result.problem = Problem::PcFolderFailed;
                result.detail = ErrorText(error);
            }
        }
        if (result.ok() && !piece) {
            result.problem = Problem::PcWriteFailed;
            result.detail = ErrorText(ENOMEM);
        }

        // The two arms differ in kind, so the result is a temporary copy in either case; binding
        // it to this reference keeps it alive to the end of the loop body.
        const std::string& pcName = names.empty() ? std::string() : names.back();
        // What stands at the target, looked at once an earlier file of the
        // same target is in place. A backup looks before reading (a file
        // kept is not read); a download after, as it asks then.
        const bool beforeReading = options.existing == Existing::KeepSameSize ||
                                   options.existing == Existing::VerifySameSize;
        Presence present = Presence::None;
        bool sameSize = false;
        const auto lookAtTarget = [&] {
            placer.waitFor(TargetOf(dir.get(), pcName));
            std::uint64_t presentSize = 0;
            present = PresenceOf(dir.get(), pcName, &presentSize);
            // Only a regular file can count as the same size; for anything else at the target the
            // size has no meaning.
            sameSize = present == Presence::File && presentSize == item.info.size;
        };
        if (result.ok() && beforeReading) lookAtTarget();
        // Judged by size alone and settled without opening the file on the phone. The result stays
        // ok, with unchanged set.
        if (result.ok() && sameSize && options.existing == Existing::KeepSameSize) {
            result.unchanged = true;
        } else if (result.ok()) {
            // The bytes go to a temporary file first, so what stands at the target is untouched
            // until detach or commit succeeds.
            ReplacingFile out(dir.get(), pcName);
            if (!out.open()) {
                result.problem = Problem::PcWriteFailed;
                result.detail = ErrorText(out.error());
            } else {
                const ReadOutcome read =
                    ReadPhoneFile(item, out, piece.get(), doneBytes, progress, options, callbacks);
                result.problem = read.problem;
                result.detail = ErrorText(read.error);
                // Only these two end the run. A failed read or write concerns this file alone, and
                // the next one is tried.
                if (read.problem == Problem::PhoneGone || read.problem == Problem::Cancelled)
                    stopNow = true;
            }
            if (result.ok()) {
                if (!beforeReading) lookAtTarget();
                // The fresh copy is compared with the present file through its descriptor, before
                // it has its final name. Equal content keeps the present file; different content
                // is replaced without a question.
                if (options.existing == Existing::VerifySameSize && sameSize &&
                    SameContent(out.fd(), dir.get(), pcName)) {
                    result.unchanged = true;
                } else if (options.existing == Existing::Ask && present != Presence::None &&
                           callbacks.overwrite) {
                    // Without an overwrite callback the answer stays Yes and the target is
                    // replaced. The question comes after the reading, so a file answered with No
                    // has been read in full all the same.
                    answer = callbacks.overwrite(pcName, result.pcPath);
                }
            }
            // Overrides even a Yes: the file just read is then not put in place and is recorded as
            // Cancelled. One found unchanged keeps its good result, but the run still ends.
            if (cancelledAfterFile()) answer = Answer::Cancel;
            if (result.ok() && !result.unchanged) {
                if (answer == Answer::Yes) {
                    CompleteFile complete;
                    // The usual way hands the file to the placer so that the next read can start.
                    // If it cannot be detached, commit puts it in place here, and placing stays 0
                    // because nothing is left to wait for.
                    if (out.detach(complete)) {
                        placing = ++placed;
                        // settle() must not run between this call and the push_back below: it
                        // could take the finished number while no queue entry carries it, and that
                        // entry would then never be reported.
                        placer.place(std::move(complete), placing);
                    } else if (!out.commit()) {
                        result.problem = Problem::PcWriteFailed;
                        result.detail = ErrorText(out.error());
                    }
                } else {
                    result.problem = answer == Answer::No ? Problem::Declined : Problem::Cancelled;
                }
            }
            // out goes here: a temporary file not handed over is removed.
        }
        // A file that failed before it was read ends the run on a cancel
        // request all the same.
        if (!result.ok() && !stopNow && answer == Answer::Yes && cancelledAfterFile())
            answer = Answer::Cancel;
        // A cancel between pieces shows only in the problem, with answer still at Yes; this
        // carries it over so that the summary is marked as cancelled.
        if (result.problem == Problem::Cancelled) answer = Answer::Cancel;
        if (result.problem == Problem::PhoneGone) summary.phoneGone = true;

        // The full size counts even for a file kept, refused or broken off, so a run through all
        // items ends exactly at bytesTotal.
        doneBytes += item.info.size;
        progress.bytesDone = doneBytes;
        progress.fileEnded = true;
        if (callbacks.progress) callbacks.progress(progress);
        finished.push_back({std::move(result), placing});
        settle(false);
        if (answer == Answer::Cancel) {
            summary.cancelled = true;
            break;
        }
        // A cancelled read has left the loop above already, so only a phone that went gets here.
        if (stopNow) break;
        // The file just finished keeps its own result; the request only stops the ones after it.
        if (options.cancelAt == CancelAt::BetweenPieces &&
            Check(callbacks.cancelRequested, false)) {
            summary.cancelled = true;
            break;
        }
    }
    // Everything handed over is in place (or failed) before the run ends.
    settle(true);
    return summary;
}

// ---- Uploads ---------------------------------------------------------------

std::optional<std::string> PhoneNameFor(std::string_view prefix, const std::string& pcName,
                                        std::size_t maxNameBytes, Problem& problem) {
    // "." and ".." convert without trouble but would name a directory, not an entry in it, so they
    // are refused like characters the phone cannot hold.
    const std::optional<std::string> name = UploadName(pcName);
    if (!name || *name == "." || *name == "..") {
        problem = Problem::PhoneNameNotAllowed;
        return std::nullopt;
    }
    std::string phoneName = std::string(prefix) + *name;
    // The limit is at most 512 bytes, and 0 asks for just that: 100 gives 100, 600 gives 512. It
    // covers the prefix and the name together, and a name of exactly the limit passes. problem is
    // set on each return, to None on success.
    const std::size_t limit = maxNameBytes == 0 ? 512 : std::min<std::size_t>(maxNameBytes, 512);
    if (phoneName.size() > limit) {
        problem = Problem::PhoneNameTooLong;
        return std::nullopt;
    }
    problem = Problem::None;
    return phoneName;
}

namespace {

// The name a download gives its temporary file (ReplacingFile): left
// behind only by a process that was killed.
bool IsTemporaryName(const std::string& name) {
    constexpr std::string_view kStem = kTemporaryStem;
    // The length must match exactly and the digits must be lower case, so a user's file that
    // merely starts with the stem is still uploaded.
    return name.size() == kStem.size() + 8 && name.starts_with(kStem) &&
           name.find_first_not_of("0123456789abcdef", kStem.size()) == std::string::npos;
}

// Collects one dropped path into a plan. Each entry has two paths: the shown one, from which names
// and messages are made, and the real one, which is opened. Options and plan are references to the
// caller's objects and must outlive the walker.
struct Walker {
    const PlanOptions& options;
    fs::path root;                 // canonical dropped folder
    bool skipTemporaries = false;  // a download's own temporary files (".tovren-" + 8 hex digits)
    // Canonical paths of the folders entered so far. This is what ends a walk through links that
    // lead back to a parent. Files are not noted here, so one reached by two names is uploaded
    // under both.
    std::set<fs::path> visited;
    UploadPlan& plan;

    // Both paths have to be canonical, as only text is compared. The test for "/" after the root
    // keeps "/a/bc" from counting as inside "/a/b".
    bool Inside(const fs::path& target) const {
        const std::string r = root.native();
        const std::string t = target.native();
        return t == r || (t.size() > r.size() && t.starts_with(r) && t[r.size()] == '/');
    }

    // Notes the path and returns; the callers go on with the next entry.
    void Refuse(const fs::path& path, Problem problem, std::string detail = {}) {
        FileResult result;
        result.pcPath = path;
        result.problem = problem;
        result.detail = std::move(detail);
        plan.refused.push_back(std::move(result));
    }

    // A file to upload: from a dropped path or found in a dropped folder.
    void AddFile(const fs::path& shown, const fs::path& local, std::uint64_t size,
                 const std::optional<std::string>& prefix, bool nested) {
        if (size == 0 && options.skipEmpty) return;  // passed over without a word
        // Found out by opening the file and closing it at once. O_NONBLOCK keeps the open from
        // waiting on something like a pipe with no writer.
        if (options.skipUnreadable &&
            !UniqueFd(::open(local.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)).valid())
            return;
        UploadItem item;
        item.local = local;
        // Taken from the shown path, so a symbolic link is uploaded under its own name and not
        // that of its target.
        item.name = shown.filename().string();
        item.size = size;
        item.nested = nested;
        // No prefix means that a folder above has a name the phone cannot take. The file is still
        // listed with its problem, so that Upload can report it.
        if (!prefix) {
            item.problem = Problem::PhoneNameNotAllowed;
        } else if (auto name =
                       PhoneNameFor(*prefix, item.name, options.maxNameBytes, item.problem)) {
            item.phoneName = std::move(*name);
        }
        plan.items.push_back(std::move(item));
    }

    // Walks one folder and calls itself for those inside it. The names are gathered first, so the
    // directory is closed again before going deeper and the depth of the tree does not add up open
    // directories.
    void Walk(const fs::path& shownDir, const fs::path& realDir,
              const std::optional<std::string>& prefix) {
        std::error_code ec;
        std::vector<fs::path> names;
        for (fs::directory_iterator it(realDir, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename());
        // An error part of the way through also drops the names already read: the folder is
        // refused as a whole, not uploaded in part.
        if (ec) {
            Refuse(shownDir, Problem::PcReadFailed, ec.message());
            return;
        }
        // The order in which a directory gives its entries is not fixed; sorting makes the plan
        // the same on each run.
        std::sort(names.begin(), names.end());
        for (const fs::path& name : names) {
            if (skipTemporaries && IsTemporaryName(name.string())) continue;
            const fs::path shown = shownDir / name;
            const fs::path real = realDir / name;
            // Looks at the entry itself without following it, which is needed to tell a link from
            // its target.
            const fs::file_status link = fs::symlink_status(real, ec);
            if (ec) {
                Refuse(shown, Problem::PcReadFailed, ec.message());
                continue;
            }
            fs::path target = real;
            if (fs::is_symlink(link)) {
                // Followed only while it stays inside the dropped folder.
                target = fs::canonical(real, ec);
                if (ec) {
                    Refuse(shown, Problem::PcReadFailed, ec.message());
                    continue;
                }
                if (!Inside(target)) {
                    Refuse(shown, Problem::LinkOutside);
                    continue;
                }
            }
            const fs::file_status status = fs::status(target, ec);
            if (ec) {
                Refuse(shown, Problem::PcReadFailed, ec.message());
                continue;
            }
            // Stays empty when the prefix is missing or this folder's name is refused. The walk
            // goes on regardless, so each file beneath is listed with a problem instead of
            // vanishing.
            std::optional<std::string> inner;
            if (fs::is_directory(status)) {
                const fs::path canonical = fs::canonical(target, ec);
                // Entered in the set before going down, so a link inside that points back here is
                // already known. Of two paths to one folder, the first in sorted order takes it.
                if (ec || !visited.insert(canonical).second) {
                    Refuse(shown, Problem::LinkToFolder);
                    continue;
                }
                if (prefix) {
                    Problem problem = Problem::None;
                    // The folder alone is measured only against the general 512 bytes; the phone's
                    // own limit is applied in AddFile to the full name.
                    if (auto dirName = PhoneNameFor(*prefix, name.string(), 0, problem))
                        inner = *dirName + "/";
                }
                Walk(shown, canonical, inner);
            } else if (fs::is_regular_file(status)) {
                AddFile(shown, target, fs::file_size(target, ec), prefix, true);
                if (ec) Refuse(shown, Problem::PcReadFailed, ec.message());
            } else {
                Refuse(shown, Problem::NotRegularFile);
            }
        }
    }
};

}  // namespace

// Works in two passes: all dropped paths are first gathered into found, then the questions decide
// which of those files reach the plan. Nothing is sent or opened on the phone here.
UploadPlan PlanUpload(std::span<const std::filesystem::path> dropped, std::string_view phonePrefix,
                      const PlanOptions& options, const PlanQuestions& questions) {
    UploadPlan found;
    found.skipEmpty = options.skipEmpty;
    for (const fs::path& path : dropped) {
        std::error_code ec;
        // A dropped path itself is taken as the user meant it, links included.
        const fs::file_status status = fs::status(path, ec);
        if (ec || !fs::exists(status)) {
            FileResult refused;
            refused.pcPath = path;
            refused.problem = Problem::PcReadFailed;
            refused.detail = ec ? ec.message() : ErrorText(ENOENT);
            found.refused.push_back(std::move(refused));
            continue;
        }
        // A new walker for each dropped path, so folders are remembered only within one drop
        // entry: the same folder dropped twice is planned twice.
        Walker walker{options, {}, false, {}, found};
        if (fs::is_regular_file(status)) {
            walker.AddFile(path, path, fs::file_size(path, ec), std::string(phonePrefix), false);
        } else if (fs::is_directory(status) && options.folders) {
            walker.root = fs::canonical(path, ec);
            if (ec) continue;
            // The root counts as taken from the start, or a link inside pointing back to it would
            // be walked once more.
            walker.visited.insert(walker.root);
            Problem problem = Problem::None;
            std::optional<std::string> prefix;
            fs::path name = path.filename();
            if (name.empty()) name = path.parent_path().filename();  // "folder/"
            // The folder's own name becomes the first part of the phone names: "pics" dropped on
            // "/a/" gives "/a/pics/". If it is refused, prefix stays empty and each file is listed
            // with the problem.
            if (auto dirName = PhoneNameFor(phonePrefix, name.string(), 0, problem))
                prefix = *dirName + "/";
            walker.Walk(name, walker.root, prefix);
        } else if (!fs::is_directory(status)) {
            // A folder dropped while options.folders is off matches no branch and leaves no entry.
            walker.Refuse(path, Problem::NotRegularFile);
        }
    }

    // The questions, from the last file to the first, as a drop asks them.
    UploadPlan plan;
    plan.skipEmpty = found.skipEmpty;
    plan.refused = std::move(found.refused);
    // The questions run backwards but the upload runs forwards, so the choices are kept by index
    // and the files are moved out in their first order afterwards.
    std::vector<bool> take(found.items.size(), false);
    bool spaceAnswered = false;
    // The index is unsigned: it is tested before it is lowered, which visits the last to the first
    // and does nothing for an empty list.
    for (std::size_t i = found.items.size(); i-- > 0;) {
        const UploadItem& item = found.items[i];
        bool include = true;
        // Files that already carry a problem are asked about too, and these have an empty phone
        // name.
        if (questions.exists && questions.exists(item)) {
            const Answer answer = questions.overwrite ? questions.overwrite(item) : Answer::Yes;
            if (answer == Answer::No) include = false;
            if (answer == Answer::Cancel) plan.cancelled = true;
        }
        if (plan.cancelled) break;
        if (!include) continue;
        // Only files that are taken count, so one answered with No frees its share of the space.
        plan.total += item.size;
        // The total is capped before the cast, as a larger one would turn negative and seem to
        // fit. With 100 bytes free and files of 30, 50 and 40, the sums from the end are 40, 90
        // and 120: the question comes at the first file and names 120.
        if (static_cast<std::int64_t>(std::min<std::uint64_t>(
                plan.total, std::numeric_limits<std::int64_t>::max())) > questions.freeBytes &&
            !spaceAnswered) {
            // One yes holds for the rest of the plan. Without the callback the plan goes on as if
            // it had been answered so.
            if (!questions.continueBeyondSpace ||
                questions.continueBeyondSpace(plan.total, questions.freeBytes))
                spaceAnswered = true;
            else
                plan.cancelled = true;
        }
        take[i] = true;
        if (plan.cancelled) break;
    }
    // A cancelled plan has no files and a total of 0, but it still tells which paths were refused.
    if (plan.cancelled) {
        plan.total = 0;
        return plan;
    }
    for (std::size_t i = 0; i < found.items.size(); ++i)
        if (take[i]) plan.items.push_back(std::move(found.items[i]));
    return plan;
}

// Sends the planned files in order and keeps the catalogue, if one is given, in step with the
// phone. Files planned with a problem are counted and reported but never reach the phone.
Summary Upload(const UploadPlan& plan, Catalogue* catalogue, const Callbacks& callbacks) {
    Summary summary;
    Progress progress;
    progress.files = plan.items.size();
    progress.bytesTotal = plan.total;
    const std::unique_ptr<char[]> piece = NewPiece();
    std::uint64_t doneBytes = 0;

    for (const UploadItem& item : plan.items) {
        if (!Check(callbacks.samePhone, true)) {
            summary.phoneGone = true;
            break;
        }
        // Asked only between files, so a file once begun is sent to its end unless the phone goes
        // or a step fails.
        if (Check(callbacks.cancelRequested, false)) {
            summary.cancelled = true;
            break;
        }
        ++progress.file;
        progress.phoneName = item.phoneName;
        progress.bytesDone = doneBytes;
        progress.fileEnded = false;
        if (callbacks.progress) callbacks.progress(progress);

        FileResult result;
        result.phoneName = item.phoneName;
        result.pcPath = item.local;
        // A problem from the plan makes ok() false, which skips the opening and sending below.
        result.problem = item.problem;
        result.detail = item.detail;

        // Measured again: the file may have changed since the drop.
        UniqueFd in;
        std::uint64_t size = 0;
        if (result.ok()) {
            // O_NONBLOCK lets this return at once even if a pipe now stands at the path; the
            // S_ISREG test then refuses it.
            in.reset(::open(item.local.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            struct stat st {};
            if (!in.valid() || ::fstat(in.get(), &st) != 0) {
                result.problem = Problem::PcReadFailed;
                result.detail = ErrorText(errno);
            } else if (!S_ISREG(st.st_mode)) {
                result.problem = Problem::NotRegularFile;
            } else {
                size = static_cast<std::uint64_t>(st.st_size);
                if (size == 0 && plan.skipEmpty) result.problem = Problem::EmptyFile;
                if (size > kLargestFile) result.problem = Problem::TooLarge;
            }
        }
        if (result.ok() && !piece) {
            result.problem = Problem::PcReadFailed;
            result.detail = ErrorText(ENOMEM);
        }
        result.size = size;
        // The cap matters for a file over the limit, whose size could otherwise wrap around in the
        // cast to 32 bits.
        result.info = FileInfo{static_cast<std::uint32_t>(std::min(size, kLargestFile)), 0, 0};

        DirItemPtr record;
        bool opened = false;
        if (result.ok()) {
            // Listed before the sending, so for a while an older record of the same name can stand
            // beside this one. After the sending one of the two goes.
            if (catalogue) record = catalogue->AppendFile(item.phoneName, result.info);
            if (callbacks.fileStarted) callbacks.fileStarted(item.phoneName);
            // Writing nothing leaves an existing file's bytes as they were:
            // an empty file replaces one only when that one is gone first.
            if (size == 0) File_Delete(item.phoneName.c_str());
            if (File_Create(item.phoneName.c_str(), 0) != 0) {
                result.problem = Problem::PhoneOpenFailed;
            } else {
                opened = true;
                File_SetPointer(0, 0);
                for (std::uint64_t done = 0; done < size;) {
                    // Asked before each piece, so nothing is written once the phone is known to be
                    // gone or exchanged.
                    if (!Check(callbacks.samePhone, true)) {
                        result.problem = Problem::PhoneGone;
                        break;
                    }
                    const auto count =
                        static_cast<std::uint32_t>(std::min<std::uint64_t>(size - done, kPiece));
                    // The size measured above is binding: a file that shrank fails here, and one
                    // that grew is sent only up to that size.
                    if (!ReadFully(in.get(), piece.get(), count)) {
                        result.problem = Problem::PcReadFailed;
                        result.detail = "the file changed while it was sent";
                        break;
                    }
                    if (File_Write(piece.get(), static_cast<std::int32_t>(count)) != 0) {
                        result.problem = Problem::PhoneWriteFailed;
                        break;
                    }
                    done += count;
                    progress.bytesDone = doneBytes + done;
                    if (callbacks.progress) callbacks.progress(progress);
                }
                // Also reached after a failed piece, so the next file finds none open.
                File_Close();
            }
        }
        // Called after a failed sending as well, since the pieces already written may take up
        // space.
        if (opened && callbacks.freeSpaceMayHaveChanged) callbacks.freeSpaceMayHaveChanged();
        if (result.problem == Problem::PhoneGone) summary.phoneGone = true;

        if (catalogue && record) {
            // On failure the new record goes and an older one stays; on success it is the older
            // one that goes, so the name is listed once. The new record is passed to the search so
            // that it is not taken for the older one.
            if (!result.ok()) {
                catalogue->RemoveFile(record.get());
            } else if (DirItemPtr older = catalogue->FindFileNamed(item.phoneName, record.get())) {
                catalogue->RemoveFile(older.get());
            }
        }
        // The larger of the planned and measured sizes, then capped at the total. Planned files of
        // 100 and 50 with the first grown to 120 give 120 and then 170, shown as 150. A file that
        // could not be opened counts with its planned size.
        doneBytes += std::max(size, item.size);
        progress.bytesDone = std::min(doneBytes, progress.bytesTotal);
        progress.fileEnded = true;
        if (callbacks.progress) callbacks.progress(progress);
        // Read before the result is moved away in the next line.
        const bool gone = result.problem == Problem::PhoneGone;
        Report(callbacks, summary, std::move(result));
        if (gone) break;
    }
    return summary;
}

// ---- Delete, attributes, new directory ----------------------------------------

namespace {

// The steps every per-file phone operation takes around its own work: the
// files in order, stopping once the phone is gone or a cancel is asked,
// progress by files, and each file's result reported.
template <typename Act>
Summary EachPhoneFile(std::span<const PhoneItem> items, const Callbacks& callbacks, Act&& act) {
    // act does the work on the phone for one item and returns its FileResult; progress counts
    // files only, with no bytes.
    Summary summary;
    Progress progress;
    progress.files = items.size();
    for (const PhoneItem& item : items) {
        // An item without a record is passed over with no result and no step in the progress,
        // though progress.files has counted it.
        if (!item.record) continue;
        if (!Check(callbacks.samePhone, true)) {
            summary.phoneGone = true;
            break;
        }
        if (Check(callbacks.cancelRequested, false)) {
            summary.cancelled = true;
            break;
        }
        ++progress.file;
        progress.phoneName = item.record->name();
        if (callbacks.progress) callbacks.progress(progress);
        if (callbacks.fileStarted) callbacks.fileStarted(item.record->name());
        Report(callbacks, summary, act(item));
    }
    return summary;
}

}  // namespace

// Name, size and attributes are copied out of the record before the catalogue drops it, and the
// record is not read after that.
Summary Delete(std::span<const PhoneItem> items, Catalogue* catalogue, const Callbacks& callbacks) {
    return EachPhoneFile(items, callbacks, [&](const PhoneItem& item) {
        const std::string& name = item.record->name();
        FileResult result;
        result.phoneName = name;
        result.info = item.record->fileInfo();
        result.size = result.info.size;
        if (File_Delete(name.c_str()) != 0) {
            // Refused: it is still on the phone, so it stays listed.
            result.problem = Problem::PhoneDeleteFailed;
        } else if (catalogue) {
            catalogue->RemoveFile(item.record.get());
        }
        // Called for each file, a refused one too, so the shown space is brought up to date in
        // either case.
        if (callbacks.freeSpaceMayHaveChanged) callbacks.freeSpaceMayHaveChanged();
        return result;
    });
}

// Changes attributes by opening each file with the new byte and closing it again; no content is
// read or written.
Summary SetAttributes(std::span<const PhoneItem> items, const AttributeBoxes& boxes,
                      const Callbacks& callbacks) {
    return EachPhoneFile(items, callbacks, [&](const PhoneItem& item) {
        const std::string& name = item.record->name();
        FileInfo info = item.record->fileInfo();
        const std::uint8_t t =
            ApplyAttributeBoxes(static_cast<std::uint8_t>(info.attrLow & 0xFF), boxes);
        FileResult result;
        result.phoneName = name;
        result.size = info.size;
        if (File_Create(name.c_str(), t) != 0) {
            result.problem = Problem::PhoneOpenFailed;
        } else {
            // Only the low byte is the phone's to set here, the high byte is kept: 0x1220 with a
            // new byte of 0x21 becomes 0x1221. The record changes only once the phone has accepted
            // the call.
            info.attrLow = static_cast<std::uint16_t>((info.attrLow & 0xFF00) | t);
            item.record->setFileInfo(info);
        }
        // In both cases: after a failed open it finds nothing open and sends nothing.
        File_Close();
        // Read back from the record, so after a refusal the result shows the old attributes.
        result.info = item.record->fileInfo();
        return result;
    });
}

// Checks the name and adds the directory to the catalogue; no File_ call is made here. An empty
// name returns NewDir as it was initialised, with neither a name nor an outcome set.
NewDir NewDirectory(Catalogue& catalogue, std::string_view parentPath, std::string_view utf8Name) {
    NewDir made;
    if (!catalogue.PhoneHasDirs()) {
        made.outcome = NewDirOutcome::NoDirectories;
        return made;
    }
    if (utf8Name.empty()) return made;
    const std::optional<std::string> name = Utf8ToWindows1252(utf8Name);
    // These two are tested apart from IsSafeFileName: the tree uses the backslash between its
    // levels, and the phone takes neither in a name.
    if (!name || !IsSafeFileName(*name) || name->find_first_of("\\:") != std::string::npos) {
        made.outcome = NewDirOutcome::BadName;
        return made;
    }
    made.name = *name;
    // Joined without a separator, so parentPath has to end with one: "/a/" and "b" give "/a/b".
    made.dirName = std::string(parentPath) + *name;
    if (catalogue.HasDir(made.dirName)) {
        made.outcome = NewDirOutcome::Exists;
        return made;
    }
    catalogue.AppendDir(made.dirName);
    made.outcome = NewDirOutcome::Created;
    return made;
}

// ---- Whole phone -------------------------------------------------------------

Summary Backup(const Catalogue& catalogue, const std::filesystem::path& dir, bool verify,
               const Callbacks& callbacks) {
    // An empty dir stands for the whole phone, and the folders of each name are made again beneath
    // the backup folder.
    const std::vector<DownloadItem> items = ItemsBeneathPhoneDir(catalogue, "", 0);
    std::error_code ignored;  // a folder that cannot be made fails each file with the reason
    fs::create_directories(dir, ignored);
    DownloadOptions options;
    options.cancelAt = CancelAt::BetweenPieces;
    // Without verify a file present at the same size is not read again, so a backup that was
    // broken off goes on where it stopped. With verify each file is read and its content compared.
    options.existing = verify ? Existing::VerifySameSize : Existing::KeepSameSize;
    return Download(items, dir, options, callbacks);
}

// The way back from Backup: file paths below dir become phone names again. There is no question
// about files already on the phone; the only one asked is about space.
UploadPlan PlanRestore(
    const std::filesystem::path& dir, std::size_t maxNameBytes, std::int64_t freeBytes,
    const std::function<bool(std::uint64_t, std::int64_t)>& continueBeyondSpace) {
    UploadPlan found;
    found.skipEmpty = false;
    std::error_code ec;
    PlanOptions options;
    options.skipEmpty = false;
    options.maxNameBytes = maxNameBytes;
    // The walker comes before the test of ec because canonical runs inside its initialiser. The
    // list is empty at that point, so a dir that cannot be resolved gives just the one refusal.
    Walker walker{options, fs::canonical(dir, ec), false, {}, found};
    if (ec) {
        FileResult refused;
        refused.pcPath = dir;
        refused.problem = Problem::PcReadFailed;
        refused.detail = ec.message();
        found.refused.push_back(std::move(refused));
        return found;
    }
    walker.visited.insert(walker.root);
    // Leftovers of a download that was killed in this folder are not the phone's files and must
    // not be sent to it.
    walker.skipTemporaries = true;
    // Files directly in dir keep bare names (a phone without directories);
    // deeper ones get "/" and their folders.
    walker.Walk(fs::path(), walker.root, std::string());
    for (UploadItem& item : found.items) {
        // "a/b.txt" becomes "/a/b.txt", while "x" stays "x". The slash comes after the walk has
        // measured the name, so the length is tested again: 512 bytes pass there and make 513
        // here, which is too long.
        if (!item.phoneName.empty() && item.phoneName.find('/') != std::string::npos) {
            item.phoneName.insert(0, "/");
            if (item.phoneName.size() >
                (maxNameBytes == 0 ? 512 : std::min<std::size_t>(maxNameBytes, 512))) {
                item.problem = Problem::PhoneNameTooLong;
                item.phoneName.clear();
            }
        }
    }
    // Files with a problem are counted as well, so the sum can exceed what is sent.
    for (const UploadItem& item : found.items) found.total += item.size;
    // Asked once about the whole sum, not file by file as in PlanUpload, and with the same cap
    // before the cast. Without the callback the plan stands whatever the space.
    if (static_cast<std::int64_t>(std::min<std::uint64_t>(
            found.total, std::numeric_limits<std::int64_t>::max())) > freeBytes &&
        continueBeyondSpace && !continueBeyondSpace(found.total, freeBytes)) {
        found.cancelled = true;
        found.items.clear();
    }
    return found;
}

}  // namespace tovren::ops
