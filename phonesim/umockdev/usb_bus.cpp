/*
 * Owns a umockdev test bed for the emulated phones and hands out the numbers a plug-in needs:
 * device addresses, ports and tty numbers. The test bed is filled with the root hub on
 * construction and dropped on destruction, unless abandon() has emptied its folder first. The
 * counters have a lock of their own, so a caller that already holds mutex() can still draw
 * numbers.
 */
#include "usb_bus.h"

#include <filesystem>
#include <stdexcept>

namespace phonesim {
namespace {

// The root hub of bus 1. libusb looks for a populated /dev/bus/usb when it
// starts, so the bus always has this one device.
// (umockdev reads node contents in upper-case hex only.)
constexpr const char* kRootHub =
    "P: /devices/pci0000:00/0000:00:14.0/usb1\n"
    "N: bus/usb/001/001=12011001090000406B1D0100000600000001"
    "09021900010100E0000904000001090000000705810302000C\n"
    "E: DEVNAME=/dev/bus/usb/001/001\n"
    "E: DEVTYPE=usb_device\n"
    "E: SUBSYSTEM=usb\n"
    "E: BUSNUM=001\n"
    "E: DEVNUM=001\n"
    "A: busnum=1\n"
    "A: devnum=1\n"
    "A: idVendor=1d6b\n"
    "A: idProduct=0001\n"
    "A: bConfigurationValue=1\n"
    "A: bNumConfigurations=1\n"
    "A: bDeviceClass=09\n"
    "A: speed=12\n"
    "A: dev=189:0\n"
    "H: descriptors=12011001090000406B1D0100000600000001"
    "09021900010100E0000904000001090000000705810302000C\n";

}  // namespace

UsbBus::UsbBus() : testbed_(umockdev_testbed_new()) {
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    rootDir_ = root;
    g_free(root);
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, kRootHub, &error)) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        // The destructor does not run for a constructor that throws, so the test bed is released
        // by hand here.
        g_object_unref(testbed_);
        throw std::runtime_error("cannot add the root hub: " + message);
    }
}

UsbBus::~UsbBus() {
    if (!abandoned_) g_object_unref(testbed_);
}

void UsbBus::abandon() {
    // Must not be called with mutex() held, since the lock is taken here. A second call does
    // nothing.
    std::lock_guard lock(mutex_);
    if (abandoned_) return;
    abandoned_ = true;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(rootDir_, ignored))
        std::filesystem::remove_all(entry.path(), ignored);
}

uint8_t UsbBus::nextAddress() {
    std::lock_guard lock(numbersMutex_);
    // Addresses run from 2 to 127 and wrap past the root hub's 1: after 126 comes 127, then 2.
    lastAddress_ = static_cast<uint8_t>(lastAddress_ >= 127 ? 2 : lastAddress_ + 1);
    return lastAddress_;
}

int UsbBus::takePort() {
    std::lock_guard lock(numbersMutex_);
    return ++lastPort_;
}

int UsbBus::takeTtyNumber() {
    std::lock_guard lock(numbersMutex_);
    int n = 0;
    while (ttys_.count(n) != 0) ++n;
    ttys_.insert(n);
    return n;
}

void UsbBus::releaseTtyNumber(int number) {
    std::lock_guard lock(numbersMutex_);
    ttys_.erase(number);
}

}  // namespace phonesim
