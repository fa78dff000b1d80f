// The nine File_* exports: each is one or more transactions of command 0x4A.
#include "fs.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "device.h"
#include "orvane/orvane.h"
#include "transaction.h"
#include "wire.h"

namespace orvane {
namespace {

// One set of buffers for every call of this file: calls never overlap.
std::atomic<int32_t> g_openFileCount{0};
uint8_t g_request[kFsBufferSize];
uint8_t g_reply[kFsBufferSize];
uint8_t g_listReply[kFsBufferSize];
uint32_t g_replyLength = 0;

// Starts a request with its sub-command; returns where its operands go.
uint8_t* beginRequest(FsSubcommand sub) {
    std::memset(g_request, 0, sizeof g_request);
    wire::putBe32(g_request, static_cast<uint32_t>(sub));
    return g_request + 4;
}

// One transaction of the request's first `length` bytes; the reply lands in
// `reply` (4,096 bytes) and its length in g_replyLength.
bool transact(Transport& dev, uint32_t length, uint8_t* reply = g_reply) {
    g_replyLength = 0;
    return P2K_Transaction(dev, kFsCommand, g_request, length, reply, kFsBufferSize,
                           &g_replyLength) == 0;
}

// Close, seek and delete: a single data byte, or a first byte of 1, is the
// phone's refusal. An acknowledgement without data (n = 0) succeeds.
bool refused() {
    return g_replyLength == 1 || (g_replyLength > 0 && g_reply[0] == 1);
}

// An open is refused only explicitly: a first data byte of 1.
bool openRefused() {
    return g_replyLength > 0 && g_reply[0] == 1;
}

// Length of a zero-terminated name, counting at most one byte past the limit.
size_t boundedNameLength(const char* name) {
    return strnlen(name, kMaxFileName + 1);
}

// Sends open (0) or delete (5) with a name of 1 to 512 bytes.
int32_t sendNamed(Transport& dev, FsSubcommand sub, const char* name, const uint8_t* attributes) {
    g_replyLength = 0;  // no reply to judge when nothing is sent
    if (name == nullptr) return -1;
    const size_t length = boundedNameLength(name);
    if (length == 0 || length > kMaxFileName) return -1;
    uint8_t* operands = beginRequest(sub);
    if (attributes != nullptr) {
        std::memcpy(operands, attributes, 4);
        operands += 4;
    }
    std::memcpy(operands, name, length);
    const auto total = static_cast<uint32_t>(operands - g_request) + static_cast<uint32_t>(length);
    return transact(dev, total) ? 0 : -1;
}

}  // namespace

int32_t openFileCount() {
    return g_openFileCount.load();
}

void resetOpenFileCount() {
    g_openFileCount = 0;
}

}  // namespace orvane

using namespace orvane;

extern "C" {

int32_t File_Create(const char* name, int32_t attributes) {
    auto dev = orvane::deviceHandle();
    if (!dev) return -1;
    if (g_openFileCount.load() != 0) return -1;
    uint8_t attributeField[4];
    wire::putBe32(attributeField, static_cast<uint32_t>(attributes));
    // Only an explicit refusal (first data byte 1) fails an open: a phone
    // may acknowledge it with one byte or none. A refusal is taken as the
    // phone still holding a file whose close went astray: that file is
    // closed and the open tried once more. Reads after a refused open would
    // otherwise deliver another file's bytes under this file's name.
    const auto open = [&] {
        return sendNamed(*dev, FsSubcommand::Open, name, attributeField) == 0 && !openRefused();
    };
    if (!open()) {
        if (g_replyLength == 0 || g_reply[0] != 1) return -1;  // failed, not refused
        beginRequest(FsSubcommand::Close);
        transact(*dev, 4);
        if (!open()) return -1;
    }
    ++g_openFileCount;
    return 0;
}

int32_t File_Close(void) {
    auto dev = orvane::deviceHandle();
    if (!dev) return -1;
    if (g_openFileCount.load() == 0) return -1;
    beginRequest(FsSubcommand::Close);
    const bool closed = transact(*dev, 4) && !refused();
    // The caller is done with the file either way. A phone that still holds
    // it refuses the next open, and File_Create closes it then; counting it
    // as open would refuse every later open until the phone is re-attached.
    g_openFileCount = 0;
    return closed ? 0 : -1;
}

int32_t File_SetPointer(int32_t offset, int32_t origin) {
    auto dev = orvane::deviceHandle();
    if (!dev) return -1;
    uint8_t* operands = beginRequest(FsSubcommand::Seek);
    wire::putBe32(operands, static_cast<uint32_t>(offset));
    operands[4] = static_cast<uint8_t>(origin);
    if (!transact(*dev, 9) || refused()) return -1;
    return 0;
}

int32_t File_Delete(const char* name) {
    auto dev = orvane::deviceHandle();
    if (!dev) return -1;
    if (sendNamed(*dev, FsSubcommand::Delete, name, nullptr) != 0 || refused()) return -1;
    return 0;
}

int32_t File_Read(void* buffer, int32_t count) {
    auto dev = orvane::deviceHandle();
    if (!dev) return -1;
    if (count <= 0 || buffer == nullptr) return -1;
    auto* out = static_cast<uint8_t*>(buffer);
    const auto total = static_cast<uint32_t>(count);
    for (uint32_t done = 0; done < total;) {
        const uint32_t chunk = std::min(total - done, kMaxChunk);
        wire::putBe32(beginRequest(FsSubcommand::Read), chunk);
        if (!transact(*dev, 8) || g_replyLength == 0) return -1;
        // A short chunk would leave a hole in the caller's file: the read
        // fails instead of handing back corrupted data as success.
        if (g_replyLength < chunk) return -1;
        std::memcpy(out + done, g_reply, chunk);
        done += chunk;
    }
    return 0;
}

int32_t File_Write(const void* buffer, int32_t count) {
    auto dev = orvane::deviceHandle();
    if (!dev) return -1;
    if (count == 0) return 0;
    if (count < 0 || buffer == nullptr) return -1;
    const auto* in = static_cast<const uint8_t*>(buffer);
    const auto total = static_cast<uint32_t>(count);
    for (uint32_t done = 0; done < total;) {
        const uint32_t chunk = std::min(total - done, kMaxChunk);
        uint8_t* operands = beginRequest(FsSubcommand::Write);
        wire::putBe32(operands, chunk);
        std::memcpy(operands + 4, in + done, chunk);
        if (!transact(*dev, chunk + 8)) return -1;
        if (g_replyLength == 1 && g_reply[0] != 6) return -1;
        done += chunk;
    }
    return 0;
}

int32_t File_Count(void) {
    auto dev = orvane::deviceHandle();
    if (!dev) return -1;
    beginRequest(FsSubcommand::Count);
    if (!transact(*dev, 4) || g_replyLength < 2) return -1;
    const uint16_t files = wire::be16(g_reply);
    if (files == 0 || files == 0xFFFF) return -1;
    return files;
}

int32_t File_List(void* records, int32_t count) {
    auto dev = orvane::deviceHandle();
    if (!dev) return -1;
    if (count <= 0 || records == nullptr) return -1;
    auto* out = static_cast<uint8_t*>(records);
    auto remaining = static_cast<uint32_t>(count);
    uint32_t recordSize = 0;
    while (remaining > 0) {
        beginRequest(FsSubcommand::NextListBatch);
        if (!transact(*dev, 4, g_listReply)) return -1;
        const uint32_t n = g_replyLength;
        if (n < 4) return -1;
        // The batch's own count settles the record size when the records
        // fill the reply exactly; otherwise 44 is tried first, so a length
        // that fits both sizes is read as 44.
        const uint32_t batch = wire::be16(g_listReply);
        if (batch * kSmallRecordSize == n - 4)
            recordSize = kSmallRecordSize;
        else if (batch * kLargeRecordSize == n - 4)
            recordSize = kLargeRecordSize;
        else if ((n - 4) % kSmallRecordSize == 0)
            recordSize = kSmallRecordSize;
        else if ((n - 4) % kLargeRecordSize == 0)
            recordSize = kLargeRecordSize;
        else
            return -1;
        // A batch that claims nothing would repeat forever; one that claims
        // more records than it holds, or more than the caller has room for,
        // cannot be delivered whole.
        if (batch == 0 || batch > (n - 4) / recordSize || batch > remaining) return -1;
        const uint32_t nameField = recordSize - 8;
        const uint8_t* wireRecord = g_listReply + 4;
        for (uint32_t i = 0; i < batch;
             ++i, wireRecord += recordSize, out += P2K_FILE_RECORD_SIZE) {
            FileInfo info{};
            info.size = wire::be32(wireRecord + recordSize - 4);
            info.attrHigh = wire::be16(wireRecord + recordSize - 6);
            info.attrLow = wire::be16(wireRecord + recordSize - 8);
            std::memcpy(out, &info, sizeof info);
            std::memcpy(out + sizeof info, wireRecord, nameField);
            out[sizeof info + nameField] = 0;
        }
        remaining -= batch;
    }
    return static_cast<int32_t>(recordSize - 8);
}

int32_t File_VolInfo(char* buffer) {
    auto dev = orvane::deviceHandle();
    if (!dev) return -1;
    if (buffer == nullptr) return -1;
    auto* volume = reinterpret_cast<uint8_t*>(buffer);
    std::memset(volume, 0, P2K_VOLUME_BUFFER_SIZE);

    // Volume names: 16-bit big-endian characters, each name ending in a zero
    // character. Only what fits the caller's 512 bytes is kept.
    beginRequest(FsSubcommand::VolumeNames);
    if (!transact(*dev, 4)) return -1;
    std::memcpy(volume, g_reply, std::min<uint32_t>(g_replyLength, P2K_VOLUME_BUFFER_SIZE));
    if (g_replyLength == 1 || volume[0] == 6) return -1;

    uint8_t* operands = beginRequest(FsSubcommand::FreeSpace);
    uint8_t* name = operands + 2;  // two zero bytes lead the name
    for (uint32_t i = 0; i < kMaxVolumeNameChars; ++i) {
        if (volume[2 * i] == 0 && volume[2 * i + 1] == 0) break;
        name[2 * i] = volume[2 * i];
        name[2 * i + 1] = volume[2 * i + 1];
    }
    // The second reply is judged by its length and value alone: a first data
    // byte of 6 is a valid free space (from 96 MiB up).
    if (!transact(*dev, kFreeSpaceRequestSize) || g_replyLength == 1 || g_replyLength < 4)
        return -1;
    const uint32_t freeSpace = wire::be32(g_reply);
    if (freeSpace == 0) return -1;

    // Narrow the first name in place to 8-bit characters: each character's
    // low byte; a low byte of 0 ends the name. A name that fills all 256
    // characters is ended behind its last one.
    constexpr uint32_t kWideChars = P2K_VOLUME_BUFFER_SIZE / 2;
    uint32_t i = 0;
    for (; i < kWideChars; ++i) {
        volume[i] = volume[2 * i + 1];
        if (volume[i] == 0) break;
    }
    if (i == kWideChars) volume[kWideChars] = 0;
    return static_cast<int32_t>(freeSpace);
}
}
