/*
 * Writes PC files through a temporary file in the target's own directory, so that the target
 * changes only by a rename once the data is complete. A ReplacingFile goes through open, write and
 * then either commit, which places the file at once, or detach, which hands descriptor and path on
 * for a FilePlacer. The placer's thread takes files from a bounded queue and does the slow flush
 * with its mutex released; that mutex guards the queue, the busy target, the failures and the stop
 * flag. CopyPhoneFile fills an opened ReplacingFile from the phone piece by piece.
 */
#include "phone_copy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <utility>

#include "orvane/orvane.h"

ReplacingFile::ReplacingFile(QString target) : target_(std::move(target)) {}

ReplacingFile::~ReplacingFile() {
    discard();
}

bool ReplacingFile::open() {
    discard();
    const QDir dir(QFileInfo(target_).absolutePath());
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        const QString name = QStringLiteral(".tovren-%1")
                                 .arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'));
        std::string path = QFile::encodeName(dir.filePath(name)).toStdString();
        // O_EXCL makes the call fail with EEXIST rather than open a file that is already there, so
        // a name clash only costs another attempt with a new random name; other errors end the
        // search at once.
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            tempPath_ = std::move(path);
        } else if (errno != EEXIST) {
            return false;
        }
    }
    if (fd_ < 0) return false;
    // A file that is replaced keeps its permissions.
    struct stat existing {};
    if (::stat(QFile::encodeName(target_).constData(), &existing) == 0)
        static_cast<void>(::fchmod(fd_, existing.st_mode & 07777));
    return true;
}

bool ReplacingFile::write(const char* data, size_t size) {
    if (fd_ < 0) return false;
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReplacingFile::commit() {
    WrittenFile file = detach();
    return Place(file);
}

WrittenFile ReplacingFile::detach() {
    // Descriptor and path move out and are cleared here, so that discard, run by the destructor,
    // finds nothing to close or unlink.
    WrittenFile file{fd_, std::move(tempPath_), QFile::encodeName(target_).toStdString()};
    fd_ = -1;
    tempPath_.clear();
    return file;
}

bool ReplacingFile::Place(WrittenFile& file) {
    if (file.fd < 0) return false;
    // The data is flushed before the rename, so that the target's name does not come to stand for
    // data still unwritten.
    const bool written = ::fsync(file.fd) == 0;
    const bool closed = ::close(file.fd) == 0;
    file.fd = -1;
    if (!written || !closed || std::rename(file.tempPath.c_str(), file.target.c_str()) != 0) {
        ::unlink(file.tempPath.c_str());
        return false;
    }
    return true;
}

FilePlacer::FilePlacer() : thread_([this] { run(); }) {}

FilePlacer::~FilePlacer() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void FilePlacer::place(WrittenFile file, std::string name) {
    {
        // Each waiting file holds its descriptor open: a disk slower than
        // the phone must hold the reading back rather than run the process
        // out of descriptors.
        std::unique_lock lock(mutex_);
        room_.wait(lock, [this] { return queue_.size() < kMostWaiting; });
        queue_.emplace_back(std::move(file), std::move(name));
    }
    wake_.notify_one();
}

bool FilePlacer::pending(const std::string& target) const {
    const std::lock_guard lock(mutex_);
    if (busyTarget_ == target) return true;
    return std::any_of(queue_.begin(), queue_.end(),
                       [&target](const auto& entry) { return entry.first.target == target; });
}

void FilePlacer::wait() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && busyTarget_.empty(); });
}

std::vector<std::string> FilePlacer::takeFailures() {
    const std::lock_guard lock(mutex_);
    return std::exchange(failures_, {});
}

void FilePlacer::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and nothing left
        auto [file, name] = std::move(queue_.front());
        queue_.pop_front();
        // The slot is free as soon as the file leaves the queue: with kMostWaiting at 4 the placer
        // holds up to five files, four waiting and one being placed.
        room_.notify_all();
        // wait takes an empty busyTarget_ to mean idle, so a file with an empty target is marked
        // by a single NUL character instead.
        busyTarget_ = file.target.empty() ? std::string(1, '\0') : file.target;
        lock.unlock();
        const bool placed = ReplacingFile::Place(file);
        lock.lock();
        if (!placed) failures_.push_back(std::move(name));
        busyTarget_.clear();
        if (queue_.empty()) idle_.notify_all();
    }
}

void ReplacingFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
    tempPath_.clear();
}

bool CopyPhoneFile(const std::string& name, int32_t attributes, uint32_t size, ReplacingFile& out,
                   const std::function<bool(uint32_t bytes)>& afterPiece) {
    const std::unique_ptr<char[]> piece(new (std::nothrow) char[kPhoneReadPiece]);
    if (!piece || File_Create(name.c_str(), attributes) != 0) return false;
    File_SetPointer(0, 0);
    bool ok = true;
    // A size of 150,000 is read as 65,536, 65,536 and 18,928 bytes; done never passes size, so the
    // unsigned difference cannot wrap. The first failing read, write or afterPiece ends the loop,
    // and the phone file is still closed below.
    for (uint32_t done = 0; ok && done < size;) {
        const uint32_t count = std::min(size - done, kPhoneReadPiece);
        ok = File_Read(piece.get(), static_cast<int32_t>(count)) == 0 &&
             out.write(piece.get(), count) && (!afterPiece || afterPiece(count));
        done += count;
    }
    File_Close();
    return ok;
}
