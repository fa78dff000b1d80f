// A phone whose answers are the fuzzer's bytes, attached at the library's
// transport seam. Every send succeeds while input is left; every poll and
// fetch takes its answer from the input:
//
//   poll:  one header byte h.
//          h & 0x80: a well-formed reply follows: 1 byte status (high
//                    nibble of the reply's status word), 2 bytes payload
//                    length p (big-endian, cut to what is left), p bytes.
//                    The poll reports it and the next fetch delivers it in
//                    a correct envelope with the request's sequence number.
//          else:     raw: 1 byte length l, then l bytes are the poll's
//                    answer (cut to wLength); h & 0x40 makes the transfer
//                    fail instead (time out, repeated, when h & 0x20 too).
//   fetch: (after a raw poll) one header byte h, 2 bytes length l, l bytes
//          as the fetch's answer (cut to wLength). h & 0x40: the transfer
//          fails. h & 0x20: the reply packet's first word is set to the
//          reply flag and the request's sequence number, so that malformed
//          envelopes behind a right sequence are reached.
//
// When the input runs out every transfer fails, so each call ends quickly.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "device.h"
#include "fs.h"
#include "timing.h"
#include "transaction.h"
#include "transport.h"

namespace fuzzphone {

class ByteSource {
  public:
    ByteSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    size_t left() const { return size_ - at_; }
    uint8_t byte() { return empty() ? 0 : data_[at_++]; }
    uint16_t be16() {
        const uint16_t high = byte();
        return static_cast<uint16_t>((high << 8) | byte());
    }
    // Up to n bytes (fewer when the input ends).
    std::vector<uint8_t> take(size_t n) {
        n = std::min(n, left());
        std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

class FuzzTransport final : public orvane::Transport {
  public:
    explicit FuzzTransport(ByteSource& in) : in_(in) {}

    int controlOut(const orvane::SetupPacket& setup, const uint8_t* data, unsigned) override {
        if (in_.empty() || setup.length < 8) return -1;
        sequence_ = static_cast<uint16_t>(((data[0] << 8) | data[1]) & 0x0FFF);
        pendingFetch_.reset();
        return 0;
    }

    int controlIn(const orvane::SetupPacket& setup, uint8_t* data, unsigned) override {
        if (setup.request == 0x00) return poll(setup, data);
        return fetch(setup, data);
    }

  private:
    static int deliver(const std::vector<uint8_t>& bytes, const orvane::SetupPacket& setup,
                       uint8_t* data) {
        const size_t n = std::min<size_t>(bytes.size(), setup.length);
        if (n > 0) std::memcpy(data, bytes.data(), n);
        return static_cast<int>(n);
    }

    int poll(const orvane::SetupPacket& setup, uint8_t* data) {
        if (in_.empty()) return -1;
        const uint8_t h = in_.byte();
        if (h & 0x80) {
            const uint8_t status = in_.byte();
            const std::vector<uint8_t> payload = in_.take(in_.be16());
            const auto packetSize = static_cast<uint16_t>(payload.size() + 8);
            std::vector<uint8_t> packet = {1,
                                           0,
                                           0,
                                           0,
                                           static_cast<uint8_t>(packetSize >> 8),
                                           static_cast<uint8_t>(packetSize),
                                           static_cast<uint8_t>(0x80 | (sequence_ >> 8)),
                                           static_cast<uint8_t>(sequence_),
                                           static_cast<uint8_t>(status << 4),
                                           0,
                                           static_cast<uint8_t>(payload.size() >> 8),
                                           static_cast<uint8_t>(payload.size()),
                                           0,
                                           0};
            packet.insert(packet.end(), payload.begin(), payload.end());
            pendingFetch_ = std::make_unique<std::vector<uint8_t>>(std::move(packet));
            return deliver({0, 1, static_cast<uint8_t>(packetSize >> 8),
                            static_cast<uint8_t>(packetSize), 0, 0, 0, 0},
                           setup, data);
        }
        const std::vector<uint8_t> answer = in_.take(in_.byte());
        if (h & 0x40) return (h & 0x20) ? orvane::kTransferTimedOut : orvane::kTransferFailed;
        return deliver(answer, setup, data);
    }

    int fetch(const orvane::SetupPacket& setup, uint8_t* data) {
        if (pendingFetch_) {
            const auto packet = std::move(pendingFetch_);
            return deliver(*packet, setup, data);
        }
        if (in_.empty()) return -1;
        const uint8_t h = in_.byte();
        std::vector<uint8_t> answer = in_.take(in_.be16());
        if (h & 0x40) return -1;
        if ((h & 0x20) && answer.size() >= 8) {
            answer[6] = static_cast<uint8_t>(0x80 | (answer[6] & 0x70) | (sequence_ >> 8));
            answer[7] = static_cast<uint8_t>(sequence_);
        }
        return deliver(answer, setup, data);
    }

    ByteSource& in_;
    uint16_t sequence_ = 0;
    std::unique_ptr<std::vector<uint8_t>> pendingFetch_;
};

// Attaches a fuzz phone reading from `in` for the lifetime of the object,
// with a fresh sequence counter and no file left open, so every input runs
// the same way whatever ran before it.
class AttachedFuzzPhone {
  public:
    explicit AttachedFuzzPhone(ByteSource& in) {
        // A few polls per transaction before the (fake) clock runs out.
        orvane::timing().pollLimitMs = 6;
        orvane::setSequenceCounter(0);
        orvane::resetOpenFileCount();
        orvane::setDeviceHandle(std::make_shared<FuzzTransport>(in));
    }
    ~AttachedFuzzPhone() { orvane::setDeviceHandle(nullptr); }
    AttachedFuzzPhone(const AttachedFuzzPhone&) = delete;
    AttachedFuzzPhone& operator=(const AttachedFuzzPhone&) = delete;
};

// Stops the fuzzer with a crash report when an invariant fails.
inline void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace fuzzphone
