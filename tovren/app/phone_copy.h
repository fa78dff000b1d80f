// PC copies of phone files: downloads and the temporary copies of opened
// files.
#pragma once

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A complete temporary file on its way to its target's place.
struct WrittenFile {
    int fd = -1;
    std::string tempPath;
    std::string target;
};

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
    // The complete file, for Place to put in the target's place later (and
    // on another thread); this object no longer removes it.
    WrittenFile detach();
    // Flushes the file to disk and renames it over its target; on failure
    // the temporary file is removed and the target stays as it was.
    static bool Place(WrittenFile& file);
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

// Puts complete downloads in their targets' places on a thread of its own,
// in the order they are given, so that flushing one file to disk does not
// hold the reading of the next. Failures are kept, named as given.
class FilePlacer {
  public:
    FilePlacer();
    ~FilePlacer();  // places what is still waiting
    FilePlacer(const FilePlacer&) = delete;
    FilePlacer& operator=(const FilePlacer&) = delete;

    void place(WrittenFile file, std::string name);
    // Whether a file for this target is still waiting or being placed.
    bool pending(const std::string& target) const;
    // Waits until every file given so far is in place or failed.
    void wait();
    // The names of the files that failed since the last call.
    std::vector<std::string> takeFailures();

  private:
    void run();

    static constexpr std::size_t kMostWaiting = 4;  // files given but not yet being placed

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::condition_variable room_;
    std::deque<std::pair<WrittenFile, std::string>> queue_;
    std::string busyTarget_;  // the file being placed, or empty
    std::vector<std::string> failures_;
    bool stop_ = false;
    std::thread thread_;
};
