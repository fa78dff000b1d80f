// Every time limit and sleep of the library, in one place so that tests can
// shrink a 40 s limit to milliseconds. The defaults are the shipped values.
#pragma once

#include <cstdint>

namespace orvane {

struct Timing {
    unsigned sendTimeoutMs = 10'000;     // one command send
    unsigned receiveTimeoutMs = 40'000;  // one poll or fetch
    unsigned stringTimeoutMs = 5'000;    // interface string read during discovery
    unsigned pollLimitMs = 40'000;       // the whole poll phase of a transaction
    unsigned pollSleepUs = 1'000;        // between polls, and before the fetch
    unsigned searchSleepMs = 1'000;      // monitor: before each search pass
    unsigned modeSwitchSleepMs = 5'000;  // monitor: after writing the mode switch
    unsigned afterRemovalSleepMs = 5'000;  // monitor: after a removal was handled
    unsigned presenceCheckMs = 1'000;    // removal wait without hotplug support
};

// The timing in force. Tests may change it while no call is running.
Timing& timing();

// Milliseconds of a monotonic clock, wrapping at 2^32; compare by unsigned
// difference.
uint32_t tickMs();

// Sleeps at least the given time and ends close to it, so that a 1 ms poll
// sleep does not turn into 1.05 ms or more: the thread's timer slack is
// lowered, the wake-up is asked for early by the thread's learnt wake-up
// delay, and the rest is waited on the clock.
void sleepUs(unsigned microseconds);
inline void sleepMs(unsigned milliseconds) { sleepUs(milliseconds * 1000u); }

}  // namespace orvane
