// The emulated phone's SEEM records, answering commands 0x20 (read) and 0x2F
// (write).
//
// A record is addressed by three 16-bit values, taken as they come. Requests
// carry the three values and a 16-bit byte count; a write carries count
// bytes behind them. Replies lead with a status byte, 0 for success; a read
// answers the first count bytes of the record behind it (the whole record if
// it is shorter). A missing record, or a write whose data does not match its
// count, answers status 1. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "phone_core.h"

namespace phonesim {

struct SeemAddress {
    uint16_t first = 0;
    uint16_t second = 0;
    uint16_t third = 0;
    auto operator<=>(const SeemAddress&) const = default;
};

struct SeemFaults {
    bool refuse = false;    // every SEEM command answers transaction status 0xE
    uint8_t status = 0;     // non-zero: every reply carries this status byte
    size_t extraBytes = 0;  // reads answer this many bytes more than asked
};

class SeemStore {
  public:
    void put(SeemAddress address, std::vector<uint8_t> bytes);
    std::optional<std::vector<uint8_t>> record(SeemAddress address) const;
    void setFaults(const SeemFaults& faults);

    Reply read(std::span<const uint8_t> request);
    Reply write(std::span<const uint8_t> request);

  private:
    mutable std::mutex mutex_;
    std::map<SeemAddress, std::vector<uint8_t>> records_;
    SeemFaults faults_;
};

// Registers the store as the phone's handler of commands 0x20 and 0x2F.
void installSeem(PhoneCore& core, std::shared_ptr<SeemStore> store);

}  // namespace phonesim
