/*
 * Takes control transfers, turns command packets into queued reply packets and lets the host
 * collect them by polling and fetching. control() sorts the transfers: acceptCommand() runs the
 * registered handler and appends its framed reply to queue_, or to held_ while replies are held
 * back; answerPoll() only measures queue_, and answerFetch() takes packets out of it. One
 * non-recursive mutex guards the state, so it is released before handlers, power-off callbacks or
 * another locking method run. Answers scripted by tests go ahead of the real ones and leave the
 * queue alone.
 */
#include "phone_core.h"

#include <algorithm>
#include <cstring>

namespace phonesim {
namespace {

uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
void putBe16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x >> 8));
    v.push_back(static_cast<uint8_t>(x));
}

int copyOut(const std::vector<uint8_t>& bytes, uint8_t* out, uint16_t capacity) {
    const size_t n = std::min<size_t>(bytes.size(), capacity);
    if (n > 0) std::memcpy(out, bytes.data(), n);
    return static_cast<int>(n);
}

}  // namespace

PhoneCore::PhoneCore() = default;

void PhoneCore::setHandler(uint16_t command, CommandHandler handler) {
    std::lock_guard lock(mutex_);
    handlers_[command] = std::move(handler);
}

int PhoneCore::control(const Setup& setup, uint8_t* data) {
    std::unique_lock lock(mutex_);
    // The counter moves only while the fault is armed, and the transfer that trips it is not
    // logged. With unplugAtTransfer at 2, counts 0 and 1 pass and the third transfer unplugs the
    // phone.
    if (plugged_ && faults_.unplugAtTransfer >= 0 &&
        transfersSinceFaults_++ >= faults_.unplugAtTransfer) {
        lock.unlock();
        unplug();
        return kNoDevice;
    }
    if (!plugged_) return kNoDevice;
    transfers_.push_back(setup);

    if (setup.requestType == 0x41 && setup.request == 0x02) {
        // The size test comes first, because the 8-byte header must be there before its length
        // field at offset 4 can be read. A 12-byte packet has to say 4 there.
        if (setup.length < 8 || be16(data + 4) != setup.length - 8) return kStall;
        // Handlers may take time (a file store); they run without the lock
        // held so that polls from a second thread are still answered.
        const std::vector<uint8_t> packet(data, data + setup.length);
        lock.unlock();
        acceptCommand(packet.data(), setup.length);
        return 0;
    }
    if (setup.requestType == 0xC1 && setup.request == 0x00) return answerPoll(data, setup.length);
    if (setup.requestType == 0xC1 && setup.request == 0x01)
        return answerFetch(setup.value, data, setup.length);
    return kStall;
}

void PhoneCore::acceptCommand(const uint8_t* packet, uint16_t length) {
    const uint16_t sequence = be16(packet) & 0x0FFF;
    const uint16_t command = be16(packet + 2) & 0x0FFF;
    std::span<const uint8_t> data(packet + 8, length - 8u);

    CommandHandler handler;
    {
        std::lock_guard lock(mutex_);
        commands_.push_back({sequence, command, {data.begin(), data.end()}});
        auto it = handlers_.find(command);
        if (it != handlers_.end()) handler = it->second;
    }
    // A command the phone does not know is refused.
    Reply reply = handler ? handler(data) : Reply{0xE, {}};

    std::lock_guard lock(mutex_);
    // The handler has already run by now, so a silenced or overridden reply still leaves the
    // handler's effects behind.
    if (faults_.silent) return;
    if (faults_.refuseStatus != 0) reply.status = static_cast<uint16_t>(faults_.refuseStatus);
    // Sequence numbers have 12 bits: with the fault on, 0xFFF is answered as 0x000.
    const uint16_t replySequence =
        static_cast<uint16_t>((sequence + (faults_.wrongSequence ? 1 : 0)) & 0x0FFF);
    std::vector<uint8_t> out;
    out.reserve(8 + reply.data.size());
    // Sequence 0x012 with status 8 starts the packet with 80 12 80 00; the status sits in the top
    // four bits of the second word.
    putBe16(out, static_cast<uint16_t>((faults_.noReplyFlag ? 0 : 0x8000) | replySequence));
    putBe16(out, static_cast<uint16_t>(reply.status << 12));
    putBe16(out, static_cast<uint16_t>(reply.data.size() + faults_.lengthDelta));
    putBe16(out, 0);
    out.insert(out.end(), reply.data.begin(), reply.data.end());

    auto& target = faults_.late ? held_ : queue_;
    if (faults_.twoPackets) target.push_back(out);
    target.push_back(std::move(out));
    // One countdown covers the whole queue, so a new reply also hides older ones still waiting
    // until the delay has run again.
    if (!faults_.late) emptyPollsLeft_ = replyDelayPolls_;
}

// Poll answer: byte 1 the number of replies waiting, bytes 2-3 the size of
// their packets.
int PhoneCore::answerPoll(uint8_t* out, uint16_t capacity) {
    // Runs with the mutex held by control(). A scripted answer does not use up a poll of the reply
    // delay.
    if (!scriptedPolls_.empty()) {
        auto bytes = std::move(scriptedPolls_.front());
        scriptedPolls_.pop_front();
        return copyOut(bytes, out, capacity);
    }
    if (emptyPollsLeft_ > 0) {
        --emptyPollsLeft_;
        std::vector<uint8_t> nothing(8, 0);
        return copyOut(nothing, out, capacity);
    }
    // The count has to fit one byte. The loop below is bounded by the real queue too, because the
    // fault may claim 3 replies when fewer exist.
    const size_t waiting = faults_.threeWaiting ? 3 : std::min<size_t>(queue_.size(), 255);
    size_t size = 0;
    for (size_t i = 0; i < std::min(queue_.size(), waiting); ++i) size += queue_[i].size();
    std::vector<uint8_t> answer{0, static_cast<uint8_t>(waiting)};
    putBe16(answer, static_cast<uint16_t>(size));
    answer.resize(8, 0);
    return copyOut(answer, out, capacity);
}

// Fetch answer: the packet count, three bytes, one 16-bit size per packet,
// then the packets. Fetched packets leave the queue.
int PhoneCore::answerFetch(uint16_t count, uint8_t* out, uint16_t capacity) {
    if (!scriptedFetches_.empty()) {
        auto bytes = std::move(scriptedFetches_.front());
        scriptedFetches_.pop_front();
        return copyOut(bytes, out, capacity);
    }
    const size_t n = std::min<size_t>(count, queue_.size());
    std::vector<uint8_t> answer{static_cast<uint8_t>(n), 0, 0, 0};
    // Sizes are written before any packet leaves the queue. Packets of 10 and 12 bytes give 02 00
    // 00 00 00 0A 00 0C and then 22 bytes of content.
    for (size_t i = 0; i < n; ++i) putBe16(answer, static_cast<uint16_t>(queue_[i].size()));
    for (size_t i = 0; i < n; ++i) {
        answer.insert(answer.end(), queue_.front().begin(), queue_.front().end());
        queue_.pop_front();
    }
    return copyOut(answer, out, capacity);
}

void PhoneCore::scriptPollAnswer(std::vector<uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    scriptedPolls_.push_back(std::move(bytes));
}

void PhoneCore::scriptFetchAnswer(std::vector<uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    scriptedFetches_.push_back(std::move(bytes));
}

void PhoneCore::setFaults(const Faults& faults) {
    std::lock_guard lock(mutex_);
    faults_ = faults;
    transfersSinceFaults_ = 0;
}

Faults PhoneCore::faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

void PhoneCore::releaseLate() {
    std::lock_guard lock(mutex_);
    for (auto& packet : held_) queue_.push_back(std::move(packet));
    held_.clear();
}

void PhoneCore::setReplyDelayPolls(unsigned polls) {
    std::lock_guard lock(mutex_);
    replyDelayPolls_ = polls;
}

void PhoneCore::addPowerOffHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    powerOffHandlers_.push_back(std::move(handler));
}

void PhoneCore::powerOff() {
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(mutex_);
        handlers = powerOffHandlers_;
    }
    for (const auto& handler : handlers) handler();
}

void PhoneCore::unplug() {
    {
        std::lock_guard lock(mutex_);
        // The phone counts as gone before the callbacks run, so a transfer arriving meanwhile
        // already gets kNoDevice.
        plugged_ = false;
    }
    powerOff();
}

void PhoneCore::plug() {
    std::lock_guard lock(mutex_);
    plugged_ = true;
    // Without this reset the transfer counter, already past the limit, would unplug the phone
    // again at the next transfer. The other faults stay on.
    faults_.unplugAtTransfer = -1;
    queue_.clear();
    held_.clear();
    scriptedPolls_.clear();
    scriptedFetches_.clear();
    emptyPollsLeft_ = 0;
}

bool PhoneCore::plugged() const {
    std::lock_guard lock(mutex_);
    return plugged_;
}

std::vector<ReceivedCommand> PhoneCore::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

std::vector<Setup> PhoneCore::transfers() const {
    std::lock_guard lock(mutex_);
    return transfers_;
}

void PhoneCore::clearLog() {
    std::lock_guard lock(mutex_);
    commands_.clear();
    transfers_.clear();
}

size_t PhoneCore::waitingReplies() const {
    std::lock_guard lock(mutex_);
    // Includes replies the delay still hides from polls, but not those in held_.
    return queue_.size();
}

}  // namespace phonesim
