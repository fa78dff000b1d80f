// PC copies of phone files: downloads and the temporary copies of opened
// files.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <string>

// A PC file written beside its target under a short temporary name (the
// target's own name may already be as long as the file system allows) and
// renamed over the target only when complete: a failure never leaves a
// partial file behind or harms an existing one.
class ReplacingFile {
  public:
    explicit ReplacingFile(QString target);
    ~ReplacingFile();  // an uncommitted temporary file is removed
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    bool open();
    bool write(const char* data, size_t size);
    // Puts the complete file in the target's place.
    bool commit();
    // Drops what was written; the target stays as it was.
    void discard();

  private:
    QString target_;
    std::string tempPath_;
    int fd_ = -1;
};

// The most bytes asked of the library in one read: a phone file is read in
// pieces of this size, so memory use does not follow the size the phone
// lists.
inline constexpr uint32_t kPhoneReadPiece = 64 * 1024;

// Reads the phone file `name` of the listed size from its start into `out`,
// opening it with the attribute byte and closing it again. False when the
// phone refuses it, delivers fewer bytes than listed, or `out` cannot take
// them, or when `afterPiece` (told the bytes of each piece read) returns
// false to stop. An empty file needs no read (the library refuses a read of
// 0 bytes).
bool CopyPhoneFile(const std::string& name, int32_t attributes, uint32_t size, ReplacingFile& out,
                   const std::function<bool(uint32_t bytes)>& afterPiece = {});
