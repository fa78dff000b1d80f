#include "timing.h"

#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace orvane {
namespace {

int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// A sleep ends later than asked: after the timer fires the thread still has
// to be scheduled again, which on a virtual machine takes some 30-60 us, 3-6 %
// of a 1 ms poll sleep. Each thread therefore learns how late its wake-ups
// come, asks to be woken that much before the deadline, and waits the rest on
// the clock. A sleep never ends before its deadline.
struct WakeUp {
    bool slackLowered = false;
    int64_t earlyNs = 40'000;  // how long before the deadline to ask for the wake-up
};
thread_local WakeUp t_wakeUp;

// earlyNs follows about the 60th percentile of the wake-up delay: a later
// wake-up raises it by 3 us, an earlier one lowers it by 2 us. A delay that
// only load causes (the thread preempted for a time slice) moves it by one
// step only.
constexpr int64_t kEarlierNs = 3'000;
constexpr int64_t kLaterNs = 2'000;
constexpr int64_t kMaxEarlyNs = 200'000;

}  // namespace

Timing& timing() {
    static Timing instance;
    return instance;
}

uint32_t tickMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1'000'000u);
}

void sleepUs(unsigned microseconds) {
    WakeUp& wake = t_wakeUp;
    if (!wake.slackLowered) {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        wake.slackLowered = true;
    }
    const int64_t durationNs = int64_t{microseconds} * 1000;
    const int64_t deadline = monotonicNs() + durationNs;
    // The waiting on the clock never takes more than half the sleep.
    const int64_t wakeAt = deadline - std::min(wake.earlyNs, durationNs / 2);
    const timespec at{static_cast<time_t>(wakeAt / 1'000'000'000),
                      static_cast<long>(wakeAt % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
    int64_t now = monotonicNs();
    if (durationNs > 0) {
        wake.earlyNs =
            now - wakeAt > wake.earlyNs ? wake.earlyNs + kEarlierNs : wake.earlyNs - kLaterNs;
        wake.earlyNs = std::clamp<int64_t>(wake.earlyNs, 0, kMaxEarlyNs);
    }
    while (now < deadline) now = monotonicNs();
}

}  // namespace orvane
