// Texts and arithmetic of the status bar and the busy label: the free
// space, the remaining-time estimate and its count-down.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovren {

// Status panel 1: the volume name in tree form, ": Free ", the free bytes
// divided by 1024 (truncated toward zero, so a failed reading of -1 shows
// 0), " KB". FreeSpaceText("/a", 1572864) == "a: Free 1536 KB".
std::string FreeSpaceText(std::string_view volumeName, std::int32_t freeBytes);

// SecondsLeft after a file: elapsedMs * (total - done) / done / 1000 with
// the product in 64 bits and truncating division. Call it only while
// doneBytes > 0 (SecondsLeft otherwise keeps its value); it returns 0 for
// doneBytes <= 0. More done than total (files grown since they were
// measured) gives 0, not a negative time; a result beyond 32 bits gives the
// largest 32-bit value.
std::uint32_t SecondsLeftEstimate(std::uint32_t elapsedMs, std::int32_t totalBytes,
                                  std::int32_t doneBytes);

// One Timer2 tick: one second less, never below 0.
constexpr std::uint32_t CountDown(std::uint32_t secondsLeft) {
    return secondsLeft > 0 ? secondsLeft - 1 : 0;
}

// "Remaining [M min ]S sec", with " <-- Cancelling..." while a cancel is
// requested. No hours: minutes grow without limit.
std::string RemainingText(std::uint32_t secondsLeft, bool cancelRequested);

// The busy band's progress bar and the line under it. A transfer by bytes
// (download, opening a file) fills the bar by bytes and tells the file in
// hand and the speed so far; operations by files (upload, delete,
// attributes) fill it by files. "File 3 of 50, 12.5 KB/s".
struct ProgressView {
    int percent = 0;   // 0 to 100
    std::string text;  // empty before the first file
};
ProgressView TransferProgress(bool byBytes, std::int64_t doneBytes, std::int64_t totalBytes,
                              std::uint32_t filesDone, std::uint32_t filesTotal,
                              std::uint32_t elapsedMs);

// "512 B/s", "12.5 KB/s", "1.3 MB/s" (1 KB = 1,024 bytes).
std::string SpeedText(double bytesPerSecond);

}  // namespace tovren
