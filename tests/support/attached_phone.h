// Test fixture: an emulated phone attached to the library in-process, with
// the library's time limits shrunk so that a 40 s limit takes milliseconds.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "device.h"
#include "phone_core.h"
#include "inprocess_link.h"
#include "timing.h"

namespace testsupport {

inline orvane::Timing fastTiming() {
    orvane::Timing t;
    t.sendTimeoutMs = 200;
    t.receiveTimeoutMs = 200;
    t.stringTimeoutMs = 200;
    t.pollLimitMs = 40;
    t.pollSleepUs = 100;
    t.searchSleepMs = 10;
    t.modeSwitchSleepMs = 50;
    t.afterRemovalSleepMs = 50;
    t.presenceCheckMs = 10;
    return t;
}

class AttachedPhone : public ::testing::Test {
protected:
    void SetUp() override {
        savedTiming_ = orvane::timing();
        orvane::timing() = fastTiming();
        phone = std::make_shared<phonesim::PhoneCore>();
        orvane::setDeviceHandle(std::make_shared<phonesim::InProcessLink>(phone));
        orvane::phoneStatus() = 1;
        orvane::resetPerPhoneState();
    }
    void TearDown() override {
        orvane::setDeviceHandle(nullptr);
        orvane::phoneStatus() = 0;
        orvane::timing() = savedTiming_;
    }

    std::shared_ptr<phonesim::PhoneCore> phone;

private:
    orvane::Timing savedTiming_;
};

}  // namespace testsupport
