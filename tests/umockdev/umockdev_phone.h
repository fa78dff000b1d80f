// Test support: the library's monitor against emulated phones on an emulated
// USB bus (umockdev), through the real libusb. Test programs using it run
// under umockdev-wrapper.
//
// The monitor thread starts once per process and then keeps running, so the
// fixture below starts it with a trampoline callback that records every
// report; each test waits for the library to be idle (no phone open) before
// it starts, and unplugs its phones when it ends.
#pragma once

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "orvane/orvane.h"
#include "phone_core.h"
#include "timing.h"
#include "usb_bus.h"
#include "usb_phone.h"

namespace testsupport {

using namespace std::chrono_literals;

// Generous: only a broken library waits this long, and then the test fails
// instead of hanging.
inline constexpr std::chrono::milliseconds kPatience = 20s;

// Checks pred every few milliseconds until it holds; false after patience.
inline bool eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds patience = kPatience) {
    const auto end = std::chrono::steady_clock::now() + patience;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The process's USB bus. It exists before the library first looks at /sys
// and /dev, and is never finalised: the monitor thread keeps looking at the
// bus until the process ends (see UsbBus::abandon).
inline phonesim::UsbBus& usbBus() {
    static phonesim::UsbBus& bus = *std::make_unique<phonesim::UsbBus>().release();
    static const bool filesGoAtExit = std::atexit([] { bus.abandon(); }) == 0;
    (void)filesGoAtExit;
    return bus;
}

// Search passes every 20 ms, the mode switch wait and the pause after a
// removal shrunk to fit; the transfer limits only guard against a hang.
inline orvane::Timing umockdevTiming() {
    orvane::Timing t;
    t.sendTimeoutMs = 5'000;
    t.receiveTimeoutMs = 5'000;
    t.stringTimeoutMs = 5'000;
    t.pollLimitMs = 300;
    t.pollSleepUs = 200;
    t.searchSleepMs = 20;
    t.modeSwitchSleepMs = 100;
    t.afterRemovalSleepMs = 50;
    t.presenceCheckMs = 20;
    return t;
}

// What the library reported through its callback, with P2K_GetStatus() as
// seen inside the callback.
struct Report {
    int32_t status;
    int32_t statusInside;
    bool operator==(const Report&) const = default;
};

class StatusLog {
  public:
    static StatusLog& instance() {
        static StatusLog log;
        return log;
    }

    // The callback given to P2K_Init.
    static void callback(int32_t status) { instance().record(status); }

    std::vector<Report> reports() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }
    size_t count() const {
        std::lock_guard lock(mutex_);
        return reports_.size();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        reports_.clear();
    }
    bool waitForCount(size_t n, std::chrono::milliseconds patience = kPatience) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return reports_.size() >= n; });
    }
    // Runs inside the callback, on the monitor thread, before it returns.
    void setHook(std::function<void(int32_t)> hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }

  private:
    void record(int32_t status) {
        const int32_t inside = P2K_GetStatus();
        std::function<void(int32_t)> hook;
        {
            std::lock_guard lock(mutex_);
            hook = hook_;
        }
        if (hook) hook(status);
        {
            std::lock_guard lock(mutex_);
            reports_.push_back({status, inside});
        }
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Report> reports_;
    std::function<void(int32_t)> hook_;
};

// Takes from the calling thread the capabilities that let root open files
// whatever their mode; threads it starts inherit that. Nothing changes for a
// process without them.
inline void dropFileModeOverride() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return;
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
        data[cap / 32].effective &= ~(1u << (cap % 32));
    syscall(SYS_capset, &header, data);
}

// A phone that spends 50 ms off the bus for a mode switch or restart.
inline phonesim::UsbPhoneOptions quickOptions(phonesim::UsbMode mode = phonesim::UsbMode::P2k) {
    phonesim::UsbPhoneOptions o;
    o.startMode = mode;
    o.offBusMs = 50;
    return o;
}

// An emulated phone on the process's bus, unplugged when it goes.
class UmockdevPhone {
  public:
    explicit UmockdevPhone(phonesim::UsbPhoneOptions options = quickOptions(),
                           std::shared_ptr<phonesim::PhoneCore> core = nullptr)
        : core_(core ? std::move(core) : std::make_shared<phonesim::PhoneCore>()),
          usb_(usbBus(), core_, std::move(options)) {}

    phonesim::UsbPhone& usb() { return usb_; }
    phonesim::PhoneCore& core() { return *core_; }
    std::shared_ptr<phonesim::PhoneCore> sharedCore() { return core_; }

  private:
    std::shared_ptr<phonesim::PhoneCore> core_;
    phonesim::UsbPhone usb_;
};

// Base of monitor stories: the library runs with the recording callback and
// shrunk timing; each test starts with no phone open and an empty log.
class MonitorStory : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        usbBus();
        orvane::timing() = umockdevTiming();
        // The monitor thread inherits the rights of the thread that starts
        // it. Started without root's override of file modes, it meets the
        // bus's nodes as a user would: a node's mode decides whether it
        // opens. (The test bed's files are this process's own.)
        std::thread([] {
            dropFileModeOverride();
            P2K_Init(&StatusLog::callback);
        }).join();
    }

    void SetUp() override {
        // A phone of an earlier test has been reported gone and its handle
        // dropped (the monitor is searching again).
        ASSERT_TRUE(eventually([] { return P2K_GetStatus() == 0; }));
        std::this_thread::sleep_for(
            std::chrono::milliseconds(2 * orvane::timing().afterRemovalSleepMs));
        StatusLog::instance().setHook(nullptr);
        StatusLog::instance().clear();
    }

    void TearDown() override { StatusLog::instance().setHook(nullptr); }

    static StatusLog& log() { return StatusLog::instance(); }

    // Waits until the library has made n reports.
    static bool reported(size_t n) { return log().waitForCount(n); }
};

}  // namespace testsupport
