#include "timing.h"

#include <sys/prctl.h>
#include <time.h>

#include <cerrno>

namespace orvane {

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
    thread_local bool slackLowered = false;
    if (!slackLowered) {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        slackLowered = true;
    }
    timespec left{static_cast<time_t>(microseconds / 1'000'000u),
                  static_cast<long>(microseconds % 1'000'000u) * 1000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
}

}  // namespace orvane
