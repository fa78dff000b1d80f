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
    if (fd_ < 0) return false;
    const bool written = ::fsync(fd_) == 0;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!written || !closed ||
        std::rename(tempPath_.c_str(), QFile::encodeName(target_).constData()) != 0) {
        discard();
        return false;
    }
    tempPath_.clear();
    return true;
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
    for (uint32_t done = 0; ok && done < size;) {
        const uint32_t count = std::min(size - done, kPhoneReadPiece);
        ok = File_Read(piece.get(), static_cast<int32_t>(count)) == 0 &&
             out.write(piece.get(), count) && (!afterPiece || afterPiece(count));
        done += count;
    }
    File_Close();
    return ok;
}
