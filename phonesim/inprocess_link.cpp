#include "inprocess_link.h"

namespace phonesim {
namespace {

Setup toSetup(const orvane::SetupPacket& s) {
    return {s.requestType, s.request, s.value, s.index, s.length};
}

}  // namespace

int InProcessLink::controlOut(const orvane::SetupPacket& setup, const uint8_t* data, unsigned) {
    // The core reads the data stage only; it never writes to it.
    return device_->control(toSetup(setup), const_cast<uint8_t*>(data)) == 0
               ? 0
               : orvane::kTransferFailed;
}

int InProcessLink::controlIn(const orvane::SetupPacket& setup, uint8_t* data, unsigned) {
    const int n = device_->control(toSetup(setup), data);
    return n < 0 ? orvane::kTransferFailed : n;
}

}  // namespace phonesim
