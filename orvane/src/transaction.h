// One P2K command transaction: send the command packet, poll until the phone
// reports a reply, fetch it and test it.
#pragma once

#include <cstdint>

#include "transport.h"

namespace orvane {

constexpr uint32_t kMaxCommandData = 10'008;  // a SEEM write of 10,000 bytes
// A fetch takes whatever the poll reported, up to the most a setup packet
// can ask for: a reply is never left queued in the phone.
constexpr uint32_t kFetchBufferSize = kMaxControlData;
constexpr uint16_t kP2kInterface = 8;

// Results: 0 success; 1 the reply is malformed, does not fit, or belongs to
// another request; -1 the transfer failed, the time limit ran out or the
// phone refused the command. Every reply the phone reported is fetched (and
// so dropped by the phone), whatever its size or number, so one that cannot
// be used fails this transaction alone. Only a fetch that fails itself can
// leave a reply behind; the next transaction fetches it beside its own and
// fails, and the one after that is clean.
int P2K_Transaction(Transport& device, unsigned command, const uint8_t* data, uint32_t length,
                    uint8_t* reply, uint32_t replyCapacity, uint32_t* replyLength);

// The sequence counter, for tests that check wrap-around.
uint16_t sequenceCounter();
void setSequenceCounter(uint16_t value);

}  // namespace orvane
