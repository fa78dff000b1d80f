// The command transaction against the emulated phone, in-process.
#include <array>
#include <cstring>
#include <vector>

#include "support/attached_phone.h"
#include "transaction.h"

namespace {

using testsupport::AttachedPhone;

constexpr uint16_t kEcho = 0x10;

class Transaction : public AttachedPhone {
  protected:
    void SetUp() override {
        AttachedPhone::SetUp();
        phone->setHandler(kEcho, [](std::span<const uint8_t> data) {
            return phonesim::Reply{8, {data.begin(), data.end()}};
        });
        reply.fill(0xAA);
    }

    int run(unsigned command, std::vector<uint8_t> data = {1, 2, 3}, uint32_t capacity = 4096) {
        replyLength = 0xDEAD;
        return orvane::P2K_Transaction(*orvane::deviceHandle(), command, data.data(),
                                       static_cast<uint32_t>(data.size()), reply.data(), capacity,
                                       &replyLength);
    }

    bool replyUntouched() const {
        for (uint8_t b : reply)
            if (b != 0xAA) return false;
        return true;
    }

    std::array<uint8_t, 4096> reply{};
    uint32_t replyLength = 0;
};

TEST_F(Transaction, EchoesDataWithTheSetupFieldsOfEachStage) {
    orvane::setSequenceCounter(0);
    ASSERT_EQ(run(kEcho, {9, 8, 7}), 0);
    EXPECT_EQ(replyLength, 3u);
    EXPECT_EQ(reply[0], 9);
    EXPECT_EQ(reply[2], 7);

    const auto transfers = phone->transfers();
    ASSERT_EQ(transfers.size(), 3u);  // the phone answers the first poll
    const auto& send = transfers[0];
    EXPECT_EQ(send.requestType, 0x41);
    EXPECT_EQ(send.request, 0x02);
    EXPECT_EQ(send.value, 0);
    EXPECT_EQ(send.index, 8);
    EXPECT_EQ(send.length, 3 + 8);
    const auto& poll = transfers[1];
    EXPECT_EQ(poll.requestType, 0xC1);
    EXPECT_EQ(poll.request, 0x00);
    EXPECT_EQ(poll.index, 8);
    EXPECT_EQ(poll.length, 8);
    const auto& fetch = transfers[2];
    EXPECT_EQ(fetch.requestType, 0xC1);
    EXPECT_EQ(fetch.request, 0x01);
    EXPECT_EQ(fetch.value, 1);
    EXPECT_EQ(fetch.index, 8);
    EXPECT_EQ(fetch.length, 2 * 1 + (8 + 3) + 4);

    const auto commands = phone->commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].sequence, 1);  // the first transaction carries 1
}

TEST_F(Transaction, SequenceKeepsTwelveBitsAndWraps) {
    struct Case {
        uint16_t before;
        uint16_t onWire;
    };
    for (const Case c : {Case{4095, 0}, Case{4096, 1}, Case{65535, 0}, Case{0x1234, 0x235}}) {
        orvane::setSequenceCounter(c.before);
        phone->clearLog();
        EXPECT_EQ(run(kEcho), 0) << c.before;
        EXPECT_EQ(phone->commands().at(0).sequence, c.onWire) << c.before;
        EXPECT_EQ(orvane::sequenceCounter(), static_cast<uint16_t>(c.before + 1));
    }
}

TEST_F(Transaction, CommandNumberLosesItsTopFourBits) {
    ASSERT_EQ(run(0xF000 | kEcho), 0);
    EXPECT_EQ(phone->commands().at(0).command, kEcho);
}

TEST_F(Transaction, RequestWithoutDataIsAnEightBytePacket) {
    phone->setHandler(0x22, [](std::span<const uint8_t>) { return phonesim::Reply{6, {}}; });
    ASSERT_EQ(run(0x22, {}), 0);
    EXPECT_EQ(phone->transfers().at(0).length, 8);
    EXPECT_TRUE(phone->commands().at(0).data.empty());
    EXPECT_EQ(replyLength, 0u);
}

TEST_F(Transaction, AcknowledgementLeavesTheReplyBufferAsItWas) {
    phone->setHandler(kEcho, [](std::span<const uint8_t>) { return phonesim::Reply{6, {1, 2}}; });
    ASSERT_EQ(run(kEcho), 0);
    EXPECT_EQ(replyLength, 0u);
    EXPECT_TRUE(replyUntouched());
}

TEST_F(Transaction, FaultsOfThePhoneGiveTheirResults) {
    struct Case {
        const char* name;
        phonesim::Faults faults;
        int result;
    };
    const Case cases[] = {
        {"refused", {.refuseStatus = 0xE}, -1},
        {"status 1", {.refuseStatus = 1}, -1},
        {"wrong sequence", {.wrongSequence = true}, 1},
        {"reply flag missing", {.noReplyFlag = true}, 1},
        {"two replies in one fetch", {.twoPackets = true}, 1},
        {"length one short", {.lengthDelta = -1}, 1},
        {"length one long", {.lengthDelta = 1}, 1},
        {"silence until the limit", {.silent = true}, -1},
        {"unplugged before sending", {.unplugAtTransfer = 0}, -1},
        {"unplugged before the fetch", {.unplugAtTransfer = 2}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        phone->plug();
        phone->setFaults(c.faults);
        reply.fill(0xAA);
        EXPECT_EQ(run(kEcho), c.result);
        EXPECT_TRUE(replyUntouched());
        phone->setFaults({});
        phone->plug();
        // Whatever is left queued is met by the next transaction; the one
        // after that is clean again.
        run(kEcho);
        EXPECT_EQ(run(kEcho), 0);
    }
}

// Replies of requests that gave up pile up in the phone; the next poll
// reports them all and they are all fetched (the transaction fails, as the
// fetch holds several packets), so the one after that is clean.
TEST_F(Transaction, ThreeOrMoreWaitingAreAllFetched) {
    phone->setFaults({.late = true});
    EXPECT_EQ(run(kEcho), -1);
    EXPECT_EQ(run(kEcho), -1);
    phone->releaseLate();
    phone->setFaults({});
    phone->clearLog();
    EXPECT_EQ(run(kEcho), 1);
    const auto fetch = phone->transfers().back();
    EXPECT_EQ(fetch.request, 0x01);
    EXPECT_EQ(fetch.value, 3);
    EXPECT_EQ(fetch.length, 2 * 3 + 3 * (8 + 3) + 4);
    EXPECT_EQ(phone->waitingReplies(), 0u);
    EXPECT_EQ(run(kEcho), 0);

    // A poll that says 3 while one reply is there gets that one.
    phone->setFaults({.threeWaiting = true});
    EXPECT_EQ(run(kEcho, {4, 5}), 0);
    EXPECT_EQ(replyLength, 2u);
}

// Whatever the size of the reply, it is fetched in whole: too large for the
// caller's buffer it fails this transaction only. Nothing stays queued.
TEST_F(Transaction, EveryReplyIsFetchedWhateverItsSize) {
    struct Case {
        size_t dataBytes;
        uint32_t capacity;
        int result;
    };
    const Case cases[] = {
        {4'083, 4'096, 0},   {4'084, 4'096, 0},   {4'096, 4'096, 0},
        {4'097, 4'096, 1},   {5'000, 4'096, 1},   {10'000, 10'000, 0},
        {10'001, 10'000, 1}, {12'000, 10'000, 1}, {0xFFFF - 8 - 6, 70'000, 0},
    };
    std::vector<uint8_t> big(70'000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataBytes);
        phone->setHandler(kEcho, [&c](std::span<const uint8_t>) {
            std::vector<uint8_t> data(c.dataBytes);
            for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
            return phonesim::Reply{8, data};
        });
        phone->clearLog();
        uint32_t length = 0;
        EXPECT_EQ(orvane::P2K_Transaction(*orvane::deviceHandle(), kEcho, nullptr, 0, big.data(),
                                          c.capacity, &length),
                  c.result);
        EXPECT_EQ(phone->transfers().back().length, 2 + 8 + c.dataBytes + 4);
        EXPECT_EQ(phone->waitingReplies(), 0u);
        if (c.result == 0) {
            ASSERT_EQ(length, c.dataBytes);
            EXPECT_EQ(big[c.dataBytes - 1], static_cast<uint8_t>((c.dataBytes - 1) * 7 + 3));
        }
    }
    // A poll reporting more than one fetch can carry: the most a fetch asks
    // for is taken, and the phone drops what it reported.
    phone->scriptPollAnswer({0, 2, 0xFF, 0xFF, 0, 0, 0, 0});
    EXPECT_EQ(run(kEcho), 1);
    EXPECT_EQ(phone->transfers().back().length, 0xFFFF);
    EXPECT_EQ(phone->waitingReplies(), 0u);
    phone->setHandler(kEcho, [](std::span<const uint8_t> data) {
        return phonesim::Reply{8, {data.begin(), data.end()}};
    });
    EXPECT_EQ(run(kEcho), 0);
}

// A poll that times out is asked again until the limit; any other failure
// of a transfer (the device gone, a stall) ends the transaction at once.
TEST_F(Transaction, OnlyATimedOutPollIsRepeated) {
    // Between the library and the phone: fails the next polls as told.
    class Flaky final : public orvane::Transport {
      public:
        explicit Flaky(std::shared_ptr<orvane::Transport> inner) : inner_(std::move(inner)) {}
        int controlOut(const orvane::SetupPacket& s, const uint8_t* d, unsigned t) override {
            return inner_->controlOut(s, d, t);
        }
        int controlIn(const orvane::SetupPacket& s, uint8_t* d, unsigned t) override {
            if (s.request == 0x00 && !pollResults.empty()) {
                const int r = pollResults.front();
                pollResults.erase(pollResults.begin());
                ++polls;
                return r;
            }
            if (s.request == 0x00) ++polls;
            return inner_->controlIn(s, d, t);
        }
        std::vector<int> pollResults;
        int polls = 0;

      private:
        std::shared_ptr<orvane::Transport> inner_;
    };
    struct Case {
        const char* name;
        std::vector<int> pollResults;
        int result;
        int polls;
    };
    const Case cases[] = {
        {"two time-outs, then the reply",
         {orvane::kTransferTimedOut, orvane::kTransferTimedOut},
         0,
         3},
        {"a failed poll", {orvane::kTransferFailed}, -1, 1},
        {"a time-out, then a failed poll",
         {orvane::kTransferTimedOut, orvane::kTransferFailed},
         -1,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Flaky flaky(orvane::deviceHandle());
        flaky.pollResults = c.pollResults;
        uint32_t length = 0;
        const uint8_t data[] = {1, 2, 3};
        EXPECT_EQ(orvane::P2K_Transaction(flaky, kEcho, data, 3, reply.data(), 4096, &length),
                  c.result);
        EXPECT_EQ(flaky.polls, c.polls);
        phone->plug();  // drops the reply a failed poll left
    }
}

TEST_F(Transaction, LateReplyIsMetByLaterTransactions) {
    // The reply arrives after its transaction gave up.
    phone->setFaults({.late = true});
    EXPECT_EQ(run(kEcho), -1);
    phone->releaseLate();
    // Still late: only the old reply waits, and its sequence is another's.
    EXPECT_EQ(run(kEcho), 1);
    phone->releaseLate();
    phone->setFaults({});
    // The held reply and this one wait together: two replies in one fetch.
    EXPECT_EQ(run(kEcho), 1);
    EXPECT_EQ(run(kEcho), 0);
}

// Raw answers that do not fit a buffer: each one must be judged malformed
// without reading or writing beyond any buffer (run under AddressSanitizer).
TEST_F(Transaction, OversizeRepliesAreMalformedNeverOverruns) {
    auto packet = [](uint16_t seq, uint16_t L, uint16_t dataLength, size_t payload) {
        std::vector<uint8_t> b{1,
                               0,
                               0,
                               0,
                               static_cast<uint8_t>(L >> 8),
                               static_cast<uint8_t>(L),
                               static_cast<uint8_t>(0x80 | (seq >> 8)),
                               static_cast<uint8_t>(seq),
                               0x80,
                               0,
                               static_cast<uint8_t>(dataLength >> 8),
                               static_cast<uint8_t>(dataLength),
                               0,
                               0};
        b.resize(b.size() + payload, 0x55);
        return b;
    };
    auto pollSaying = [](uint8_t waiting, uint16_t size) {
        return std::vector<uint8_t>{
            0, waiting, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size), 0, 0, 0, 0};
    };
    struct Case {
        const char* name;
        uint16_t pollSize;
        uint16_t L;
        uint16_t dataLength;
        size_t payload;
        uint32_t capacity;
    };
    const Case cases[] = {
        {"L larger than fetched", 100, 100, 92, 10, 4096},
        {"data longer than the caller's buffer", 8 + 64, 8 + 64, 64, 64, 16},
        {"L below the header, length wrapped", 4, 4, 0xFFFC, 0, 4096},
        {"reply beyond the fetch buffer", 0xFFF0, 0xFFF0, 0xFFE8, 0, 4096},
        {"reply that just fits the fetch buffer", 4091, 4091, 4083, 4083, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orvane::setSequenceCounter(0);
        phone->scriptPollAnswer(pollSaying(1, c.pollSize));
        phone->scriptFetchAnswer(packet(1, c.L, c.dataLength, c.payload));
        reply.fill(0xAA);
        const bool fits = std::strstr(c.name, "fits") != nullptr;
        std::vector<uint8_t> exact(c.capacity);
        replyLength = 0;
        const int r = orvane::P2K_Transaction(*orvane::deviceHandle(), kEcho, nullptr, 0,
                                              exact.data(), c.capacity, &replyLength);
        EXPECT_EQ(r, fits ? 0 : 1);
        if (fits) {
            EXPECT_EQ(replyLength, c.dataLength);
        }
        phone->plug();  // a fresh start: drops the echo and any answer not fetched
    }
}

TEST_F(Transaction, OverlongCommandDataIsRefusedWithoutSending) {
    std::vector<uint8_t> big(orvane::kMaxCommandData + 1);
    EXPECT_EQ(run(kEcho, big), -1);
    EXPECT_TRUE(phone->transfers().empty());
}

}  // namespace
