// The file-system commands through the real libusb: an emulated phone with a
// file store on an emulated USB bus, found by the library's monitor.
#include <cstring>
#include <string>
#include <vector>

#include "file_store.h"
#include "umockdev_phone.h"

namespace {

using namespace testsupport;

// Since 13 is odd, i * 13 alone runs through all 256 byte values and then repeats; adding i / 509
// shifts later stretches. Byte 512 is therefore 1, not 0 like byte 0, and data misplaced by 512
// bytes fails the comparison.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + i / 509);
    return bytes;
}

class FileStory : public MonitorStory {};

TEST_F(FileStory, ListReadWriteDeleteAndVolume) {
    auto store = phonesim::FileStore::inMemory({"/a"}, 1'000'000);
    const auto picture = pattern(5'000);
    ASSERT_TRUE(store->addFile("/a/mobile/picture/x.jpg", picture, FA_READONLY));
    ASSERT_TRUE(store->addFile("/a/mobile/audio/s.mid", "MThd", 0));
    for (int i = 0; i < 20; ++i)  // more than one batch of 268-byte records
        ASSERT_TRUE(store->addFile("/a/mobile/other/" + std::to_string(i), std::string(10, 'o')));
    auto core = std::make_shared<phonesim::PhoneCore>();
    // Installed before the phone goes on the bus, so file commands have their handlers whenever
    // the monitor finds it.
    phonesim::installFileSystem(*core, store);
    UmockdevPhone phone(quickOptions(), core);
    ASSERT_TRUE(reported(1));

    // List.
    ASSERT_EQ(File_Count(), 22);
    std::vector<FileListRecord> records(22);
    // The result is not the number of files: it is the 268-byte record less 8 bytes, 260.
    ASSERT_EQ(File_List(records.data(), 22), 260);
    EXPECT_STREQ(records[0].name, "/a/mobile/picture/x.jpg");
    EXPECT_EQ(records[0].info.size, 5'000u);
    EXPECT_EQ(records[0].info.attrLow, FA_READONLY);
    EXPECT_STREQ(records[1].name, "/a/mobile/audio/s.mid");
    EXPECT_STREQ(records[21].name, "/a/mobile/other/19");

    // Read a file.
    std::vector<uint8_t> got(picture.size());
    // No call takes a file handle, so each works on the file opened here until File_Close.
    ASSERT_EQ(File_Create("/a/mobile/picture/x.jpg", FA_READONLY), 0);
    ASSERT_EQ(File_SetPointer(0, 0), 0);
    ASSERT_EQ(File_Read(got.data(), static_cast<int32_t>(got.size())), 0);
    ASSERT_EQ(File_Close(), 0);
    EXPECT_EQ(got, picture);

    // Write a file, then delete it.
    const auto upload = pattern(3'000);
    // The store has no such name yet, so this open adds the file, and the count below rises from
    // 22 to 23.
    ASSERT_EQ(File_Create("/a/mobile/picture/new.jpg", 0), 0);
    ASSERT_EQ(File_SetPointer(0, 0), 0);
    ASSERT_EQ(File_Write(upload.data(), static_cast<int32_t>(upload.size())), 0);
    ASSERT_EQ(File_Close(), 0);
    EXPECT_EQ(store->content("/a/mobile/picture/new.jpg"), upload);
    EXPECT_EQ(File_Count(), 23);
    ASSERT_EQ(File_Delete("/a/mobile/picture/new.jpg"), 0);
    EXPECT_FALSE(store->entry("/a/mobile/picture/new.jpg"));
    EXPECT_EQ(File_Delete("/a/mobile/picture/new.jpg"), -1);

    // Volume name and free space.
    char volume[P2K_VOLUME_BUFFER_SIZE];
    // 5,204 bytes, leaving 994,796 free; the deleted 3,000-byte upload must no longer count.
    const int32_t used = 5'000 + 4 + 20 * 10;
    EXPECT_EQ(File_VolInfo(volume), 1'000'000 - used);
    EXPECT_STREQ(volume, "/a");
}

}  // namespace
