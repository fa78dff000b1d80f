#include "transaction.h"

#include <algorithm>
#include <cstring>

#include "timing.h"
#include "wire.h"

namespace orvane {
namespace {

// Transfer state lives for the life of the library; callers never overlap.
uint16_t g_sequence = 0;
uint8_t g_send[8 + kMaxCommandData];
uint8_t g_poll[12];
uint8_t g_fetch[kFetchBufferSize];

constexpr uint16_t kStatusAck = 6;
constexpr uint16_t kStatusData = 8;

}  // namespace

uint16_t sequenceCounter() {
    return g_sequence;
}
void setSequenceCounter(uint16_t value) {
    g_sequence = value;
}

int P2K_Transaction(Transport& device, unsigned command, const uint8_t* data, uint32_t length,
                    uint8_t* reply, uint32_t replyCapacity, uint32_t* replyLength) {
    const Timing& t = timing();
    ++g_sequence;
    if (length > kMaxCommandData) return -1;

    const uint32_t packetLength = length + 8;
    std::memset(g_send, 0, packetLength);
    wire::putBe16(g_send, g_sequence & 0x0FFF);
    wire::putBe16(g_send + 2, static_cast<uint16_t>(command & 0x0FFF));
    wire::putBe16(g_send + 4, static_cast<uint16_t>(length));
    if (length > 0) std::memcpy(g_send + 8, data, length);
    const SetupPacket send{0x41, 0x02, 0, kP2kInterface, static_cast<uint16_t>(packetLength)};
    if (device.controlOut(send, g_send, t.sendTimeoutMs) != 0) return -1;

    const uint32_t pollStart = tickMs();
    uint8_t waiting = 0;
    for (;;) {
        std::memset(g_poll, 0, sizeof g_poll);
        const SetupPacket poll{0xC1, 0x00, 0, kP2kInterface, 8};
        const int polled = device.controlIn(poll, g_poll, t.receiveTimeoutMs);
        // Only a poll that timed out is worth repeating: any other failure
        // means the phone has gone or broke the request.
        if (polled == kTransferFailed) return -1;
        if (polled >= 0) {
            waiting = g_poll[1];
            if (waiting != 0) break;
        }
        sleepUs(t.pollSleepUs);
        if (static_cast<uint32_t>(tickMs() - pollStart) >= t.pollLimitMs) return -1;
    }

    // Every reply reported is fetched, however many and however large: one
    // left queued would be reported again beside the next request's reply
    // and spoil every transaction after it. Replies of earlier requests that
    // gave up, or more than one in the fetch, fail this transaction below.
    sleepUs(t.pollSleepUs);
    const uint32_t reported = 2u * waiting + wire::be16(g_poll + 2) + 4u;
    const auto fetchLength = static_cast<uint16_t>(std::min(reported, kFetchBufferSize));
    std::memset(g_fetch, 0, fetchLength);
    const SetupPacket fetch{0xC1, 0x01, waiting, kP2kInterface, fetchLength};
    const int fetched = device.controlIn(fetch, g_fetch, t.receiveTimeoutMs);
    if (fetched < 0) return -1;

    if (g_fetch[0] != 1) return 1;
    // No reply packet header fits a shorter answer (and only what was asked
    // for was cleared).
    if (fetched < 6 + 8) return 1;
    const uint16_t packetSize = wire::be16(g_fetch + 4);
    const uint8_t* packet = g_fetch + 6;
    const uint16_t first = wire::be16(packet);
    if ((first & 0x8000) == 0) return 1;
    if ((first & 0x0FFF) != (g_sequence & 0x0FFF)) return 1;
    const uint16_t status = wire::be16(packet + 2) >> 12;
    if (status == kStatusAck) {
        *replyLength = 0;
        return 0;
    }
    if (status != kStatusData) return -1;
    const auto dataLength = static_cast<uint16_t>(packetSize - 8);
    if (wire::be16(packet + 4) != dataLength) return 1;
    // The packet must lie wholly inside what was fetched, and its data must
    // fit the caller's buffer.
    if (packetSize < 8 || 6u + packetSize > static_cast<unsigned>(fetched) ||
        dataLength > replyCapacity)
        return 1;
    *replyLength = dataLength;
    if (dataLength > 0) std::memcpy(reply, packet + 8, dataLength);
    return 0;
}

}  // namespace orvane
