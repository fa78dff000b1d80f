// Throughput of File_Read and File_Write of a 1 MiB file through the real
// libusb, against the emulated phone on a umockdev bus, with the shipped
// timing: every control transfer is a usbfs URB answered by the phone. For
// information next to the in-process figures (bench_fs_throughput): the
// limit is the same 1,024 bytes per transaction and poll sleep.
//
// Usage: umockdev-wrapper bench_fs_umockdev
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "file_store.h"
#include "orvane/orvane.h"
#include "timing.h"
#include "usb_bus.h"
#include "usb_phone.h"

namespace {

constexpr int32_t kFileSize = 1 << 20;

bool openFile() {
    return File_Create("/a/bench.bin", 0) == 0 && File_SetPointer(0, 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload == nullptr || std::strstr(preload, "umockdev") == nullptr) {
        std::fprintf(stderr, "usage: umockdev-wrapper %s\n", argc > 0 ? argv[0] : "bench");
        return 2;
    }
    const int rounds = bench::rounds(3);
    phonesim::UsbBus bus;
    auto core = std::make_shared<phonesim::PhoneCore>();
    phonesim::installFileSystem(*core, phonesim::FileStore::inMemory());
    phonesim::UsbPhone phone(bus, core);

    orvane::timing().searchSleepMs = 20;  // found at once; transfers keep the shipped timing
    P2K_Init(nullptr);
    const auto found = bench::Clock::now();
    while (P2K_GetStatus() != 1) {
        if (bench::secondsSince(found) > 20) {
            std::fprintf(stderr, "the library did not find the phone\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    const double limit = 1'024.0 * 1e6 / orvane::timing().pollSleepUs;
    std::vector<uint8_t> content(kFileSize);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 131);
    std::vector<uint8_t> back(kFileSize);
    std::vector<double> writes, reads;
    for (int round = 0; round < rounds; ++round) {
        if (!openFile()) return 1;
        auto start = bench::Clock::now();
        if (File_Write(content.data(), kFileSize) != 0) return 1;
        writes.push_back(kFileSize / bench::secondsSince(start));
        if (File_Close() != 0 || !openFile()) return 1;
        start = bench::Clock::now();
        if (File_Read(back.data(), kFileSize) != 0) return 1;
        reads.push_back(kFileSize / bench::secondsSince(start));
        if (File_Close() != 0 || back != content) return 1;
        core->clearLog();
        std::printf("round %d: write %.0f bytes/s, read %.0f bytes/s\n", round + 1, writes.back(),
                    reads.back());
    }

    const std::string limitText = bench::format("%.0f KB/s limit", limit / 1e3);
    for (const auto& [figure, values] : {std::pair{"File_Write 1 MiB, umockdev + libusb", writes},
                                         std::pair{"File_Read 1 MiB, umockdev + libusb", reads}}) {
        const double rate = bench::median(values);
        bench::row(figure, bench::format("%.0f KB/s", rate / 1e3), limitText, rate / limit, "-",
                   bench::Met::info);
    }

    // The monitor keeps running until the process ends; it must find an
    // empty bus rather than the machine's own devices.
    phone.unplug();
    bus.abandon();
    return 0;
}
