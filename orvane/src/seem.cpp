// SEEM records: one transaction each, command 0x20 to read and 0x2F to write.
#include <algorithm>
#include <cstring>

#include "device.h"
#include "orvane/orvane.h"
#include "transaction.h"
#include "wire.h"

namespace orvane {
namespace {

constexpr unsigned kSeemRead = 0x20;
constexpr unsigned kSeemWrite = 0x2F;
constexpr uint32_t kMaxSeemData = 10'000;

// Separate from the file-system buffers; calls never overlap.
uint8_t g_seemRequest[8 + kMaxSeemData];
uint8_t g_seemReply[kMaxSeemData];
uint32_t g_seemReplyLength = 0;

// The three address values and the byte count, each its low 16 bits.
void putHeader(int32_t address1, int32_t address2, int32_t address3, uint32_t count) {
    wire::putBe16(g_seemRequest, static_cast<uint16_t>(address1));
    wire::putBe16(g_seemRequest + 2, static_cast<uint16_t>(address2));
    wire::putBe16(g_seemRequest + 4, static_cast<uint16_t>(address3));
    wire::putBe16(g_seemRequest + 6, static_cast<uint16_t>(count));
}

}  // namespace
}  // namespace orvane

using namespace orvane;

extern "C" {

int32_t Seem_Read(int32_t address1, int32_t address2, int32_t address3, int32_t count,
                  void* destination) {
    auto dev = orvane::deviceHandle();
    if (!dev) return -1;
    // The count is also the destination's size: nothing can be read into
    // no room (and a negative count is no size at all).
    if (count < 1) return -1;
    putHeader(address1, address2, address3, static_cast<uint32_t>(count));
    g_seemReplyLength = 0;
    if (P2K_Transaction(*dev, kSeemRead, g_seemRequest, 8, g_seemReply, sizeof g_seemReply,
                        &g_seemReplyLength) != 0)
        return -1;
    if (g_seemReplyLength == 0 || g_seemReply[0] != 0) return -1;
    // The destination holds what the caller asked for, no more: a longer
    // reply is cut to the count asked for.
    const uint32_t copied = std::min(g_seemReplyLength - 1, static_cast<uint32_t>(count));
    if (copied > 0) {
        if (destination == nullptr) return -1;
        std::memcpy(destination, g_seemReply + 1, copied);
    }
    return static_cast<int32_t>(copied);
}

int32_t Seem_Write(int32_t address1, int32_t address2, int32_t address3, int32_t count,
                   const void* source) {
    auto dev = orvane::deviceHandle();
    if (!dev) return -1;
    if (count == 0 || source == nullptr) return -1;
    // Taken as unsigned; only the first 10,000 bytes of a longer record go.
    const uint32_t sent = std::min(static_cast<uint32_t>(count), kMaxSeemData);
    putHeader(address1, address2, address3, sent);
    std::memcpy(g_seemRequest + 8, source, sent);
    g_seemReplyLength = 0;
    if (P2K_Transaction(*dev, kSeemWrite, g_seemRequest, sent + 8, g_seemReply, sizeof g_seemReply,
                        &g_seemReplyLength) != 0)
        return -1;
    // A reply without data counts as success.
    if (g_seemReplyLength > 0 && g_seemReply[0] != 0) return -1;
    return 0;
}
}
