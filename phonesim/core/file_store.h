// The emulated phone's file system, answering command 0x4A.
//
// The phone keeps a flat list of files whose names carry their full path
// ("/a/mobile/picture/x.jpg", or bare names on a phone without directories),
// each with a size and an attribute word. One file at a time can be open; it
// is read and written in chunks of up to 1,024 bytes.
//
// Semantics chosen for the emulation:
// - Opening a name that exists keeps its content and sets its attribute word
//   (attrLow) from the low 16 bits of the request's attributes; attrHigh stays
//   the phone's own. Opening a name that does not exist creates an empty file.
// - A write ends the file behind its last byte: a whole file written from
//   offset 0 replaces the old content, however long that was.
// - Names are compared exactly. A name longer than the list record's name
//   field (36 or 260 bytes) could not be listed whole, so the phone treats it
//   as no file of its own: it is neither counted nor listed, and opening,
//   creating or deleting it is refused.
// - Listing: the count request (sub-command 7) takes a snapshot of the list;
//   each batch request hands out the next records of it. A batch request with
//   no listing under way starts one; once the snapshot is used up, a batch
//   says 0 records and the next one starts anew.
// - Losing power (unplugged, restarted) closes the open file and ends any
//   listing under way.
// - At most 65,534 files; a store that is full refuses new files and writes.
//
// Replies: close, seek, delete and open answer 2 bytes, 00 00 for success and
// 01 00 for a refusal (open and close answer 1 byte, 00 or 01, on a phone
// set to one-byte acknowledgements); a write answers the single byte 6 (written) or 1
// (refused); a read answers the bytes read, or an acknowledgement without
// data when there is nothing to read. Malformed requests and unknown
// sub-commands are refused with transaction status 0xE.
//
// Backed by memory or by a folder of the PC (the folder's files and
// subfolders become "/a/..." names; nothing outside the folder is ever
// touched). Thread-safe: the handler runs on whichever thread drives the bus
// while tests inspect the store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "phone_core.h"

namespace phonesim {

struct FileEntry {
    std::string name;
    uint32_t size = 0;
    uint16_t attrLow = 0;
    uint16_t attrHigh = 0;
};

// Misbehaviour switched on by tests. "Refuse" answers transaction status 0xE.
struct FsFaults {
    uint32_t refuseSubcommands = 0;  // bit k set: sub-command k is refused
    // Counted from the moment the faults are set: the read request with this
    // index (0 is the next one) delivers one byte fewer than it should.
    long shortChunkAt = -1;
    bool full = false;         // writes and new files are refused as if full
    bool openRefused = false;  // opens answer 01 00 and open nothing
    int listCountClaim = -1;   // >= 0: every batch's count field says this
};

class FileBackend;  // where the files' bytes live

class FileStore {
  public:
    static constexpr size_t kMaxFiles = 65'534;
    static constexpr size_t kMaxChunk = 1'024;
    static constexpr size_t kMaxName = 512;  // bytes of a name in an open or delete request

    // A store in memory with the given volume names and capacity in bytes.
    static std::shared_ptr<FileStore> inMemory(std::vector<std::string> volumes = {"/a"},
                                               uint64_t capacity = 64u << 20);
    // A store over a folder of the PC, under the volume "/a". The folder must
    // exist. Throws std::filesystem::filesystem_error if it cannot be read.
    static std::shared_ptr<FileStore> fromFolder(std::filesystem::path root);

    // Only the two factories above make stores.
    class Key {
        friend class FileStore;
        Key() = default;
    };
    FileStore(Key, std::unique_ptr<FileBackend> backend, std::vector<std::string> volumes);
    ~FileStore();
    FileStore(const FileStore&) = delete;
    FileStore& operator=(const FileStore&) = delete;

    // Answers one 0x4A request.
    Reply handle(std::span<const uint8_t> request);

    // For tests: add (or replace) a file; false when the name is not one the
    // phone can hold (empty, too long for the record, outside the folder) or
    // the store is full.
    bool addFile(const std::string& name, std::span<const uint8_t> content, uint16_t attrLow = 0,
                 uint16_t attrHigh = 0);
    bool addFile(const std::string& name, const std::string& content, uint16_t attrLow = 0,
                 uint16_t attrHigh = 0);
    std::optional<std::vector<uint8_t>> content(const std::string& name) const;
    std::optional<FileEntry> entry(const std::string& name) const;
    std::vector<FileEntry> entries() const;  // the files the phone lists, in its order
    bool removeFile(const std::string& name);
    bool fileOpen() const;

    // The list record size (44 or 268) and how many records go in one batch.
    // The default batch, and the largest, is the most that the host's
    // 4,096-byte list reply holds (93 records of 44 bytes, 15 of 268).
    // setRecordSize refuses (false) any size but 44 and 268; setBatchSize
    // refuses 0 and more than the largest.
    bool setRecordSize(uint32_t recordSize);
    bool setBatchSize(size_t records);
    size_t largestBatch() const;
    // Open and close acknowledged with 1 or 2 data bytes; false for others.
    bool setAckBytes(size_t bytes);
    // What losing power does to the store (see above).
    void powerOff();
    // Replaces the computed free space (capacity less the files' bytes, or
    // the folder's file system) in the free-space reply.
    void setFreeSpaceOverride(std::optional<uint32_t> bytes);
    uint32_t freeSpace() const;

    void setFaults(const FsFaults& faults);

    // How many bytes a name field of the current record size holds.
    size_t nameFieldSize() const;

  private:
    Reply open(std::span<const uint8_t> operands);
    Reply read(std::span<const uint8_t> operands);
    Reply write(std::span<const uint8_t> operands);
    Reply seek(std::span<const uint8_t> operands);
    Reply close();
    Reply remove(std::span<const uint8_t> operands);
    Reply count();
    Reply nextBatch();
    Reply volumeNames() const;
    Reply freeSpaceReply(std::span<const uint8_t> operands) const;

    bool nameFits(const std::string& name) const;
    Reply openCloseAnswer(bool ok) const;
    size_t largestBatchLocked() const;
    void startListing();
    uint32_t freeSpaceLocked() const;

    mutable std::mutex mutex_;
    std::unique_ptr<FileBackend> backend_;
    std::vector<std::string> volumes_;
    uint32_t recordSize_ = 268;
    size_t batchSize_ = 0;  // 0: as many as fit a reply
    size_t ackBytes_ = 2;
    std::optional<uint32_t> freeOverride_;
    FsFaults faults_;
    long readsSinceFaults_ = 0;

    std::optional<std::string> openName_;
    uint32_t position_ = 0;

    std::vector<FileEntry> listing_;
    size_t listed_ = 0;
    bool listingOpen_ = false;
};

// Registers the store as the phone's handler of command 0x4A.
void installFileSystem(PhoneCore& core, std::shared_ptr<FileStore> store);

}  // namespace phonesim
