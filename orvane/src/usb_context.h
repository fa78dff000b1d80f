// The libusb contexts of the library. Both are created on first use and live
// until the process ends: they are never torn down, so no exit-time
// destructor can wait on libusb.
#pragma once

#include <libusb.h>

namespace orvane {

// The context through which phones are found, opened and spoken to. Null if
// libusb cannot be initialised (tried again on the next call).
libusb_context* usbContext();

// A second context used only to watch for the open phone leaving the bus.
// The open phone's usbfs file is never in its poll set, so handling its
// events blocks properly instead of waking for the open device.
libusb_context* watchContext();

}  // namespace orvane
