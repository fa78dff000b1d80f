// The sysfs files through which a Linux vhci_hcd controller takes a usbip
// device: "attach" plugs a connected stream socket into one of its root hub
// ports, "detach" pulls it out again, and "status" lists the ports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace phonesim::vhci {

constexpr const char* kController = "/sys/devices/platform/vhci_hcd.0";

// Device speeds as attach takes them (the kernel's enum usb_device_speed).
constexpr uint32_t kFullSpeed = 2;

// The first free port of the high-speed root hub in the text of a status
// file ("hs  0000 004 ..." rows; state 4 is free); none when all are taken.
std::optional<unsigned> firstFreeHighSpeedPort(const std::string& statusText);

// Each returns an empty string on success, else what went wrong.
std::string attach(const std::string& controller, unsigned port, int socketFd, uint32_t devid,
                   uint32_t speed);
std::string detach(const std::string& controller, unsigned port);

}  // namespace phonesim::vhci
