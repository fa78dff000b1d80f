// The usbip phone against a host side in-process (the role the kernel's
// vhci_hcd plays) over a socket pair: the message layout, control transfers
// far above 4 KiB both ways, unlinks, and how a run ends. The QEMU stage
// covers the same phone under a real kernel; these cases pin what that stage
// cannot show directly.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "phone_core.h"
#include "seem_store.h"
#include "usbip_phone.h"
#include "usbip_wire.h"
#include "vhci_port.h"

namespace {

using phonesim::UsbipPhone;
namespace usbip = phonesim::usbip;

TEST(UsbipWire, HeadersHaveTheKernelsByteLayout) {
    // CMD_SUBMIT seq 5, devid 0x00010002, IN, endpoint 0, flags 0x200,
    // 18 bytes, setup GET_DESCRIPTOR(device) with wLength 18.
    std::array<uint8_t, usbip::kHeaderSize> submit = {
        0, 0, 0, 1, 0, 0, 0, 5, 0,    1,    0,    2,    0,    0,    0,    1,
        0, 0, 0, 0, 0, 0, 2, 0, 0,    0,    0,    18,   0,    0,    0,    0,
        0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00};
    const auto h = usbip::decode(submit);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->command, usbip::kCmdSubmit);
    EXPECT_EQ(h->seqnum, 5u);
    EXPECT_EQ(h->devid, 0x00010002u);
    EXPECT_EQ(h->direction, usbip::kDirIn);
    EXPECT_EQ(h->transferFlags, 0x200u);
    EXPECT_EQ(h->transferLength, 18);
    EXPECT_EQ(h->setup[1], 0x06);
    EXPECT_EQ(usbip::encode(*h), submit);

    const std::array<uint8_t, usbip::kHeaderSize> ret = {
        0, 0, 0, 3, 0, 0, 0, 5, 0, 1, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xE0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0,    0,    0};
    EXPECT_EQ(usbip::encode(usbip::retSubmit(*h, -EPIPE, 0)), ret);

    std::array<uint8_t, usbip::kHeaderSize> unlink{};
    unlink[3] = 2;   // CMD_UNLINK
    unlink[7] = 9;   // its own sequence number
    unlink[23] = 5;  // the submit it cancels
    const auto u = usbip::decode(unlink);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->unlinkSeqnum, 5u);
    const auto answer = usbip::encode(usbip::retUnlink(*u, -ECONNRESET));
    EXPECT_EQ(answer[3], 4);  // RET_UNLINK
    EXPECT_EQ(answer[7], 9);
    EXPECT_EQ(usbip::decode(answer)->status, -ECONNRESET);

    unlink[3] = 7;
    EXPECT_FALSE(usbip::decode(unlink));
}

TEST(VhciPort, FirstFreeHighSpeedPort) {
    const std::string header = "hub port sta spd dev      sockfd local_busid\n";
    const std::string hs0Used = "hs  0000 006 002 00010002 000003 3-1\n";
    const std::string hs1Free = "hs  0001 004 000 00000000 000000 0-0\n";
    const std::string ss8Free = "ss  0008 004 000 00000000 000000 0-0\n";
    EXPECT_EQ(phonesim::vhci::firstFreeHighSpeedPort(header + hs1Free + ss8Free), 1u);
    EXPECT_EQ(phonesim::vhci::firstFreeHighSpeedPort(header + hs0Used + hs1Free), 1u);
    EXPECT_EQ(phonesim::vhci::firstFreeHighSpeedPort(header + hs0Used + ss8Free), std::nullopt);
    EXPECT_EQ(phonesim::vhci::firstFreeHighSpeedPort(""), std::nullopt);
}

struct Answer {
    usbip::Header header;
    std::vector<uint8_t> data;
};

// The host end: sends submits and unlinks as vhci_hcd does and reads the
// phone's answers.
class Host {
  public:
    explicit Host(int fd) : fd_(fd) {}

    uint32_t control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                     uint16_t length, const std::vector<uint8_t>& out = {}) {
        usbip::Header h = base(usbip::kCmdSubmit, 0, (requestType & 0x80) && length > 0);
        h.transferLength = length;
        h.setup = {requestType,
                   request,
                   static_cast<uint8_t>(value),
                   static_cast<uint8_t>(value >> 8),
                   static_cast<uint8_t>(index),
                   static_cast<uint8_t>(index >> 8),
                   static_cast<uint8_t>(length),
                   static_cast<uint8_t>(length >> 8)};
        send(h, out);
        return h.seqnum;
    }

    uint32_t bulk(uint32_t endpoint, bool in, const std::vector<uint8_t>& out, int32_t length) {
        usbip::Header h = base(usbip::kCmdSubmit, endpoint, in);
        h.transferLength = length;
        send(h, out);
        return h.seqnum;
    }

    uint32_t unlink(uint32_t seqnum) {
        usbip::Header h = base(usbip::kCmdUnlink, 0, false);
        h.unlinkSeqnum = seqnum;
        send(h, {});
        return h.seqnum;
    }

    // The next answer; none when the phone says nothing for 5 s or closes.
    std::optional<Answer> next() {
        std::array<uint8_t, usbip::kHeaderSize> raw;
        if (!read(raw.data(), raw.size())) return std::nullopt;
        auto header = usbip::decode(raw);
        if (!header) return std::nullopt;
        Answer a{*header, {}};
        if (header->command == usbip::kRetSubmit && in_[header->seqnum]) {
            a.data.resize(static_cast<size_t>(header->actualLength));
            if (!read(a.data.data(), a.data.size())) return std::nullopt;
        }
        return a;
    }

    // A control transfer and its answer, when the phone holds nothing back.
    std::optional<Answer> transfer(uint8_t requestType, uint8_t request, uint16_t value,
                                   uint16_t index, uint16_t length,
                                   const std::vector<uint8_t>& out = {}) {
        const uint32_t seqnum = control(requestType, request, value, index, length, out);
        auto a = next();
        if (a && a->header.seqnum != seqnum) return std::nullopt;
        return a;
    }

    void sendRaw(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }

  private:
    usbip::Header base(uint32_t command, uint32_t endpoint, bool in) {
        usbip::Header h;
        h.command = command;
        h.seqnum = nextSeqnum_++;
        h.devid = 0x00010002;
        h.direction = in ? usbip::kDirIn : usbip::kDirOut;
        h.endpoint = endpoint;
        in_[h.seqnum] = in;
        return h;
    }

    void send(const usbip::Header& h, const std::vector<uint8_t>& out) {
        const auto raw = usbip::encode(h);
        std::vector<uint8_t> message(raw.begin(), raw.end());
        message.insert(message.end(), out.begin(), out.end());
        sendRaw(message);
    }

    bool read(uint8_t* data, size_t count) {
        size_t got = 0;
        while (got < count) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return false;
            const ssize_t n = ::recv(fd_, data + got, count - got, 0);
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }

    int fd_;
    uint32_t nextSeqnum_ = 1;
    std::map<uint32_t, bool> in_;
};

// A command packet: sequence, command, data length, 0, then the data.
std::vector<uint8_t> commandPacket(uint16_t sequence, uint16_t command,
                                   const std::vector<uint8_t>& data) {
    const auto length = static_cast<uint16_t>(data.size());
    std::vector<uint8_t> packet{static_cast<uint8_t>(sequence >> 8),
                                static_cast<uint8_t>(sequence),
                                static_cast<uint8_t>(command >> 8),
                                static_cast<uint8_t>(command),
                                static_cast<uint8_t>(length >> 8),
                                static_cast<uint8_t>(length),
                                0,
                                0};
    packet.insert(packet.end(), data.begin(), data.end());
    return packet;
}

// A SEEM request: the address 1,2,3 and a byte count, then the bytes.
std::vector<uint8_t> seemRequest(uint16_t count, const std::vector<uint8_t>& bytes = {}) {
    std::vector<uint8_t> r{
        0, 1, 0, 2, 0, 3, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
    r.insert(r.end(), bytes.begin(), bytes.end());
    return r;
}

std::vector<uint8_t> pattern(size_t size, unsigned factor) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * factor + i / 251);
    return bytes;
}

class UsbipPhoneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        phoneFd_ = fds[0];
        hostFd_ = fds[1];
        phonesim::installSeem(*core_, seem_);
        phone_ = std::make_unique<UsbipPhone>(phoneFd_, core_, phonesim::UsbipPhoneOptions{});
        server_ = std::thread([this] { end_ = phone_->run(-1); });
        host_ = std::make_unique<Host>(hostFd_);
    }

    void TearDown() override { finish(); }

    // Closes the host end and waits for the run to end.
    UsbipPhone::End finish() {
        if (hostFd_ >= 0) ::shutdown(hostFd_, SHUT_RDWR);
        if (server_.joinable()) server_.join();
        for (int* fd : {&phoneFd_, &hostFd_}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
        return end_;
    }

    // Sends a command packet (one control OUT transfer of its whole length),
    // polls, and fetches the reply with the wLength the poll calls for.
    std::optional<Answer> command(uint16_t command, const std::vector<uint8_t>& data) {
        const auto packet = commandPacket(++sequence_, command, data);
        const auto sent =
            host_->transfer(0x41, 0x02, 0, 8, static_cast<uint16_t>(packet.size()), packet);
        if (!sent || sent->header.status != 0 ||
            sent->header.actualLength != static_cast<int32_t>(packet.size()))
            return std::nullopt;
        const auto poll = host_->transfer(0xC1, 0x00, 0, 8, 8);
        if (!poll || poll->data.size() != 8 || poll->data[1] != 1) return std::nullopt;
        const auto fetchLength =
            static_cast<uint16_t>(2 + 4 + (poll->data[2] << 8 | poll->data[3]));
        return host_->transfer(0xC1, 0x01, 1, 8, fetchLength);
    }

    std::shared_ptr<phonesim::PhoneCore> core_ = std::make_shared<phonesim::PhoneCore>();
    std::shared_ptr<phonesim::SeemStore> seem_ = std::make_shared<phonesim::SeemStore>();
    std::unique_ptr<UsbipPhone> phone_;
    std::unique_ptr<Host> host_;
    std::thread server_;
    UsbipPhone::End end_ = UsbipPhone::End::Failed;
    int phoneFd_ = -1, hostFd_ = -1;
    uint16_t sequence_ = 0;
};

TEST_F(UsbipPhoneTest, EnumerationSeesTheP2kDevice) {
    const auto device = host_->transfer(0x80, 0x06, 0x0100, 0, 64);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->header.command, usbip::kRetSubmit);
    EXPECT_EQ(device->header.status, 0);
    ASSERT_EQ(device->data.size(), 18u);
    EXPECT_EQ(device->data[10], 0x02);  // idProduct 0x4902
    EXPECT_EQ(device->data[11], 0x49);
    // A short read of the configuration is cut to wLength.
    EXPECT_EQ(host_->transfer(0x80, 0x06, 0x0200, 0, 9)->data.size(), 9u);
    const auto configuration = host_->transfer(0x00, 0x09, 1, 0, 0);
    EXPECT_EQ(configuration->header.status, 0);
    EXPECT_EQ(configuration->header.actualLength, 0);
}

TEST_F(UsbipPhoneTest, SeemRecordsFarAbove4KiBGoBothWays) {
    // A write of 10,000 bytes: one control OUT transfer of 10,016 bytes.
    const auto written = pattern(10'000, 13);
    const auto write = command(0x2F, seemRequest(10'000, written));
    ASSERT_TRUE(write);
    EXPECT_EQ(seem_->record({1, 2, 3}), written);
    ASSERT_EQ(write->data.size(), 6u + 9u);
    EXPECT_EQ(write->data.back(), 0);  // the status byte

    // Reading 5,000 of them back: a fetch of 5,015 bytes.
    const auto read = command(0x20, seemRequest(5'000));
    ASSERT_TRUE(read);
    ASSERT_EQ(read->data.size(), 6u + 8u + 1u + 5'000u);
    EXPECT_TRUE(std::equal(written.begin(), written.begin() + 5'000, read->data.begin() + 15));
}

TEST_F(UsbipPhoneTest, ControlTransfersOfTheLargestWLength) {
    // OUT: a command packet of 65,535 bytes arrives whole.
    const auto big = pattern(65'535 - 16, 7);
    ASSERT_TRUE(command(0x2F, seemRequest(static_cast<uint16_t>(big.size()), big)));
    EXPECT_EQ(seem_->record({1, 2, 3}), big);

    // IN: a fetch of 65,535 bytes comes back whole, and a longer answer is
    // cut to wLength.
    for (const size_t size : {size_t{65'535}, size_t{70'000}}) {
        SCOPED_TRACE(size);
        core_->scriptFetchAnswer(pattern(size, 3));
        const auto fetched = host_->transfer(0xC1, 0x01, 1, 8, 65'535);
        ASSERT_TRUE(fetched);
        EXPECT_EQ(fetched->header.actualLength, 65'535);
        EXPECT_EQ(fetched->data, pattern(65'535, 3));
    }
}

TEST_F(UsbipPhoneTest, RequestsThePhoneDoesNotKnowStallAndTheLinkGoesOn) {
    struct Case {
        uint8_t requestType, request;
        uint16_t index;
    };
    for (const Case c : {Case{0xC1, 0x00, 7},     // vendor, another interface
                         Case{0xC2, 0x00, 8},     // vendor, to an endpoint
                         Case{0xC1, 0x05, 8},     // vendor, unknown request
                         Case{0xA1, 0x21, 0},     // the modem's class requests
                         Case{0x80, 0x06, 0}}) {  // GET_DESCRIPTOR of an unknown kind (value 0)
        SCOPED_TRACE(testing::Message() << std::hex << int(c.requestType) << "/" << int(c.request)
                                        << " index " << c.index);
        const auto a = host_->transfer(c.requestType, c.request, 0, c.index, 8);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->header.status, -EPIPE);
        EXPECT_TRUE(a->data.empty());
    }
    // A command packet whose length field disagrees with wLength.
    auto packet = commandPacket(1, 0x2F, seemRequest(1, {9}));
    packet[5] = 0;
    EXPECT_EQ(host_->transfer(0x41, 0x02, 0, 8, static_cast<uint16_t>(packet.size()), packet)
                  ->header.status,
              -EPIPE);
    // An unknown endpoint.
    host_->bulk(5, false, {1, 2}, 2);
    EXPECT_EQ(host_->next()->header.status, -EPIPE);

    EXPECT_EQ(host_->transfer(0x80, 0x00, 0, 0, 2)->header.status, 0);
}

TEST_F(UsbipPhoneTest, ModemReadsWaitForTheirUnlinkAndAnsweredRequestsStayAnswered) {
    const uint32_t read = host_->bulk(2, true, {}, 64);
    const uint32_t notification = host_->bulk(1, true, {}, 16);
    const uint32_t write = host_->bulk(2, false, {'a', 't', '\r'}, 3);
    const auto written = host_->next();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->header.seqnum, write);
    EXPECT_EQ(written->header.actualLength, 3);

    // The held read is cancelled; the write, already answered, is not.
    const uint32_t cancelRead = host_->unlink(read);
    const uint32_t cancelWrite = host_->unlink(write);
    const std::pair<uint32_t, int32_t> unlinks[] = {{cancelRead, -ECONNRESET}, {cancelWrite, 0}};
    for (const auto& [unlink, status] : unlinks) {
        const auto a = host_->next();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->header.command, usbip::kRetUnlink);
        EXPECT_EQ(a->header.seqnum, unlink);
        EXPECT_EQ(a->header.status, status);
    }
    // The next answer is that of a new request: nothing more comes for the
    // cancelled read (vhci_hcd drops the link on an answer it does not
    // expect), and the notification read is still held.
    const uint32_t status = host_->control(0x80, 0x00, 0, 0, 2);
    EXPECT_EQ(host_->next()->header.seqnum, status);
    const uint32_t cancelNotification = host_->unlink(notification);
    const auto a = host_->next();
    EXPECT_EQ(a->header.seqnum, cancelNotification);
    EXPECT_EQ(a->header.status, -ECONNRESET);
}

TEST_F(UsbipPhoneTest, RunEndsWhenTheHostCloses) {
    EXPECT_TRUE(host_->transfer(0x80, 0x00, 0, 0, 2));
    EXPECT_EQ(finish(), UsbipPhone::End::PeerClosed);
}

TEST_F(UsbipPhoneTest, RunFailsOnAMessageThatIsNoCommand) {
    std::vector<uint8_t> bogus(usbip::kHeaderSize, 0);
    bogus[3] = 3;  // RET_SUBMIT, which only the device sends
    host_->sendRaw(bogus);
    EXPECT_EQ(finish(), UsbipPhone::End::Failed);
}

}  // namespace
