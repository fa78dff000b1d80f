// Command transactions per second through the real libusb, against the
// emulated phone on a umockdev bus. Run it under umockdev-wrapper:
//
//   umockdev-wrapper bench_umockdev_transactions [--count N] [--poll-sleep-us US]
//
// Each transaction is a send, a poll and a fetch (three control transfers,
// each a usbfs URB answered by the phone), with the library's sleep before
// the fetch (1 ms as shipped; --poll-sleep-us changes it).
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "device.h"
#include "orvane/orvane.h"
#include "timing.h"
#include "transaction.h"
#include "usb_bus.h"
#include "usb_phone.h"

int main(int argc, char** argv) {
    long count = 10'000;
    long pollSleepUs = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--count") == 0) count = std::strtol(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--poll-sleep-us") == 0)
            pollSleepUs = std::strtol(argv[i + 1], nullptr, 10);
    }
    if (count <= 0 || std::getenv("LD_PRELOAD") == nullptr ||
        std::strstr(std::getenv("LD_PRELOAD"), "umockdev") == nullptr) {
        std::fprintf(stderr, "usage: umockdev-wrapper %s [--count N] [--poll-sleep-us US]\n",
                     argv[0]);
        return 2;
    }

    phonesim::UsbBus bus;
    auto core = std::make_shared<phonesim::PhoneCore>();
    constexpr uint16_t kEcho = 0x10;
    core->setHandler(kEcho, [](std::span<const uint8_t> data) {
        return phonesim::Reply{8, {data.begin(), data.end()}};
    });
    phonesim::UsbPhone phone(bus, core);

    orvane::timing().searchSleepMs = 20;  // found at once; transfers keep their limits
    if (pollSleepUs >= 0) orvane::timing().pollSleepUs = static_cast<unsigned>(pollSleepUs);
    P2K_Init(nullptr);
    for (int waited = 0; P2K_GetStatus() != 1; ++waited) {
        if (waited > 10'000) {
            std::fprintf(stderr, "the library did not find the phone\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto device = orvane::deviceHandle();

    std::array<uint8_t, 4096> reply{};
    const std::array<uint8_t, 16> request{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    uint32_t length = 0;
    long failures = 0;
    auto run = [&](long n) {
        for (long i = 0; i < n; ++i)
            if (orvane::P2K_Transaction(*device, kEcho, request.data(), request.size(),
                                        reply.data(), reply.size(), &length) != 0)
                ++failures;
    };
    run(100);  // warm-up
    const auto start = std::chrono::steady_clock::now();
    run(count);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

    std::printf(
        "%ld transactions (16 data bytes each way) in %.3f s: %.0f per second, %.3f ms each; "
        "poll sleep %u us; %ld failed\n",
        count, took.count(), static_cast<double>(count) / took.count(),
        1000.0 * took.count() / static_cast<double>(count), orvane::timing().pollSleepUs, failures);

    // The monitor keeps running until the process ends; it must find an
    // empty bus rather than the machine's own devices.
    phone.unplug();
    bus.abandon();
    return failures == 0 ? 0 : 1;
}
