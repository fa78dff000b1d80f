#include "device.h"
#include "orvane/orvane.h"
#include "transaction.h"

namespace orvane {
namespace {

// Reply buffer of the restart command; its reply data is not used.
uint8_t g_restartReply[4096];

}  // namespace
}  // namespace orvane

extern "C" {

int32_t P2K_Init(P2K_StatusCallback) { return 0; }

int32_t P2K_GetStatus(void) { return orvane::phoneStatus().load(); }

int32_t P2K_Restart(void) {
    auto device = orvane::deviceHandle();
    if (!device) return -1;
    uint32_t replyLength = 0;
    return orvane::P2K_Transaction(*device, 0x22, nullptr, 0, orvane::g_restartReply,
                                   sizeof orvane::g_restartReply, &replyLength);
}
}
