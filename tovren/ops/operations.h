// The file operations of every front end: downloads of phone files and
// folders, uploads of PC files and folders, delete, new directories,
// attribute changes, and whole-phone backup and restore. Plain C++ over the
// library's C interface and the catalogue; no Qt.
//
// Threads: every function here calls the library, which takes one caller
// at a time: run them on one thread (a window's worker, or a command's main
// thread) while nothing else calls the library. Progress, results and
// questions come back through Callbacks on that same thread; a window
// carries them to its own thread itself.
//
// Phone names are the phone's 8-bit (Windows-1252) bytes throughout; PC
// names are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "attributes.h"
#include "catalogue.h"
#include "dirlist.h"
#include "orvane/orvane.h"

namespace tovren::ops {

// The most bytes asked of the library in one read or write: memory use
// does not follow the size a phone lists, and progress and the checks for a
// phone gone or a cancel come at least this often.
inline constexpr std::uint32_t kPiece = 64 * 1024;

// The largest file the library's 32-bit counts carry.
inline constexpr std::uint64_t kLargestFile = 0x7FFFFFFF;

// Why a file was not done.
enum class Problem {
    None,
    NotOnPhone,           // no phone file or directory of that name
    PhoneDirectory,       // a phone directory where a file was meant
    PcNameNotAllowed,     // a part of the phone name cannot name a PC file
    PhoneNameNotAllowed,  // not Windows-1252, or holds "\" or ":"
    PhoneNameTooLong,     // longer than the phone takes
    TooLarge,             // beyond kLargestFile
    EmptyFile,            // no bytes (uploads of dropped files pass these over)
    PhoneOpenFailed,
    PhoneReadFailed,
    PhoneWriteFailed,
    PhoneDeleteFailed,
    PcFolderFailed,  // a PC folder could not be made or entered (detail: why)
    PcWriteFailed,   // the PC file could not be written or put in place
    PcReadFailed,    // the PC file could not be opened or read whole
    NotRegularFile,  // a device, pipe or socket
    LinkOutside,     // a symbolic link leading out of the dropped folder
    LinkToFolder,    // a symbolic link to a folder already taken or a loop
    PhoneGone,       // the phone went (or was replaced) before the file was done
    Cancelled,       // stopped by a cancel request; nothing of it was written
    Declined,        // the overwrite question was answered No
};

// An English reason for messages and the command line: "the phone refused
// to open the file", with the detail (an errno text) appended where given.
std::string Describe(Problem problem, const std::string& detail = {});

struct FileResult {
    std::string phoneName;         // phone bytes
    std::filesystem::path pcPath;  // the PC file (download target, or upload source)
    Problem problem = Problem::None;
    std::string detail;      // strerror text of a PC failure
    std::uint64_t size = 0;  // the listed or measured size
    FileInfo info{};         // the file's FileInfo after the operation
    bool unchanged = false;  // a backup found it already there (nothing copied)
    bool ok() const { return problem == Problem::None; }
    // A problem the user chose (No), not a failure.
    bool declined() const { return problem == Problem::Declined; }
};

struct Summary {
    std::vector<FileResult> files;  // in the order handled
    bool cancelled = false;         // a cancel request or a Cancel answer ended it
    bool phoneGone = false;         // the phone went or was replaced meanwhile
    std::size_t done() const;       // ok (copied or unchanged)
    std::size_t failed() const;     // neither ok nor declined
    bool allOk() const { return !cancelled && !phoneGone && failed() == 0; }
};

struct Progress {
    std::uint64_t bytesDone = 0;  // sizes of the files handled so far, plus the current one's part
    std::uint64_t bytesTotal = 0;
    std::size_t file = 0;  // 1-based number of the current file
    std::size_t files = 0;
    std::string_view phoneName;
    // The last report of the current file: its bytes are counted whole
    // (downloads and uploads; read, written, failed or declined).
    bool fileEnded = false;
};

enum class Answer { Yes, No, Cancel };

// What an operation tells and asks its front end. Every member may be left
// empty: no check, no report, and Yes to every question.
struct Callbacks {
    // False once the phone the operation started with is gone or was
    // replaced: the operation stops before the next file or piece.
    std::function<bool()> samePhone;
    // A cancel request (Escape, Ctrl-C). A download honours it as
    // DownloadOptions::cancelAt says; uploads, deletes and attribute changes
    // before each file (the window, whose uploads, deletes and attribute
    // changes run to their end, leaves it empty for them).
    std::function<bool()> cancelRequested;
    // At the start of each file and after each piece.
    std::function<void(const Progress&)> progress;
    // A file is taken in hand ("Downloading " + name, ...).
    std::function<void(const std::string& phoneName)> fileStarted;
    // A file is done, whatever became of it. In the order of the items; a
    // download reports a file once it is in place, which may be after the
    // next file was started.
    std::function<void(const FileResult&)> fileDone;
    // A download's PC file exists: replace it? name is the PC file's name
    // (UTF-8), path its whole path.
    std::function<Answer(const std::string& name, const std::filesystem::path& path)> overwrite;
    // After each file that may have changed the phone's free space (an
    // upload that opened the file, each delete).
    std::function<void()> freeSpaceMayHaveChanged;
};

// ---- Reading the phone -------------------------------------------------------

// The phone's free space in bytes (File_VolInfo into the catalogue's
// volume buffer, which then holds the volume name), or -1.
std::int32_t ReadFreeSpace(Catalogue& catalogue);

struct Listing {
    bool ok = false;             // the list was read whole (an empty phone counts)
    std::int32_t count = 0;      // File_Count's answer (-1: none or failed)
    std::int32_t nameField = 0;  // File_List's name width (36 or 260), 0 when unknown
};
// Refreshes the catalogue from the phone as the window's refresh does:
// File_Count, File_List, BuildFromRecords. Reads the volume name first
// (ReadFreeSpace) so that tree paths have it.
Listing LoadCatalogue(Catalogue& catalogue);

// ---- Downloads -------------------------------------------------------------

struct DownloadItem {
    std::string phoneName;  // as the phone lists it
    FileInfo info{};
    // Phone bytes: the folders beneath the chosen folder, then the file's
    // own name. Each part becomes one PC name (DownloadName): "", ".", ".."
    // or a "/" in any part fails the file.
    std::vector<std::string> parts;
};

// A selected file entry: its caption is the PC name.
DownloadItem ItemForFile(const DirItem& record, std::string_view caption);
// Every file beneath a tree directory ("a:\mobile\picture\"), its parts
// being its tree path after base ("a:\mobile\" gives picture\...), cut at
// "\". In catalogue order.
std::vector<DownloadItem> ItemsBeneathTreeDir(const Catalogue& catalogue, std::string_view treeDir,
                                              std::string_view base);
// Every file whose phone name lies beneath the phone directory dir
// ("/a/mobile"; "/" or "" for all), its parts being the name after the
// first `keep` bytes, cut at "/". In catalogue order.
std::vector<DownloadItem> ItemsBeneathPhoneDir(const Catalogue& catalogue, std::string_view dir,
                                               std::size_t keep);

// When a download stops on a cancel request.
enum class CancelAt {
    AfterFile,     // the file in hand is read to its end, then not written
    BetweenPieces  // the file in hand is dropped at the next piece
};

// What to do with a PC file that is already there.
enum class Existing {
    Ask,            // Callbacks::overwrite (Yes when not given)
    Replace,        // without asking
    KeepSameSize,   // a regular file of the listed size stays (backup)
    VerifySameSize  // ... only when its bytes equal the phone's (backup --verify)
};

struct DownloadOptions {
    CancelAt cancelAt = CancelAt::AfterFile;
    Existing existing = Existing::Ask;
};

// Copies each item into folder: the item's folders are entered or made
// beneath it without following links, the file is read from the phone in
// pieces into a temporary file beside its target and put in the target's
// place when complete and not declined. Complete files are flushed to disk
// and renamed by a thread of their own while the next file is read (a
// file's target is looked at once an earlier file of the same target is in
// place); all are in place, or reported failed, when this returns. A file that fails leaves nothing
// behind and an existing file untouched; the next file is taken. A Cancel
// answer, or a cancel request, ends the run (Summary::cancelled).
Summary Download(std::span<const DownloadItem> items, const std::filesystem::path& folder,
                 const DownloadOptions& options, const Callbacks& callbacks);

// ---- Uploads ---------------------------------------------------------------

struct UploadItem {
    std::filesystem::path local;      // the PC file (links resolved)
    std::string name;                 // its PC file name (UTF-8)
    std::string phoneName;            // the phone name it gets ("" when none can be made)
    std::uint64_t size = 0;           // measured when planned
    bool nested = false;              // found inside a dropped folder
    Problem problem = Problem::None;  // known before anything is sent
    std::string detail;
};

struct UploadPlan {
    std::vector<UploadItem> items;    // to upload, in the order given (folders walked by name)
    std::vector<FileResult> refused;  // passed over while planning (links, devices, ...)
    std::uint64_t total = 0;          // bytes of the items taken
    bool cancelled = false;           // a question was answered Cancel: upload nothing
    bool skipEmpty = true;            // an empty file fails when its turn comes
};

struct PlanOptions {
    // Dropped files without bytes are passed over without a word, as the
    // window's drops do; a command uploads them as empty phone files.
    bool skipEmpty = true;
    // Files that cannot be opened for reading (a locked file) are passed
    // over without a word too, as the window's drops do; otherwise they fail
    // when their turn comes.
    bool skipUnreadable = false;
    // Dropped folders are walked (files beneath them keep their folders);
    // without it a folder is passed over.
    bool folders = true;
    // Longest phone name the phone takes; 0: the library's 512 bytes.
    std::size_t maxNameBytes = 0;
};

struct PlanQuestions {
    // Whether the phone already shows the file the item would write. Not
    // given: nothing is asked.
    std::function<bool(const UploadItem&)> exists;
    // "File '" + name + "' already exists. Overwrite?"
    std::function<Answer(const UploadItem&)> overwrite;
    // The free space (-1 when unknown, so that any total is larger).
    std::int64_t freeBytes = -1;
    // "Total size of files is larger than free space. Continue?" True: OK.
    // Asked once, at the file whose size first takes the total above the
    // free space. Not given: the answer is OK.
    std::function<bool(std::uint64_t total, std::int64_t freeBytes)> continueBeyondSpace;
};

// Measures the dropped paths and asks the questions of a drop, from the
// last file to the first, as the window's drop handler does. Files of a
// dropped folder are uploaded into phone directories of the folder's
// structure beneath phonePrefix ("/a/mobile/"; "" on a phone without
// directories). Symbolic links are followed only to files and folders
// inside the dropped folder.
UploadPlan PlanUpload(std::span<const std::filesystem::path> dropped, std::string_view phonePrefix,
                      const PlanOptions& options, const PlanQuestions& questions);

// Writes each planned item to the phone in pieces (File_Create with 0,
// File_SetPointer 0, File_Write, File_Close). With a catalogue, each file
// is entered in it before it is sent and removed again when it fails; an
// older record of the same name goes when it succeeds. The PC file is
// measured again; one that changed size or cannot be read fails.
Summary Upload(const UploadPlan& plan, Catalogue* catalogue, const Callbacks& callbacks);

// The phone name for a PC file name: prefix + UploadName(name), or the
// problem (PhoneNameNotAllowed, PhoneNameTooLong).
std::optional<std::string> PhoneNameFor(std::string_view prefix, const std::string& pcName,
                                        std::size_t maxNameBytes, Problem& problem);

// ---- Delete, attributes, new directory ----------------------------------------

struct PhoneItem {
    DirItemPtr record;  // its catalogue entry (name and FileInfo)
};

// Deletes each file (File_Delete). With a catalogue, a deleted file leaves
// it; one the phone refused stays (it is still on the phone).
Summary Delete(std::span<const PhoneItem> items, Catalogue* catalogue, const Callbacks& callbacks);

// Opens each file with the attribute byte the boxes make of its own and
// closes it again; the record keeps the new byte when the open succeeded.
Summary SetAttributes(std::span<const PhoneItem> items, const AttributeBoxes& boxes,
                      const Callbacks& callbacks);

enum class NewDirOutcome {
    Created,
    NoDirectories,  // "Your phone doesn't support directories"
    Empty,          // nothing happens
    BadName,        // "'" + name + "' cannot be a directory name on the phone"
    Exists          // "Directory already exists"
};
struct NewDir {
    NewDirOutcome outcome = NewDirOutcome::Empty;
    std::string name;     // phone bytes of the new directory's name
    std::string dirName;  // its AllDirs entry ("a:\mobile\NewDir")
};
// Adds a directory beneath the tree node whose node path is parentPath
// ("a:\mobile\"; "" for a top-level node): an AllDirs entry only; nothing
// is sent to the phone, where it appears once files are uploaded into it.
NewDir NewDirectory(Catalogue& catalogue, std::string_view parentPath, std::string_view utf8Name);

// ---- Whole phone -------------------------------------------------------------

// Every phone file into dir, keeping the tree: "/a/mobile/x.jpg" becomes
// dir/a/mobile/x.jpg, a bare name dir/name. A regular file already there
// with the listed size is kept (with verify: only when its bytes are the
// phone's); others are copied. Nothing in dir is removed; dir is made when
// missing.
Summary Backup(const Catalogue& catalogue, const std::filesystem::path& dir, bool verify,
               const Callbacks& callbacks);

// The plan that writes every file beneath dir back to the phone: the
// phone name is "/" + its path beneath dir, a file directly in dir keeps a
// bare name. Empty files are uploaded too. Links are followed only inside
// dir. Temporary files that a killed download left (kTemporaryStem and 8
// hex digits) are passed over.
UploadPlan PlanRestore(const std::filesystem::path& dir, std::size_t maxNameBytes,
                       std::int64_t freeBytes,
                       const std::function<bool(std::uint64_t, std::int64_t)>& continueBeyondSpace);

}  // namespace tovren::ops
