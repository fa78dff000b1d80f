#include "usb_libusb.h"

namespace orvane {

LibusbTransport::LibusbTransport(libusb_device_handle* handle, int interfaceNumber)
    : handle_(handle), interface_(interfaceNumber) {}

LibusbTransport::~LibusbTransport() {
    libusb_release_interface(handle_, interface_);
    libusb_close(handle_);
}

// libusb's synchronous transfers cancel the pending URB themselves when the
// time-out runs out, so a time-out leaves nothing queued on the phone's side.
int LibusbTransport::controlOut(const SetupPacket& setup, const uint8_t* data,
                                unsigned timeoutMs) {
    const int r = libusb_control_transfer(handle_, setup.requestType, setup.request, setup.value,
                                          setup.index, const_cast<uint8_t*>(data), setup.length,
                                          timeoutMs);
    return r < 0 ? -1 : 0;
}

int LibusbTransport::controlIn(const SetupPacket& setup, uint8_t* data, unsigned timeoutMs) {
    const int r = libusb_control_transfer(handle_, setup.requestType, setup.request, setup.value,
                                          setup.index, data, setup.length, timeoutMs);
    if (r < 0 || r > setup.length) return -1;
    return r;
}

}  // namespace orvane
