/*
 * Two accessors share one double-checked initialiser; each pairs its own atomic slot with its own
 * mutex, so setting up one context does not hold up the other.
 */
#include "usb_context.h"

#include <atomic>
#include <mutex>

namespace orvane {
namespace {

// Trivially destructible on purpose: nothing here runs at process exit.
libusb_context* initialised(std::atomic<libusb_context*>& slot, std::mutex& mutex) {
    if (libusb_context* ctx = slot.load()) return ctx;
    std::lock_guard lock(mutex);
    // Another thread may have filled the slot during the wait; initialising again would replace
    // its context.
    if (libusb_context* ctx = slot.load()) return ctx;
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) != 0) return nullptr;
    slot.store(ctx);
    return ctx;
}

std::atomic<libusb_context*> g_usb{nullptr};
std::atomic<libusb_context*> g_watch{nullptr};

}  // namespace

libusb_context* usbContext() {
    static std::mutex mutex;
    return initialised(g_usb, mutex);
}

libusb_context* watchContext() {
    static std::mutex mutex;
    return initialised(g_watch, mutex);
}

}  // namespace orvane
