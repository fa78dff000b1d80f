// The File_* exports against the emulated phone's file store, in-process.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "file_store.h"
#include "fs.h"
#include "orvane/orvane.h"
#include "support/attached_phone.h"
#include "wire.h"

namespace {

using testsupport::AttachedPhone;

// Command code under which the file requests travel. The first four data bytes hold the
// sub-command, high byte first; the tests below meet 0 open, 1 read, 2 write, 3 seek, 4 close, 5
// delete, 8 list, 10 and 11 volume.
constexpr uint16_t kFs = 0x4A;

// The step i / 251 keeps chunks apart. i * 7 alone repeats after 256 bytes, so bytes 0 and 1,024
// would both be 0; with the step, byte 1,024 is 4, and a chunk put in the wrong place shows.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

// Puts an empty in-memory store behind the emulated phone for each test. The File_* calls go
// through the library to the phone, and the tests look at three ends: the return value, the
// commands the phone logged and the files in the store.
class FileSystem : public AttachedPhone {
  protected:
    void SetUp() override {
        AttachedPhone::SetUp();
        store = phonesim::FileStore::inMemory();
        phonesim::installFileSystem(*phone, store);
    }

    // Copies of the logged 0x4A commands in the order received, so other traffic on the link does
    // not disturb the counts. Tests call clearLog first when only the later requests matter.
    std::vector<phonesim::ReceivedCommand> fsCommands() const {
        std::vector<phonesim::ReceivedCommand> out;
        for (auto& c : phone->commands())
            if (c.command == kFs) out.push_back(c);
        return out;
    }
    static uint32_t subOf(const phonesim::ReceivedCommand& c) {
        return orvane::wire::be32(c.data.data());
    }

    // Answers every 0x4A request with these bytes (status 8), or with an
    // acknowledgement when empty.
    void answerWith(std::vector<uint8_t> bytes) {
        // The handler takes the place of the store's until installFileSystem is called again. It
        // holds its own copy of the bytes, since it outlives this call.
        phone->setHandler(kFs, [bytes](std::span<const uint8_t>) {
            return bytes.empty() ? phonesim::Reply{6, {}} : phonesim::Reply{8, bytes};
        });
    }

    std::shared_ptr<phonesim::FileStore> store;
};

TEST_F(FileSystem, NoPhoneMeansMinusOneForEveryCall) {
    orvane::setDeviceHandle(nullptr);
    char volume[512];
    uint8_t buffer[16];
    EXPECT_EQ(File_VolInfo(volume), -1);
    EXPECT_EQ(File_Create("/a/x", 0), -1);
    EXPECT_EQ(File_Close(), -1);
    EXPECT_EQ(File_Read(buffer, 16), -1);
    EXPECT_EQ(File_Write(buffer, 16), -1);
    // Writing nothing succeeds with a phone attached, but here the missing phone counts first.
    EXPECT_EQ(File_Write(buffer, 0), -1);
    EXPECT_EQ(File_Delete("/a/x"), -1);
    EXPECT_EQ(File_SetPointer(0, 0), -1);
    EXPECT_EQ(File_Count(), -1);
    EXPECT_EQ(File_List(buffer, 1), -1);
    EXPECT_TRUE(phone->transfers().empty());
}

TEST_F(FileSystem, OpenWhileOpenAndCloseWithoutOpenSendNothing) {
    ASSERT_TRUE(store->addFile("/a/x.txt", "hello"));
    EXPECT_EQ(File_Close(), -1);
    EXPECT_TRUE(phone->transfers().empty());

    ASSERT_EQ(File_Create("/a/x.txt", FA_HIDDEN), 0);
    EXPECT_EQ(orvane::openFileCount(), 1);
    phone->clearLog();
    // The library itself turns down a second open, by its own count of open files; the phone is
    // not asked.
    EXPECT_EQ(File_Create("/a/x.txt", 0), -1);
    EXPECT_TRUE(phone->transfers().empty());

    ASSERT_EQ(File_Close(), 0);
    EXPECT_EQ(orvane::openFileCount(), 0);
    EXPECT_EQ(File_Create("/a/x.txt", 0), 0);  // works again after the close
    EXPECT_EQ(File_Close(), 0);
}

TEST_F(FileSystem, OpenSendsAttributesAndNameAndSetsThem) {
    ASSERT_EQ(File_Create("/a/new.bin", 0x12345607), 0);
    const auto sent = fsCommands().at(0);
    // Sub-command 0, then the attributes with the high byte first, then the ten name bytes without
    // a closing zero. Only the low half, 0x5607, is expected in attrLow below.
    const std::vector<uint8_t> expected{0,   0,   0,   0,   0x12, 0x34, 0x56, 0x07, '/',
                                        'a', '/', 'n', 'e', 'w',  '.',  'b',  'i',  'n'};
    EXPECT_EQ(sent.data, expected);
    ASSERT_EQ(File_Close(), 0);
    const auto e = store->entry("/a/new.bin");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->size, 0u);
    EXPECT_EQ(e->attrLow, 0x5607);
}

TEST_F(FileSystem, NamesThatDoNotFitTheRequestAreRefusedUnsent) {
    // 512 name bytes are the most a request carries. One more is refused in the library, and so
    // are an empty and a null name, before anything goes out.
    const std::string longest(512, 'n');
    const std::string tooLong(513, 'n');
    EXPECT_EQ(File_Create(tooLong.c_str(), 0), -1);
    EXPECT_EQ(File_Delete(tooLong.c_str()), -1);
    EXPECT_EQ(File_Create("", 0), -1);
    EXPECT_EQ(File_Delete(""), -1);
    EXPECT_EQ(File_Create(nullptr, 0), -1);
    EXPECT_EQ(File_Delete(nullptr), -1);
    EXPECT_TRUE(phone->transfers().empty());
    EXPECT_EQ(orvane::openFileCount(), 0);

    // 512 bytes still go out whole (the phone refuses a name it cannot list).
    EXPECT_EQ(File_Delete(longest.c_str()), -1);
    const auto sent = fsCommands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data.size(), 4u + 512u);
}

TEST_F(FileSystem, ReadCutsIntoChunksAndPlacesThem) {
    const auto content = pattern(2'500);
    ASSERT_TRUE(store->addFile("/a/f", content));
    ASSERT_EQ(File_Create("/a/f", 0), 0);
    ASSERT_EQ(File_SetPointer(0, 0), 0);
    phone->clearLog();
    std::vector<uint8_t> got(2'500, 0xAA);
    ASSERT_EQ(File_Read(got.data(), 2'500), 0);
    EXPECT_EQ(got, content);

    std::vector<uint32_t> asked;
    for (const auto& c : fsCommands()) {
        EXPECT_EQ(subOf(c), 1u);
        // Sub-command and wanted length, four bytes each. The request has no position: the phone
        // goes on from where the last chunk ended.
        EXPECT_EQ(c.data.size(), 8u);
        asked.push_back(orvane::wire::be32(c.data.data() + 4));
    }
    EXPECT_EQ(asked, (std::vector<uint32_t>{1'024, 1'024, 452}));
    EXPECT_EQ(File_Close(), 0);
}

TEST_F(FileSystem, ReadFailsOnShortOrMissingChunks) {
    struct Case {
        const char* name;
        size_t fileSize;
        int32_t count;
        phonesim::FsFaults faults;
    };
    // shortChunkAt counts from 0, so in a read of 2,500 bytes, cut into 1,024, 1,024 and 452,
    // chunk 2 is the last. A file of 2,000 bytes gives 976 where the second chunk asks for 1,024.
    // Bit 1 refuses the read sub-command.
    const Case cases[] = {
        {"first chunk one byte short", 2'500, 2'500, {.shortChunkAt = 0}},
        {"last chunk one byte short", 2'500, 2'500, {.shortChunkAt = 2}},
        {"file ends before the count", 2'000, 2'500, {}},
        {"nothing left to read", 0, 10, {}},
        {"read refused", 100, 100, {.refuseSubcommands = 1u << 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto content = pattern(c.fileSize);
        ASSERT_TRUE(store->addFile("/a/f", content));
        ASSERT_EQ(File_Create("/a/f", 0), 0);
        store->setFaults(c.faults);
        // The 64 bytes behind the count are no part of the request and must keep their filler.
        std::vector<uint8_t> got(static_cast<size_t>(c.count) + 64, 0xAA);
        EXPECT_EQ(File_Read(got.data(), c.count), -1);
        // Never beyond the count asked for.
        EXPECT_TRUE(
            std::all_of(got.begin() + c.count, got.end(), [](uint8_t b) { return b == 0xAA; }));
        store->setFaults({});
        EXPECT_EQ(File_Close(), 0);
    }
}

TEST_F(FileSystem, ReadAndWriteRefuseCountsThatDescribeNoBuffer) {
    uint8_t buffer[4];
    EXPECT_EQ(File_Read(buffer, 0), -1);
    EXPECT_EQ(File_Read(buffer, -1), -1);
    EXPECT_EQ(File_Read(nullptr, 4), -1);
    EXPECT_EQ(File_Write(buffer, 0), 0);  // nothing to write is success
    EXPECT_EQ(File_Write(buffer, -1), -1);
    EXPECT_EQ(File_Write(nullptr, 4), -1);
    EXPECT_TRUE(phone->transfers().empty());
}

TEST_F(FileSystem, WriteCutsIntoChunksAndReplacesTheFile) {
    ASSERT_TRUE(store->addFile("/a/w", pattern(5'000)));  // longer than what is written
    const auto content = pattern(2'100);
    ASSERT_EQ(File_Create("/a/w", 0), 0);
    ASSERT_EQ(File_SetPointer(0, 0), 0);
    phone->clearLog();
    ASSERT_EQ(File_Write(content.data(), 2'100), 0);
    ASSERT_EQ(File_Close(), 0);
    // The old file had 5,000 bytes; equality here means that nothing of its tail survived.
    EXPECT_EQ(store->content("/a/w"), content);

    std::vector<size_t> lengths;
    for (const auto& c : fsCommands())
        if (subOf(c) == 2) lengths.push_back(c.data.size());
    // Each request carries 8 bytes ahead of its data, sub-command and length. 2,100 bytes go as
    // 1,024 + 8, 1,024 + 8 and 52 + 8.
    EXPECT_EQ(lengths, (std::vector<size_t>{1'032, 1'032, 60}));
}

TEST_F(FileSystem, WriteOfOneChunkHasDataLength1032) {
    const auto content = pattern(1'024);
    ASSERT_EQ(File_Create("/a/one", 0), 0);
    phone->clearLog();
    ASSERT_EQ(File_Write(content.data(), 1'024), 0);
    const auto sent = fsCommands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data.size(), 1'032u);
    EXPECT_EQ(orvane::wire::be32(sent[0].data.data() + 4), 1'024u);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), sent[0].data.begin() + 8));
}

TEST_F(FileSystem, WriteFailsWhenThePhoneIsFull) {
    ASSERT_EQ(File_Create("/a/full", 0), 0);
    store->setFaults({.full = true});
    const auto content = pattern(10);
    EXPECT_EQ(File_Write(content.data(), 10), -1);
    store->setFaults({});
    EXPECT_EQ(File_Close(), 0);

    // A store that runs out of room part-way.
    auto small = phonesim::FileStore::inMemory({"/a"}, 1'500);
    phonesim::installFileSystem(*phone, small);
    ASSERT_EQ(File_Create("/a/big", 0), 0);
    const auto big = pattern(2'048);
    EXPECT_EQ(File_Write(big.data(), 2'048), -1);
    EXPECT_EQ(File_Close(), 0);
    EXPECT_EQ(small->entry("/a/big")->size, 1'024u);
}

// Single-byte and longer replies to the sub-commands that judge them. An
// open fails only on an explicit refusal (first data byte 1): a phone may
// acknowledge it with one byte.
TEST_F(FileSystem, RepliesAreJudgedByLengthAndFirstByte) {
    struct Case {
        std::vector<uint8_t> reply;  // empty: acknowledgement without data
        int write;
        int closeSeekDelete;
        int open;
    };
    // The columns follow three rules. A write fails on a single byte other than 6, while longer
    // replies pass. Close, seek and delete fail on a single byte, and on a longer reply that
    // begins with 1. An open fails only when the first byte is 1, so {0} passes it and fails the
    // others.
    const Case cases[] = {
        {{}, 0, 0, 0},           {{6}, 0, -1, 0},           {{0}, -1, -1, 0},    {{1}, -1, -1, -1},
        {{7}, -1, -1, 0},        {{0, 0}, 0, 0, 0},         {{1, 0}, 0, -1, -1}, {{6, 1}, 0, 0, 0},
        {{2, 0, 0, 0}, 0, 0, 0}, {{1, 9, 9, 9}, 0, -1, -1},
    };
    const uint8_t byte = 0x5A;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.reply));
        answerWith(c.reply);
        EXPECT_EQ(File_Write(&byte, 1), c.write);
        EXPECT_EQ(File_SetPointer(0, 0), c.closeSeekDelete);
        EXPECT_EQ(File_Delete("/a/x"), c.closeSeekDelete);
        // The open must start from a count of zero, or the library would refuse it as a second
        // open without reading the reply.
        orvane::resetOpenFileCount();
        EXPECT_EQ(File_Create("/a/x", 0), c.open);
        EXPECT_EQ(orvane::openFileCount(), c.open == 0 ? 1 : 0);
        if (orvane::openFileCount() == 1) {
            // A close that fails still lets the next open through.
            EXPECT_EQ(File_Close(), c.closeSeekDelete);
            EXPECT_EQ(orvane::openFileCount(), 0);
        }
    }
}

TEST_F(FileSystem, SeekSendsOffsetAndOriginByte) {
    ASSERT_TRUE(store->addFile("/a/s", pattern(100)));
    ASSERT_EQ(File_Create("/a/s", 0), 0);
    phone->clearLog();
    ASSERT_EQ(File_SetPointer(-10, 0x302), 0);  // 10 bytes before the end
    // -10 goes out as 0xFFFFFFF6 in two's complement, high byte first. Of the origin 0x302 only
    // the low byte, 2, is sent, and that counts from the end.
    EXPECT_EQ(fsCommands().at(0).data,
              (std::vector<uint8_t>{0, 0, 0, 3, 0xFF, 0xFF, 0xFF, 0xF6, 0x02}));
    uint8_t tail[10];
    ASSERT_EQ(File_Read(tail, 10), 0);
    EXPECT_EQ(tail[0], pattern(100)[90]);
    EXPECT_EQ(File_SetPointer(101, 0), -1);  // beyond the end: the phone refuses
    EXPECT_EQ(File_Close(), 0);
}

TEST_F(FileSystem, DeleteRemovesOnlyWhatExists) {
    ASSERT_TRUE(store->addFile("/a/gone", "x"));
    EXPECT_EQ(File_Delete("/a/gone"), 0);
    EXPECT_FALSE(store->entry("/a/gone"));
    EXPECT_EQ(fsCommands().at(0).data,
              (std::vector<uint8_t>{0, 0, 0, 5, '/', 'a', '/', 'g', 'o', 'n', 'e'}));
    EXPECT_EQ(File_Delete("/a/gone"), -1);
}

// A refusal is met with one close and one more open; refused again, the
// open fails.
TEST_F(FileSystem, RefusedOpenDoesNotCountAsOpen) {
    store->setFaults({.openRefused = true});
    phone->clearLog();
    EXPECT_EQ(File_Create("/a/x", 0), -1);
    EXPECT_EQ(orvane::openFileCount(), 0);
    std::vector<uint32_t> subs;
    for (const auto& c : fsCommands()) subs.push_back(subOf(c));
    EXPECT_EQ(subs, (std::vector<uint32_t>{0, 4, 0}));
    store->setFaults({});
    EXPECT_EQ(File_Create("/a/x", 0), 0);
    EXPECT_EQ(File_Close(), 0);
}

// A phone that still holds a file the library counts as closed (an open or
// close whose reply went astray) refuses the next open: the library closes
// the held file and opens again, so the reads deliver the file asked for.
TEST_F(FileSystem, APhoneHoldingAFileAfterALostReplyIsClosedAndOpenedAgain) {
    // The fill tells the files apart: if the phone still had the first one open, the read below
    // would deliver ones instead of twos.
    ASSERT_TRUE(store->addFile("/a/first", std::string(20, '1')));
    ASSERT_TRUE(store->addFile("/a/second", std::string(20, '2')));
    struct Case {
        const char* name;
        std::function<void()> loseTrackOfFirst;
    };
    const Case cases[] = {
        {"open reply lost",
         [&] {
             phone->setFaults({.refuseStatus = 0xE});  // the phone opens, the reply says no
             EXPECT_EQ(File_Create("/a/first", 0), -1);
             phone->setFaults({});
         }},
        {"close refused by the phone",
         [&] {
             ASSERT_EQ(File_Create("/a/first", 0), 0);
             store->setFaults({.refuseSubcommands = 1u << 4});  // the file stays open
             EXPECT_EQ(File_Close(), -1);
             store->setFaults({});
         }},
        {"close reply lost",
         [&] {
             ASSERT_EQ(File_Create("/a/first", 0), 0);
             phone->setFaults({.silent = true});  // closed, but no reply comes
             EXPECT_EQ(File_Close(), -1);
             phone->setFaults({});
         }},
    };
    // Each case leaves the library with a count of zero. In the first two the phone still holds
    // the file; in the third it has closed it and only the answer is missing. The steps after that
    // are the same for all.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.loseTrackOfFirst();
        EXPECT_EQ(orvane::openFileCount(), 0);
        ASSERT_EQ(File_Create("/a/second", 0), 0);
        char got[20];
        ASSERT_EQ(File_Read(got, 20), 0);
        EXPECT_EQ(std::string(got, 20), std::string(20, '2'));
        EXPECT_EQ(File_Close(), 0);
        EXPECT_FALSE(store->fileOpen());
    }
}

TEST_F(FileSystem, CountJudgesTheValue) {
    struct Case {
        std::vector<uint8_t> reply;
        int32_t result;
    };
    // The count is in the first two bytes, high byte first, and what follows is ignored: 0x12,
    // 0x34 gives 4,660. 0 and 0xFFFF are failures, which leaves 1 to 65,534. A reply of one byte
    // or none fails as well.
    const Case cases[] = {
        {{0, 1}, 1},  {{0xFF, 0xFE}, 65'534}, {{0x12, 0x34, 9, 9}, 0x1234},
        {{0, 0}, -1}, {{0xFF, 0xFF}, -1},     {{5}, -1},
        {{}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.reply));
        answerWith(c.reply);
        EXPECT_EQ(File_Count(), c.result);
    }
    // Puts the store's handler back, which answerWith had replaced. The store is still empty at
    // this point.
    phonesim::installFileSystem(*phone, store);
    EXPECT_EQ(File_Count(), -1);  // no files
    ASSERT_TRUE(store->addFile("/a/1", "1"));
    EXPECT_EQ(File_Count(), 1);
}

// The caller's records, with guard bytes behind count x 512.
struct RecordBuffer {
    // Four spare records, 2,048 bytes, follow the ones asked for. They also give a buffer for zero
    // records a valid address.
    explicit RecordBuffer(size_t records) : bytes((records + 4) * 512, 0xAA), count(records) {}
    // Records lie 512 bytes apart whatever size they had on the wire. memcpy takes one out without
    // assuming that the byte buffer is aligned for the struct.
    FileListRecord record(size_t i) const {
        FileListRecord r;
        std::memcpy(&r, bytes.data() + i * 512, sizeof r);
        return r;
    }
    bool guardsIntact() const {
        return std::all_of(bytes.begin() + static_cast<long>(count * 512), bytes.end(),
                           [](uint8_t b) { return b == 0xAA; });
    }
    std::vector<uint8_t> bytes;
    size_t count;
};

TEST_F(FileSystem, ListOf268ByteRecords) {
    store->setRecordSize(268);
    store->setBatchSize(3);
    // 260 bytes leave no room for a closing zero in the record the phone sends; the library has to
    // add it, or the name would run on into the next bytes.
    const std::string full(260, 'z');  // fills the whole name field
    ASSERT_TRUE(store->addFile("/a/mobile/picture/x.jpg", pattern(1'234), 0x0105, 0x0002));
    ASSERT_TRUE(store->addFile(full, "abc", FA_READONLY));
    ASSERT_TRUE(store->addFile("/a/s.mid", "", 0));
    ASSERT_EQ(File_Count(), 3);
    phone->clearLog();
    RecordBuffer out(3);
    // On success File_List returns the length of the name field, not a number of records: 260 for
    // records of 268 bytes, 36 for records of 44. The remaining 8 bytes hold the size and the two
    // attribute halves.
    ASSERT_EQ(File_List(out.bytes.data(), 3), 260);
    EXPECT_TRUE(out.guardsIntact());

    const auto sent = fsCommands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data, (std::vector<uint8_t>{0, 0, 0, 8}));

    const auto r0 = out.record(0);
    EXPECT_STREQ(r0.name, "/a/mobile/picture/x.jpg");
    EXPECT_EQ(r0.info.size, 1'234u);
    EXPECT_EQ(r0.info.attrLow, 0x0105);
    EXPECT_EQ(r0.info.attrHigh, 0x0002);
    // The rest of the name field comes zero-filled, one zero byte behind it,
    // and nothing written up to the next record.
    EXPECT_EQ(r0.name[259], 0);
    EXPECT_EQ(r0.name[260], 0);
    EXPECT_EQ(static_cast<uint8_t>(r0.name[261]), 0xAA);

    const auto r1 = out.record(1);
    EXPECT_EQ(std::string(r1.name), full);
    EXPECT_EQ(r1.info.size, 3u);
    EXPECT_EQ(r1.info.attrLow, FA_READONLY);
    EXPECT_STREQ(out.record(2).name, "/a/s.mid");
}

TEST_F(FileSystem, ListOf44ByteRecordsIn67RecordBatches) {
    store->setRecordSize(44);
    // The length of this batch cannot tell the record size, so the library has to take the batch's
    // own count into account.
    store->setBatchSize(67);  // 4 + 2,948 bytes: also 11 records of 268
    for (int i = 0; i < 70; ++i)
        ASSERT_TRUE(store->addFile("/a/" + std::to_string(i), "", 0, static_cast<uint16_t>(i)));
    ASSERT_TRUE(store->addFile(std::string(36, 'q'), "12"));  // fills the 36-byte field
    ASSERT_EQ(File_Count(), 71);
    RecordBuffer out(71);
    ASSERT_EQ(File_List(out.bytes.data(), 71), 36);
    EXPECT_TRUE(out.guardsIntact());
    for (int i = 0; i < 70; ++i) {
        EXPECT_EQ(std::string(out.record(static_cast<size_t>(i)).name), "/a/" + std::to_string(i));
        EXPECT_EQ(out.record(static_cast<size_t>(i)).info.attrHigh, i);
    }
    EXPECT_EQ(std::string(out.record(70).name), std::string(36, 'q'));
    EXPECT_EQ(fsCommands().size(), 1u + 2u);  // count, then batches of 67 and 4
}

TEST_F(FileSystem, NamesLongerThanTheFieldAreNotThePhones) {
    store->setRecordSize(44);
    EXPECT_FALSE(store->addFile(std::string(37, 'q'), "x"));
    EXPECT_EQ(File_Create(std::string(37, 'q').c_str(), 0), -1);  // the phone refuses
    EXPECT_FALSE(store->fileOpen());
    orvane::resetOpenFileCount();

    store->setRecordSize(268);
    ASSERT_TRUE(store->addFile("/a/short", "1"));
    ASSERT_TRUE(store->addFile("/a/" + std::string(100, 'l'), "2"));
    store->setRecordSize(44);  // the long one can no longer be listed whole
    // A name of 103 bytes does not fit a field of 36. The store leaves the file out of count and
    // list; it does not cut the name.
    ASSERT_EQ(File_Count(), 1);
    RecordBuffer out(1);
    ASSERT_EQ(File_List(out.bytes.data(), 1), 36);
    EXPECT_STREQ(out.record(0).name, "/a/short");
}

TEST_F(FileSystem, ListNeverWritesBeyondTheCountAskedFor) {
    store->setRecordSize(268);
    store->setBatchSize(4);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(store->addFile("/a/" + std::to_string(i), ""));
    struct Case {
        const char* name;
        int claim;      // the batch's count field; -1 tells the truth
        int32_t count;  // what the caller asks for
    };
    // Batches hold 4 records, so the six files come as 4 and 2. A claim of 5 is already wrong in
    // the first batch; a claim of 4 is right there and wrong in the second. With a count of 3 the
    // first batch is too large for the caller. Each case ends in -1.
    const Case cases[] = {
        {"batch claims more than it holds", 5, 6},
        {"batch claims 65535", 0xFFFF, 6},
        {"batch claims 0", 0, 6},
        {"caller asks for fewer than the phone sends", -1, 3},
        {"second batch claims more than it holds", 4, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(File_Count(), 6);
        store->setFaults({.listCountClaim = c.claim});
        RecordBuffer out(static_cast<size_t>(c.count));
        EXPECT_EQ(File_List(out.bytes.data(), c.count), -1);
        EXPECT_TRUE(out.guardsIntact());
        store->setFaults({});
    }
    RecordBuffer none(0);
    EXPECT_EQ(File_List(none.bytes.data(), 0), -1);
    EXPECT_EQ(File_List(none.bytes.data(), -5), -1);
    EXPECT_TRUE(none.guardsIntact());
}

TEST_F(FileSystem, ListRepliesAreReadByTheirRecordSize) {
    struct Case {
        const char* name;
        std::vector<uint8_t> reply;
        int32_t result;
    };
    // Four header bytes, of which the first two hold the count, then a body of zeros.
    auto batch = [](uint16_t claim, size_t body) {
        std::vector<uint8_t> b(4 + body, 0);
        b[0] = static_cast<uint8_t>(claim >> 8);
        b[1] = static_cast<uint8_t>(claim);
        return b;
    };
    // 44 and 268 both divide 2,948. A claim of 1 matches neither 67 nor 11, and the records are
    // then taken as 44 bytes long.
    const Case cases[] = {
        {"shorter than the header", {0, 1, 0}, -1},
        {"acknowledgement without data", {}, -1},
        {"neither 44 nor 268", batch(1, 45), -1},
        {"one of 268", batch(1, 268), 260},
        {"one of 44", batch(1, 44), 36},
        {"2,948 read as 44", batch(1, 2'948), 36},
        // The batch's own count settles a length that fits both sizes.
        {"11 records in 2,948 bytes are 268 each", batch(11, 2'948), 260},
        {"67 records in 2,948 bytes are 44 each", batch(67, 2'948), 36},
        {"22 records in 5,896 bytes are 268 each", batch(22, 5'896), -1},  // beyond the buffer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answerWith(c.reply);
        // Asks for as many records as the reply claims, and for at least one, so that the verdict
        // hangs on the record size and not on the count. The length check keeps an empty reply
        // from being indexed.
        const int32_t count = c.reply.size() >= 2 ? std::max(c.reply[0] << 8 | c.reply[1], 1) : 1;
        RecordBuffer out(static_cast<size_t>(count));
        EXPECT_EQ(File_List(out.bytes.data(), count), c.result);
        EXPECT_TRUE(out.guardsIntact());
    }
}

TEST_F(FileSystem, VolumeNameIsNarrowedAndFreeSpaceRead) {
    store->setFreeSpaceOverride(0x0600'0001);  // a first byte of 6 is valid here
    char volume[512];
    std::memset(volume, 0x55, sizeof volume);
    ASSERT_EQ(File_VolInfo(volume), 0x0600'0001);
    EXPECT_EQ(std::memcmp(volume, "/a\0", 3), 0);

    const auto sent = fsCommands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].data, (std::vector<uint8_t>{0, 0, 0, 10}));
    // The free space request is 512 bytes long even for this short name: sub-command 11 in four
    // bytes, two zero bytes, then the name as it came, two bytes per character with the high one
    // first, and zeros to the end.
    std::vector<uint8_t> second(512, 0);
    second[3] = 11;
    second[7] = '/';
    second[9] = 'a';
    EXPECT_EQ(sent[1].data, second);
}

TEST_F(FileSystem, VolumeInfoFailures) {
    struct Case {
        const char* name;
        std::vector<uint8_t> first;  // empty: acknowledgement
        std::vector<uint8_t> second;
        int32_t result;
        const char* volume = "";
    };
    // Bytes 0, 0, 1, 0 are the free space 256. A lone 6 as the second reply is an acknowledgement,
    // not a number, and fails. In the last case the character 0x0100 narrows to a zero byte, which
    // ends the name behind b.
    const Case cases[] = {
        {"free space 0", {0, '/', 0, 'a', 0, 0}, {0, 0, 0, 0}, -1},
        {"free space in three bytes", {0, '/', 0, 'a', 0, 0}, {0, 0, 1}, -1},
        {"single-byte second reply", {0, '/', 0, 'a', 0, 0}, {6}, -1},
        {"single-byte first reply", {0}, {0, 0, 1, 0}, -1},
        {"first reply begins with 6", {6, 0x2F, 0, 0}, {0, 0, 1, 0}, -1},
        {"6 behind the first name is no failure",
         {0, '/', 0, 'a', 0, 0, 6, 0},
         {0, 0, 1, 0},
         256,
         "/a"},
        {"a character with a zero low byte ends the name",
         {0, 'b', 1, 0, 0, 'c', 0, 0},
         {0, 0, 1, 0},
         256,
         "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int call = 0;
        phone->setHandler(kFs, [&](std::span<const uint8_t>) {
            const auto& bytes = call++ == 0 ? c.first : c.second;
            return bytes.empty() ? phonesim::Reply{6, {}} : phonesim::Reply{8, bytes};
        });
        char volume[512];
        EXPECT_EQ(File_VolInfo(volume), c.result);
        if (c.result > 0) {
            EXPECT_STREQ(volume, c.volume);
        }
    }
}

TEST_F(FileSystem, VolumeReplyLongerThanTheBufferIsCut) {
    // 300 characters without a zero one: 600 bytes of reply.
    std::vector<uint8_t> names;
    for (int i = 0; i < 300; ++i)
        names.insert(names.end(), {0, static_cast<uint8_t>('A' + i % 26)});
    int call = 0;
    std::vector<uint8_t> secondRequest;
    phone->setHandler(kFs, [&](std::span<const uint8_t> data) {
        if (call++ == 0) return phonesim::Reply{8, names};
        secondRequest.assign(data.begin(), data.end());
        return phonesim::Reply{8, {0, 1, 0, 0}};
    });
    std::vector<char> buffer(512 + 64, 0x55);
    ASSERT_EQ(File_VolInfo(buffer.data()), 0x10000);
    // The second request carries 128 characters, zero bytes behind them.
    ASSERT_EQ(secondRequest.size(), 512u);
    EXPECT_EQ(secondRequest[6 + 255], 'A' + 127 % 26);
    EXPECT_TRUE(std::all_of(secondRequest.begin() + 6 + 256, secondRequest.end(),
                            [](uint8_t b) { return b == 0; }));
    // 256 narrowed characters, ended behind them; nothing beyond 512 bytes.
    EXPECT_EQ(std::strlen(buffer.data()), 256u);
    EXPECT_EQ(buffer[255], 'A' + 255 % 26);
    EXPECT_TRUE(std::all_of(buffer.begin() + 512, buffer.end(), [](char b) { return b == 0x55; }));
}

TEST_F(FileSystem, UnknownVolumeGetsNoFreeSpace) {
    auto store2 = phonesim::FileStore::inMemory({"/a", "/b"});
    phonesim::installFileSystem(*phone, store2);
    char volume[512];
    EXPECT_GT(File_VolInfo(volume), 0);
    EXPECT_STREQ(volume, "/a");
    // Request 10 gets the one-letter name x, anything else a single byte 1: a phone that names a
    // volume but refuses to report on it. No number can be read from that reply, so the call
    // fails.
    phone->setHandler(kFs, [](std::span<const uint8_t> data) {
        return data[3] == 10 ? phonesim::Reply{8, {0, 'x', 0, 0}} : phonesim::Reply{8, {1}};
    });
    EXPECT_EQ(File_VolInfo(volume), -1);
}

TEST_F(FileSystem, FailedTransactionsFailEveryCall) {
    ASSERT_TRUE(store->addFile("/a/f", pattern(10)));
    phone->setFaults({.refuseStatus = 0xE});
    uint8_t buffer[512 * 2];
    char volume[512];
    EXPECT_EQ(File_Create("/a/f", 0), -1);
    EXPECT_EQ(orvane::openFileCount(), 0);
    EXPECT_EQ(File_Read(buffer, 10), -1);
    EXPECT_EQ(File_Write(buffer, 10), -1);
    EXPECT_EQ(File_SetPointer(0, 0), -1);
    EXPECT_EQ(File_Delete("/a/f"), -1);
    EXPECT_EQ(File_Count(), -1);
    EXPECT_EQ(File_List(buffer, 1), -1);
    EXPECT_EQ(File_VolInfo(volume), -1);
}

}  // namespace

// The emulated phone's store over a PC folder: phone names map inside it and
// never outside.
class FolderStore : public FileSystem {
  protected:
    // Runs the base SetUp first and then replaces its in-memory store by one over root. base also
    // holds secret, which lies outside root, and two links in root lead out of it, one to secret
    // and one to base.
    void SetUp() override {
        FileSystem::SetUp();
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
        char tmpl[] = "/tmp/fs_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base = tmpl;
        root = base / "phone";
        std::filesystem::create_directories(root / "mobile" / "picture");
        writeFile(root / "mobile" / "picture" / "x.jpg", "jpeg!");
        writeFile(root / "top.txt", "top");
        writeFile(base / "secret", "outside");
        std::filesystem::create_symlink(base / "secret", root / "link");
        std::filesystem::create_directory_symlink(base, root / "dirlink");
        store = phonesim::FileStore::fromFolder(root);
        phonesim::installFileSystem(*phone, store);
    }
    void TearDown() override {
        // remove_all deletes symbolic links without following them; dirlink leads back to base.
        std::filesystem::remove_all(base);
        FileSystem::TearDown();
    }
    static void writeFile(const std::filesystem::path& p, const std::string& s) {
        std::ofstream(p, std::ios::binary) << s;
    }
    static std::string readFile(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Sorted, because directory_iterator gives no fixed order and two listings are compared. Names
    // beneath the subfolders are not included.
    std::vector<std::string> baseListing() const {
        std::vector<std::string> names;
        for (auto& e : std::filesystem::directory_iterator(base))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path base, root;
};

TEST_F(FolderStore, FilesAndSubfoldersBecomePhoneNames) {
    ASSERT_EQ(File_Count(), 2);  // the symbolic links are no files of the phone
    RecordBuffer out(2);
    ASSERT_EQ(File_List(out.bytes.data(), 2), 260);
    EXPECT_STREQ(out.record(0).name, "/a/mobile/picture/x.jpg");
    EXPECT_EQ(out.record(0).info.size, 5u);
    EXPECT_STREQ(out.record(1).name, "/a/top.txt");

    char buffer[6] = {};
    ASSERT_EQ(File_Create("/a/mobile/picture/x.jpg", 0), 0);
    ASSERT_EQ(File_Read(buffer, 5), 0);
    EXPECT_STREQ(buffer, "jpeg!");
    ASSERT_EQ(File_Close(), 0);
}

TEST_F(FolderStore, WritesLandInTheFolder) {
    // new and dir do not exist yet; the store makes them for the file.
    ASSERT_EQ(File_Create("/a/new/dir/n.bin", FA_SYSTEM), 0);
    ASSERT_EQ(File_Write("abcdef", 6), 0);
    ASSERT_EQ(File_Close(), 0);
    EXPECT_EQ(readFile(root / "new" / "dir" / "n.bin"), "abcdef");
    EXPECT_EQ(store->entry("/a/new/dir/n.bin")->attrLow, FA_SYSTEM);

    ASSERT_EQ(File_Create("/a/top.txt", 0), 0);  // replaced by a shorter file
    ASSERT_EQ(File_Write("T", 1), 0);
    ASSERT_EQ(File_Close(), 0);
    EXPECT_EQ(readFile(root / "top.txt"), "T");

    ASSERT_EQ(File_Delete("/a/new/dir/n.bin"), 0);
    EXPECT_FALSE(std::filesystem::exists(root / "new" / "dir" / "n.bin"));
}

TEST_F(FolderStore, NamesThatWouldLeaveTheFolderAreRefused) {
    const auto before = baseListing();
    // The names fail for different reasons: climbing with .., a . or an empty part, no file name,
    // another volume or none, a link in the path, or a file used as a folder. /a/./top.txt would
    // stay inside and is refused all the same.
    const char* names[] = {
        "/a/../escaped",
        "/a/../secret",
        "/a/./top.txt",
        "/a//top.txt",
        "/a/",
        "/b/x",
        "top.txt",
        "/a/mobile/../../escaped",
        "/a/link",
        "/a/dirlink/secret",
        "/a/dirlink/escaped",
        "/a/mobile/picture/x.jpg/inner",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(File_Create(name, 0), -1);  // the phone refuses the open
        EXPECT_FALSE(store->fileOpen());
        // The library sends this write though no file is open; the phone has nowhere to put it and
        // refuses.
        EXPECT_EQ(File_Write("x", 1), -1);
        orvane::resetOpenFileCount();
        EXPECT_EQ(File_Delete(name), -1);
        EXPECT_FALSE(store->addFile(name, "x"));
    }
    EXPECT_EQ(baseListing(), before);
    EXPECT_EQ(readFile(base / "secret"), "outside");
    EXPECT_EQ(readFile(root / "top.txt"), "top");
}

TEST(PhoneFileStore, HoldsAtMost65534Files) {
    auto store = phonesim::FileStore::inMemory();
    store->setRecordSize(44);
    for (size_t i = 0; i < phonesim::FileStore::kMaxFiles; ++i)
        ASSERT_TRUE(store->addFile("f" + std::to_string(i), "")) << i;
    // The name is short enough for the record, so only the number of files can be the reason.
    EXPECT_FALSE(store->addFile("one too many", ""));
    EXPECT_TRUE(store->addFile("f7", "replacing is no new file"));
}

// A suite name of its own for the long test, by which a gtest filter can pick or skip it.
class ManyFiles : public FileSystem {};

TEST_F(ManyFiles, AFullPhoneListsThroughTheLibrary) {
    store->setRecordSize(44);
    for (size_t i = 0; i < phonesim::FileStore::kMaxFiles; ++i)
        ASSERT_TRUE(store->addFile("/a/" + std::to_string(i), "", 0, static_cast<uint16_t>(i)));
    ASSERT_EQ(File_Count(), 65'534);
    RecordBuffer out(65'534);
    ASSERT_EQ(File_List(out.bytes.data(), 65'534), 36);
    EXPECT_TRUE(out.guardsIntact());
    // Ends of the list and both sides of the first batch border: a batch holds 93 records, so 92
    // is the last of the first batch and 93 opens the second.
    for (size_t i : {size_t{0}, size_t{92}, size_t{93}, size_t{65'533}}) {
        EXPECT_EQ(std::string(out.record(i).name), "/a/" + std::to_string(i));
        EXPECT_EQ(out.record(i).info.attrHigh, static_cast<uint16_t>(i));
    }
    const size_t batches = fsCommands().size() - 1;
    // Adding 92 rounds the division up: 65,626 / 93 gives 705, and the last batch holds 62
    // records.
    EXPECT_EQ(batches, (65'534 + 92) / 93);  // 93 records of 44 bytes: 4,096 bytes a reply
}

// The handler runs on the thread that drives the bus while a test inspects
// the store from another (run under ThreadSanitizer).
TEST_F(FileSystem, StoreMayBeInspectedWhileTheBusRuns) {
    const auto content = pattern(8 * 1'024);
    ASSERT_TRUE(store->addFile("/a/big", content));
    std::atomic<bool> stop{false};
    std::thread inspector([&] {
        while (!stop) {
            (void)store->entries();
            (void)store->content("/a/big");
            (void)store->freeSpace();
            // The second thread writes as well as reads, but not to /a/big, so the transfers below
            // see only their own changes to that file.
            store->addFile("/a/other", "x");
        }
    });
    std::vector<uint8_t> got(content.size());
    for (int round = 0; round < 5; ++round) {
        ASSERT_EQ(File_Create("/a/big", 0), 0);
        EXPECT_EQ(File_Read(got.data(), static_cast<int32_t>(got.size())), 0);
        // The read left the position at the end; without going back the write would not start at
        // the first byte.
        EXPECT_EQ(File_SetPointer(0, 0), 0);
        EXPECT_EQ(File_Write(content.data(), static_cast<int32_t>(content.size())), 0);
        ASSERT_EQ(File_Close(), 0);
    }
    // Has to be set before the join, which would otherwise wait for a loop that does not end.
    stop = true;
    inspector.join();
    EXPECT_EQ(got, content);
}
