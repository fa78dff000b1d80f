// The USB descriptors of the emulated phone in its two modes.
//
// Modem mode: a CDC ACM function (interfaces 0 and 1), as the phone shows
// itself when plugged in. P2K mode: interfaces 0 to 8, interface 8 being the
// command interface, which carries no endpoints of its own (its commands are
// control transfers on endpoint 0).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace phonesim {

enum class UsbMode { Modem, P2k };

// "modem" or "p2k", as the command lines name the modes; no value otherwise.
std::optional<UsbMode> parseUsbMode(const char* text);

// Whether a line written to the modem port is the command that switches the
// phone to P2K mode: "at+mode=8", letter case ignored.
bool isModeSwitch(const std::string& line);

struct UsbIdentity {
    uint16_t vendor = 0x22b8;
    uint16_t modemProduct = 0x3802;
    uint16_t p2kProduct = 0x4902;
    // iInterface string of interface 8 in P2K mode.
    std::string commandInterfaceString = "Motorola Test Command Interface";
};

struct UsbDescriptors {
    std::vector<uint8_t> device;             // 18 bytes
    std::vector<uint8_t> configuration;      // the whole configuration, wTotalLength bytes
    std::map<uint8_t, std::string> strings;  // by index; index 0 is the language list
    uint16_t product = 0;
    uint8_t deviceClass = 0;
    uint8_t interfaceCount = 0;
    uint8_t commandStringIndex = 0;  // 0 when the mode has no command interface

    // Device descriptor followed by the configuration, as sysfs "descriptors".
    std::vector<uint8_t> sysfsBlob() const;
    // A string descriptor (UTF-16LE) as GET_DESCRIPTOR answers it; empty when
    // the index is unknown.
    std::vector<uint8_t> stringDescriptor(uint8_t index) const;

    // A standard request to the device, as either transport answers it: the
    // data stage of a device-to-host request (whole; the caller cuts it to
    // wLength), nothing for an accepted host-to-device one, and no value
    // when the device stalls.
    std::optional<std::vector<uint8_t>> standardRequest(uint8_t request, uint16_t value,
                                                        bool in) const;
};

UsbDescriptors buildDescriptors(UsbMode mode, const UsbIdentity& identity);

}  // namespace phonesim
