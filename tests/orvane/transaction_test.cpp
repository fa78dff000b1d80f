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
        {"three waiting until the limit", {.threeWaiting = true}, -1},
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

TEST_F(Transaction, ThreeWaitingIsPolledAgainUntilTheLimit) {
    phone->setFaults({.threeWaiting = true});
    const uint32_t start = orvane::tickMs();
    EXPECT_EQ(run(kEcho), -1);
    EXPECT_GE(orvane::tickMs() - start, orvane::timing().pollLimitMs);
    size_t polls = 0;
    for (const auto& t : phone->transfers()) polls += t.request == 0x00 ? 1 : 0;
    EXPECT_GT(polls, 2u);
    for (const auto& t : phone->transfers()) EXPECT_NE(t.request, 0x01) << "no fetch";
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
        std::vector<uint8_t> b{1, 0, 0, 0, static_cast<uint8_t>(L >> 8), static_cast<uint8_t>(L),
                               static_cast<uint8_t>(0x80 | (seq >> 8)), static_cast<uint8_t>(seq),
                               0x80, 0, static_cast<uint8_t>(dataLength >> 8),
                               static_cast<uint8_t>(dataLength), 0, 0};
        b.resize(b.size() + payload, 0x55);
        return b;
    };
    auto pollSaying = [](uint8_t waiting, uint16_t size) {
        return std::vector<uint8_t>{0, waiting, static_cast<uint8_t>(size >> 8),
                                    static_cast<uint8_t>(size), 0, 0, 0, 0};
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
