// The emulated phone on an emulated USB bus (umockdev).
//
// The phone shows up as a real USB device: sysfs attributes and descriptors,
// a /dev/bus/usb node whose usbfs ioctls are answered here (control URBs on
// endpoint 0 go to the PhoneCore when they address interface 8), and hotplug
// uevents as it comes and goes. In modem mode it is a CDC ACM device with a
// /dev/ttyACMn port; "at+mode=8" written there makes it leave the bus and
// come back in P2K mode. The restart command 0x22 makes it leave the bus and
// come back as it would after power-on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "phone_core.h"
#include "usb_bus.h"
#include "usb_descriptors.h"

namespace phonesim {

// How the emulated kernel side misbehaves with the host's usbfs requests.
struct UsbfsFaults {
    // Control URBs with more data bytes than this are held: never
    // finished until the host cancels them (0: none held).
    size_t holdUrbsAbove = 0;
    // Control URBs with more data bytes than this are stalled (0: none).
    size_t stallUrbsAbove = 0;
    // Reaps right after a cancel fail with EINTR this many times, as a
    // signal arriving then would make them.
    int interruptedReapsAfterCancel = 0;
};

struct UsbPhoneOptions {
    UsbIdentity identity;
    // The mode in which the phone comes up whenever it is plugged in, by hand
    // or after a restart. Only the mode switch on the modem port brings it
    // from modem mode into P2K mode.
    UsbMode startMode = UsbMode::P2k;
    // How long a mode switch or a restart keeps the phone off the bus.
    unsigned offBusMs = 300;
    bool plugged = true;  // plug in at construction
};

class UsbPhone {
  public:
    UsbPhone(UsbBus& bus, std::shared_ptr<PhoneCore> core, UsbPhoneOptions options = {});
    ~UsbPhone();
    UsbPhone(const UsbPhone&) = delete;
    UsbPhone& operator=(const UsbPhone&) = delete;

    void plug();  // in the start mode; nothing happens when already plugged in
    void setUsbfsFaults(const UsbfsFaults& faults);
    void unplug();
    bool plugged() const;
    UsbMode mode() const;

    PhoneCore& core() const;
    // "/dev/bus/usb/001/NNN" and, in modem mode, "/dev/ttyACMn" of the
    // current plug-in; empty while unplugged.
    std::string deviceNode() const;
    std::string ttyNode() const;

    // Every byte the modem port has received, over all plug-ins.
    std::string modemInput() const;
    // usbfs handles open on the current plug-in.
    int openHandles() const;
    // GET_DESCRIPTOR requests for the command interface's string, over all
    // plug-ins: each search pass of a host reads it once.
    int commandStringReads() const;
    // Plug-ins so far, counting those after a mode switch or restart.
    int plugIns() const;

    class Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace phonesim
