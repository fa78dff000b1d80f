/*
 * Computes the figures and builds the texts that report free space, remaining time, speed and
 * transfer progress. The functions keep no state between calls, so the caller passes the current
 * counts and elapsed milliseconds each time. TransferProgress gets its speed part from SpeedText.
 */
#include "progress.h"

#include <cstdio>

#include <limits>

#include "paths.h"

namespace tovren {

std::string FreeSpaceText(std::string_view volumeName, std::int32_t freeBytes) {
    return PhoneToTreePath(volumeName, volumeName) + ": Free " + std::to_string(freeBytes / 1024) +
           " KB";
}

// Scales the time spent so far by the bytes still to come: 10,000 ms for 1,000 of 5,000 bytes
// gives 10,000 * 4,000 / 1,000 / 1000 = 40 seconds.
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

std::string SpeedText(double bytesPerSecond) {
    char text[32];
    // The unit is chosen by the value as it will be written: 1023.5 B/s
    // rounds to "1.0 KB/s", not "1024 B/s".
    if (bytesPerSecond < 1023.5)
        std::snprintf(text, sizeof text, "%.0f B/s", bytesPerSecond < 0 ? 0.0 : bytesPerSecond);
    else if (bytesPerSecond < 1023.95 * 1024)
        std::snprintf(text, sizeof text, "%.1f KB/s", bytesPerSecond / 1024);
    else
        std::snprintf(text, sizeof text, "%.1f MB/s", bytesPerSecond / (1024.0 * 1024));
    return text;
}

ProgressView TransferProgress(bool byBytes, std::int64_t doneBytes, std::int64_t totalBytes,
                              std::uint32_t filesDone, std::uint32_t filesTotal,
                              std::uint32_t elapsedMs) {
    ProgressView view;
    const auto percentOf = [](std::int64_t done, std::int64_t total) {
        if (total <= 0 || done <= 0) return 0;
        // Settled before the division, so more done than total still gives 100. Below the total
        // the division truncates: 199 of 200 gives 99, and 100 appears only at the end.
        if (done >= total) return 100;
        return static_cast<int>(done * 100 / total);
    };
    // Files of no bytes at all (a folder of empty files) leave nothing to
    // count by bytes: the bar follows the files then.
    view.percent = byBytes && totalBytes > 0
                       ? percentOf(doneBytes, totalBytes)
                       : percentOf(filesDone, static_cast<std::int64_t>(filesTotal));
    if (filesTotal == 0) return view;
    // filesDone counts finished files, so the one in hand is the next: 2 done of 50 gives "File 3
    // of 50". With all 50 done it stays at 50.
    const std::uint32_t inHand = filesDone < filesTotal ? filesDone + 1 : filesTotal;
    view.text = "File " + std::to_string(inHand) + " of " + std::to_string(filesTotal);
    // Waiting for 500 ms also keeps a zero elapsedMs out of the division.
    if (byBytes && elapsedMs >= 500 && doneBytes > 0)
        view.text += ", " + SpeedText(static_cast<double>(doneBytes) * 1000.0 / elapsedMs);
    return view;
}

}  // namespace tovren
