// The emulated Motorola P2K phone: the device side of the command interface.
//
// The core answers the vendor control requests of interface 8 as a phone
// would: it accepts a command packet (0x41/0x02), queues its reply, answers
// polls (0xC1/0x00) and fetches (0xC1/0x01). What a command does is up to the
// handler registered for it. Adapters attach the core to a bus: in-process
// for the library's tests, umockdev, or usbredir.
//
// Faults can be switched on to test how the host copes with a misbehaving or
// vanishing phone. The core is thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <vector>

namespace phonesim {

struct Setup {
    uint8_t requestType;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
};

// What a command handler answers.
struct Reply {
    uint16_t status = 8;  // 6 = acknowledged without data, 8 = data follows
    std::vector<uint8_t> data;
};

using CommandHandler = std::function<Reply(std::span<const uint8_t> data)>;

// A command packet as the phone received it.
struct ReceivedCommand {
    uint16_t sequence;
    uint16_t command;
    std::vector<uint8_t> data;
};

struct Faults {
    int refuseStatus = 0;        // non-zero: every reply carries this status
    bool wrongSequence = false;  // replies carry the next sequence number
    bool noReplyFlag = false;    // bit 15 of the reply's first word cleared
    bool twoPackets = false;     // every reply is queued twice
    int lengthDelta = 0;         // added to the reply's data length field
    bool threeWaiting = false;   // polls report 3 waiting replies (the fetch gives what there is)
    bool silent = false;         // commands are taken but never answered
    bool late = false;           // replies are held until releaseLate()
    // Counted from the moment it is set: the transfer with this index (0 is
    // the next one) unplugs the phone and fails, as does every later one.
    long unplugAtTransfer = -1;
};

// Results of control() besides a byte count.
constexpr int kStall = -1;
constexpr int kNoDevice = -2;

class PhoneCore {
  public:
    PhoneCore();

    // Registers what a command number does; replaces an earlier handler.
    void setHandler(uint16_t command, CommandHandler handler);

    // One control transfer on the P2K interface. For host-to-device requests
    // data holds setup.length bytes and 0 is returned; for device-to-host
    // requests at most setup.length bytes are written and their count
    // returned. kStall for a request the phone does not know, kNoDevice when
    // unplugged.
    int control(const Setup& setup, uint8_t* data);

    // How the phone answers: every reply becomes visible only after this
    // many polls have found nothing (a phone that takes its time).
    void setReplyDelayPolls(unsigned polls);

    // Runs whenever the phone loses power (unplugged, restarted): what it
    // held open, it forgets. Called without the core's lock held.
    void addPowerOffHandler(std::function<void()> handler);

    // Replaces the next poll's or fetch's answer with raw bytes (given in
    // full; the adapter cuts them to wLength like a real bus would).
    void scriptPollAnswer(std::vector<uint8_t> bytes);
    void scriptFetchAnswer(std::vector<uint8_t> bytes);

    void setFaults(const Faults& faults);
    Faults faults() const;
    void releaseLate();  // queues the replies held by the late fault

    void unplug();
    void plug();
    bool plugged() const;

    std::vector<ReceivedCommand> commands() const;
    std::vector<Setup> transfers() const;
    void clearLog();
    size_t waitingReplies() const;

  private:
    void acceptCommand(const uint8_t* data, uint16_t length);
    void powerOff();
    int answerPoll(uint8_t* out, uint16_t capacity);
    int answerFetch(uint16_t count, uint8_t* out, uint16_t capacity);

    mutable std::mutex mutex_;
    std::map<uint16_t, CommandHandler> handlers_;
    std::deque<std::vector<uint8_t>> queue_;  // reply packets waiting
    std::deque<std::vector<uint8_t>> held_;   // reply packets held back (late)
    std::deque<std::vector<uint8_t>> scriptedPolls_;
    std::deque<std::vector<uint8_t>> scriptedFetches_;
    std::vector<ReceivedCommand> commands_;
    std::vector<Setup> transfers_;
    Faults faults_;
    long transfersSinceFaults_ = 0;
    unsigned replyDelayPolls_ = 0;
    unsigned emptyPollsLeft_ = 0;  // before the queued replies show
    std::vector<std::function<void()>> powerOffHandlers_;
    bool plugged_ = true;
};

}  // namespace phonesim
