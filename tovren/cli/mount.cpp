// The phone as a folder: a FUSE file system over the catalogue and the
// operations layer.
//
// The tree is the catalogue's: each volume a top folder, beneath it the
// directories and files as the phone lists them. Reads fill a private cache
// piece by piece (open, set-pointer, read), so a file is fetched from the
// phone once and a short read does not wait for a whole clip. Writes go to
// a draft beside the cache and are uploaded when the writer closes.
//
// Threads: FUSE calls arrive on several threads. Every library call is
// made holding library_ (the library takes one caller at a time); the
// catalogue, the tree and the cache index are guarded by state_, which is
// only ever taken after library_ or alone, and never held during a library
// call. Looking at the tree and reading pieces already cached need no
// library, so they go on while an upload holds it.
#define FUSE_USE_VERSION 31

#include "mount.h"

#include <fcntl.h>
#include <fuse.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "attributes.h"
#include "catalogue.h"
#include "codepage.h"
#include "console.h"
#include "operations.h"
#include "orvane/orvane.h"
#include "pc_files.h"

// Serves a phone's files through FUSE callbacks that forward to one PhoneFs, which RunMount
// builds, loads, mounts and tears down again. Open gives each caller a Handle holding a cache file
// to read or a draft to write; reads fetch the missing pieces, while flush and release go through
// Commit to Upload, which then brings the catalogue, tree and cache up to date. A generation
// number, the phone's report count when its list was read, ties handles and waiting calls to one
// stay of the phone. A watcher thread takes the mount offline when that number no longer fits and
// reloads under the new one.
extern char** environ;

namespace tovrencli {

// The behaviour promised in this text is carried out by PhoneFs below (escapes in Show and Unshow,
// close errors in Upload, directory moves in Rename), so a change there needs a change here.
const char* const kMountHelp =
    "Shows the phone's files as a folder that every program can use (file managers,\n"
    "viewers, cp, rsync). Each volume is a top folder (a/). Without -f the command\n"
    "returns once the folder is mounted and serves it in the background. End it with\n"
    "'tovren-cli unmount MOUNTPOINT' or 'fusermount3 -u MOUNTPOINT' (or Ctrl-C with -f).\n\n"
    "  Times     The phone keeps no file times: every file and directory shows the\n"
    "            time of the mount. A time set by a program (touch, rsync -a) is kept\n"
    "            by the mount until it ends, never on the phone.\n"
    "  Reading   A file is fetched once into a private cache, piece by piece as it is\n"
    "            read: 'head -c 100' reads only the first piece of a clip.\n"
    "  Writing   A written file is sent to the phone when it is closed; close fails\n"
    "            with 'No space left on device' when it is larger than the free space\n"
    "            (the phone's file is left as it was) and with an I/O error when the\n"
    "            transfer fails.\n"
    "  Folders   mkdir makes a directory that lives until files arrive in it (the\n"
    "            phone keeps directories only while files are beneath them).\n"
    "  mv        A file is copied to its new name and then deleted; a directory with\n"
    "            files beneath it cannot be moved (not supported: a failure halfway\n"
    "            would leave part of it in each place).\n"
    "  chmod     Removing the write bits makes a file read-only; adding them clears it.\n"
    "  xattrs    user.p2k.hidden and user.p2k.system read and set hidden and system\n"
    "            (values 0 and 1): getfattr -n user.p2k.hidden FILE.\n"
    "  Names     A name the phone cannot hold (a character outside Windows-1252, '\\',\n"
    "            ':') fails with 'Invalid argument', a name too long for the phone with\n"
    "            'File name too long'. Phone names the PC cannot show are shown with\n"
    "            %XX escapes: control characters, '%' before two hex digits, '.' and\n"
    "            '..'; give the same escapes to reach or make such names.\n"
    "  Refresh   'touch MOUNTPOINT/.refresh' reads the phone's file list again.\n"
    "  Unplug    Every call fails with an I/O error while the phone is away; when it is\n"
    "            plugged in again its files are read again and served.\n\n"
    "EXAMPLES\n  mkdir -p ~/phone && tovren-cli mount ~/phone && ls -l ~/phone/a\n"
    "  phonesim --folder demo -- tovren-cli mount -f /mnt/phone";

namespace {

namespace fs = std::filesystem;
namespace ops = tovren::ops;
using ops::UniqueFd;

// Exit codes of the command. In a background mount the same values travel as one byte through the
// pipe from the child to the waiting parent.
constexpr int kOk = 0, kFailed = 1, kNoPhone = 3;
// The unit of fetching and of the cache's bookkeeping: one library read, one flag in
// CacheFile::have.
constexpr std::uint32_t kPiece = ops::kPiece;
constexpr std::string_view kRefresh = "/.refresh";
constexpr std::string_view kHiddenAttr = "user.p2k.hidden";
constexpr std::string_view kSystemAttr = "user.p2k.system";
// Open refuses a new file once the catalogue holds this many, and StatFs reports it as the total
// of file slots.
constexpr std::size_t kMostFiles = 65'534;

// ---- Names -------------------------------------------------------------------

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that IsHex accepts. Setting bit 0x20 folds upper case onto lower: 'F' (0x46)
// becomes 'f' (0x66), which gives 5 + 10 = 15.
int HexValue(char c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// Whether a phone byte is shown as %XX: control characters (with the five
// bytes Windows-1252 leaves undefined, which read as C1 controls), "/"
// (a phone without directories may hold it), and "%" where it would read as
// an escape.
bool Escaped(std::string_view name, std::size_t i) {
    const auto b = static_cast<unsigned char>(name[i]);
    if (b < 0x20 || b == 0x7F || b == '/') return true;
    if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) return true;
    // A "%" needs two more characters to read as an escape, so one at the end of a name ("50%") is
    // shown as it is, while the phone name "%41" is shown as "%2541".
    return b == '%' && i + 2 < name.size() && IsHex(name[i + 1]) && IsHex(name[i + 2]);
}

// The PC name (UTF-8) of one part of a phone name.
std::string Show(std::string_view phone) {
    if (phone.empty()) return "%00";  // an empty part ("/a//x"): no PC name can make it
    // Programs and the kernel read "." and ".." as the directory itself and its parent, so phone
    // names of that form can be reached only in escaped form.
    if (phone == ".") return "%2E";
    if (phone == "..") return "%2E%2E";
    std::string shown;
    for (std::size_t i = 0; i < phone.size(); ++i) {
        if (Escaped(phone, i)) {
            char escape[4];
            // Four chars hold "%", two hex digits and the closing NUL. The cast to unsigned char
            // keeps a byte such as 0x81 from being sign-extended and printed with more digits.
            std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(phone[i]));
            shown += escape;
        } else {
            shown += tovren::Windows1252ToUtf8(phone.substr(i, 1));
        }
    }
    return shown;
}

// The phone bytes of a PC name given by a program: escapes decoded, every
// other character its Windows-1252 byte. Accepted only when the phone can
// hold it ("\", ":", "/" and characters outside Windows-1252 cannot be) and
// when it is shown again exactly as given, so that every name means one
// phone name both ways.
std::optional<std::string> Unshow(std::string_view pc) {
    std::string phone;
    for (std::size_t i = 0; i < pc.size();) {
        // The same test as in Escaped, so a "%" without two hex digits after it falls through and
        // is taken as an ordinary character.
        if (pc[i] == '%' && i + 2 < pc.size() && IsHex(pc[i + 1]) && IsHex(pc[i + 2])) {
            phone += static_cast<char>(HexValue(pc[i + 1]) * 16 + HexValue(pc[i + 2]));
            i += 3;
            continue;
        }
        const auto lead = static_cast<unsigned char>(pc[i]);
        // The length of a UTF-8 character read from its lead byte: below 0x80 one byte, from 0xF0
        // four, from 0xE0 three, otherwise two. substr stops at the end of the name, so a cut-off
        // character is handed on short rather than read past the end.
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        const std::optional<std::string> byte = tovren::Utf8ToWindows1252(pc.substr(i, length));
        if (!byte) return std::nullopt;
        phone += *byte;
        i += length;
    }
    // The length 4 is given so that the NUL counts as one of the characters searched for. The
    // search runs on the decoded bytes, so "%2F" and "%00" are refused just as a plain "/" would
    // be.
    if (phone.empty() || phone.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos)
        return std::nullopt;
    // Refuses second spellings of one name. "%41" decodes to "A", which is shown as "A", and "%2e"
    // decodes to ".", which is shown as "%2E": both differ from what was given. "%2541" decodes to
    // "%41", is shown as "%2541" again and passes.
    if (Show(phone) != pc) return std::nullopt;
    return phone;
}

// Expects an absolute path without a trailing slash, as FUSE gives them: "/a/x" gives "/a", "/a"
// gives "/". The root is its own parent.
std::string ParentOf(std::string_view path) {
    const std::size_t cut = path.rfind('/');
    return cut == 0 ? std::string("/") : std::string(path.substr(0, cut));
}

// Gives the part after the last "/": "/a/x" gives "x", and the root gives an empty string. Without
// a "/" rfind returns npos, and npos + 1 wraps to 0, so the whole text comes back.
std::string BaseOf(std::string_view path) {
    return std::string(path.substr(path.rfind('/') + 1));
}

// The root already ends in "/", so it is handled apart; otherwise its entries would get keys such
// as "//a", which Find would not meet.
std::string Join(std::string_view dir, std::string_view name) {
    return dir == "/" ? "/" + std::string(name) : std::string(dir) + "/" + std::string(name);
}

// ---- The mount's state -------------------------------------------------------

// The phone's bytes of one file, fetched piece by piece into a file of the
// private cache folder.
struct CacheFile {
    // Opened with O_TMPFILE, so it has no name in the folder and its space is freed once the last
    // owner of the CacheFile lets go. CarryOut therefore reaches it through /proc.
    UniqueFd fd;
    std::string phoneName;
    // The attributes that FillWithLock passes when it opens the phone's file; ChangeAttributes
    // keeps them in step with the record.
    std::uint16_t attr = 0;
    std::uint32_t size = 0;
    // The size divided by kPiece and rounded up; 0 for an empty file, which then needs no fetch at
    // all.
    std::size_t pieces = 0;
    std::unique_ptr<std::atomic<bool>[]> have;  // which pieces are in the file

    // The acquire load pairs with the release store in FillWithLock: a thread that sees true may
    // read the piece from the cache file without holding the library.
    bool Has(std::size_t piece) const { return have[piece].load(std::memory_order_acquire); }
};

// What a writer has written so far; sent to the phone when it closes.
struct Draft {
    UniqueFd fd;
    // A draft needs a name, unlike a cache file, because Upload passes this path on as the local
    // file to send.
    fs::path path;
    // Read-only, hidden and system bits asked for before the file reached
    // the phone; given to it once it is there (guarded by state_).
    std::uint16_t set = 0;
    // Bits to take away. SetBits moves a bit between set and clear, so one bit is not in both at
    // once.
    std::uint16_t clear = 0;
    // Runs when the last owner lets go, be it a handle, the tree's node or a local pointer, so a
    // reader sharing a writer's draft keeps the bytes alive. An empty path means that NewDraft did
    // not get as far as making a file.
    ~Draft() {
        std::error_code ignored;
        if (!path.empty()) fs::remove(path, ignored);
    }
};

// A phone file that a failed upload left partial: deleted (a new file), or
// written again with its old bytes (a replaced file whose bytes were cached).
struct Repair {
    // A repair holds the old bytes through its own shared pointer, so they outlast the removal of
    // their entry from cache_ while the repair waits for the phone to return.
    std::string phoneName;
    std::shared_ptr<CacheFile> old;  // null: delete
};

// True for an empty file, which has no pieces. Upload asks this before it offers the cached bytes
// as a means of restoring a replaced file.
bool Complete(const CacheFile& cache) {
    for (std::size_t p = 0; p < cache.pieces; ++p)
        if (!cache.Has(p)) return false;
    return true;
}

// Carries out a repair (library held); with a catalogue, keeps it in step.
bool CarryOut(const Repair& repair, tovren::Catalogue* catalogue, const ops::Callbacks& callbacks) {
    // No old bytes means that the name was new, so the partial file is deleted. With a catalogue,
    // a name that is not listed counts as already repaired; without one the file is deleted
    // directly by name.
    if (!repair.old) {
        if (catalogue) {
            tovren::DirItemPtr partial = catalogue->FindFileNamed(repair.phoneName);
            if (!partial) return true;
            ops::PhoneItem item{partial};
            return ops::Delete({&item, 1}, catalogue, callbacks).allOk();
        }
        return File_Delete(repair.phoneName.c_str()) == 0;
    }
    ops::UploadPlan plan;
    // An old file of zero bytes must be put back as well, so empty files are not left out of the
    // plan.
    plan.skipEmpty = false;
    plan.total = repair.old->size;
    ops::UploadItem item;
    // The cache file has no name of its own; its entry under /proc/self/fd gives the upload a path
    // to open. The repair's shared pointer keeps the descriptor open until the upload is done.
    item.local = "/proc/self/fd/" + std::to_string(repair.old->fd.get());
    item.name = repair.phoneName;
    item.phoneName = repair.phoneName;
    item.size = repair.old->size;
    plan.items.push_back(item);
    return ops::Upload(plan, catalogue, callbacks).allOk();
}

// One entry of the tree, stored in tree_ under its full PC path. A file node with a draft and no
// record is being made and is not yet on the phone; after a successful upload AddFileNode gives it
// its record.
struct Node {
    bool dir = false;
    // A file: its phone name. A directory: the phone prefix of names
    // beneath it ("/a/mobile/"; "" in the volume of a phone without
    // directories).
    std::string phone;
    tovren::DirItemPtr record;       // a file's catalogue record; null while being made
    std::set<std::string> children;  // a directory's PC names
    std::optional<timespec> time;    // set by a program
    std::shared_ptr<Draft> draft;    // the newest writer's bytes
};

// The state of one open file. FUSE carries it as a number in fi->fh between Open and Release; it
// holds either a cache or a draft, except for the refresh file, which needs neither.
struct Handle {
    std::string path;
    std::string phoneName;
    // The generation at the time of opening. Once the mount serves another one, reads, writes and
    // commits through this handle fail with EIO instead of touching a different listing's file.
    unsigned generation = 0;
    bool refresh = false;
    std::shared_ptr<CacheFile> cache;  // a reader's
    std::shared_ptr<Draft> draft;      // a writer's
    // Whether the draft holds something that is not yet sent. Set by Write and Truncate, and by
    // Open for a new or truncated file, which must be sent even if nothing is written to it; taken
    // back by Commit.
    bool dirty = false;
    bool writer = false;   // opened for writing (a reader may share a writer's draft)
    bool existed = false;  // the phone had the file when the writer opened it
    std::mutex mutex;      // one flush at a time
};

// Most calls take state_ to copy what they need from the tree, let it go, take library_ for the
// phone's work and then take state_ again to record the result. What was found the first time may
// have changed by then, so it is looked up again. Where locks nest, the order is the handle's
// mutex, library_, state_, handlesMutex_.
class PhoneFs {
  public:
    explicit PhoneFs(const MountPhone& phone) : phone_(phone) {}
    ~PhoneFs();

    bool Start(unsigned reports, std::string& error);
    void StartWatching();
    void StopWatching();

    // FUSE calls; each returns 0 or a negative errno.
    int GetAttr(const char* path, struct stat* st);
    int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill);
    int Open(const char* path, fuse_file_info* fi, bool create);
    int Read(fuse_file_info* fi, char* buffer, std::size_t size, off_t offset);
    int Write(fuse_file_info* fi, const char* buffer, std::size_t size, off_t offset);
    int Flush(fuse_file_info* fi);
    int Release(fuse_file_info* fi);
    int Truncate(const char* path, off_t size, fuse_file_info* fi);
    int Unlink(const char* path);
    int MkDir(const char* path);
    int RmDir(const char* path);
    int Rename(const char* from, const char* to, unsigned flags);
    int ChMod(const char* path, mode_t mode);
    int UTimens(const char* path, const timespec tv[2]);
    int StatFs(struct statvfs* st);
    int SetXattr(const char* path, const char* name, const char* value, std::size_t size);
    int GetXattr(const char* path, const char* name, char* value, std::size_t size);
    int ListXattr(const char* path, char* list, std::size_t size);
    int RemoveXattr(const char* path, const char* name);

  private:
    using LibraryLock = std::unique_lock<std::timed_mutex>;

    // Hands a handle to FUSE, keeping track of it: one that the mount ends
    // with (unmounted while a file is open) is freed with the mount.
    std::uint64_t Keep(std::unique_ptr<Handle> handle);
    // Guards handles_ alone. Open calls Keep with state_ held, so nothing that takes state_ may
    // run under this mutex.
    std::mutex handlesMutex_;
    std::set<Handle*> handles_;

    // online_ is changed by the watcher's rounds and by Reload and can lag behind the plug, so the
    // phone itself is asked as well. The comparison with generation_ turns away handles that were
    // opened before a replug.
    bool Serving(unsigned generation) const {
        return online_.load() && generation == generation_.load() && phone_.attached() &&
               phone_.reports() == generation;
    }
    unsigned Generation() const { return generation_.load(); }
    // Takes the library for the phone of generation; false (EIO) as soon as
    // that phone is gone, however long another caller holds it.
    bool LockLibrary(LibraryLock& lock, unsigned generation);
    // Closes the phone file kept open between reads. Library held.
    void CloseOpenFile();
    ops::Callbacks CallbacksFor(unsigned generation) const;

    // Reads the phone's list into a new catalogue and serves it. Library
    // held. False when the phone went meanwhile.
    bool Reload(unsigned reports);
    void BuildTree();
    void AddFileNode(const tovren::DirItemPtr& record);
    void RemoveNode(const std::string& path);
    std::vector<std::string> PhoneParts(std::string_view phoneName) const;
    Node* Find(std::string_view path);
    // The phone name for a new entry at path (its parent a directory), or
    // a negative errno.
    int NewPhoneName(std::string_view path, bool directory, std::string& phoneName);
    std::size_t LongestName() const;

    std::shared_ptr<CacheFile> CacheFor(const tovren::DirItemPtr& record);
    // Fetches the pieces holding [from, to) of the file. Library taken here.
    int Fill(CacheFile& cache, std::uint64_t from, std::uint64_t to, unsigned generation);
    int FillWithLock(CacheFile& cache, std::uint64_t from, std::uint64_t to);
    std::shared_ptr<Draft> NewDraft();
    // A draft holding the phone file's bytes (all fetched).
    int DraftOf(const tovren::DirItemPtr& record, unsigned generation,
                std::shared_ptr<Draft>& draft);
    // Sends the draft to the phone under phoneName. Library held.
    int Upload(const std::shared_ptr<Draft>& draft, const std::string& phoneName,
               unsigned generation, bool existed, const std::string& path);
    int Commit(Handle& handle);
    int SetBits(const char* path, std::uint16_t mask, bool set);
    // Library held.
    int ChangeAttributes(const tovren::DirItemPtr& record, const tovren::AttributeBoxes& boxes,
                         unsigned generation);
    int Refresh();

    const MountPhone phone_;
    // A timed mutex, so that LockLibrary can wake up at intervals and give up when the phone has
    // gone.
    std::timed_mutex library_;
    std::mutex state_;
    std::unique_ptr<tovren::Catalogue> catalogue_ = std::make_unique<tovren::Catalogue>();
    tovren::Catalogue scratch_;  // the library's own (free space, attribute changes)
    ops::Listing listing_;
    std::unordered_map<std::string, Node> tree_;
    // Keyed by phone name, not by PC path. Handles share ownership of the entries, so dropping one
    // here leaves a file already open for reading usable.
    std::unordered_map<std::string, std::shared_ptr<CacheFile>> cache_;
    std::vector<Repair> pendingRepairs_;  // for the phone's return
    // The report count that the served catalogue was read under; written by Reload alone.
    std::atomic<unsigned> generation_{0};
    std::atomic<bool> online_{false};
    timespec mountTime_{};
    fs::path cacheDir_;
    std::atomic<unsigned> drafts_{0};

    // The phone file kept open between reads (library held).
    std::string openName_;
    // Where the next read of the open phone file would start, or -1 when that is not known and the
    // pointer has to be set first.
    std::int64_t position_ = -1;

    std::thread watcher_;
    std::atomic<bool> stop_{false};
};

// The order matters: the watcher is stopped first because it may call Reload, then the phone's
// open file is closed, then handles that FUSE did not release are freed, which removes their
// drafts, and the cache folder goes last.
PhoneFs::~PhoneFs() {
    StopWatching();
    {
        std::lock_guard lock(library_);
        CloseOpenFile();
    }
    {
        std::lock_guard lock(handlesMutex_);
        for (Handle* handle : handles_) delete handle;
        handles_.clear();
    }
    std::error_code ignored;
    if (!cacheDir_.empty()) fs::remove_all(cacheDir_, ignored);
}

// Makes the cache folder and reads the phone's list. The text in error can be set although true is
// returned: the list was then read in part, and the mount goes on with what there is. The caller
// must therefore look at both.
bool PhoneFs::Start(unsigned reports, std::string& error) {
    clock_gettime(CLOCK_REALTIME, &mountTime_);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // mkdtemp replaces the six X's within this very string, so dir holds the real folder name
    // afterwards.
    std::string dir = std::string(runtime && *runtime ? runtime : "/tmp") + "/tovren-mount-XXXXXX";
    if (!::mkdtemp(dir.data())) {  // made 0700
        error = "the cache folder cannot be made: " + std::string(std::strerror(errno));
        return false;
    }
    cacheDir_ = dir;
    std::lock_guard lock(library_);
    if (!Reload(reports)) {
        error = "the phone went away";
        return false;
    }
    if (!listing_.ok) error = "the phone's file list could not be read whole";
    return true;
}

// Looks at the phone about every 100 ms. A Reload that fails leaves generation_ as it was, so the
// next round finds the same difference and tries again.
void PhoneFs::StartWatching() {
    watcher_ = std::thread([this] {
        while (!stop_.load()) {
            const bool attached = phone_.attached();
            const unsigned reports = phone_.reports();
            // Done before the library is waited for: calls waiting in LockLibrary see the change
            // and give up, and do not queue for a phone that has gone.
            if (!attached || reports != generation_.load()) online_ = false;
            if (attached && reports != generation_.load()) {
                std::lock_guard lock(library_);
                Reload(reports);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
}

// Can be called twice, as RunMount and the destructor do: after the first join the thread is no
// longer joinable and the second call does nothing more.
void PhoneFs::StopWatching() {
    stop_ = true;
    if (watcher_.joinable()) watcher_.join();
}

bool PhoneFs::LockLibrary(LibraryLock& lock, unsigned generation) {
    lock = LibraryLock(library_, std::defer_lock);
    // Waits in steps of 50 ms and asks between them whether the phone is still served, so a long
    // upload by another caller does not hold back the error after an unplug.
    while (!lock.try_lock_for(std::chrono::milliseconds(50)))
        if (!Serving(generation)) return false;
    // The phone may have changed just before the lock was gained, so it is asked once more. On
    // failure the lock is given back, and a caller that gets false holds nothing.
    if (Serving(generation)) return true;
    lock.unlock();
    return false;
}

// Called before other library work such as uploads, deletions and attribute changes, as the file
// kept open for reading would otherwise still be open then. Does nothing when openName_ is empty.
void PhoneFs::CloseOpenFile() {
    if (openName_.empty()) return;
    File_Close();
    openName_.clear();
    position_ = -1;
}

ops::Callbacks PhoneFs::CallbacksFor(unsigned generation) const {
    ops::Callbacks callbacks;
    // Asks the phone directly and not through Serving: Reload uses these callbacks for its repairs
    // while generation_ still holds the old number, and Serving would refuse them.
    callbacks.samePhone = [this, generation] {
        return phone_.attached() && phone_.reports() == generation;
    };
    return callbacks;
}

// The new catalogue is built apart and put in place at the end, so the tree can be looked at
// meanwhile and a phone that goes during the listing leaves the old state standing. Replacing the
// tree also drops directories that exist in it alone, namely those from MkDir without files.
bool PhoneFs::Reload(unsigned reports) {
    CloseOpenFile();
    auto catalogue = std::make_unique<tovren::Catalogue>();
    const ops::Listing listing = ops::LoadCatalogue(*catalogue);
    if (!phone_.attached() || phone_.reports() != reports) return false;
    // With no file listed there is no name to show whether the phone has directories; a volume
    // name that begins with "/" is taken as the sign that it has.
    if (catalogue->AllFiles().empty() && catalogue->VolumeName().starts_with('/'))
        catalogue->SetPhoneHasDirs(true);
    // Files that uploads cut short by the phone's going left half-written.
    std::vector<Repair> pending;
    {
        std::lock_guard lock(state_);
        // Swapped out, so that state_ is free while the repairs use the library.
        pending.swap(pendingRepairs_);
    }
    // The repairs work on the new catalogue before it is published, so the tree built from it
    // already reflects them.
    for (const Repair& repair : pending) CarryOut(repair, catalogue.get(), CallbacksFor(reports));
    std::lock_guard lock(state_);
    catalogue_ = std::move(catalogue);
    listing_ = listing;
    // Bytes fetched under the old list may no longer be the phone's. Handles that are open keep
    // their own CacheFile through its shared pointer.
    cache_.clear();
    BuildTree();
    // Set before online_, so that by the time the mount shows as online the number that belongs to
    // the new tree is in place.
    generation_ = reports;
    online_ = phone_.attached() && phone_.reports() == reports;
    return true;
}

// ---- The tree ------------------------------------------------------------------

std::vector<std::string> PhoneFs::PhoneParts(std::string_view phoneName) const {
    std::vector<std::string> parts;
    if (catalogue_->PhoneHasDirs() && phoneName.starts_with('/')) {
        std::size_t start = 1;
        for (;;) {
            const std::size_t cut = phoneName.find('/', start);
            // For the last part cut is npos, and cut - start is then a very large count, which
            // substr limits to the end of the name.
            parts.emplace_back(phoneName.substr(start, cut - start));
            if (cut == std::string_view::npos) break;
            start = cut + 1;
        }
    } else {
        std::string_view volume = catalogue_->VolumeName();
        if (volume.starts_with('/')) volume.remove_prefix(1);
        parts.emplace_back(volume);
        parts.emplace_back(phoneName);
    }
    return parts;
}

// Makes the file's node and the directories above it. Running it again for a name already there
// does no harm: only the kind, the phone name and the record are set, so a time or draft held by
// the node stays.
void PhoneFs::AddFileNode(const tovren::DirItemPtr& record) {
    const std::vector<std::string> parts = PhoneParts(record->name());
    // The same test as in PhoneParts, so that the prefixes collected below belong to the kind of
    // split that was made.
    const bool dirs = catalogue_->PhoneHasDirs() && record->name().starts_with('/');
    std::string path = "/";
    std::string prefix = "/";
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string shown = Show(parts[i]);
        tree_[path].children.insert(shown);
        path = Join(path, shown);
        // Grows with the path: for "/a/mobile/x.jpg" the top node gets "/a/" and the next one
        // "/a/mobile/". Without directories it stays empty, and a new file's phone name is its
        // bare name.
        prefix = dirs ? prefix + parts[i] + "/" : std::string();
        Node& dir = tree_[path];
        dir.dir = true;
        dir.phone = prefix;
    }
    const std::string shown = Show(parts.back());
    tree_[path].children.insert(shown);
    Node& file = tree_[Join(path, shown)];
    file.dir = false;
    file.phone = record->name();
    file.record = record;
}

// Takes the entry out of its parent's set and out of the map. Nothing beneath it is removed, so
// callers pass files or empty directories. The parent stays even when this was its last child,
// until the tree is built again.
void PhoneFs::RemoveNode(const std::string& path) {
    if (path == "/") return;
    const auto parent = tree_.find(ParentOf(path));
    if (parent != tree_.end()) parent->second.children.erase(BaseOf(path));
    tree_.erase(path);
}

void PhoneFs::BuildTree() {
    tree_.clear();
    Node& root = tree_["/"];
    root.dir = true;
    root.phone = "/";
    // The volume, even without files.
    std::string_view volume = catalogue_->VolumeName();
    if (volume.starts_with('/')) volume.remove_prefix(1);
    // An empty volume name, or one with a further "/" in it, cannot be a single top folder and
    // gets no node here. The name "/a" becomes the node "/a" with the prefix "/a/" on a phone with
    // directories.
    if (!volume.empty() && volume.find('/') == std::string_view::npos) {
        const std::string shown = Show(volume);
        root.children.insert(shown);
        Node& top = tree_["/" + shown];
        top.dir = true;
        top.phone = catalogue_->PhoneHasDirs() ? "/" + std::string(volume) + "/" : std::string();
    }
    // Directories are those the files' names hold: the catalogue's own
    // (tree paths, cut at "\" too) could show a "\" in a name as a folder.
    for (const tovren::DirItem& file : catalogue_->AllFiles())
        AddFileNode(catalogue_->FindFileNamed(file.name()));
}

// state_ must be held, and for as long as the pointer is used. Adding entries to an unordered_map
// does not move the others, so the pointer stays valid until this node is erased or the tree is
// rebuilt.
Node* PhoneFs::Find(std::string_view path) {
    const auto it = tree_.find(std::string(path));
    return it == tree_.end() ? nullptr : &it->second;
}

std::size_t PhoneFs::LongestName() const {
    // A field of zero or less means that the listing gave no width, and 512 is used. Otherwise the
    // smaller of the two counts: 255 stays 255, 600 becomes 512.
    const auto field = static_cast<std::size_t>(std::max(listing_.nameField, 0));
    // As put measures it: the list record's name field.
    return field == 0 ? 512 : std::min<std::size_t>(field, 512);
}

// Checks whether an entry may be made at path and gives its phone name through phoneName, which is
// valid only when 0 is returned. In the directory "/a/mobile/" the base name "x.jpg" becomes
// "/a/mobile/x.jpg". The tree is left unchanged. Needs state_.
int PhoneFs::NewPhoneName(std::string_view path, bool directory, std::string& phoneName) {
    const Node* parent = Find(ParentOf(path));
    if (!parent) return -ENOENT;
    if (!parent->dir) return -ENOTDIR;
    if (ParentOf(path) == "/") return -EPERM;  // volumes are the phone's
    const std::string base = BaseOf(path);
    // The limit of 255 bytes counts the UTF-8 name as given, the same figure that StatFs reports;
    // the phone's own limit is applied further down to the whole decoded name.
    if (base.size() > 255) return -ENAMETOOLONG;
    const std::optional<std::string> part = Unshow(base);
    if (!part) return -EINVAL;
    if (directory && parent->phone.empty()) return -EPERM;  // a phone without directories
    phoneName = parent->phone + *part;
    // A directory needs room for "/" and a name of one byte beneath it.
    if (phoneName.size() + (directory ? 2 : 0) > LongestName()) return -ENAMETOOLONG;
    return 0;
}

// ---- Reading -----------------------------------------------------------------

std::shared_ptr<CacheFile> PhoneFs::CacheFor(const tovren::DirItemPtr& record) {
    // state_ held.
    auto& slot = cache_[record->name()];
    const FileInfo info = record->fileInfo();
    // An entry is reused while the record's size is unchanged. Code that replaces a file's bytes
    // must therefore erase the entry itself, as Upload does, since the new bytes can have the same
    // length.
    if (slot && slot->size == info.size) return slot;
    auto cache = std::make_shared<CacheFile>();
    const int fd = ::open(cacheDir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    cache->fd.reset(fd);
    cache->phoneName = record->name();
    cache->attr = info.attrLow;
    cache->size = info.size;
    cache->pieces = (info.size + kPiece - 1) / kPiece;
    // At least one flag is allocated, so an empty file has a valid array too. make_unique
    // value-initialises the flags, so every piece starts as missing.
    cache->have = std::make_unique<std::atomic<bool>[]>(std::max<std::size_t>(cache->pieces, 1));
    slot = cache;
    return cache;
}

// The caller holds the library. Walks the pieces that touch [from, to) and fetches those still
// missing; with a failure the pieces finished before it stay marked and are not fetched again.
int PhoneFs::FillWithLock(CacheFile& cache, std::uint64_t from, std::uint64_t to) {
    // One buffer for each thread, kept between calls so that reads do not allocate a piece each
    // time.
    static thread_local std::unique_ptr<char[]> piece(new char[kPiece]);
    for (std::size_t p = from / kPiece; p < cache.pieces && p * std::uint64_t{kPiece} < to; ++p) {
        // Looked at again although Fill has just checked: another thread may have fetched the
        // piece while this one waited for the library.
        if (cache.Has(p)) continue;
        const std::uint64_t offset = p * std::uint64_t{kPiece};
        const auto count =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(cache.size - offset, kPiece));
        // The phone's file stays open from one call to the next, so reading a clip in order opens
        // it once. Another file's turn closes it first.
        if (openName_ != cache.phoneName) {
            CloseOpenFile();
            if (File_Create(cache.phoneName.c_str(), cache.attr & 0xFF) != 0) {
                File_Close();
                return -EIO;
            }
            openName_ = cache.phoneName;
            position_ = -1;
        }
        // Reading on from where the last piece ended needs no pointer call. After a fresh open
        // position_ is -1 and differs from any offset, so the pointer is set then.
        if (position_ != static_cast<std::int64_t>(offset)) {
            if (File_SetPointer(static_cast<std::int32_t>(offset), 0) != 0) {
                CloseOpenFile();
                return -EIO;
            }
        }
        // A piece the phone delivers short reads as zeros, never as old bytes.
        std::memset(piece.get(), 0, count);
        if (File_Read(piece.get(), static_cast<std::int32_t>(count)) != 0) {
            CloseOpenFile();
            return -EIO;
        }
        position_ = static_cast<std::int64_t>(offset + count);
        if (::pwrite(cache.fd.get(), piece.get(), count, static_cast<off_t>(offset)) !=
            static_cast<ssize_t>(count))
            return -EIO;
        // Marked only once the bytes are in the cache file, as readers that see the flag go
        // straight to pread.
        cache.have[p].store(true, std::memory_order_release);
        // The end of the file has been reached, so the phone's file need not stay open for a next
        // piece.
        if (position_ == static_cast<std::int64_t>(cache.size)) CloseOpenFile();
    }
    return 0;
}

// Returns without the library when every piece wanted is there. Otherwise it takes the lock
// itself, so the caller must hold neither library_ nor state_.
int PhoneFs::Fill(CacheFile& cache, std::uint64_t from, std::uint64_t to, unsigned generation) {
    bool missing = false;
    for (std::size_t p = from / kPiece; p < cache.pieces && p * std::uint64_t{kPiece} < to; ++p)
        missing = missing || !cache.Has(p);
    if (!missing) return 0;
    LibraryLock lock;
    if (!LockLibrary(lock, generation)) return -EIO;
    return FillWithLock(cache, from, to);
}

std::shared_ptr<Draft> PhoneFs::NewDraft() {
    auto draft = std::make_shared<Draft>();
    // The counter gives each draft of this mount its own name in the private folder, and O_EXCL
    // makes an unexpected file of that name an error rather than a shared draft.
    const fs::path path = cacheDir_ / ("draft-" + std::to_string(++drafts_));
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    draft->fd.reset(fd);
    draft->path = path;
    return draft;
}

// Makes the target exactly the first size bytes of the source. It works with its own offsets, so
// the descriptors' positions do not matter and are left as they are.
bool CopyFd(int from, int to, std::uint64_t size) {
    if (::ftruncate(to, 0) != 0) return false;
    loff_t in = 0, out = 0;
    while (static_cast<std::uint64_t>(in) < size) {
        // May copy less than asked, hence the loop. A result of 0 means that the source ended
        // early; counting it as a failure also keeps the loop from running on for ever.
        const ssize_t n = ::copy_file_range(from, &in, to, &out, size - in, 0);
        if (n <= 0) return false;
    }
    return true;
}

// Fill takes the library, so this must be called with neither library_ nor state_ held. The whole
// file is fetched, as the upload later sends the whole draft and not only the changed part.
int PhoneFs::DraftOf(const tovren::DirItemPtr& record, unsigned generation,
                     std::shared_ptr<Draft>& draft) {
    std::shared_ptr<CacheFile> cache;
    {
        std::lock_guard lock(state_);
        cache = CacheFor(record);
    }
    draft = NewDraft();
    if (!cache || !draft) return -EIO;
    if (const int error = Fill(*cache, 0, cache->size, generation)) return error;
    return CopyFd(cache->fd.get(), draft->fd.get(), cache->size) ? 0 : -EIO;
}

int PhoneFs::Read(fuse_file_info* fi, char* buffer, std::size_t size, off_t offset) {
    auto* handle = reinterpret_cast<Handle*>(fi->fh);
    if (handle->refresh) return 0;
    if (!Serving(handle->generation)) return -EIO;
    // A writer reads back its own draft, and a reader that opened a file still being made reads
    // what its writer has so far. Neither needs the phone's bytes.
    if (handle->draft) {
        const ssize_t n = ::pread(handle->draft->fd.get(), buffer, size, offset);
        return n < 0 ? -errno : static_cast<int>(n);
    }
    CacheFile& cache = *handle->cache;
    // Reading at or past the end gives 0 bytes, the sign for end of file. It also keeps the
    // subtraction in the next step from wrapping.
    if (static_cast<std::uint64_t>(offset) >= cache.size) return 0;
    // Cut to what the file has: with a size of 1000, a read of 4096 bytes at offset 900 becomes
    // one of 100.
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, cache.size - offset));
    if (const int error = Fill(cache, offset, offset + size, handle->generation)) return error;
    const ssize_t n = ::pread(cache.fd.get(), buffer, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

// ---- Writing -------------------------------------------------------------------

int PhoneFs::Upload(const std::shared_ptr<Draft>& draft, const std::string& phoneName,
                    unsigned generation, bool existed, const std::string& path) {
    struct stat st {};
    if (::fstat(draft->fd.get(), &st) != 0) return -EIO;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > ops::kLargestFile) return -EFBIG;
    CloseOpenFile();
    const std::int32_t free = ops::ReadFreeSpace(scratch_);
    // The phone may have gone during the question; the answer is used only if it is still there.
    if (!Serving(generation)) return -EIO;
    // As put does: the phone's file stays as it was when the new one cannot fit.
    if (free >= 0 && size > static_cast<std::uint64_t>(free)) return -ENOSPC;

    ops::UploadPlan plan;
    // An empty draft, as left by touch or by truncating to zero, is a real file and must be sent.
    plan.skipEmpty = false;
    plan.total = size;
    ops::UploadItem item;
    item.local = draft->path;
    item.name = BaseOf(path);
    item.phoneName = phoneName;
    item.size = size;
    plan.items.push_back(item);
    // No catalogue is passed: catalogue_ belongs to state_, which may not be held during the
    // transfer, so it is updated below under the lock.
    const ops::Summary summary = ops::Upload(plan, nullptr, CallbacksFor(generation));
    const bool ok = summary.files.size() == 1 && summary.files[0].ok();

    if (!ok) {
        // The phone's file as it was where that can be: a new file goes, a
        // replaced one whose old bytes are cached gets them back; now, or
        // once the phone is back.
        std::shared_ptr<CacheFile> old;
        {
            std::lock_guard lock(state_);
            // Only a completely cached file can be put back; one with missing pieces would be
            // restored with gaps.
            if (auto it = cache_.find(phoneName); it != cache_.end() && Complete(*it->second))
                old = it->second;
            if (Node* node = Find(path); !existed && node && !node->record) RemoveNode(path);
        }
        if (existed && !old) return -EIO;
        const Repair repair{phoneName, existed ? old : nullptr};
        // A phone that has gone is not tried; the repair then goes to the waiting list right away.
        const bool repaired =
            Serving(generation) && CarryOut(repair, nullptr, CallbacksFor(generation));
        std::lock_guard lock(state_);
        if (!repaired) {
            // Reload takes the list up when the phone is back. The cache entry is dropped because
            // the phone no longer surely holds those bytes; the repair has its own hold on them.
            pendingRepairs_.push_back(repair);
            cache_.erase(phoneName);
        }
        return -EIO;
    }
    std::lock_guard lock(state_);
    if (generation != generation_.load()) return -EIO;
    FileInfo info = summary.files[0].info;
    const tovren::DirItemPtr older = catalogue_->FindFileNamed(phoneName);
    // The record is replaced, not changed, so a record pointer taken before the upload no longer
    // belongs to the catalogue.
    if (older) catalogue_->RemoveFile(older.get());
    const tovren::DirItemPtr record = catalogue_->AppendFile(phoneName, info);
    std::optional<timespec> time;
    if (Node* node = Find(path)) time = node->time;
    AddFileNode(record);
    if (Node* node = Find(path)) node->time = time;
    // The bytes sent are the phone's now: later reads need no fetch.
    cache_.erase(phoneName);
    // The entry was erased just before, so CacheFor makes a fresh file even when the size has not
    // changed. If the draft's bytes cannot be copied into it the entry goes again, and later reads
    // fetch from the phone.
    if (std::shared_ptr<CacheFile> cache = CacheFor(record);
        cache && CopyFd(draft->fd.get(), cache->fd.get(), size)) {
        for (std::size_t p = 0; p < cache->pieces; ++p) cache->have[p] = true;
    } else {
        cache_.erase(phoneName);
    }
    return 0;
}

// Sends a handle's draft if it has changed. The handle's mutex is held throughout, so a second
// flush waits and then finds nothing left to do. Takes library_ and state_ itself; neither may be
// held by the caller.
int PhoneFs::Commit(Handle& handle) {
    std::lock_guard handleLock(handle.mutex);
    if (!handle.dirty || !handle.draft) return 0;
    // Taken back before the attempt: after a failure the error goes to the caller, and Release
    // does not send the same bytes again unless something was written since.
    handle.dirty = false;
    LibraryLock lock;
    if (!LockLibrary(lock, handle.generation)) return -EIO;
    // The upload makes a file without attributes: the replaced file's, and
    // those asked for while writing, are given back to it afterwards.
    constexpr std::uint16_t kKept = FA_READONLY | FA_HIDDEN | FA_SYSTEM;
    std::uint16_t attr = 0;
    if (handle.existed) {
        std::lock_guard stateLock(state_);
        if (const tovren::DirItemPtr old = catalogue_->FindFileNamed(handle.phoneName))
            attr = old->fileInfo().attrLow & kKept;
    }
    const int result =
        Upload(handle.draft, handle.phoneName, handle.generation, handle.existed, handle.path);
    if (result != 0) return result;
    // The file is on the phone now, so the next flush of this handle counts as replacing it, and a
    // failure then restores the old bytes instead of deleting the file.
    handle.existed = true;
    tovren::DirItemPtr record;
    {
        std::lock_guard stateLock(state_);
        // What was asked for while writing wins over the old bits. An old file that was read-only
        // and hidden, with read-only in clear and system in set, ends up hidden and system.
        attr = static_cast<std::uint16_t>((attr & ~handle.draft->clear) | handle.draft->set);
        record = catalogue_->FindFileNamed(handle.phoneName);
    }
    // Spares the phone a second operation when the uploaded file already has the wanted bits.
    if (!record || (record->fileInfo().attrLow & kKept) == attr) return 0;
    // The boxes are filled by position: read-only, system, hidden. That differs from the order in
    // which the bits are named above.
    const tovren::AttributeBoxes boxes{attr & FA_READONLY ? tovren::kChecked : tovren::kUnchecked,
                                       attr & FA_SYSTEM ? tovren::kChecked : tovren::kUnchecked,
                                       attr & FA_HIDDEN ? tovren::kChecked : tovren::kUnchecked};
    CloseOpenFile();
    return ChangeAttributes(record, boxes, handle.generation);
}

// Goes one of four ways: the refresh file, a new name, a file still being made by another writer,
// or a file that the phone has. The first three and a plain read finish without a transfer of the
// file's bytes; opening an existing file for writing fetches all of it first.
int PhoneFs::Open(const char* path, fuse_file_info* fi, bool create) {
    const unsigned generation = Generation();
    if (!Serving(generation)) return -EIO;
    auto handle = std::make_unique<Handle>();
    handle->path = path;
    handle->generation = generation;
    const bool writing = (fi->flags & O_ACCMODE) != O_RDONLY;
    // kRefresh is a string_view, so this compares the text and not the pointers.
    if (path == kRefresh) {
        handle->refresh = true;
        // The list is read within the open call, so that touch reports the error when it fails.
        if (writing || create)
            if (const int error = Refresh()) return error;
        fi->fh = Keep(std::move(handle));
        return 0;
    }
    tovren::DirItemPtr record;
    {
        std::lock_guard lock(state_);
        Node* node = Find(path);
        if (node && node->dir) return -EISDIR;
        if (!node && !create) return -ENOENT;
        if (!node) {
            std::string phoneName;
            if (const int error = NewPhoneName(path, false, phoneName)) return error;
            if (catalogue_->AllFiles().size() >= kMostFiles) return -ENOSPC;
            handle->phoneName = phoneName;
            handle->writer = true;
            handle->draft = NewDraft();
            if (!handle->draft) return -EIO;
            // Dirty from the start, so that closing without a single write still makes an empty
            // file on the phone.
            handle->dirty = true;
            const std::string parent = ParentOf(path);
            tree_[parent].children.insert(BaseOf(path));
            // The node is there at once, without a record, so other programs see the file while it
            // is being written. Release takes it away again if no upload succeeded.
            Node& file = tree_[path];
            file.phone = phoneName;
            file.draft = handle->draft;
            fi->fh = Keep(std::move(handle));
            return 0;
        }
        handle->phoneName = node->phone;
        record = node->record;
        if (!record) {
            // Still being made by another writer: its bytes so far.
            if (!node->draft) return -EIO;
            if (!writing) {
                // The draft is shared and not copied, so the reader sees bytes as they are
                // written. writer stays false, which makes Write refuse this handle.
                handle->draft = node->draft;
                fi->fh = Keep(std::move(handle));
                return 0;
            }
            handle->writer = true;
            // A second writer gets a draft of its own, beginning with the first one's bytes unless
            // O_TRUNC is given. The node then points at the newer draft, whose size GetAttr
            // reports.
            handle->draft = NewDraft();
            if (!handle->draft) return -EIO;
            struct stat st {};
            ::fstat(node->draft->fd.get(), &st);
            if (!(fi->flags & O_TRUNC) &&
                !CopyFd(node->draft->fd.get(), handle->draft->fd.get(), st.st_size))
                return -EIO;
            handle->dirty = true;
            node->draft = handle->draft;
            fi->fh = Keep(std::move(handle));
            return 0;
        }
        if (writing && (record->fileInfo().attrLow & FA_READONLY)) return -EACCES;
        if (!writing) {
            // Nothing is fetched yet; each Read asks Fill for the pieces it touches.
            handle->cache = CacheFor(record);
            if (!handle->cache) return -EIO;
            fi->fh = Keep(std::move(handle));
            return 0;
        }
    }
    // From here state_ is free again, because the fetches below need the library.
    handle->existed = true;
    handle->writer = true;
    if (fi->flags & O_TRUNC) {
        // The old bytes are fetched first all the same: an upload cut
        // short puts them back.
        std::shared_ptr<CacheFile> cache;
        {
            std::lock_guard lock(state_);
            cache = CacheFor(record);
        }
        if (!cache) return -EIO;
        if (const int error = Fill(*cache, 0, cache->size, generation)) return error;
        handle->draft = NewDraft();
        if (!handle->draft) return -EIO;
        // A truncated file is sent on closing even if nothing is written to it. Without O_TRUNC
        // dirty stays false, so opening for writing and closing again sends nothing.
        handle->dirty = true;
    } else if (const int error = DraftOf(record, generation, handle->draft)) {
        return error;
    }
    {
        std::lock_guard lock(state_);
        // Looked up again, as the node may have been removed during the fetch.
        if (Node* node = Find(path)) node->draft = handle->draft;
    }
    fi->fh = Keep(std::move(handle));
    return 0;
}

int PhoneFs::Write(fuse_file_info* fi, const char* buffer, std::size_t size, off_t offset) {
    auto* handle = reinterpret_cast<Handle*>(fi->fh);
    if (handle->refresh) return static_cast<int>(size);
    // A draft alone does not give the right to write: a reader may be sharing another handle's.
    if (!handle->writer) return -EBADF;
    if (!Serving(handle->generation)) return -EIO;
    // Refused here, so the writer hears of the size limit at the write that passes it and not only
    // on closing.
    if (static_cast<std::uint64_t>(offset) + size > ops::kLargestFile) return -EFBIG;
    const ssize_t n = ::pwrite(handle->draft->fd.get(), buffer, size, offset);
    if (n < 0) return -errno;
    // Commit holds this mutex while it sends, so a write that comes during an upload waits here
    // and marks the draft dirty afterwards; its mark is not wiped out by that upload.
    std::lock_guard lock(handle->mutex);
    handle->dirty = true;
    return static_cast<int>(n);
}

// FUSE calls this for each close of a descriptor, so it can run several times for one handle, and
// fsync comes here too. Commit's dirty flag makes the extra calls cheap, and its error is what
// close returns.
int PhoneFs::Flush(fuse_file_info* fi) {
    auto* handle = reinterpret_cast<Handle*>(fi->fh);
    if (handle->refresh) return 0;
    return Commit(*handle);
}

// Gives up the unique pointer: from now on the handle belongs to handles_ and to FUSE, until
// Release or the destructor frees it.
std::uint64_t PhoneFs::Keep(std::unique_ptr<Handle> handle) {
    std::lock_guard lock(handlesMutex_);
    Handle* kept = handle.release();
    handles_.insert(kept);
    return reinterpret_cast<std::uint64_t>(kept);
}

int PhoneFs::Release(fuse_file_info* fi) {
    // Takes ownership back; the handle is freed on every way out of this method. It is also struck
    // from handles_, so the destructor does not free it a second time.
    std::unique_ptr<Handle> handle(reinterpret_cast<Handle*>(fi->fh));
    {
        std::lock_guard lock(handlesMutex_);
        handles_.erase(handle.get());
    }
    if (handle->refresh) return 0;
    // Catches changes that no flush has sent. The result goes nowhere, since FUSE has no one left
    // to give an error to at release; errors reach programs through Flush.
    if (handle->dirty) Commit(*handle);
    if (handle->writer) {
        std::lock_guard lock(state_);
        // The node may already show a newer writer's draft, which has to stay.
        if (Node* node = Find(handle->path); node && node->draft == handle->draft) {
            node->draft.reset();
            // A new file that never reached the phone is no file.
            if (!node->record) RemoveNode(handle->path);
        }
    }
    return 0;
}

int PhoneFs::Truncate(const char* path, off_t size, fuse_file_info* fi) {
    if (fi && fi->fh) {
        auto* handle = reinterpret_cast<Handle*>(fi->fh);
        // Asked before the draft is touched: a reader's handle may have none.
        if (!handle->writer) return -EBADF;
        if (!Serving(handle->generation)) return -EIO;
        if (::ftruncate(handle->draft->fd.get(), size) != 0) return -errno;
        std::lock_guard lock(handle->mutex);
        handle->dirty = true;
        return 0;
    }
    // By name: opened, changed and closed at once.
    fuse_file_info own{};
    // Truncating to zero asks for O_TRUNC, which starts with an empty draft instead of copying
    // bytes that would be cut off at once. Other sizes start from the old bytes; a larger size is
    // filled up with zeros by ftruncate.
    own.flags = O_WRONLY | (size == 0 ? O_TRUNC : 0);
    if (const int error = Open(path, &own, false)) return error;
    auto* handle = reinterpret_cast<Handle*>(own.fh);
    int result = 0;
    if (::ftruncate(handle->draft->fd.get(), size) != 0) result = -errno;
    handle->dirty = true;
    // Committed here and not left to Release, because Release always returns 0 and the error would
    // be lost.
    const int committed = Commit(*handle);
    Release(&own);
    return result != 0 ? result : committed;
}

// ---- Changes -------------------------------------------------------------------

int PhoneFs::Unlink(const char* path) {
    const unsigned generation = Generation();
    if (!Serving(generation)) return -EIO;
    tovren::DirItemPtr record;
    {
        std::lock_guard lock(state_);
        Node* node = Find(path);
        if (!node) return -ENOENT;
        if (node->dir) return -EISDIR;
        record = node->record;
        // Without a record the phone does not have the file yet, so only the node goes and the
        // library is not needed.
        if (!record) {
            RemoveNode(path);
            return 0;
        }
    }
    LibraryLock lock;
    if (!LockLibrary(lock, generation)) return -EIO;
    CloseOpenFile();
    ops::PhoneItem item{record};
    // No catalogue is passed, for the same reason as in Upload; the record is removed below once
    // the phone has confirmed the deletion.
    const ops::Summary summary = ops::Delete({&item, 1}, nullptr, CallbacksFor(generation));
    if (summary.files.size() != 1 || !summary.files[0].ok()) return -EIO;
    std::lock_guard stateLock(state_);
    catalogue_->RemoveFile(record.get());
    cache_.erase(record->name());
    // The path is looked up again and compared by record, so a node that has been given another
    // record since the first look is left alone.
    if (Node* node = Find(path); node && node->record == record) RemoveNode(path);
    return 0;
}

// Changes the catalogue and the tree only; nothing goes to the phone, so the library is not taken.
int PhoneFs::MkDir(const char* path) {
    if (!Serving(Generation())) return -EIO;
    std::lock_guard lock(state_);
    if (Find(path)) return -EEXIST;
    std::string phoneName;
    if (const int error = NewPhoneName(path, true, phoneName)) return error;
    // Splits the new name again for the catalogue: "/a/mobile/new" gives the prefix "/a/mobile/"
    // and the part "new".
    const std::string prefix = phoneName.substr(0, phoneName.rfind('/') + 1);
    const std::string part = phoneName.substr(prefix.size());
    const ops::NewDir made = ops::NewDirectory(*catalogue_, catalogue_->PhoneToTreePath(prefix),
                                               tovren::Windows1252ToUtf8(part));
    if (made.outcome == ops::NewDirOutcome::NoDirectories) return -EPERM;
    if (made.outcome == ops::NewDirOutcome::BadName) return -EINVAL;
    if (made.outcome == ops::NewDirOutcome::Empty) return -EINVAL;
    tree_[ParentOf(path)].children.insert(BaseOf(path));
    Node& dir = tree_[path];
    dir.dir = true;
    // The closing "/" belongs to the prefix: NewPhoneName puts a child's name straight behind it.
    dir.phone = phoneName + "/";
    return 0;
}

int PhoneFs::RmDir(const char* path) {
    if (!Serving(Generation())) return -EIO;
    std::lock_guard lock(state_);
    Node* node = Find(path);
    if (!node) return -ENOENT;
    if (!node->dir) return -ENOTDIR;
    // Checked through the tree, so a file still being written counts as well and keeps its
    // directory from being removed.
    if (!node->children.empty()) return -ENOTEMPTY;
    if (ParentOf(path) == "/") return -EBUSY;  // a volume
    // The phone has no directory without files: nothing to send.
    RemoveNode(path);
    return 0;
}

// A file moves by a copy under the new name and a deletion of the old one; an empty directory
// moves within the tree and catalogue alone. For a file the library is held from before the upload
// until after the deletion, so no other library work comes between the two.
int PhoneFs::Rename(const char* from, const char* to, unsigned flags) {
    const unsigned generation = Generation();
    if (!Serving(generation)) return -EIO;
    if (flags & RENAME_EXCHANGE) return -EINVAL;
    if (from == kRefresh || to == kRefresh) return -EINVAL;
    if (std::string_view(from) == to) return 0;
    std::string newName;
    tovren::DirItemPtr record;
    std::optional<timespec> time;
    {
        std::lock_guard lock(state_);
        Node* node = Find(from);
        if (!node) return -ENOENT;
        Node* target = Find(to);
        if (target && (flags & RENAME_NOREPLACE)) return -EEXIST;
        if (node->dir) {
            // Only an empty directory (one that mkdir made) moves: one with
            // files would be copied file by file, and a failure halfway would
            // leave part of it in each place.
            if (!node->children.empty()) return -ENOTSUP;
            // An existing target gives way only when it is itself an empty directory.
            if (target && (!target->dir || !target->children.empty())) return -ENOTEMPTY;
            std::string phoneName;
            if (const int error = NewPhoneName(to, true, phoneName)) return error;
            const std::string prefix = phoneName.substr(0, phoneName.rfind('/') + 1);
            ops::NewDirectory(*catalogue_, catalogue_->PhoneToTreePath(prefix),
                              tovren::Windows1252ToUtf8(phoneName.substr(prefix.size())));
            RemoveNode(from);
            tree_[ParentOf(to)].children.insert(BaseOf(to));
            Node& dir = tree_[to];
            // Wipes what a replaced target node held, such as a time set on it.
            dir = Node{};
            dir.dir = true;
            dir.phone = phoneName + "/";
            return 0;
        }
        if (target && target->dir) return -EISDIR;
        if (!node->record) return -EBUSY;  // still being written
        if (const int error = NewPhoneName(to, false, newName)) return error;
        record = node->record;
        time = node->time;
    }
    // Two paths with the same phone name are the same file; copying and then deleting would lose
    // it.
    if (newName == record->name()) return 0;
    // Copy, then delete: the old file goes only once the new one is whole.
    std::shared_ptr<Draft> draft;
    // Done before the library is taken, because DraftOf takes and releases that lock itself and
    // library_ cannot be locked twice by one thread.
    if (const int error = DraftOf(record, generation, draft)) return error;
    LibraryLock lock;
    if (!LockLibrary(lock, generation)) return -EIO;
    bool existed;
    {
        std::lock_guard stateLock(state_);
        // Asked with the library held, so no upload or deletion can change the answer before
        // Upload uses it.
        existed = catalogue_->FindFileNamed(newName) != nullptr;
    }
    if (const int error = Upload(draft, newName, generation, existed, to)) return error;
    {
        std::lock_guard stateLock(state_);
        if (Node* target = Find(to)) target->time = time;
    }
    // Read from the old record, since the uploaded copy starts without these bits.
    const std::uint16_t attr = record->fileInfo().attrLow & (FA_READONLY | FA_HIDDEN | FA_SYSTEM);
    tovren::DirItemPtr copy;
    {
        std::lock_guard stateLock(state_);
        copy = catalogue_->FindFileNamed(newName);
    }
    if (attr != 0 && copy) {
        const tovren::AttributeBoxes boxes{
            attr & FA_READONLY ? tovren::kChecked : tovren::kUnchecked,
            attr & FA_SYSTEM ? tovren::kChecked : tovren::kUnchecked,
            attr & FA_HIDDEN ? tovren::kChecked : tovren::kUnchecked};
        ChangeAttributes(copy, boxes, generation);
    }
    ops::PhoneItem old{record};
    const ops::Summary summary = ops::Delete({&old, 1}, nullptr, CallbacksFor(generation));
    if (summary.files.size() != 1 || !summary.files[0].ok()) return -EIO;  // both stay
    std::lock_guard stateLock(state_);
    catalogue_->RemoveFile(record.get());
    cache_.erase(record->name());
    if (Node* node = Find(from); node && node->record == record) RemoveNode(from);
    return 0;
}

// Sets or clears one attribute bit. mask must be a single one of the three bits, as the choice of
// box below compares it as a whole and takes anything else for system.
int PhoneFs::SetBits(const char* path, std::uint16_t mask, bool set) {
    const unsigned generation = Generation();
    if (!Serving(generation)) return -EIO;
    tovren::DirItemPtr record;
    {
        std::lock_guard lock(state_);
        Node* node = Find(path);
        if (!node) return -ENOENT;
        // Directories have no attributes here. A chmod on one is accepted without effect, so that
        // copying tools go on; hidden and system are refused.
        if (node->dir) return mask == FA_READONLY ? 0 : -ENOTSUP;
        record = node->record;
        if (!record) {
            // Still being written: the bits wait on its draft.
            if (!node->draft) return mask == FA_READONLY ? 0 : -EBUSY;
            std::uint16_t& add = node->draft->set;
            std::uint16_t& remove = node->draft->clear;
            // The last request wins. Setting read-only puts the bit in set and takes it from
            // clear; clearing it afterwards does the reverse, and Commit applies what is left.
            add = static_cast<std::uint16_t>(set ? add | mask : add & ~mask);
            remove = static_cast<std::uint16_t>(set ? remove & ~mask : remove | mask);
            return 0;
        }
        // A bit that already has the wanted value needs no work on the phone.
        if (((record->fileInfo().attrLow & mask) != 0) == set) return 0;
    }
    const int state = set ? tovren::kChecked : tovren::kUnchecked;
    // Two boxes stay grayed, which leaves those attributes alone; only the one chosen by mask is
    // given a state.
    tovren::AttributeBoxes boxes{tovren::kGrayed, tovren::kGrayed, tovren::kGrayed};
    (mask == FA_READONLY ? boxes.readOnly
     : mask == FA_HIDDEN ? boxes.hidden
                         : boxes.system) = state;
    LibraryLock lock;
    if (!LockLibrary(lock, generation)) return -EIO;
    CloseOpenFile();
    return ChangeAttributes(record, boxes, generation);
}

int PhoneFs::ChangeAttributes(const tovren::DirItemPtr& record, const tovren::AttributeBoxes& boxes,
                              unsigned generation) {
    // A copy of the record takes the change, so that readers of the real
    // one never wait for the phone.
    scratch_.Clear();
    // The library lock that the caller holds also keeps other threads out of scratch_.
    ops::PhoneItem item{scratch_.AppendFile(record->name(), record->fileInfo())};
    if (!ops::SetAttributes({&item, 1}, boxes, CallbacksFor(generation)).allOk()) return -EIO;
    std::lock_guard lock(state_);
    // The real record changes only after the phone has accepted it, and under state_, so readers
    // see either the old bits or the new.
    record->setFileInfo(item.record->fileInfo());
    // The cached bytes remain good, but pieces still missing are fetched by opening the file with
    // these attributes, so they must follow the change.
    if (auto it = cache_.find(record->name()); it != cache_.end())
        it->second->attr = record->fileInfo().attrLow;
    return 0;
}

int PhoneFs::ChMod(const char* path, mode_t mode) {
    if (path == kRefresh) return 0;
    // Read-only only when no one may write: 0444 and 0400 set the bit, while 0644 and also 0464
    // clear it.
    return SetBits(path, FA_READONLY, (mode & 0222) == 0);
}

int PhoneFs::UTimens(const char* path, const timespec tv[2]) {
    if (!Serving(Generation())) return -EIO;
    if (path == kRefresh) return 0;
    std::lock_guard lock(state_);
    Node* node = Find(path);
    if (!node) return -ENOENT;
    // Only tv[1], the modification time, is kept, and GetAttr shows it as the access time too. A
    // call that changes the access time alone therefore does nothing.
    if (tv[1].tv_nsec == UTIME_OMIT) return 0;
    timespec t = tv[1];
    if (t.tv_nsec == UTIME_NOW) clock_gettime(CLOCK_REALTIME, &t);
    node->time = t;
    return 0;
}

int PhoneFs::Refresh() {
    const unsigned generation = Generation();
    LibraryLock lock;
    if (!LockLibrary(lock, generation)) return -EIO;
    // Reloads under the same generation, so files that are open stay usable. A phone that went
    // during the listing leaves the old tree in place and gives EIO.
    return Reload(generation) ? 0 : -EIO;
}

// ---- Looking -------------------------------------------------------------------

int PhoneFs::GetAttr(const char* path, struct stat* st) {
    if (!Serving(Generation())) return -EIO;
    std::memset(st, 0, sizeof *st);
    st->st_uid = ::getuid();
    st->st_gid = ::getgid();
    st->st_atim = st->st_mtim = st->st_ctim = mountTime_;
    if (path == kRefresh) {
        st->st_mode = S_IFREG | 0644;
        st->st_nlink = 1;
        return 0;
    }
    std::lock_guard lock(state_);
    const Node* node = Find(path);
    if (!node) return -ENOENT;
    // The change time keeps showing the time of the mount.
    if (node->time) st->st_atim = st->st_mtim = *node->time;
    if (node->dir) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    st->st_nlink = 1;
    const FileInfo info = node->record ? node->record->fileInfo() : FileInfo{};
    // The same rule as Commit applies: a bit waiting in the draft wins over the record's. A file
    // without a record starts from an empty FileInfo, so only its draft can make it read-only.
    const bool readOnly = node->draft ? (node->draft->set & FA_READONLY) != 0 ||
                                            ((info.attrLow & FA_READONLY) != 0 &&
                                             (node->draft->clear & FA_READONLY) == 0)
                                      : (info.attrLow & FA_READONLY) != 0;
    st->st_mode = S_IFREG | (readOnly ? 0444 : 0644);
    st->st_size = info.size;
    if (node->draft) {
        // While a draft is there its current length is shown, so a growing file is seen to grow.
        // This is a local call and may run under state_.
        struct stat draft {};
        if (::fstat(node->draft->fd.get(), &draft) == 0) st->st_size = draft.st_size;
    }
    // Counted in units of 512 bytes and rounded up: 513 bytes make 2 blocks.
    st->st_blocks = (st->st_size + 511) / 512;
    return 0;
}

int PhoneFs::ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill) {
    if (!Serving(Generation())) return -EIO;
    std::lock_guard lock(state_);
    const Node* node = Find(path);
    if (!node) return -ENOENT;
    if (!node->dir) return -ENOTDIR;
    // Passing offset 0 tells FUSE that the whole directory is given in one call, so no position
    // has to be kept between calls.
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (const std::string& name : node->children)
        fill(buffer, name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int PhoneFs::StatFs(struct statvfs* st) {
    const unsigned generation = Generation();
    LibraryLock lock;
    if (!LockLibrary(lock, generation)) return -EIO;
    CloseOpenFile();
    const std::int32_t free = ops::ReadFreeSpace(scratch_);
    // Here an unknown free space is an error, as there is no figure to report; Upload goes ahead
    // without one.
    if (free < 0) return -EIO;
    std::lock_guard stateLock(state_);
    std::uint64_t used = 0;
    for (const tovren::DirItem& file : catalogue_->AllFiles()) used += file.fileInfo().size;
    std::memset(st, 0, sizeof *st);
    st->f_bsize = st->f_frsize = 512;
    st->f_bfree = st->f_bavail = static_cast<fsblkcnt_t>(free) / 512;
    // The phone's total is taken as what is free plus what the files use. With 1,024,000 bytes
    // free and 1,000 used that is 2000 + 2 = 2002 blocks.
    st->f_blocks = st->f_bfree + (used + 511) / 512;
    const std::size_t files = catalogue_->AllFiles().size();
    st->f_files = kMostFiles;
    // Both numbers are unsigned, so a catalogue at or over the limit gives 0 and not a huge count.
    st->f_ffree = st->f_favail = files < kMostFiles ? kMostFiles - files : 0;
    st->f_namemax = 255;
    return 0;
}

// ---- Extended attributes -------------------------------------------------------

std::uint16_t AttrBit(std::string_view name) {
    return name == kHiddenAttr ? FA_HIDDEN : name == kSystemAttr ? FA_SYSTEM : 0;
}

int PhoneFs::SetXattr(const char* path, const char* name, const char* value, std::size_t size) {
    const std::uint16_t bit = AttrBit(name);
    if (bit == 0) return -ENOTSUP;
    // An attribute value comes with a length and need not end in a NUL. It must be exactly one
    // character, so "1" followed by a line break is refused.
    const std::string_view text(value, size);
    if (text != "0" && text != "1") return -EINVAL;
    return SetBits(path, bit, text == "1");
}

int PhoneFs::GetXattr(const char* path, const char* name, char* value, std::size_t size) {
    if (!Serving(Generation())) return -EIO;
    const std::uint16_t bit = AttrBit(name);
    std::lock_guard lock(state_);
    const Node* node = Find(path);
    if (!node) return -ENOENT;
    if (bit == 0 || node->dir) return -ENODATA;
    // A file has both attributes at all times, with the value 0 when the bit is clear. This reads
    // the record, so bits that still wait on a draft do not show until the file is on the phone.
    const bool set = node->record && (node->record->fileInfo().attrLow & bit);
    // A size of 0 asks how much room the value needs; it is one character without a closing NUL.
    if (size == 0) return 1;
    if (size < 1) return -ERANGE;
    value[0] = set ? '1' : '0';
    return 1;
}

int PhoneFs::ListXattr(const char* path, char* list, std::size_t size) {
    if (!Serving(Generation())) return -EIO;
    std::lock_guard lock(state_);
    const Node* node = Find(path);
    if (!node) return -ENOENT;
    if (node->dir) return 0;
    // The list format wants a NUL after each name, the last one included. Two names of 15
    // characters make 32 bytes, which a call with size 0 gets as the room needed.
    std::string names = std::string(kHiddenAttr) + '\0' + std::string(kSystemAttr) + '\0';
    if (size == 0) return static_cast<int>(names.size());
    if (size < names.size()) return -ERANGE;
    std::memcpy(list, names.data(), names.size());
    return static_cast<int>(names.size());
}

// Removing means clearing the bit. The name is still listed afterwards and reads as 0.
int PhoneFs::RemoveXattr(const char* path, const char* name) {
    const std::uint16_t bit = AttrBit(name);
    if (bit == 0) return -ENODATA;
    return SetBits(path, bit, false);
}

// ---- FUSE's table ----------------------------------------------------------------

PhoneFs* g_fs = nullptr;

// FUSE takes plain C function pointers, so the lambdas capture nothing and reach the file system
// through g_fs, which must be set for as long as the loop runs.
fuse_operations Operations() {
    fuse_operations o{};
    o.init = [](fuse_conn_info*, fuse_config* cfg) -> void* {
        // Short caches in the kernel, so that an unplugged phone shows at once.
        cfg->entry_timeout = 1;
        cfg->attr_timeout = 1;
        // A name that was not found is not remembered by the kernel, so a file made or read in by
        // a refresh is found at the next try.
        cfg->negative_timeout = 0;
        return g_fs;
    };
    o.getattr = [](const char* path, struct stat* st, fuse_file_info*) {
        return g_fs->GetAttr(path, st);
    };
    o.readdir = [](const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
                   fuse_readdir_flags) { return g_fs->ReadDir(path, buffer, fill); };
    o.open = [](const char* path, fuse_file_info* fi) { return g_fs->Open(path, fi, false); };
    // The mode asked for is dropped; a new file shows the modes that GetAttr derives from its
    // attributes.
    o.create = [](const char* path, mode_t, fuse_file_info* fi) {
        return g_fs->Open(path, fi, true);
    };
    o.read = [](const char*, char* buffer, std::size_t size, off_t offset, fuse_file_info* fi) {
        return g_fs->Read(fi, buffer, size, offset);
    };
    o.write = [](const char*, const char* buffer, std::size_t size, off_t offset,
                 fuse_file_info* fi) { return g_fs->Write(fi, buffer, size, offset); };
    o.flush = [](const char*, fuse_file_info* fi) { return g_fs->Flush(fi); };
    // The same as a flush: fsync sends the draft to the phone and returns the transfer's error.
    o.fsync = [](const char*, int, fuse_file_info* fi) { return g_fs->Flush(fi); };
    o.release = [](const char*, fuse_file_info* fi) { return g_fs->Release(fi); };
    o.truncate = [](const char* path, off_t size, fuse_file_info* fi) {
        return g_fs->Truncate(path, size, fi);
    };
    o.unlink = [](const char* path) { return g_fs->Unlink(path); };
    o.mkdir = [](const char* path, mode_t) { return g_fs->MkDir(path); };
    o.rmdir = [](const char* path) { return g_fs->RmDir(path); };
    o.rename = [](const char* from, const char* to, unsigned flags) {
        return g_fs->Rename(from, to, flags);
    };
    o.chmod = [](const char* path, mode_t mode, fuse_file_info*) {
        return g_fs->ChMod(path, mode);
    };
    // Owners are the mount's; a change is taken and kept nowhere.
    o.chown = [](const char*, uid_t, gid_t, fuse_file_info*) { return 0; };
    o.utimens = [](const char* path, const timespec tv[2], fuse_file_info*) {
        return g_fs->UTimens(path, tv);
    };
    o.statfs = [](const char*, struct statvfs* st) { return g_fs->StatFs(st); };
    o.setxattr = [](const char* path, const char* name, const char* value, std::size_t size, int) {
        return g_fs->SetXattr(path, name, value, size);
    };
    o.getxattr = [](const char* path, const char* name, char* value, std::size_t size) {
        return g_fs->GetXattr(path, name, value, size);
    };
    o.listxattr = [](const char* path, char* list, std::size_t size) {
        return g_fs->ListXattr(path, list, size);
    };
    o.removexattr = [](const char* path, const char* name) {
        return g_fs->RemoveXattr(path, name);
    };
    return o;
}

void Say(const std::string& text) {
    std::fprintf(stderr, "tovren-cli: mount: %s\n", text.c_str());
}

// Tells a waiting parent how the mount went (background mounts).
void Tell(int pipeFd, int status) {
    // A mount in the foreground has no waiting parent and passes -1.
    if (pipeFd < 0) return;
    const char byte = static_cast<char>(status);
    [[maybe_unused]] const ssize_t n = ::write(pipeFd, &byte, 1);
    ::close(pipeFd);
}

}  // namespace

// Checks the folder, forks for a background mount, waits for the phone, loads its list, mounts and
// then serves until the mount ends. In the background the parent returns from here with the status
// that the child sends; every way out of the child after the fork has to call Tell, or the parent
// reports a failure.
int RunMount(const MountOptions& options, const MountPhone& phone) {
    std::error_code ec;
    // Made absolute now, because a background mount changes its working directory to the root
    // later.
    const fs::path mountpoint = fs::absolute(options.mountpoint, ec);
    if (ec || !fs::is_directory(mountpoint, ec)) {
        Say(PrintableUtf8(options.mountpoint) + ": not a folder");
        return kFailed;
    }
    int tellFd = -1;
    if (!options.foreground) {
        // The library's threads do not survive a fork: the background process
        // is made first, and the command waits for it to say how the mount went.
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return kFailed;
        const pid_t child = ::fork();
        if (child < 0) return kFailed;
        if (child > 0) {
            ::close(fds[1]);
            // The parent has closed its own writing end, so if the child ends without a word the
            // read returns 0 bytes instead of waiting, and that counts as failed.
            char status = kFailed;
            const ssize_t n = ::read(fds[0], &status, 1);
            ::close(fds[0]);
            return n == 1 ? status : kFailed;
        }
        ::close(fds[0]);
        tellFd = fds[1];
        ::setsid();
    }

    const std::optional<unsigned> reports = phone.wait();
    if (!reports) {
        Say("no phone found");
        Tell(tellFd, kNoPhone);
        return kNoPhone;
    }
    // Lives on this stack frame and is destroyed after the FUSE session has been taken down, so no
    // callback can reach it by then.
    PhoneFs phoneFs(phone);
    std::string problem;
    if (!phoneFs.Start(*reports, problem)) {
        Say(problem);
        Tell(tellFd, kNoPhone);
        return kNoPhone;
    }
    // The list was read only in part. Said now, while a background mount still has the terminal's
    // stderr.
    if (!problem.empty()) Say(problem);
    g_fs = &phoneFs;

    std::vector<std::string> args = {"tovren-cli", "-o", "fsname=tovren,subtype=p2k"};
    if (options.debug) args.push_back("-d");
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change or go away before fuse_new has
    // read them.
    for (std::string& a : args) argv.push_back(a.data());
    fuse_args fuseArgs = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
    const fuse_operations operations = Operations();
    fuse* f = fuse_new(&fuseArgs, &operations, sizeof operations, &phoneFs);
    fuse_opt_free_args(&fuseArgs);
    if (!f) {
        Tell(tellFd, kFailed);
        return kFailed;
    }
    if (fuse_mount(f, mountpoint.c_str()) != 0) {
        Say(PrintableUtf8(mountpoint.string()) + ": cannot be mounted");
        fuse_destroy(f);
        Tell(tellFd, kFailed);
        return kFailed;
    }
    fuse_set_signal_handlers(fuse_get_session(f));
    // Started only after the mount has succeeded and after the fork, as threads do not carry over
    // into a forked child.
    phoneFs.StartWatching();
    if (tellFd >= 0) {
        // The background process lets go of the terminal's streams, so that a caller waiting for
        // the end of the command's output is not held up by it.
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::close(null);
        }
        // Keeps the process from holding the folder that the command was started in, which would
        // stop that file system from being unmounted.
        [[maybe_unused]] const int ignored = ::chdir("/");
        Tell(tellFd, kOk);
    }
    // Blocks and serves calls on several threads until the folder is unmounted or a signal ends
    // the session.
    const int loop = fuse_loop_mt(f, 0);
    // The watcher goes first, so no reload begins while the session is being taken down; g_fs is
    // cleared only after fuse_destroy, when no callback can run any more.
    phoneFs.StopWatching();
    fuse_remove_signal_handlers(fuse_get_session(f));
    fuse_unmount(f);
    fuse_destroy(f);
    g_fs = nullptr;
    // Unmounted, or ended by a signal (Ctrl-C): the mount is gone either way.
    return loop >= 0 ? kOk : kFailed;
}

// Hands the work to fusermount3 and waits for it; the serving process then sees its loop end and
// cleans up by itself.
int RunUnmount(const std::string& mountpoint) {
    std::error_code ec;
    const std::string path = fs::absolute(mountpoint, ec).string();
    if (ec) return kFailed;
    // The program is started without a shell, so spaces or other special characters in the path
    // need no quoting, and an absolute path cannot be mistaken for an option.
    const char* argv[] = {"fusermount3", "-u", path.c_str(), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) !=
        0) {
        Say("fusermount3 cannot be started");
        return kFailed;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return kFailed;
    // Success needs a normal exit with code 0; a program ended by a signal counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? kOk : kFailed;
}

}  // namespace tovrencli
