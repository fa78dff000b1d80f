// PC files of transfers: folders entered and made one name at a time
// beneath a chosen folder, and files written beside their target and
// renamed over it only when complete. Plain POSIX, no Qt.
//
// Every name below the chosen folder is looked up relative to the open
// folder above it and never through a symbolic link, so no phone name can
// make a copy land outside the chosen folder, and a symbolic link standing
// at a target's place is replaced, not written through.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tovren::ops {

// An owned file descriptor.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// Opens the chosen folder itself (which may be reached through links: the
// user chose it).
UniqueFd OpenFolder(const std::filesystem::path& folder, int& error);

// Enters (and with create, makes) each of the names below the open folder
// `from`, one at a time, never following a symbolic link. Each name must
// be one component (no "/", not "", "." or ".."). The folder reached, or an
// invalid descriptor with errno's value in error.
UniqueFd EnterFolders(int from, std::span<const std::string> names, bool create, int& error);

// What stands at `name` in the open folder, without following a link.
enum class Presence { None, File, Link, Folder, Other };
Presence PresenceOf(int folder, const std::string& name, std::uint64_t* size = nullptr);

// Where a file lands: its folder (by device and inode, whatever path led
// there) and its name in it.
struct TargetId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string name;
    bool operator==(const TargetId&) const = default;
};

// A complete temporary file taken from its ReplacingFile, to be put in its
// target's place later, on any thread (ReplacingFile::Place).
struct CompleteFile {
    UniqueFd folder;  // a descriptor of its own
    UniqueFd fd;
    std::string tempName;
    TargetId target;
};

// The start of a download's temporary file name, followed by 8 hex digits:
// ".tovren" and U+2010 HYPHEN. No phone name can become a PC name holding
// that character (it is not in Windows-1252), so a restore may pass such
// files over as what a killed download left, and no phone file is taken for
// one.
inline constexpr char kTemporaryStem[] = ".tovren\xE2\x80\x90";

// A PC file written beside its target under a short temporary name (the
// target's own name may already be as long as the file system allows) and
// renamed over the target only when complete: a failure never leaves a
// partial file behind or harms an existing one. A regular file that is
// replaced keeps its permissions.
class ReplacingFile {
  public:
    // folder stays open (owned by the caller) while this object lives.
    ReplacingFile(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
    ~ReplacingFile() { discard(); }
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    bool open();
    bool write(const char* data, std::size_t size);
    // Puts the complete file in the target's place.
    bool commit();
    // Hands the complete file over for Place; this object then no longer
    // removes it. False (errno's value in error()) when its folder cannot be
    // held open on its own: the file is still here, and commit() serves.
    bool detach(CompleteFile& into);
    // Flushes the file to disk and renames it over its target; on failure
    // the temporary file is removed, the target stays as it was, and error
    // holds errno's value.
    static bool Place(CompleteFile& file, int& error);
    // Drops what was written; the target stays as it was.
    void discard();
    // errno's value of the last failure.
    int error() const { return error_; }
    // The temporary file's descriptor, for reading back what was written.
    int fd() const { return fd_.get(); }

  private:
    int folder_;
    std::string name_;
    std::string tempName_;
    UniqueFd fd_;
    int error_ = 0;
};

// The target of `name` in the open folder.
TargetId TargetOf(int folder, const std::string& name);

// Puts complete files in their targets' places on a thread of its own, in
// the order they are handed over, so that flushing one file to disk does not
// hold the reading of the next. At most a few files wait at a time (each
// holds two descriptors); handing over one more then waits.
class FilePlacer {
  public:
    FilePlacer() = default;
    ~FilePlacer();  // places what is still waiting
    FilePlacer(const FilePlacer&) = delete;
    FilePlacer& operator=(const FilePlacer&) = delete;

    // Hands a file over under a number of the caller's choosing.
    void place(CompleteFile file, std::size_t tag);
    // Waits while a file for this target is waiting or being placed, so
    // that whether the target exists can be asked.
    void waitFor(const TargetId& target);
    // Waits until every file handed over is in place or failed.
    void wait();
    // The files placed or failed since the last call, in the order handed
    // over: each tag with errno's value (0 when placed).
    std::vector<std::pair<std::size_t, int>> takeDone();

  private:
    static constexpr std::size_t kMostWaiting = 4;
    struct Job {
        CompleteFile file;
        std::size_t tag;
    };
    void run();
    bool holds(const TargetId& target) const;  // with mutex_ held

    mutable std::mutex mutex_;
    std::condition_variable wake_;     // to the placing thread
    std::condition_variable settled_;  // to the callers
    std::deque<Job> queue_;
    std::optional<TargetId> busy_;  // the file being placed
    std::vector<std::pair<std::size_t, int>> done_;
    bool stop_ = false;
    std::thread thread_;  // started with the first file
};

// Whether the open file `a` from its start holds the same bytes as the
// file `name` in the open folder; false when either cannot be read.
bool SameContent(int a, int folder, const std::string& name);

// Reads exactly size bytes (or fails), retrying on EINTR.
bool ReadFully(int fd, char* data, std::size_t size);

}  // namespace tovren::ops
