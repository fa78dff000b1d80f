#include "device.h"

namespace orvane {
namespace {

// Never destroyed: the monitor thread may still use the slot while the
// process exits, and an exit-time destructor closing the phone would race it.
union HandleSlot {
    HandleSlot() : value() {}
    ~HandleSlot() {}
    std::atomic<std::shared_ptr<Transport>> value;
};

std::atomic<std::shared_ptr<Transport>>& handleSlot() {
    static HandleSlot slot;
    return slot.value;
}

}  // namespace

std::shared_ptr<Transport> deviceHandle() {
    return handleSlot().load();
}

void setDeviceHandle(std::shared_ptr<Transport> handle) {
    handleSlot().store(std::move(handle));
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
