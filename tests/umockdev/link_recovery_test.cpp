// The link through the real libusb (and its 4,096-byte limit on control
// transfers) against phones that answer in every way a phone may: record
// sizes and batch sizes, one- or two-byte acknowledgements, slow replies,
// replies too large for any buffer, faults and unplugs in the middle of a
// call. After each fault the same operation is repeated to show the link is
// usable again.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "file_store.h"
#include "seem_store.h"
#include "umockdev_phone.h"

namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;

std::vector<uint8_t> pattern(size_t n, unsigned seed = 0) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3 + seed + i / 251);
    return bytes;
}

// A phone with a file store and SEEM records on the bus, found by the
// library.
struct FullPhone {
    std::shared_ptr<phonesim::FileStore> store = phonesim::FileStore::inMemory({"/a"}, 8u << 20);
    std::shared_ptr<phonesim::SeemStore> seem = std::make_shared<phonesim::SeemStore>();
    std::shared_ptr<phonesim::PhoneCore> core = [this] {
        auto c = std::make_shared<phonesim::PhoneCore>();
        phonesim::installFileSystem(*c, store);
        phonesim::installSeem(*c, seem);
        return c;
    }();
    UmockdevPhone phone{quickOptions(), core};
};

// The file's bytes as the library reads them, or nothing.
std::optional<std::vector<uint8_t>> download(const std::string& name, size_t size) {
    std::vector<uint8_t> bytes(size);
    if (File_Create(name.c_str(), 0) != 0) return std::nullopt;
    const bool read = File_SetPointer(0, 0) == 0 &&
                      (size == 0 || File_Read(bytes.data(), static_cast<int32_t>(size)) == 0);
    File_Close();
    if (!read) return std::nullopt;
    return bytes;
}

class Link : public MonitorStory {
  protected:
    void TearDown() override {
        orvane::timing() = umockdevTiming();
        MonitorStory::TearDown();
    }
};

TEST_F(Link, SeemRecordsAboveTheLibusbLimitTravelBothWaysAndNothingJams) {
    FullPhone p;
    ASSERT_TRUE(p.store->addFile("/a/one", "1"));
    ASSERT_TRUE(p.store->addFile("/a/two", "22"));
    const auto record = pattern(5'000);
    p.seem->put({1, 2, 3}, record);
    p.seem->put({9, 9, 9}, pattern(12'000, 1));  // more than any reply buffer holds
    ASSERT_TRUE(reported(1));

    std::vector<uint8_t> got(10'000, 0xAA);
    ASSERT_EQ(Seem_Read(1, 2, 3, 9'999, got.data()), 5'000);
    EXPECT_TRUE(std::equal(record.begin(), record.end(), got.begin()));
    EXPECT_EQ(File_Count(), 2);

    // 10,000 bytes out in one command, and the largest record read back.
    const auto written = pattern(10'000, 2);
    ASSERT_EQ(Seem_Write(4, 5, 6, 10'000, written.data()), 0);
    EXPECT_EQ(p.seem->record({4, 5, 6}), written);
    ASSERT_EQ(Seem_Read(4, 5, 6, 9'999, got.data()), 9'999);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 9'999, written.begin()));

    // Replies too large for the reply buffer fail that call alone: the reply
    // is taken off the phone, and the next call is answered at once.
    for (const int32_t address : {4, 9}) {
        SCOPED_TRACE(address);
        const int32_t a2 = address == 4 ? 5 : 9, a3 = address == 4 ? 6 : 9;
        EXPECT_EQ(Seem_Read(address, a2, a3, 12'000, got.data()), -1);
        EXPECT_EQ(p.core->waitingReplies(), 0u);
        EXPECT_EQ(File_Count(), 2);
        EXPECT_EQ(Seem_Read(1, 2, 3, 9'999, got.data()), 5'000);
    }

    // A count below 1 is no room at all: nothing is sent or written.
    p.core->clearLog();
    std::fill(got.begin(), got.end(), 0xAA);
    for (const int32_t count : {0, -1, INT32_MIN})
        EXPECT_EQ(Seem_Read(1, 2, 3, count, got.data()), -1);
    EXPECT_TRUE(p.core->commands().empty());
    EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](uint8_t b) { return b == 0xAA; }));
}

// A transfer above libusb's limit that the kernel never finishes, or
// stalls: the call fails, the URB is cancelled and taken back (even when a
// signal interrupts the reaps), and libusb never meets it later. The reply
// the cancelled fetch left in the phone costs one more call at most; then
// the same calls work again.
TEST_F(Link, ABigTransferThatHangsOrStallsIsTakenBackAndTheLinkWorksAgain) {
    FullPhone p;
    ASSERT_TRUE(p.store->addFile("/a/one", "1"));
    const auto record = pattern(9'999);
    p.seem->put({1, 2, 3}, record);
    ASSERT_TRUE(reported(1));
    orvane::timing().receiveTimeoutMs = 200;
    orvane::timing().sendTimeoutMs = 200;
    std::vector<uint8_t> got(9'999);
    struct Case {
        const char* name;
        phonesim::UsbfsFaults faults;
    };
    const Case cases[] = {
        {"held", {.holdUrbsAbove = 4'096}},
        {"held, reaps interrupted", {.holdUrbsAbove = 4'096, .interruptedReapsAfterCancel = 3}},
        {"stalled", {.stallUrbsAbove = 4'096}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        p.phone.usb().setUsbfsFaults(c.faults);
        EXPECT_EQ(Seem_Read(1, 2, 3, 9'999, got.data()), -1);
        const auto written = pattern(10'000, 3);
        EXPECT_EQ(Seem_Write(4, 5, 6, 10'000, written.data()), -1);
        p.phone.usb().setUsbfsFaults({});
        int32_t count = File_Count();
        if (count != 1) count = File_Count();
        EXPECT_EQ(count, 1);
        ASSERT_EQ(Seem_Read(1, 2, 3, 9'999, got.data()), 9'999);
        EXPECT_EQ(got, record);
        EXPECT_EQ(Seem_Write(4, 5, 6, 10'000, written.data()), 0);
        EXPECT_EQ(p.seem->record({4, 5, 6}), written);
    }
}

// Every record size, batch sizes from 1 to the most that fits the 4,096-byte
// list reply, file counts around the batch boundaries, one- and two-byte
// acknowledgements and replies that take a few polls: every record listed
// matches the phone's own store, and a file read back matches its bytes.
TEST_F(Link, ListsEveryRecordWhateverTheRecordAndBatchSize) {
    FullPhone p;
    ASSERT_TRUE(reported(1));
    int row = 0;
    for (const uint32_t recordSize : {44u, 268u}) {
        ASSERT_TRUE(p.store->setRecordSize(recordSize));
        const size_t largest = p.store->largestBatch();
        for (const size_t batch : {size_t{1}, size_t{11}, size_t{15}, largest}) {
            ASSERT_TRUE(p.store->setBatchSize(batch));
            std::set<size_t> counts{1, batch - 1, batch, batch + 1, 2 * batch + 1, 11, 26};
            counts.erase(0);
            for (const size_t count : counts) {
                SCOPED_TRACE("record " + std::to_string(recordSize) + ", batch " +
                             std::to_string(batch) + ", files " + std::to_string(count));
                const size_t ackBytes = 1 + row % 2;
                const unsigned delay = row % 3 == 0 ? 3 : 0;
                ++row;
                ASSERT_TRUE(p.store->setAckBytes(ackBytes));
                p.core->setReplyDelayPolls(delay);
                for (const auto& e : p.store->entries()) p.store->removeFile(e.name);
                for (size_t i = 0; i < count; ++i) {
                    // Names as long as the record allows, now and then.
                    std::string name = "/a/f" + std::to_string(i);
                    if (i % 4 == 3) name.resize(recordSize - 8, 'n');
                    ASSERT_TRUE(p.store->addFile(name, pattern(i * 131 % 2'500, unsigned(i)),
                                                 static_cast<uint16_t>(i % 8),
                                                 static_cast<uint16_t>(i * 3)));
                }
                const auto expected = p.store->entries();
                ASSERT_EQ(expected.size(), count);

                ASSERT_EQ(File_Count(), static_cast<int32_t>(count));
                std::vector<FileListRecord> records(count + 1);
                std::memset(records.data(), 0x5C, records.size() * sizeof(FileListRecord));
                ASSERT_EQ(File_List(records.data(), static_cast<int32_t>(count)),
                          static_cast<int32_t>(recordSize - 8));
                for (size_t i = 0; i < count; ++i) {
                    EXPECT_EQ(records[i].name, expected[i].name) << i;
                    EXPECT_EQ(records[i].info.size, expected[i].size) << i;
                    EXPECT_EQ(records[i].info.attrLow, expected[i].attrLow) << i;
                    EXPECT_EQ(records[i].info.attrHigh, expected[i].attrHigh) << i;
                }
                EXPECT_EQ(static_cast<unsigned char>(records[count].name[0]), 0x5C);

                const phonesim::FileEntry& last = expected.back();
                EXPECT_EQ(download(last.name, last.size), p.store->content(last.name));
                EXPECT_FALSE(p.store->fileOpen());
            }
        }
    }
}

// A phone unplugged while the library polls a silent phone: the call ends
// as soon as the transfers fail, not when the 30 s poll limit runs out.
// Plugged in again, the same call works.
TEST_F(Link, UnplugDuringASilentPollEndsTheCallAtOnce) {
    FullPhone p;
    ASSERT_TRUE(p.store->addFile("/a/x", "x"));
    ASSERT_TRUE(reported(1));
    orvane::timing().pollLimitMs = 30'000;
    p.core->setFaults({.silent = true});
    auto call = std::async(std::launch::async, [] { return File_Count(); });
    ASSERT_EQ(call.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    const auto unplugged = Clock::now();
    p.phone.usb().unplug();
    EXPECT_EQ(call.get(), -1);
    const auto after =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - unplugged);
    std::printf("File_Count ended %lld ms after the unplug\n",
                static_cast<long long>(after.count()));
    EXPECT_LT(after, std::chrono::seconds(5));
    ASSERT_TRUE(reported(2));

    p.core->setFaults({});
    p.phone.usb().plug();
    ASSERT_TRUE(reported(3));
    EXPECT_EQ(File_Count(), 1);
}

TEST_F(Link, NeverOpensADeviceOfAnotherVendor) {
    auto options = quickOptions();
    options.identity.vendor = 0x1234;  // the same interface string, another maker
    UmockdevPhone foreign(options);
    std::this_thread::sleep_for(std::chrono::milliseconds(15 * orvane::timing().searchSleepMs));
    EXPECT_EQ(log().count(), 0u);

    // A Motorola phone plugged in later is found: the searches did run.
    UmockdevPhone phone;
    ASSERT_TRUE(reported(1));
    EXPECT_EQ(foreign.usb().commandStringReads(), 0);
    EXPECT_EQ(foreign.usb().openHandles(), 0);
    EXPECT_EQ(phone.usb().openHandles(), 1);
}

// The phone keeps a file open that the library counts as closed: after a
// close it refused, or across an unplug (the phone forgets, the library
// starts afresh). Either way the next file opened is the one read.
TEST_F(Link, AFileLeftOpenNeverBlocksOrMisleadsTheNextOpen) {
    FullPhone p;
    ASSERT_TRUE(p.store->addFile("/a/first", pattern(3'000, 1)));
    ASSERT_TRUE(p.store->addFile("/a/second", pattern(3'000, 2)));
    ASSERT_TRUE(reported(1));

    ASSERT_EQ(File_Create("/a/first", 0), 0);
    p.store->setFaults({.refuseSubcommands = 1u << 4});  // close refused: still open
    EXPECT_EQ(File_Close(), -1);
    p.store->setFaults({});
    EXPECT_TRUE(p.store->fileOpen());
    EXPECT_EQ(download("/a/second", 3'000), pattern(3'000, 2));
    EXPECT_EQ(download("/a/second", 3'000), pattern(3'000, 2));

    ASSERT_EQ(File_Create("/a/first", 0), 0);
    p.phone.usb().unplug();
    ASSERT_TRUE(reported(2));
    EXPECT_FALSE(p.store->fileOpen());
    p.phone.usb().plug();
    ASSERT_TRUE(reported(3));
    EXPECT_EQ(download("/a/second", 3'000), pattern(3'000, 2));
}

}  // namespace
