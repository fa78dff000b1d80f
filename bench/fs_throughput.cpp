// Throughput of File_Read and File_Write of a 1 MiB file through the
// in-process emulated phone with the shipped timing: each 1,024-byte chunk
// is one transaction, and each transaction sleeps 1 ms before its fetch, so
// about 1,024 bytes per millisecond is the ceiling.
//
// Usage: bench_fs_throughput [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "device.h"
#include "file_store.h"
#include "inprocess_link.h"
#include "orvane/orvane.h"
#include "timing.h"

namespace {

constexpr int32_t kFileSize = 1 << 20;
constexpr double kCeiling = 1'024.0 * 1'000.0;  // bytes per second at one chunk per ms

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    auto phone = std::make_shared<phonesim::PhoneCore>();
    auto store = phonesim::FileStore::inMemory();
    phonesim::installFileSystem(*phone, store);
    orvane::setDeviceHandle(std::make_shared<phonesim::InProcessLink>(phone));
    orvane::phoneStatus() = 1;
    orvane::resetPerPhoneState();

    std::vector<uint8_t> content(kFileSize);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 131);
    std::vector<uint8_t> back(kFileSize);

    std::printf("pollSleepUs %u, file %d bytes, ceiling %.0f bytes/s\n",
                orvane::timing().pollSleepUs, kFileSize, kCeiling);
    for (int round = 0; round < rounds; ++round) {
        using clock = std::chrono::steady_clock;
        if (File_Create("/a/bench.bin", 0) != 0 || File_SetPointer(0, 0) != 0) return 1;
        auto start = clock::now();
        if (File_Write(content.data(), kFileSize) != 0) return 1;
        const double write = seconds(clock::now() - start);
        if (File_Close() != 0) return 1;

        if (File_Create("/a/bench.bin", 0) != 0 || File_SetPointer(0, 0) != 0) return 1;
        start = clock::now();
        if (File_Read(back.data(), kFileSize) != 0) return 1;
        const double read = seconds(clock::now() - start);
        if (File_Close() != 0) return 1;
        if (back != content) {
            std::fprintf(stderr, "read back differs\n");
            return 1;
        }
        std::printf(
            "round %d: write %.0f bytes/s (%.0f%% of ceiling), read %.0f bytes/s (%.0f%%)\n",
            round + 1, kFileSize / write, 100.0 * kFileSize / write / kCeiling, kFileSize / read,
            100.0 * kFileSize / read / kCeiling);
    }
    orvane::setDeviceHandle(nullptr);
    return 0;
}
