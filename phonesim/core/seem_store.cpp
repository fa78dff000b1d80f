/*
 * Keeps records by three-word address and answers the phone's read and write commands for them.
 * installSeem() routes both commands to one shared store, which put() and record() reach directly
 * under the same mutex. Failures come in two kinds: transaction status 0xE without data, or status
 * 8 with a non-zero first data byte; a first byte of 0 means success.
 */
#include "seem_store.h"

#include <algorithm>

namespace phonesim {
namespace {

constexpr uint16_t kSeemRead = 0x20;
constexpr uint16_t kSeemWrite = 0x2F;

uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

SeemAddress addressOf(std::span<const uint8_t> request) {
    // Needs at least 6 bytes; read() and write() check the size before calling.
    return {be16(request.data()), be16(request.data() + 2), be16(request.data() + 4)};
}

}  // namespace

void SeemStore::put(SeemAddress address, std::vector<uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    records_[address] = std::move(bytes);
}

std::optional<std::vector<uint8_t>> SeemStore::record(SeemAddress address) const {
    std::lock_guard lock(mutex_);
    auto it = records_.find(address);
    if (it == records_.end()) return std::nullopt;
    return it->second;
}

void SeemStore::setFaults(const SeemFaults& faults) {
    std::lock_guard lock(mutex_);
    faults_ = faults;
}

Reply SeemStore::read(std::span<const uint8_t> request) {
    std::lock_guard lock(mutex_);
    if (faults_.refuse || request.size() != 8) return Reply{0xE, {}};
    if (faults_.status != 0) return Reply{8, {faults_.status}};
    auto it = records_.find(addressOf(request));
    if (it == records_.end()) return Reply{8, {1}};
    const size_t asked = be16(request.data() + 6);
    const auto& bytes = it->second;
    Reply reply{8, {0}};
    // Asking for 16 bytes of a 10-byte record yields 10, so the reply holds 11 with the leading
    // status byte.
    const size_t take = std::min(asked, bytes.size());
    reply.data.insert(reply.data.end(), bytes.begin(), bytes.begin() + static_cast<long>(take));
    reply.data.resize(reply.data.size() + faults_.extraBytes, 0xEE);
    return reply;
}

Reply SeemStore::write(std::span<const uint8_t> request) {
    std::lock_guard lock(mutex_);
    if (faults_.refuse || request.size() < 8) return Reply{0xE, {}};
    if (faults_.status != 0) return Reply{8, {faults_.status}};
    const size_t count = be16(request.data() + 6);
    if (count == 0 || request.size() != 8 + count) return Reply{8, {1}};
    // The new bytes replace the whole record, whose length becomes count; an unknown address gets
    // a new record.
    records_[addressOf(request)].assign(request.begin() + 8, request.end());
    return Reply{8, {0}};
}

void installSeem(PhoneCore& core, std::shared_ptr<SeemStore> store) {
    core.setHandler(kSeemRead,
                    [store](std::span<const uint8_t> data) { return store->read(data); });
    core.setHandler(kSeemWrite,
                    [store](std::span<const uint8_t> data) { return store->write(data); });
}

}  // namespace phonesim
