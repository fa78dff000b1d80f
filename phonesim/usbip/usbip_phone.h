// The emulated phone as a usbip device: the device end of the stream socket
// that a Linux vhci_hcd port is attached to, so a kernel's real USB host
// stack (usbcore, usbfs, libusb above it) drives the phone.
//
// The phone shows itself in P2K mode (22b8:4902). Standard requests are
// answered from its descriptors, vendor requests to interface 8 go to the
// PhoneCore, whatever their length (up to the 65,535 bytes wLength allows).
// The modem function that the descriptors carry takes what is written to it
// and never answers reads: they wait until the host cancels them. The phone
// never leaves the bus on its own: it has no restart command (0x22), and no
// mode switch.
#pragma once

#include <cstdint>
#include <memory>

#include "phone_core.h"
#include "usb_descriptors.h"

namespace phonesim {

struct UsbipPhoneOptions {
    UsbIdentity identity;
    bool verbose = false;  // logs stalls and cancelled requests to stderr
};

class UsbipPhone {
  public:
    enum class End {
        PeerClosed,  // the host side closed or shut down the socket
        Signal,      // signalFd became readable; the caller detaches
        Failed,      // a socket error or a message that makes no sense
    };

    // Serves the connected stream socket fd (not owned).
    UsbipPhone(int socketFd, std::shared_ptr<PhoneCore> core, UsbipPhoneOptions options);
    ~UsbipPhone();
    UsbipPhone(const UsbipPhone&) = delete;
    UsbipPhone& operator=(const UsbipPhone&) = delete;

    // Answers the host's messages until the run ends. signalFd (a signalfd,
    // or -1) is watched as well; the signal is read from it.
    End run(int signalFd);

    class Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace phonesim
