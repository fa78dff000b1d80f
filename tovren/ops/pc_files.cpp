/*
 * Writes PC files so that a target name gets its new content whole or keeps what it had.
 * ReplacingFile fills a temporary file in the target's folder, then either commits it by rename or
 * detaches it as a CompleteFile, which FilePlacer flushes and renames on its own thread while the
 * caller goes on. Folders are held as descriptors and entered one component at a time without
 * following links, so later steps don't depend on paths being resolved again. FilePlacer's queue,
 * busy target and results are shared under one mutex, and its destructor finishes the queued files
 * before joining.
 */
#include "pc_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <utility>

namespace tovren::ops {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

// Closes the held descriptor before taking the new one, so fd must not be the number already held:
// it would be kept after being closed.
void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

UniqueFd OpenFolder(const std::filesystem::path& folder, int& error) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    error = fd.valid() ? 0 : errno;
    return fd;
}

namespace {

// Rejects whatever could make openat leave the folder in hand or name something else: "..", a
// slash, or a NUL, at which c_str() would cut the name short.
bool IsOneComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

// Walks down from a folder, each openat relative to the one before: {"a", "mobile"} opens a
// beneath from, then mobile beneath a. Folders made before a failure stay. With no names the
// result is a duplicate of from.
UniqueFd EnterFolders(int from, std::span<const std::string> names, bool create, int& error) {
    // A duplicate, because current closes its descriptor at each step and from stays the caller's.
    UniqueFd current(::fcntl(from, F_DUPFD_CLOEXEC, 0));
    if (!current.valid()) {
        error = errno;
        return {};
    }
    for (const std::string& name : names) {
        if (!IsOneComponent(name)) {
            error = EINVAL;
            return {};
        }
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd = ::openat(current.get(), name.c_str(), flags);
        if (fd < 0 && errno == ENOENT && create) {
            // EEXIST is accepted since another process may have made the folder after the openat
            // above; the second openat then decides whether it really is a folder.
            if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
                error = errno;
                return {};
            }
            fd = ::openat(current.get(), name.c_str(), flags);
        }
        if (fd < 0) {
            // A link where a folder should be is not entered.
            error = errno == ELOOP ? ENOTDIR : errno;
            return {};
        }
        current.reset(fd);
    }
    error = 0;
    return current;
}

// Looks at the entry itself, never at a link's target. None stands for every fstatat failure, and
// size is then left untouched.
Presence PresenceOf(int folder, const std::string& name, std::uint64_t* size) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Presence::None;
    if (size != nullptr) *size = static_cast<std::uint64_t>(st.st_size);
    if (S_ISREG(st.st_mode)) return Presence::File;
    if (S_ISLNK(st.st_mode)) return Presence::Link;
    if (S_ISDIR(st.st_mode)) return Presence::Folder;
    return Presence::Other;
}

bool ReplacingFile::open() {
    discard();
    static thread_local std::mt19937 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100 && !fd_.valid(); ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "%s%08x", kTemporaryStem, static_cast<unsigned>(random()));
        // O_EXCL makes the create fail on a taken name, even a link, so no existing file is opened
        // or truncated; only EEXIST leads to another random name.
        const int fd = ::openat(folder_, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_.reset(fd);
            tempName_ = name;
        } else if (errno != EEXIST) {
            error_ = errno;
            return false;
        }
    }
    if (!fd_.valid()) {
        error_ = EEXIST;
        return false;
    }
    // A regular file that is replaced keeps its permissions; a link's
    // target is not looked at.
    struct stat existing {};
    if (::fstatat(folder_, name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(existing.st_mode))
        static_cast<void>(::fchmod(fd_.get(), existing.st_mode & 07777));
    return true;
}

// Loops because write may take only part of the data. A return of 0 is reported as ENOSPC, as
// retrying it could loop forever.
bool ReplacingFile::write(const char* data, std::size_t size) {
    if (!fd_.valid()) return false;
    while (size > 0) {
        const ssize_t n = ::write(fd_.get(), data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = n < 0 ? errno : ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

// Flushes the file, closes it and renames it over its target; errno's
// value in error on failure (the temporary file is then still there).
bool FlushAndRename(int folder, UniqueFd& fd, const std::string& tempName, const std::string& name,
                    int& error) {
    // Data is flushed before the rename, so that after a crash the target's name does not stand
    // for content that never reached the disk.
    bool ok = ::fdatasync(fd.get()) == 0;
    if (!ok) error = errno;
    // release() gives up ownership first, so the descriptor isn't closed a second time by fd. A
    // close error also prevents the rename, but an earlier flush error is the one kept.
    if (::close(fd.release()) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::renameat(folder, tempName.c_str(), folder, name.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    return ok;
}

}  // namespace

bool ReplacingFile::commit() {
    if (!fd_.valid()) return false;
    if (!FlushAndRename(folder_, fd_, tempName_, name_, error_)) {
        discard();
        return false;
    }
    tempName_.clear();
    return true;
}

// Hands the finished temporary file over with its own duplicate of the folder, so it can outlive
// this object. The duplicate is made first: if that fails, this object still owns the file and can
// discard it. Emptying tempName_ keeps discard() from deleting what was handed over.
bool ReplacingFile::detach(CompleteFile& into) {
    if (!fd_.valid()) return false;
    UniqueFd folder(::fcntl(folder_, F_DUPFD_CLOEXEC, 0));
    if (!folder.valid()) {
        error_ = errno;
        return false;
    }
    into.target = TargetOf(folder_, name_);
    into.folder = std::move(folder);
    into.fd = std::move(fd_);
    into.tempName = std::exchange(tempName_, std::string());
    return true;
}

bool ReplacingFile::Place(CompleteFile& file, int& error) {
    error = 0;
    if (!file.fd.valid() || !file.folder.valid()) {
        error = EBADF;
        return false;
    }
    if (!FlushAndRename(file.folder.get(), file.fd, file.tempName, file.target.name, error)) {
        file.fd.reset();
        ::unlinkat(file.folder.get(), file.tempName.c_str(), 0);
        return false;
    }
    return true;
}

void ReplacingFile::discard() {
    fd_.reset();
    if (!tempName_.empty()) ::unlinkat(folder_, tempName_.c_str(), 0);
    tempName_.clear();
}

// Identifies a target by its folder's device and inode plus the name, so the same folder reached
// through different descriptors gives the same id.
TargetId TargetOf(int folder, const std::string& name) {
    TargetId id;
    id.name = name;
    struct stat st {};
    if (::fstat(folder, &st) == 0) {
        id.device = static_cast<std::uint64_t>(st.st_dev);
        id.inode = static_cast<std::uint64_t>(st.st_ino);
    }
    return id;
}

FilePlacer::~FilePlacer() {
    {
        // Set under the mutex, so run() can't test its condition, miss the change and then sleep
        // through the notify.
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void FilePlacer::place(CompleteFile file, std::size_t tag) {
    {
        std::unique_lock lock(mutex_);
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        // Blocks the caller while kMostWaiting files are queued, which bounds the open descriptors
        // and unflushed files. The file being placed has left the queue and isn't counted.
        settled_.wait(lock, [this] { return queue_.size() < kMostWaiting; });
        queue_.push_back({std::move(file), tag});
    }
    wake_.notify_one();
}

// The caller must hold mutex_. run() moves a job from queue_ to busy_ under one lock, so a target
// is never missed in between.
bool FilePlacer::holds(const TargetId& target) const {
    if (busy_ && *busy_ == target) return true;
    for (const Job& job : queue_)
        if (job.file.target == target) return true;
    return false;
}

void FilePlacer::waitFor(const TargetId& target) {
    std::unique_lock lock(mutex_);
    settled_.wait(lock, [&] { return !holds(target); });
}

void FilePlacer::wait() {
    std::unique_lock lock(mutex_);
    settled_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

// Doesn't wait: it yields the tag and errno value (0 for success) of files settled so far, in the
// order placed. Call wait() first to get them all.
std::vector<std::pair<std::size_t, int>> FilePlacer::takeDone() {
    const std::lock_guard lock(mutex_);
    return std::exchange(done_, {});
}

void FilePlacer::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and nothing left
        Job job = std::move(queue_.front());
        queue_.pop_front();
        busy_ = job.file.target;
        // Flushing can take long, so the lock is dropped to let place() queue more files
        // meanwhile.
        lock.unlock();
        int error = 0;
        ReplacingFile::Place(job.file, error);
        job.file = {};  // its descriptors are closed before the file counts as settled
        lock.lock();
        done_.emplace_back(job.tag, error);
        busy_.reset();
        settled_.notify_all();
    }
}

bool ReadFully(int fd, char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Compares from the start of a, moving its offset. Any error, a link under name, or lack of memory
// counts as different.
bool SameContent(int a, int folder, const std::string& name) {
    const UniqueFd b(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!b.valid() || ::lseek(a, 0, SEEK_SET) != 0) return false;
    constexpr std::size_t kPiece = 64 * 1024;
    const std::unique_ptr<char[]> left(new (std::nothrow) char[kPiece]);
    const std::unique_ptr<char[]> right(new (std::nothrow) char[kPiece]);
    if (!left || !right) return false;
    for (;;) {
        const ssize_t n = ::read(a, left.get(), kPiece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            // a has ended, so b must end here too. With a of 100000 bytes, full reads give 65536,
            // 34464, then 0; one more byte in b means it is longer.
            char extra = 0;
            return ::read(b.get(), &extra, 1) == 0;
        }
        if (!ReadFully(b.get(), right.get(), static_cast<std::size_t>(n))) return false;
        if (std::char_traits<char>::compare(left.get(), right.get(), static_cast<std::size_t>(n)) !=
            0)
            return false;
    }
}

}  // namespace tovren::ops
