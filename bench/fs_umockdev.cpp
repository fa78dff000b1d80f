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

#include "file_rounds.h"
#include "file_store.h"
#include "orvane/orvane.h"
#include "timing.h"
#include "usb_bus.h"
#include "usb_phone.h"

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

    bench::FileRates rates;
    if (!bench::fileRounds(rounds, rates, [&] { core->clearLog(); })) return 1;
    bench::fileRows("umockdev + libusb", rates, false);

    // The monitor keeps running until the process ends; it must find an
    // empty bus rather than the machine's own devices.
    phone.unplug();
    bus.abandon();
    return 0;
}
