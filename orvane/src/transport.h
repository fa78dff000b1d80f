// The seam below the command transaction: one open P2K command interface
// that carries USB control transfers. Implemented over libusb for real
// phones; tests attach an emulated phone here.
#pragma once

#include <cstdint>

namespace orvane {

struct SetupPacket {
    uint8_t requestType;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;  // wLength: bytes of the data stage
};

class Transport {
public:
    virtual ~Transport() = default;

    // Host-to-device transfer of setup.length bytes from data.
    // Returns 0 on success, -1 on failure or time-out (the transfer is
    // cancelled on time-out).
    virtual int controlOut(const SetupPacket& setup, const uint8_t* data, unsigned timeoutMs) = 0;

    // Device-to-host transfer of at most setup.length bytes into data, which
    // holds at least setup.length bytes. Returns the byte count received
    // (never more than setup.length) or -1 on failure or time-out.
    virtual int controlIn(const SetupPacket& setup, uint8_t* data, unsigned timeoutMs) = 0;
};

}  // namespace orvane
