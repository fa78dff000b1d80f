// The File_Write / File_Read rounds of the throughput benchmarks: a 1 MiB
// file written and read back through the library on whichever phone is
// attached, and the result rows against the limit of one 1,024-byte chunk
// per poll sleep.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench_common.h"
#include "orvane/orvane.h"
#include "timing.h"

namespace bench {

struct FileRates {
    std::vector<double> writes;  // bytes per second, one per round
    std::vector<double> reads;
};

constexpr int32_t kRoundFileSize = 1 << 20;

// The limit in bytes per second: one chunk per transaction, one poll sleep
// per transaction.
inline double fileLimit() {
    return 1'024.0 * 1e6 / orvane::timing().pollSleepUs;
}

// False when a call fails or the file reads back otherwise than written.
// afterRound runs after each round (the emulated phone logs every transfer).
inline bool fileRounds(int rounds, FileRates& rates, const std::function<void()>& afterRound) {
    const auto openFile = [] {
        return File_Create("/a/bench.bin", 0) == 0 && File_SetPointer(0, 0) == 0;
    };
    std::vector<uint8_t> content(kRoundFileSize);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 131);
    std::vector<uint8_t> back(kRoundFileSize);
    for (int round = 0; round < rounds; ++round) {
        if (!openFile()) return false;
        auto start = Clock::now();
        if (File_Write(content.data(), kRoundFileSize) != 0) return false;
        rates.writes.push_back(kRoundFileSize / secondsSince(start));
        if (File_Close() != 0 || !openFile()) return false;
        start = Clock::now();
        if (File_Read(back.data(), kRoundFileSize) != 0) return false;
        rates.reads.push_back(kRoundFileSize / secondsSince(start));
        if (File_Close() != 0) return false;
        if (back != content) {
            std::fprintf(stderr, "read back differs\n");
            return false;
        }
        afterRound();
        std::printf("round %d: write %.0f bytes/s, read %.0f bytes/s, limit %.0f bytes/s\n",
                    round + 1, rates.writes.back(), rates.reads.back(), fileLimit());
    }
    return true;
}

// One row each for the median write and read rate; with a target the rows
// must reach 95 % of the limit, without one they are for information.
inline void fileRows(const std::string& where, const FileRates& rates, bool target) {
    const double limit = fileLimit();
    const std::string limitText = format("%.0f KB/s limit", limit / 1e3);
    for (const auto& [call, values] :
         {std::pair{"File_Write", rates.writes}, std::pair{"File_Read", rates.reads}}) {
        const double rate = median(values);
        row(std::string(call) + " 1 MiB, " + where, format("%.0f KB/s", rate / 1e3), limitText,
            rate / limit, target ? ">= 0.95 x limit" : "-",
            target ? meets(rate >= 0.95 * limit) : Met::info);
    }
}

}  // namespace bench
