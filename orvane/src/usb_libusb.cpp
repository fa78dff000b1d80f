#include "usb_libusb.h"

#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "modem.h"

namespace orvane {
namespace {

std::vector<int> pollFds(libusb_context* context) {
    std::vector<int> fds;
    const libusb_pollfd** list = libusb_get_pollfds(context);
    if (list == nullptr) return fds;
    for (const libusb_pollfd** p = list; *p != nullptr; ++p) fds.push_back((*p)->fd);
    libusb_free_pollfds(list);
    return fds;
}

// The file that libusb opened for a device: the one event source that
// opening it added to the context.
int openedFd(const std::vector<int>& before, const std::vector<int>& after) {
    int found = -1;
    for (const int fd : after) {
        if (std::find(before.begin(), before.end(), fd) != before.end()) continue;
        if (found >= 0) return -1;  // more than one: cannot tell
        found = fd;
    }
    return found;
}

int transferResult(int libusbResult) {
    if (libusbResult == LIBUSB_ERROR_TIMEOUT) return kTransferTimedOut;
    return libusbResult < 0 ? kTransferFailed : libusbResult;
}

}  // namespace

std::unique_ptr<LibusbTransport> LibusbTransport::open(uint8_t bus, uint8_t address,
                                                       int interfaceNumber) {
    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0) return nullptr;

    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    libusb_device_handle* handle = nullptr;
    int fd = -1;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_bus_number(list[i]) != bus ||
            libusb_get_device_address(list[i]) != address ||
            libusb_get_device_descriptor(list[i], &descriptor) != 0 ||
            descriptor.idVendor != kMotorolaVendorId)
            continue;
        const std::vector<int> before = pollFds(context);
        if (libusb_open(list[i], &handle) != 0) handle = nullptr;
        if (handle != nullptr) fd = openedFd(before, pollFds(context));
        break;
    }
    if (count >= 0) libusb_free_device_list(list, 1);
    if (handle == nullptr) {
        libusb_exit(context);
        return nullptr;
    }
    // A kernel driver bound to the interface is detached for as long as the
    // interface is claimed.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    if (libusb_claim_interface(handle, interfaceNumber) != 0) {
        libusb_close(handle);
        libusb_exit(context);
        return nullptr;
    }
    try {
        return std::make_unique<LibusbTransport>(Key{}, context, handle, interfaceNumber, fd);
    } catch (...) {
        libusb_release_interface(handle, interfaceNumber);
        libusb_close(handle);
        libusb_exit(context);
        throw;
    }
}

LibusbTransport::LibusbTransport(Key, libusb_context* context, libusb_device_handle* handle,
                                 int interfaceNumber, int usbfsFd)
    : context_(context),
      handle_(handle),
      interface_(interfaceNumber),
      usbfsFd_(usbfsFd),
      urbBuffer_(std::make_unique<std::array<uint8_t, 8 + kMaxControlData>>()) {}

LibusbTransport::~LibusbTransport() {
    libusb_release_interface(handle_, interface_);
    libusb_close(handle_);
    libusb_exit(context_);
}

// libusb's synchronous transfers cancel the pending URB themselves when the
// time-out runs out, so a time-out leaves nothing queued on the phone's side.
int LibusbTransport::controlOut(const SetupPacket& setup, const uint8_t* data, unsigned timeoutMs) {
    if (lost_) return kTransferFailed;
    if (setup.length > kLibusbControlLimit)
        return usbfsControl(setup, const_cast<uint8_t*>(data), timeoutMs) < 0 ? kTransferFailed : 0;
    const int r =
        libusb_control_transfer(handle_, setup.requestType, setup.request, setup.value, setup.index,
                                const_cast<uint8_t*>(data), setup.length, timeoutMs);
    return r < 0 ? transferResult(r) : 0;
}

int LibusbTransport::controlIn(const SetupPacket& setup, uint8_t* data, unsigned timeoutMs) {
    if (lost_) return kTransferFailed;
    if (setup.length > kLibusbControlLimit) return usbfsControl(setup, data, timeoutMs);
    const int r = libusb_control_transfer(handle_, setup.requestType, setup.request, setup.value,
                                          setup.index, data, setup.length, timeoutMs);
    if (r > setup.length) return kTransferFailed;
    return transferResult(r);
}

// A URB left with the kernel would later be reaped by libusb, which would
// take it for one of its own transfers: it is cancelled (the kernel kills it
// before the call returns) and reaped, signals or not. On a device that has
// just gone the kernel refuses the cancel and kills the URB itself a moment
// later; it is waited for a while. A URB that still cannot be taken back
// leaves the transport unusable, so that libusb never looks at the file
// again.
void LibusbTransport::takeBack(usbdevfs_urb& urb) {
    while (::ioctl(usbfsFd_, USBDEVFS_DISCARDURB, &urb) != 0 && errno == EINTR) {
    }
    for (int gone = 0; gone < 200;) {
        void* reaped = nullptr;
        if (::ioctl(usbfsFd_, USBDEVFS_REAPURBNDELAY, &reaped) == 0) {
            if (reaped == &urb) return;
        } else if (errno == ENODEV) {
            ++gone;
            ::usleep(1'000);
        } else if (errno != EINTR) {
            break;
        }
    }
    lost_ = true;
}

int LibusbTransport::usbfsControl(const SetupPacket& setup, uint8_t* data, unsigned timeoutMs) {
    if (usbfsFd_ < 0) return kTransferFailed;
    const bool in = (setup.requestType & 0x80) != 0;
    uint8_t* buffer = urbBuffer_->data();
    buffer[0] = setup.requestType;
    buffer[1] = setup.request;
    for (const auto& [at, value] :
         {std::pair{2, setup.value}, std::pair{4, setup.index}, std::pair{6, setup.length}}) {
        buffer[at] = static_cast<uint8_t>(value);
        buffer[at + 1] = static_cast<uint8_t>(value >> 8);
    }
    if (!in && setup.length > 0) std::memcpy(buffer + 8, data, setup.length);

    // Cleared by hand: the struct ends in a zero-length array, which a
    // braced initialiser would have pedantic compilers reject.
    usbdevfs_urb urb;
    std::memset(&urb, 0, sizeof urb);
    urb.type = USBDEVFS_URB_TYPE_CONTROL;
    urb.endpoint = 0;
    urb.buffer = buffer;
    urb.buffer_length = 8 + setup.length;
    urb.usercontext = &urb;
    if (::ioctl(usbfsFd_, USBDEVFS_SUBMITURB, &urb) != 0) return kTransferFailed;

    // Reaped here and nowhere else: no one else handles this context's
    // events while the call runs. After an unplug the kernel still hands
    // back the URB (failed) before it reports the device gone.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int readyButEmpty = 0;
    for (;;) {
        void* reaped = nullptr;
        if (::ioctl(usbfsFd_, USBDEVFS_REAPURBNDELAY, &reaped) == 0) {
            if (reaped == &urb) break;
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) {
            // The device is going: the URB may still be in flight.
            takeBack(urb);
            return kTransferFailed;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            takeBack(urb);
            return kTransferTimedOut;
        }
        pollfd ready{usbfsFd_, POLLOUT, 0};
        if (::poll(&ready, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000))) > 0 &&
            ++readyButEmpty > 1)
            ::usleep(50);  // a file that always polls ready: do not spin
    }
    if (urb.status != 0) return kTransferFailed;
    const int received = std::clamp(urb.actual_length, 0, static_cast<int>(setup.length));
    if (in && received > 0) std::memcpy(data, buffer + 8, static_cast<size_t>(received));
    return in ? received : 0;
}

}  // namespace orvane
