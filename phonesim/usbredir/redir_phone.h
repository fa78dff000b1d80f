// The emulated phone on a usbredir connection: the device end of a redirected
// USB device, as QEMU's usb-redir (or any usbredir client) sees it.
//
// One connection, one event loop: the adapter answers descriptors, the
// standard requests that the virtual host controller passes on, the P2K
// command interface (vendor control requests to interface 8, handed to the
// PhoneCore), and the CDC ACM function, which both modes carry (so a guest's
// cdc_acm makes a ttyACM port of it in either). The modem answers nothing:
// reads from its bulk IN endpoint wait until cancelled. "at+mode=8" read from
// its bulk OUT endpoint in modem mode makes the phone leave the bus and come
// back in P2K mode; the restart command 0x22 makes it leave and come back in its
// start mode. A guest kernel then sees a real unplug and a new device.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "phone_core.h"
#include "usb_descriptors.h"

namespace phonesim {

struct RedirPhoneOptions {
    UsbIdentity identity;
    UsbMode startMode = UsbMode::Modem;
    unsigned offBusMs = 1000;  // how long a mode switch or restart keeps the phone away
    bool plugged = true;
    bool verbose = false;  // logs bus events to stderr
};

class RedirPhone {
  public:
    // Serves the connected socket fd (not owned).
    RedirPhone(int socketFd, std::shared_ptr<PhoneCore> core, RedirPhoneOptions options);
    ~RedirPhone();
    RedirPhone(const RedirPhone&) = delete;
    RedirPhone& operator=(const RedirPhone&) = delete;

    // Runs until the peer closes the connection (returns 0) or a socket or
    // protocol error (returns 1). signalFd (a signalfd, or -1) is watched as
    // well: SIGUSR1 pulls the cable or plugs it in again, any other signal
    // ends the run (returns 0).
    int run(int signalFd);

    class Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace phonesim
