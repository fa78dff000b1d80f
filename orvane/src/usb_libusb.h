// The command interface of a real phone, reached through libusb.
#pragma once

#include <libusb.h>

#include "transport.h"

namespace orvane {

// Owns an open libusb device handle with the P2K interface claimed; releases
// and closes it when the last user lets go.
class LibusbTransport final : public Transport {
public:
    LibusbTransport(libusb_device_handle* handle, int interfaceNumber);
    ~LibusbTransport() override;
    LibusbTransport(const LibusbTransport&) = delete;
    LibusbTransport& operator=(const LibusbTransport&) = delete;

    int controlOut(const SetupPacket& setup, const uint8_t* data, unsigned timeoutMs) override;
    int controlIn(const SetupPacket& setup, uint8_t* data, unsigned timeoutMs) override;

    libusb_device_handle* handle() const { return handle_; }

private:
    libusb_device_handle* handle_;
    int interface_;
};

}  // namespace orvane
