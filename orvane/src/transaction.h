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
// phone refused the command. Whatever the result, every reply the phone
// reported has been fetched (and so dropped by the phone), so the next
// transaction starts clean. On success *replyLength holds the number of data
// bytes copied to reply (0 for an acknowledgement without data, in which case
// reply is left untouched).
int P2K_Transaction(Transport& device, unsigned command, const uint8_t* data, uint32_t length,
                    uint8_t* reply, uint32_t replyCapacity, uint32_t* replyLength);

// The sequence counter, for tests that check wrap-around.
uint16_t sequenceCounter();
void setSequenceCounter(uint16_t value);

}  // namespace orvane
