// File-system commands (command 0x4A): state shared with the rest of the
// library.
#pragma once

#include <cstdint>

namespace orvane {

constexpr unsigned kFsCommand = 0x4A;

// The first four bytes of every 0x4A request. Values 6 and 9 are never sent.
enum class FsSubcommand : uint32_t {
    Open = 0,
    Read = 1,
    Write = 2,
    Seek = 3,
    Close = 4,
    Delete = 5,
    Count = 7,
    NextListBatch = 8,
    VolumeNames = 10,
    FreeSpace = 11,
};

constexpr uint32_t kFsBufferSize = 4'096;   // request and reply buffers
constexpr uint32_t kMaxChunk = 1'024;       // file bytes per read or write request
constexpr uint32_t kMaxFileName = 512;      // bytes of a name in an open or delete request
constexpr uint32_t kSmallRecordSize = 44;   // wire list records: name field 36
constexpr uint32_t kLargeRecordSize = 268;  // wire list records: name field 260
constexpr uint32_t kFreeSpaceRequestSize = 512;
constexpr uint32_t kMaxVolumeNameChars = 128;  // characters of the free-space request

// Files opened by File_Create and not yet closed (0 or 1).
int32_t openFileCount();

// Forgets any file left open on a phone that has gone.
void resetOpenFileCount();

}  // namespace orvane
