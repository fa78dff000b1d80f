#include "progress.h"

#include <limits>

#include "paths.h"

namespace tovren {

std::string FreeSpaceText(std::string_view volumeName, std::int32_t freeBytes) {
    return PhoneToTreePath(volumeName, volumeName) + ": Free " + std::to_string(freeBytes / 1024) +
           " KB";
}

std::uint32_t SecondsLeftEstimate(std::uint32_t elapsedMs, std::int32_t totalBytes,
                                  std::int32_t doneBytes) {
    if (doneBytes <= 0) return 0;
    const std::int64_t remaining = std::int64_t{totalBytes} - doneBytes;
    if (remaining <= 0) return 0;
    // At most (2^32 - 1) * 2^32 / 1: fits the unsigned 64 bits.
    const std::uint64_t seconds = std::uint64_t{elapsedMs} * static_cast<std::uint64_t>(remaining) /
                                  static_cast<std::uint64_t>(doneBytes) / 1000;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(seconds < kMax ? seconds : kMax);
}

std::string RemainingText(std::uint32_t secondsLeft, bool cancelRequested) {
    const std::uint32_t minutes = secondsLeft / 60;
    const std::uint32_t seconds = secondsLeft % 60;
    std::string text = "Remaining ";
    if (minutes != 0) text += std::to_string(minutes) + " min ";
    text += std::to_string(seconds) + " sec";
    if (cancelRequested) text += " <-- Cancelling...";
    return text;
}

}  // namespace tovren
