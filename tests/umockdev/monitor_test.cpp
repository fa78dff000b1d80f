// The connection monitor through the real libusb: emulated phones come and go
// on an emulated USB bus, and the library finds, reports and loses them.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "device.h"
#include "transaction.h"
#include "umockdev_phone.h"

namespace {

using namespace testsupport;
using phonesim::UsbMode;

constexpr uint16_t kEcho = 0x10;

void addEcho(phonesim::PhoneCore& core) {
    core.setHandler(kEcho, [](std::span<const uint8_t> data) {
        return phonesim::Reply{8, {data.begin(), data.end()}};
    });
}

// One echo command through the handle the library holds: 0 when the phone
// answered with the same bytes, else the transaction's result.
int echoThroughLibrary(std::vector<uint8_t> data = {1, 2, 3}) {
    const auto device = orvane::deviceHandle();
    if (!device) return -2;
    std::array<uint8_t, 4096> reply{};
    uint32_t length = 0;
    const int result =
        orvane::P2K_Transaction(*device, kEcho, data.data(), static_cast<uint32_t>(data.size()),
                                reply.data(), static_cast<uint32_t>(reply.size()), &length);
    if (result == 0 &&
        (length != data.size() || !std::equal(data.begin(), data.end(), reply.begin())))
        return 99;
    return result;
}

phonesim::UsbPhoneOptions withInterfaceString(const char* string) {
    auto options = quickOptions();
    options.identity.commandInterfaceString = string;
    return options;
}

class Monitor : public MonitorStory {};

TEST_F(Monitor, FindsAPhoneInP2kModeAndCarriesCommandsToIt) {
    int answeredInsideCallback = -3;
    log().setHook([&](int32_t status) {
        // The program answers the report with calls into the library.
        if (status == 1) answeredInsideCallback = echoThroughLibrary();
    });
    auto core = std::make_shared<phonesim::PhoneCore>();
    addEcho(*core);
    UmockdevPhone phone(quickOptions(), core);

    ASSERT_TRUE(reported(1));
    EXPECT_EQ(log().reports(), (std::vector<Report>{{1, 1}}));
    EXPECT_EQ(P2K_GetStatus(), 1);
    EXPECT_EQ(answeredInsideCallback, 0);
    EXPECT_EQ(echoThroughLibrary({7, 8}), 0);
    EXPECT_EQ(phone.usb().openHandles(), 1);
    EXPECT_EQ(phone.core().commands().size(), 2u);
}

TEST_F(Monitor, SwitchesAPhoneInModemModeAndThenFindsIt) {
    UmockdevPhone phone(quickOptions(UsbMode::Modem));
    ASSERT_TRUE(reported(1));
    EXPECT_EQ(phone.usb().mode(), UsbMode::P2k);
    EXPECT_EQ(log().reports(), (std::vector<Report>{{1, 1}}));

    // Exactly the 11 bytes, the tty in raw mode ("\n" not made "\r\n"); a
    // pass that comes before the phone has left may send them once more.
    const std::string command = "at+mode=8\r\n";
    const std::string input = phone.usb().modemInput();
    ASSERT_FALSE(input.empty());
    ASSERT_EQ(input.size() % command.size(), 0u) << input;
    for (size_t at = 0; at < input.size(); at += command.size())
        EXPECT_EQ(input.substr(at, command.size()), command);
}

TEST_F(Monitor, NeverWritesToAModemOfAnotherVendor) {
    auto foreignOptions = quickOptions(UsbMode::Modem);
    foreignOptions.identity.vendor = 0x1234;
    UmockdevPhone foreign(foreignOptions);
    UmockdevPhone phone(quickOptions(UsbMode::Modem));
    // The other vendor's modem is the first port the search meets.
    ASSERT_EQ(foreign.usb().ttyNode(), "/dev/ttyACM0");
    ASSERT_EQ(phone.usb().ttyNode(), "/dev/ttyACM1");

    ASSERT_TRUE(reported(1));
    EXPECT_EQ(phone.usb().mode(), UsbMode::P2k);
    EXPECT_EQ(foreign.usb().modemInput(), "");
    EXPECT_EQ(foreign.usb().mode(), UsbMode::Modem);
    EXPECT_EQ(foreign.usb().plugIns(), 1);
}

TEST_F(Monitor, OpensAnInterfaceWhoseStringBeginsWithTheWantedWords) {
    for (const char* string :
         {"Motorola Test Command", "Motorola Test Command Interface", "Motorola Test Commander"}) {
        SCOPED_TRACE(string);
        log().clear();
        {
            UmockdevPhone phone(withInterfaceString(string));
            ASSERT_TRUE(reported(1));
        }
        ASSERT_TRUE(reported(2));
        ASSERT_TRUE(eventually([] { return P2K_GetStatus() == 0; }));
    }
}

TEST_F(Monitor, LeavesAPhoneWithAnotherStringAndOpensAMatchingOne) {
    for (const char* string : {"Motorola Test Comman", "motorola test command interface",
                               "Motorola Test-Command Interface", ""}) {
        SCOPED_TRACE(string);
        log().clear();
        auto strangerCore = std::make_shared<phonesim::PhoneCore>();
        addEcho(*strangerCore);
        UmockdevPhone stranger(withInterfaceString(string), strangerCore);
        // Two search passes have looked at it (its other interfaces have
        // strings too) and let it be.
        ASSERT_TRUE(eventually([&] { return stranger.usb().commandStringReads() >= 2; }));
        EXPECT_EQ(log().count(), 0u);
        EXPECT_EQ(P2K_GetStatus(), 0);
        EXPECT_EQ(P2K_Restart(), -1);

        auto core = std::make_shared<phonesim::PhoneCore>();
        addEcho(*core);
        {
            UmockdevPhone phone(quickOptions(), core);
            ASSERT_TRUE(reported(1));
            // The monitor now waits for the removal: no search pass is
            // holding the stranger open, and what the search opened is shut.
            EXPECT_EQ(stranger.usb().openHandles(), 0);
            EXPECT_EQ(phone.usb().openHandles(), 1);
            EXPECT_EQ(echoThroughLibrary(), 0);
        }
        EXPECT_EQ(core->commands().size(), 1u);
        EXPECT_TRUE(strangerCore->commands().empty());
        ASSERT_TRUE(reported(2));
        ASSERT_TRUE(eventually([] { return P2K_GetStatus() == 0; }));
    }
}

TEST_F(Monitor, ReportsAnUnpluggedPhoneGoneAndAReplugAttachedAgain) {
    UmockdevPhone phone;
    ASSERT_TRUE(reported(1));
    phone.usb().unplug();
    ASSERT_TRUE(reported(2));
    ASSERT_TRUE(eventually([] { return P2K_GetStatus() == 0; }));
    phone.usb().plug();
    ASSERT_TRUE(reported(3));

    // P2K_GetStatus() is 1 while either report runs: set before the report
    // of 1, cleared only after the report of 0 has returned.
    EXPECT_EQ(log().reports(), (std::vector<Report>{{1, 1}, {0, 1}, {1, 1}}));
    EXPECT_EQ(P2K_GetStatus(), 1);
    EXPECT_EQ(phone.usb().plugIns(), 2);
}

TEST_F(Monitor, TransactionsFailOnceThePhoneHasLeft) {
    auto core = std::make_shared<phonesim::PhoneCore>();
    addEcho(*core);
    UmockdevPhone phone(quickOptions(), core);
    ASSERT_TRUE(reported(1));

    // The phone vanishes between a command and its poll: the poll phase
    // gives up at its limit.
    phonesim::Faults vanish;
    vanish.unplugAtTransfer = 1;
    core->setFaults(vanish);
    EXPECT_EQ(echoThroughLibrary(), -1);
    core->setFaults({});

    // A worker inside a call holds the handle; the cable is pulled.
    auto held = orvane::deviceHandle();
    ASSERT_TRUE(held);
    phone.usb().unplug();
    const uint8_t data[] = {5};
    std::array<uint8_t, 16> reply{};
    uint32_t length = 0;
    EXPECT_EQ(orvane::P2K_Transaction(*held, kEcho, data, 1, reply.data(), 16, &length), -1);
    ASSERT_TRUE(reported(2));

    // The monitor drops its reference after the pause; the handle stays
    // valid (and failing) until its last user lets go.
    ASSERT_TRUE(eventually([] { return orvane::deviceHandle() == nullptr; }));
    EXPECT_EQ(orvane::P2K_Transaction(*held, kEcho, data, 1, reply.data(), 16, &length), -1);
    EXPECT_EQ(held.use_count(), 1);
    held.reset();
    EXPECT_EQ(P2K_Restart(), -1);
}

TEST_F(Monitor, RestartSendsItsCommandAndThePhoneLeavesAndComesBack) {
    UmockdevPhone phone;
    ASSERT_TRUE(reported(1));
    phone.core().clearLog();

    EXPECT_EQ(P2K_Restart(), 0);
    const auto commands = phone.core().commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].command, 0x22);
    EXPECT_TRUE(commands[0].data.empty());

    ASSERT_TRUE(reported(3));
    EXPECT_EQ(log().reports(), (std::vector<Report>{{1, 1}, {0, 1}, {1, 1}}));
    EXPECT_EQ(phone.usb().plugIns(), 2);
}

// A null callback: the monitor still finds and loses phones, and calls
// nothing. Here P2K_Init itself may start the monitor.
TEST(MonitorWithoutCallback, FindsAndLosesPhonesCallingNothing) {
    usbBus();
    orvane::timing() = umockdevTiming();
    ASSERT_TRUE(eventually([] { return P2K_GetStatus() == 0; }));
    StatusLog::instance().clear();
    EXPECT_EQ(P2K_Restart(), -1);
    EXPECT_EQ(P2K_Init(nullptr), 0);
    EXPECT_EQ(P2K_Init(nullptr), 0);

    UmockdevPhone phone;
    ASSERT_TRUE(eventually([] { return P2K_GetStatus() == 1; }));
    phone.usb().unplug();
    ASSERT_TRUE(eventually([] { return P2K_GetStatus() == 0; }));
    phone.usb().plug();
    ASSERT_TRUE(eventually([] { return P2K_GetStatus() == 1; }));
    EXPECT_EQ(StatusLog::instance().count(), 0u);
}

}  // namespace

namespace {

// The monitor thread is never joined: the process ends while it waits on an
// open phone, and nothing that runs at exit may hang or crash on it.
TEST(MonitorAtExit, TheProcessEndsWhileAPhoneIsOpen) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            testsupport::usbBus();
            orvane::timing() = testsupport::umockdevTiming();
            P2K_Init(&testsupport::StatusLog::callback);
            // Plugged in for good.
            static testsupport::UmockdevPhone& phone =
                *std::make_unique<testsupport::UmockdevPhone>().release();
            (void)phone;
            std::exit(testsupport::StatusLog::instance().waitForCount(1) ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
