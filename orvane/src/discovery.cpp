#include "discovery.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "device.h"
#include "modem.h"
#include "timing.h"
#include "transaction.h"
#include "usb_context.h"
#include "usb_libusb.h"

namespace orvane {
namespace {

constexpr uint16_t kDefaultLangId = 0x0409;  // English (United States)
// Device-to-host, standard request, to the device.
constexpr uint8_t kGetDescriptorType = 0x80;

// Where the open phone sits on the bus; its removal is watched by these.
// Written and read by the monitor thread only.
struct OpenPhone {
    bool valid = false;
    uint8_t bus = 0;
    uint8_t address = 0;
};
OpenPhone g_open;

struct DeviceListFree {
    void operator()(libusb_device** list) const { libusb_free_device_list(list, 1); }
};
using DeviceList = std::unique_ptr<libusb_device*, DeviceListFree>;

struct ConfigFree {
    void operator()(libusb_config_descriptor* config) const {
        libusb_free_config_descriptor(config);
    }
};

// The string indexes of every interface of the device's configuration, read
// from the descriptors libusb already holds (no transfer).
std::vector<uint8_t> interfaceStringIndexes(libusb_device* device) {
    libusb_config_descriptor* raw = nullptr;
    if (libusb_get_active_config_descriptor(device, &raw) != 0 &&
        libusb_get_config_descriptor(device, 0, &raw) != 0)
        return {};
    const std::unique_ptr<libusb_config_descriptor, ConfigFree> config(raw);
    std::vector<uint8_t> indexes;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& interface = config->interface[i];
        for (int a = 0; a < interface.num_altsetting; ++a) {
            const uint8_t index = interface.altsetting[a].iInterface;
            if (index != 0 && std::find(indexes.begin(), indexes.end(), index) == indexes.end())
                indexes.push_back(index);
        }
    }
    return indexes;
}

// The first language the device offers for its strings.
uint16_t firstLanguage(libusb_device_handle* handle) {
    uint8_t raw[255] = {};
    const int got = libusb_control_transfer(handle, kGetDescriptorType,
                                            LIBUSB_REQUEST_GET_DESCRIPTOR, LIBUSB_DT_STRING << 8, 0,
                                            raw, sizeof raw, timing().stringTimeoutMs);
    if (got >= 4 && raw[0] >= 4 && raw[1] == LIBUSB_DT_STRING)
        return static_cast<uint16_t>(raw[2] | raw[3] << 8);
    return kDefaultLangId;
}

enum class Probe { NotPhone, Phone, NoAccess };

// Whether one of the device's interface strings names the P2K command
// interface. Only Motorola devices are opened to ask: nothing else on the
// bus is woken or spoken to. A Motorola device whose node this process may
// not open is NoAccess: the user lacks the udev rule, and is told so.
Probe probe(libusb_device* device) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != 0 ||
        descriptor.idVendor != kMotorolaVendorId)
        return Probe::NotPhone;
    const std::vector<uint8_t> indexes = interfaceStringIndexes(device);
    if (indexes.empty()) return Probe::NotPhone;
    libusb_device_handle* handle = nullptr;
    if (const int opened = libusb_open(device, &handle); opened != 0)
        return opened == LIBUSB_ERROR_ACCESS ? Probe::NoAccess : Probe::NotPhone;

    const uint16_t language = firstLanguage(handle);
    bool match = false;
    for (const uint8_t index : indexes) {
        char buffer[kInterfaceStringBufferSize];
        const int count = Usb_GetInterfaceString(handle, index, language, buffer);
        if (isCommandInterfaceString(buffer, count)) {
            match = true;
            break;
        }
    }
    libusb_close(handle);
    return match ? Probe::Phone : Probe::NotPhone;
}

// The usbfs node libusb opens for a device.
std::string usbfsNode(uint8_t bus, uint8_t address) {
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", bus, address);
    return node;
}

bool present(libusb_context* ctx, uint8_t bus, uint8_t address) {
    libusb_device** raw = nullptr;
    const ssize_t count = libusb_get_device_list(ctx, &raw);
    if (count < 0) return true;  // cannot tell; keep waiting
    const DeviceList list(raw);
    for (ssize_t i = 0; i < count; ++i)
        if (libusb_get_bus_number(raw[i]) == bus && libusb_get_device_address(raw[i]) == address)
            return true;
    return false;
}

struct RemovalWatch {
    uint8_t bus;
    uint8_t address;
    int left = 0;
};

int LIBUSB_CALL onDeviceLeft(libusb_context*, libusb_device* device, libusb_hotplug_event,
                             void* user) {
    auto* watch = static_cast<RemovalWatch*>(user);
    if (libusb_get_bus_number(device) == watch->bus &&
        libusb_get_device_address(device) == watch->address)
        watch->left = 1;
    return 0;  // stay registered; the wait deregisters
}

}  // namespace

int narrowStringDescriptor(const uint8_t* raw, size_t received, char* out) {
    if (received < 2 || raw[0] < 2 || raw[1] != LIBUSB_DT_STRING) return -1;
    const size_t bytes = std::min<size_t>(raw[0], received) - 2;
    const size_t count = std::min(bytes / 2, kInterfaceStringMaxChars);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<char>(raw[2 + 2 * i]);
    return static_cast<int>(count);
}

int Usb_GetInterfaceString(libusb_device_handle* handle, uint8_t index, uint16_t langId,
                           char* buffer) {
    // Cleared so that no earlier string can complete a shorter one.
    std::memset(buffer, 0, kInterfaceStringBufferSize);
    uint8_t raw[255] = {};
    const int got =
        libusb_control_transfer(handle, kGetDescriptorType, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                static_cast<uint16_t>(LIBUSB_DT_STRING << 8 | index), langId, raw,
                                sizeof raw, timing().stringTimeoutMs);
    if (got < 0) return -1;
    return narrowStringDescriptor(raw, static_cast<size_t>(got), buffer);
}

bool isCommandInterfaceString(const char* buffer, int count) {
    return count >= static_cast<int>(kInterfaceStringWantedLength) &&
           std::memcmp(buffer, kInterfaceStringWanted, kInterfaceStringWantedLength) == 0;
}

bool P2K_FindDevice(std::string* blockedNode) {
    phoneStatus().store(0);
    libusb_context* ctx = usbContext();
    if (ctx == nullptr) return false;
    libusb_device** raw = nullptr;
    const ssize_t count = libusb_get_device_list(ctx, &raw);
    if (count < 0) return false;
    const DeviceList list(raw);

    for (ssize_t i = 0; i < count; ++i) {
        const Probe found = probe(raw[i]);
        const uint8_t bus = libusb_get_bus_number(raw[i]);
        const uint8_t address = libusb_get_device_address(raw[i]);
        if (found == Probe::NoAccess && blockedNode != nullptr && blockedNode->empty())
            *blockedNode = usbfsNode(bus, address);
        if (found != Probe::Phone) continue;
        std::shared_ptr<Transport> transport = LibusbTransport::open(bus, address, kP2kInterface);
        if (!transport) continue;
        g_open = {true, bus, address};
        resetPerPhoneState();
        setDeviceHandle(std::move(transport));
        phoneStatus().store(1);
        return true;
    }
    return false;
}

void P2K_WaitRemoval() {
    if (!g_open.valid) return;
    RemovalWatch watch{g_open.bus, g_open.address};
    libusb_context* ctx = watchContext();
    if (ctx == nullptr) ctx = usbContext();
    if (ctx == nullptr) return;

    libusb_hotplug_callback_handle callback{};
    const bool hotplug =
        libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0 && ctx != usbContext() &&
        libusb_hotplug_register_callback(ctx, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, 0,
                                         LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                         LIBUSB_HOTPLUG_MATCH_ANY, onDeviceLeft, &watch,
                                         &callback) == LIBUSB_SUCCESS;

    // The presence check also covers a phone that left before the callback
    // was registered.
    while (watch.left == 0 && present(ctx, watch.bus, watch.address)) {
        const unsigned ms = timing().presenceCheckMs;
        if (hotplug) {
            timeval wait{static_cast<time_t>(ms / 1000),
                         static_cast<suseconds_t>(ms % 1000) * 1000};
            libusb_handle_events_timeout_completed(ctx, &wait, &watch.left);
        } else {
            sleepMs(ms);
        }
    }
    if (hotplug) libusb_hotplug_deregister_callback(ctx, callback);
}

void P2K_ForgetDevice() {
    g_open = {};
}

}  // namespace orvane
