// The main window's command bits and the running operation.
#pragma once

#include <cstdint>

namespace tovren {

// CommandMask bits: one per tool bar button (and its menu twin).
enum CommandMask : std::uint32_t {
    cmdBack = 0x0001,
    cmdForward = 0x0002,
    cmdUp = 0x0004,
    cmdFind = 0x0008,
    cmdRefresh = 0x0010,
    cmdRestart = 0x0020,
    cmdCopy = 0x0040,
    cmdPaste = 0x0080,
    cmdUpload = 0x0100,
    cmdDownload = 0x0200,
    cmdDelete = 0x0400,
    cmdNewDir = 0x0800,
    cmdChangeAttr = 0x1000,
};

inline constexpr std::uint32_t kAllCommands = 0x1FFF;
// Enabled at the end of a refresh and of a delete: Find, Refresh, Restart.
inline constexpr std::uint32_t kRefreshEndCommands = cmdFind | cmdRefresh | cmdRestart;
// Switched by the tree: Upload with New Directory.
inline constexpr std::uint32_t kDirectoryCommands = cmdUpload | cmdNewDir;
// Switched by the file selection: Copy, Download, Delete, Change Attributes.
inline constexpr std::uint32_t kFileCommands = cmdCopy | cmdDownload | cmdDelete | cmdChangeAttr;
// Enabled at the end of a download, upload or attribute change.
inline constexpr std::uint32_t kTransferEndCommands = 0x1F78;

// EnableCommands / DisableCommands: the mask 0 stands for all 13 bits.
constexpr std::uint32_t EffectiveMask(std::uint32_t mask) {
    return mask == 0 ? kAllCommands : mask;
}

// CurrentOperation values.
enum Operation : std::int32_t {
    opNone = 0,
    opRefresh = 1,
    opDownload = 2,
    opUpload = 3,
    opDelete = 4,
    opAttributes = 5,
};

static_assert(kRefreshEndCommands == 0x0038);
static_assert(kDirectoryCommands == 0x0900);
static_assert(kFileCommands == 0x1640);
static_assert(kTransferEndCommands == (kAllCommands & ~(cmdBack | cmdForward | cmdUp | cmdPaste)));

}  // namespace tovren
