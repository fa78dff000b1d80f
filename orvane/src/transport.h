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

// Results of a transfer besides a byte count. Only a time-out is worth
// asking again: every other failure (the device has gone, it stalled the
// request, the bus broke) ends the transaction at once.
constexpr int kTransferFailed = -1;
constexpr int kTransferTimedOut = -2;

// The largest data stage that a setup packet can ask for.
constexpr uint32_t kMaxControlData = 0xFFFF;

class Transport {
  public:
    virtual ~Transport() = default;

    // Host-to-device transfer of setup.length bytes from data (any length
    // up to kMaxControlData). Returns 0 on success, kTransferTimedOut when
    // the time ran out (the transfer is cancelled), else kTransferFailed.
    virtual int controlOut(const SetupPacket& setup, const uint8_t* data, unsigned timeoutMs) = 0;

    // Device-to-host transfer of at most setup.length bytes into data, which
    // holds at least setup.length bytes. Returns the byte count received
    // (never more than setup.length), kTransferTimedOut or kTransferFailed.
    virtual int controlIn(const SetupPacket& setup, uint8_t* data, unsigned timeoutMs) = 0;
};

}  // namespace orvane
