// A program for phonesim to run: uses the library as the file manager would
// and checks what it sees of the emulated phone.
//
//   phonesim [options] -- phonesim_probe FILES [--replug]
//
// Waits for the phone to be reported, checks that File_Count answers FILES,
// and with --replug has phonesim pull and plug the cable (SIGUSR1 to its
// parent) and waits for both reports. Exit code 0 when all held.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "orvane/orvane.h"
#include "timing.h"

namespace {

std::atomic<int> g_reports{0};
std::atomic<int> g_last{-1};

void onStatus(int32_t status) {
    g_last = status;
    ++g_reports;
}

bool waitForReport(int count, int status) {
    for (int waited = 0; waited < 20'000; waited += 5) {
        if (g_reports >= count && g_last == status) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::fprintf(stderr, "phonesim_probe: no report %d of %d\n", count, status);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: phonesim_probe FILES [--replug]\n");
        return 2;
    }
    const int expectedFiles = std::atoi(argv[1]);
    const bool replug = argc > 2 && std::strcmp(argv[2], "--replug") == 0;

    orvane::Timing& t = orvane::timing();
    t.searchSleepMs = 20;
    t.modeSwitchSleepMs = 200;
    t.afterRemovalSleepMs = 50;
    t.presenceCheckMs = 20;
    P2K_Init(&onStatus);

    if (!waitForReport(1, 1)) return 1;
    const int32_t files = File_Count();
    if (files != expectedFiles) {
        std::fprintf(stderr, "phonesim_probe: File_Count answered %d, not %d\n", files,
                     expectedFiles);
        return 1;
    }
    if (replug) {
        kill(getppid(), SIGUSR1);
        if (!waitForReport(2, 0)) return 1;
        kill(getppid(), SIGUSR1);
        if (!waitForReport(3, 1)) return 1;
        if (File_Count() != expectedFiles) return 1;
    }
    std::printf("phonesim_probe: phone found, %d files\n", files);
    return 0;
}
