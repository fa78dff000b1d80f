// The library's clock for fuzzing: every reading is one millisecond later
// than the last and sleeps return at once, so a poll phase ends after a
// fixed number of polls and an input always runs the same way.
#include "timing.h"

namespace orvane {

Timing& timing() {
    static Timing instance;
    return instance;
}

uint32_t tickMs() {
    static uint32_t now = 0;
    return ++now;
}

void sleepUs(unsigned) {}

}  // namespace orvane
