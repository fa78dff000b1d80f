// An emulated USB bus: a umockdev test bed with a root hub on bus 1.
//
// Creating the bus sets $UMOCKDEV_DIR for this process, so that programs
// started under umockdev-wrapper from here (and this very process, when it
// runs under the wrapper itself) see the bus's /sys and /dev instead of the
// machine's. The ioctl handlers of the devices run on umockdev's own worker
// thread.
#pragma once

#include <umockdev.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace phonesim {

class UsbBus {
  public:
    UsbBus();
    ~UsbBus();
    UsbBus(const UsbBus&) = delete;
    UsbBus& operator=(const UsbBus&) = delete;

    UMockdevTestbed* testbed() const { return testbed_; }
    std::string rootDir() const { return rootDir_; }

    // Device changes go through here one at a time.
    std::mutex& mutex() { return mutex_; }

    // Numbers handed out as real hardware would: each plug-in gets a fresh
    // device address; ports are fixed per emulated cable; a tty takes the
    // lowest free ttyACM number.
    uint8_t nextAddress();
    int takePort();
    int takeTtyNumber();
    void releaseTtyNumber(int number);

    // For processes whose library threads outlive the bus: empties the test
    // bed's folder but keeps $UMOCKDEV_DIR set, so that those threads find
    // nothing rather than the machine's real devices; the test bed itself is
    // then never finalised.
    void abandon();

  private:
    UMockdevTestbed* testbed_ = nullptr;
    std::string rootDir_;
    std::mutex mutex_;
    std::mutex numbersMutex_;
    uint8_t lastAddress_ = 1;  // address 1 is the root hub
    int lastPort_ = 0;
    std::set<int> ttys_;
    bool abandoned_ = false;
};

}  // namespace phonesim
