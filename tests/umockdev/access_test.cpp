// A Motorola phone whose usbfs node the user may not open (no udev rule):
// the monitor cannot open it, reports nothing, and publishes the node once
// per plug-in so that the program can explain what is missing.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "modem.h"
#include "umockdev_phone.h"

namespace {

using namespace testsupport;

struct Blocked {
    int32_t sighting;
    std::string node;
};

Blocked blocked() {
    char node[64] = {};
    const int32_t sighting = P2K_GetBlockedDevice(node, sizeof node);
    return {sighting, node};
}

class NoAccess : public MonitorStory {
  protected:
    void SetUp() override {
        // Root's override of file modes is gone only from the monitor's
        // thread; a user's process without it locks out its own umockdev.
        if (geteuid() != 0) GTEST_SKIP() << "locks the bus's node folder as root only";
        MonitorStory::SetUp();
        folder_ = usbBus().rootDir() + "/dev/bus/usb/001";
        std::filesystem::create_directories(folder_);
        ASSERT_EQ(chmod(folder_.c_str(), 0), 0);
    }
    void TearDown() override {
        if (!folder_.empty()) chmod(folder_.c_str(), 0755);
        MonitorStory::TearDown();
    }
    void unlock() { chmod(folder_.c_str(), 0755); }

    std::string folder_;
};

TEST_F(NoAccess, BlockedPhoneIsPublishedOncePerPlugInAndOpensOnceAllowed) {
    auto phone = std::make_unique<UmockdevPhone>();
    ASSERT_TRUE(eventually([] { return blocked().sighting > 0; }));
    const Blocked first = blocked();
    EXPECT_EQ(first.node, phone->usb().deviceNode());
    EXPECT_EQ(P2K_GetStatus(), 0);
    EXPECT_EQ(log().count(), 0u);

    // Further passes see the same device: the same sighting.
    std::this_thread::sleep_for(10 * std::chrono::milliseconds(orvane::timing().searchSleepMs));
    EXPECT_EQ(blocked().sighting, first.sighting);
    char shortBuffer[5] = {'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(P2K_GetBlockedDevice(shortBuffer, sizeof shortBuffer), first.sighting);
    EXPECT_EQ(std::string(shortBuffer), "/dev");
    EXPECT_EQ(P2K_GetBlockedDevice(nullptr, 0), first.sighting);

    // Unplugged: nothing is blocked. Plugged in again: a new sighting.
    phone->usb().unplug();
    ASSERT_TRUE(eventually([] { return blocked().sighting == 0; }));
    EXPECT_EQ(blocked().node, "");
    phone->usb().plug();
    ASSERT_TRUE(eventually([] { return blocked().sighting != 0; }));
    EXPECT_EQ(blocked().sighting, first.sighting + 1);
    EXPECT_EQ(blocked().node, phone->usb().deviceNode());

    // Once the user may open it (the rule applied), the phone connects and
    // nothing is blocked any more.
    unlock();
    ASSERT_TRUE(reported(1));
    EXPECT_EQ(blocked().sighting, 0);
    EXPECT_EQ(log().reports(), (std::vector<Report>{{1, 1}}));
    EXPECT_EQ(log().count(), 1u);
}

// The modem port: only a refusal for want of rights is worth telling the
// user about; a port that is gone, or one that takes the bytes, is not.
TEST(ModemPortAccess, OnlyARefusedOpenCounts) {
    const std::string dir = ::testing::TempDir() + "modem-access-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    const std::string locked = dir + "/ttyACM0", open = dir + "/ttyACM1";
    for (const std::string& port : {locked, open}) {
        FILE* f = std::fopen(port.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);

    bool lockedRefused = false, openRefused = true, missingRefused = true;
    // Without root's override of file modes, as a user runs it.
    std::thread([&] {
        dropFileModeOverride();
        lockedRefused = orvane::Modem_SwitchMode(locked);
        openRefused = orvane::Modem_SwitchMode(open);
        missingRefused = orvane::Modem_SwitchMode(dir + "/ttyACM9");
    }).join();
    EXPECT_TRUE(lockedRefused);
    EXPECT_FALSE(openRefused);
    EXPECT_FALSE(missingRefused);
    EXPECT_EQ(std::filesystem::file_size(open), 11u);  // "at+mode=8\r\n"
    std::filesystem::remove_all(dir);
}

}  // namespace
