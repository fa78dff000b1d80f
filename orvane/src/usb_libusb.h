// The command interface of a real phone, reached through libusb.
#pragma once

#include <libusb.h>
#include <linux/usbdevice_fs.h>

#include <array>
#include <memory>

#include "transport.h"

namespace orvane {

// Owns a libusb context of its own with the phone open in it and the P2K
// interface claimed; releases, closes and ends them when the last user lets
// go. Its own context keeps every other libusb user away from the phone's
// usbfs file: control transfers above libusb's limit go there as URBs of
// our own, which libusb's event handling must never reap.
class LibusbTransport final : public Transport {
  public:
    // Opens the Motorola device at bus/address and claims interfaceNumber;
    // null when it cannot (gone, replaced, busy, no access).
    static std::unique_ptr<LibusbTransport> open(uint8_t bus, uint8_t address, int interfaceNumber);
    ~LibusbTransport() override;
    LibusbTransport(const LibusbTransport&) = delete;
    LibusbTransport& operator=(const LibusbTransport&) = delete;

    int controlOut(const SetupPacket& setup, const uint8_t* data, unsigned timeoutMs) override;
    int controlIn(const SetupPacket& setup, uint8_t* data, unsigned timeoutMs) override;

    // libusb refuses control transfers with more data than this on Linux.
    static constexpr uint16_t kLibusbControlLimit = 4096;

    // Only open() makes transports.
    class Key {
        friend class LibusbTransport;
        Key() = default;
    };
    LibusbTransport(Key, libusb_context* context, libusb_device_handle* handle, int interfaceNumber,
                    int usbfsFd);

  private:
    // One control transfer as a URB on the usbfs file, for data stages
    // above libusb's limit. data holds setup.length bytes (sent or filled).
    int usbfsControl(const SetupPacket& setup, uint8_t* data, unsigned timeoutMs);
    void takeBack(usbdevfs_urb& urb);

    libusb_context* context_;
    libusb_device_handle* handle_;
    int interface_;
    int usbfsFd_;        // the file libusb opened for the phone; -1 if unknown
    bool lost_ = false;  // a URB of ours may still be with the kernel
    // The setup packet and the data stage of a usbfs control URB.
    std::unique_ptr<std::array<uint8_t, 8 + kMaxControlData>> urbBuffer_;
};

}  // namespace orvane
