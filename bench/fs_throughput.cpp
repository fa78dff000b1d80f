// Throughput of File_Read and File_Write of a 1 MiB file through the
// in-process emulated phone with the shipped timing. Each chunk of 1,024
// bytes is one transaction, and each transaction sleeps 1 ms before its
// fetch, so 1,024 bytes per millisecond is the protocol's limit.
//
// Usage: bench_fs_throughput
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench_common.h"
#include "device.h"
#include "file_store.h"
#include "inprocess_link.h"
#include "orvane/orvane.h"
#include "timing.h"

namespace {

constexpr int32_t kFileSize = 1 << 20;
constexpr double kChunk = 1'024;

bool openFile() {
    return File_Create("/a/bench.bin", 0) == 0 && File_SetPointer(0, 0) == 0;
}

}  // namespace

int main() {
    const int rounds = bench::rounds(5);
    auto phone = std::make_shared<phonesim::PhoneCore>();
    auto store = phonesim::FileStore::inMemory();
    phonesim::installFileSystem(*phone, store);
    orvane::setDeviceHandle(std::make_shared<phonesim::InProcessLink>(phone));
    orvane::phoneStatus() = 1;
    orvane::resetPerPhoneState();

    // The limit: one chunk per transaction, one poll sleep per transaction.
    const double limit = kChunk * 1e6 / orvane::timing().pollSleepUs;

    std::vector<uint8_t> content(kFileSize);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 131);
    std::vector<uint8_t> back(kFileSize);

    std::vector<double> writes, reads;
    for (int round = 0; round < rounds; ++round) {
        if (!openFile()) return 1;
        auto start = bench::Clock::now();
        if (File_Write(content.data(), kFileSize) != 0) return 1;
        writes.push_back(kFileSize / bench::secondsSince(start));
        if (File_Close() != 0) return 1;

        if (!openFile()) return 1;
        start = bench::Clock::now();
        if (File_Read(back.data(), kFileSize) != 0) return 1;
        reads.push_back(kFileSize / bench::secondsSince(start));
        if (File_Close() != 0) return 1;
        if (back != content) {
            std::fprintf(stderr, "read back differs\n");
            return 1;
        }
        phone->clearLog();  // the phone logs every transfer
        std::printf("round %d: write %.0f bytes/s, read %.0f bytes/s, limit %.0f bytes/s\n",
                    round + 1, writes.back(), reads.back(), limit);
    }
    orvane::setDeviceHandle(nullptr);

    const std::string limitText = bench::format("%.0f KB/s limit", limit / 1e3);
    for (const auto& [figure, values] : {std::pair{"File_Write 1 MiB, in-process phone", writes},
                                         std::pair{"File_Read 1 MiB, in-process phone", reads}}) {
        const double rate = bench::median(values);
        bench::row(figure, bench::format("%.0f KB/s", rate / 1e3), limitText, rate / limit,
                   ">= 0.95 x limit", bench::meets(rate >= 0.95 * limit));
    }
    return 0;
}
