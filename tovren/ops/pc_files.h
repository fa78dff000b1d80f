// PC files of transfers: folders entered and made one name at a time
// beneath a chosen folder, and files written beside their target and
// renamed over it only when complete. Plain POSIX, no Qt.
//
// Every name below the chosen folder is looked up relative to the open
// folder above it and never through a symbolic link, so no phone name can
// make a copy land outside the chosen folder, and a symbolic link standing
// at a target's place is replaced, not written through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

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

// Whether the open file `a` from its start holds the same bytes as the
// file `name` in the open folder; false when either cannot be read.
bool SameContent(int a, int folder, const std::string& name);

// Reads exactly size bytes (or fails), retrying on EINTR.
bool ReadFully(int fd, char* data, std::size_t size);

}  // namespace tovren::ops
