// The open phone: the handle of its command interface and whether a phone is
// open. Written only by the monitor thread (and by tests that attach an
// emulated phone); read by every export.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "transport.h"

namespace orvane {

// The open command interface, or null while no phone is open. Callers keep
// the returned pointer for the whole call, so a removal that drops the
// library's reference cannot close the interface under a running transfer.
std::shared_ptr<Transport> deviceHandle();
void setDeviceHandle(std::shared_ptr<Transport> handle);

std::atomic<int32_t>& phoneStatus();

// Called whenever a phone has just been opened: per-phone state starts anew.
void resetPerPhoneState();

}  // namespace orvane
