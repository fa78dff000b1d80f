#include <gtest/gtest.h>

#include <chrono>

#include "timing.h"

namespace {

// The poll sleep asks to be woken early and waits the rest on the clock; it
// must never end before the time asked for, also right after long sleeps
// (which move the early wake-up) and for lengths below the wake-up delay.
TEST(SleepTest, NeverEndsEarly) {
    using Clock = std::chrono::steady_clock;
    for (unsigned microseconds : {0u, 1u, 20u, 100u, 1'000u, 2'500u, 30u, 1'000u}) {
        for (int i = 0; i < 40; ++i) {
            const auto start = Clock::now();
            orvane::sleepUs(microseconds);
            EXPECT_GE(Clock::now() - start, std::chrono::microseconds(microseconds))
                << microseconds << " us, sleep " << i;
        }
    }
}

}  // namespace
