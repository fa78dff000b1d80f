#include "device.h"

namespace orvane {
namespace {

std::atomic<std::shared_ptr<Transport>>& handleSlot() {
    static std::atomic<std::shared_ptr<Transport>> slot;
    return slot;
}

}  // namespace

std::shared_ptr<Transport> deviceHandle() { return handleSlot().load(); }

void setDeviceHandle(std::shared_ptr<Transport> handle) { handleSlot().store(std::move(handle)); }

std::atomic<int32_t>& phoneStatus() {
    static std::atomic<int32_t> status{0};
    return status;
}

}  // namespace orvane

#include "fs.h"

namespace orvane {

void resetPerPhoneState() { resetOpenFileCount(); }

}  // namespace orvane
