// Seem_Read and Seem_Write against the emulated phone's SEEM store.
#include <algorithm>
#include <vector>

#include "orvane/orvane.h"
#include "seem_store.h"
#include "support/attached_phone.h"
#include "wire.h"

namespace {

using testsupport::AttachedPhone;

// Each test starts with its own store, installed on the emulated phone once the base class has set
// up. The fixture keeps a shared pointer to it, so tests can plant records, inspect them and set
// faults without going through the library.
class Seem : public AttachedPhone {
  protected:
    void SetUp() override {
        AttachedPhone::SetUp();
        store = std::make_shared<phonesim::SeemStore>();
        phonesim::installSeem(*phone, store);
    }

    std::shared_ptr<phonesim::SeemStore> store;
};

TEST_F(Seem, NoPhoneMeansMinusOne) {
    // Only the library's handle is cleared; the emulated phone stays, so its transfer log can show
    // that neither call sent anything.
    orvane::setDeviceHandle(nullptr);
    uint8_t bytes[4] = {};
    EXPECT_EQ(Seem_Read(1, 2, 3, 4, bytes), -1);
    EXPECT_EQ(Seem_Write(1, 2, 3, 4, bytes), -1);
    EXPECT_TRUE(phone->transfers().empty());
}

TEST_F(Seem, WriteThenReadBackWithLow16BitFields) {
    const std::vector<uint8_t> record{1, 2, 3, 4, 5};
    // The three ids and the count each travel as 16 bits, high byte first: 0x10001 becomes 0, 1,
    // 0x7FFF0002 becomes 0, 2 and -1 becomes 0xFF, 0xFF. The record is therefore stored under {1,
    // 2, 0xFFFF}, the key read back below.
    ASSERT_EQ(Seem_Write(0x10001, 0x7FFF0002, -1, 5, record.data()), 0);
    const auto write = phone->commands().at(0);
    EXPECT_EQ(write.command, 0x2F);
    EXPECT_EQ(write.data, (std::vector<uint8_t>{0, 1, 0, 2, 0xFF, 0xFF, 0, 5, 1, 2, 3, 4, 5}));
    EXPECT_EQ(store->record({1, 2, 0xFFFF}), record);

    std::vector<uint8_t> got(5, 0xAA);
    EXPECT_EQ(Seem_Read(1, 2, 0xFFFF, 5, got.data()), 5);
    EXPECT_EQ(got, record);
    const auto read = phone->commands().at(1);
    EXPECT_EQ(read.command, 0x20);
    EXPECT_EQ(read.data, (std::vector<uint8_t>{0, 1, 0, 2, 0xFF, 0xFF, 0, 5}));
}

TEST_F(Seem, WriteCountIsCutTo10000AndZeroRefused) {
    const std::vector<uint8_t> record(10'001, 0x42);
    ASSERT_EQ(Seem_Write(1, 1, 1, 10'001, record.data()), 0);
    const auto sent = phone->commands().at(0);
    // 8 header bytes plus 10'000 of data; the count field at offset 6 must be cut as well, to
    // agree with the data that follows.
    EXPECT_EQ(sent.data.size(), 10'008u);
    EXPECT_EQ(orvane::wire::be16(sent.data.data() + 6), 10'000);
    EXPECT_EQ(store->record({1, 1, 1})->size(), 10'000u);

    phone->clearLog();
    EXPECT_EQ(Seem_Write(1, 1, 1, 0, record.data()), -1);
    EXPECT_TRUE(phone->transfers().empty());
}

TEST_F(Seem, ReadStatusesAndBounds) {
    struct Case {
        const char* name;
        std::vector<uint8_t> reply;  // empty: acknowledgement without data
        int32_t count;
        int32_t result;
        // Bytes of the buffer that must change; those after them must keep their 0xAA fill.
        size_t copied;
    };
    // A successful read returns the number of data bytes after the status byte, limited by the
    // count: six data bytes with count 4 give 4. A lone status 0 is an empty success, but a reply
    // with no status byte fails.
    const Case cases[] = {
        {"status 0 alone", {0}, 8, 0, 0},
        {"status 0 and data", {0, 7, 8, 9}, 8, 3, 3},
        {"non-zero status", {1, 7, 8, 9}, 8, -1, 0},
        {"status 0x80", {0x80}, 8, -1, 0},
        {"no data", {}, 8, -1, 0},
        {"reply longer than asked is cut", {0, 1, 2, 3, 4, 5, 6}, 4, 4, 4},
        {"count 0 fails", {0, 1, 2}, 0, -1, 0},
        {"negative count fails", {0, 1, 2}, -1, -1, 0},
        {"most negative count fails", {0, 1, 2}, INT32_MIN, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This handler answers 0x20 itself, so the result depends on the scripted reply and not on
        // a stored record.
        phone->setHandler(0x20, [&c](std::span<const uint8_t>) {
            return c.reply.empty() ? phonesim::Reply{6, {}} : phonesim::Reply{8, c.reply};
        });
        std::vector<uint8_t> got(16, 0xAA);
        EXPECT_EQ(Seem_Read(1, 2, 3, c.count, got.data()), c.result);
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], i < c.copied ? c.reply[i + 1] : 0xAA) << i;
    }
}

TEST_F(Seem, WriteStatuses) {
    struct Case {
        const char* name;
        std::vector<uint8_t> reply;
        int32_t result;
    };
    // Only the first reply byte decides. Unlike a read, a write succeeds when the acknowledgement
    // carries no status.
    const Case cases[] = {
        {"status 0", {0}, 0},
        {"acknowledgement without data", {}, 0},
        {"status 0 with more bytes", {0, 5, 5}, 0},
        {"status 1", {1}, -1},
        {"status 0xFF with more bytes", {0xFF, 0}, -1},
    };
    const uint8_t byte = 9;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        phone->setHandler(0x2F, [&c](std::span<const uint8_t>) {
            return c.reply.empty() ? phonesim::Reply{6, {}} : phonesim::Reply{8, c.reply};
        });
        EXPECT_EQ(Seem_Write(1, 2, 3, 1, &byte), c.result);
    }
}

TEST_F(Seem, StoreFaultsReachTheCaller) {
    // The record must exist, so that the failures below come from the faults and not from a
    // missing record.
    store->put({4, 5, 6}, {1, 2, 3});
    uint8_t got[8] = {};
    store->setFaults({.refuse = true});
    EXPECT_EQ(Seem_Read(4, 5, 6, 3, got), -1);
    EXPECT_EQ(Seem_Write(4, 5, 6, 3, got), -1);
    store->setFaults({.status = 2});
    EXPECT_EQ(Seem_Read(4, 5, 6, 3, got), -1);
    EXPECT_EQ(Seem_Write(4, 5, 6, 3, got), -1);
    // The reply now holds more than the 3 bytes asked for; got[3] keeping its fill shows that the
    // surplus is not copied.
    store->setFaults({.extraBytes = 5});
    std::fill(std::begin(got), std::end(got), 0xAA);
    EXPECT_EQ(Seem_Read(4, 5, 6, 3, got), 3);
    EXPECT_EQ(got[3], 0xAA);
    store->setFaults({});
    EXPECT_EQ(Seem_Read(7, 7, 7, 3, got), -1);  // no such record
}

}  // namespace
