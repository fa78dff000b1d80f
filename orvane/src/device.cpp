#include "device.h"

#include <mutex>

namespace orvane {
namespace {

// Never destroyed: the monitor thread may still use the slot while the
// process exits, and an exit-time destructor closing the phone would race it.
// A plain mutex guards the pointer: with libstdc++ 12's atomic<shared_ptr>,
// ThreadSanitizer finds a load and a later store racing on the pointer,
// because its internal lock does not order them.
union HandleSlot {
    HandleSlot() : value() {}
    ~HandleSlot() {}
    struct {
        std::mutex lock;
        std::shared_ptr<Transport> handle;
    } value;
};

HandleSlot& handleSlot() {
    static HandleSlot slot;
    return slot;
}

}  // namespace

std::shared_ptr<Transport> deviceHandle() {
    auto& slot = handleSlot().value;
    std::lock_guard guard(slot.lock);
    return slot.handle;
}

void setDeviceHandle(std::shared_ptr<Transport> handle) {
    auto& slot = handleSlot().value;
    {
        std::lock_guard guard(slot.lock);
        slot.handle.swap(handle);
    }
    // The old handle is let go outside the lock: closing a phone may take a
    // while, and no one else should wait for it.
}

std::atomic<int32_t>& phoneStatus() {
    static std::atomic<int32_t> status{0};
    return status;
}

}  // namespace orvane

#include "fs.h"

namespace orvane {

void resetPerPhoneState() {
    resetOpenFileCount();
}

}  // namespace orvane
