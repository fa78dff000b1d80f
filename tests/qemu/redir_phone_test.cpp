// The usbredir adapter against a usbredir client in-process (the role QEMU
// plays): what it announces, how it answers control and bulk requests, and
// the mode switch's leave-and-return. The QEMU stage covers the same adapter
// under a real guest kernel; these cases pin what that stage cannot show
// directly.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <usbredirparser.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "phone_core.h"
#include "redir_phone.h"

namespace {

using namespace std::chrono_literals;

// What control() hands back: the usbredir status and the bytes of an IN answer. A status of 0xFF
// is control()'s own mark for no answer.
struct ControlReply {
    uint8_t status;
    std::vector<uint8_t> data;
};

// Only the status and the reported length of a bulk answer are kept; its data is dropped.
struct BulkReply {
    uint8_t status;
    uint32_t length;
};

// The client end: a usbredir parser in the guest role that records what the
// phone sends.
class Client {
  public:
    // The parser takes plain C function pointers, so the callbacks are lambdas without captures
    // that find their Client through priv. They run inside usbredirparser_do_read and do_write, on
    // the thread that calls pumpUntil, so the recorded members need no lock.
    explicit Client(int fd) : fd_(fd) {
        parser_ = usbredirparser_create();
        parser_->priv = this;
        parser_->log_func = [](void*, int, const char*) {};
        // The parser expects 0 for "nothing to read now" and a negative value for a dead
        // connection. A recv of 0 means the phone closed its end, so it has to become -1;
        // pumpUntil then gives up at once instead of waiting out its limit.
        parser_->read_func = [](void* p, uint8_t* data, int count) -> int {
            const ssize_t n = ::recv(self(p).fd_, data, static_cast<size_t>(count), MSG_DONTWAIT);
            if (n > 0) return static_cast<int>(n);
            return n < 0 && errno == EAGAIN ? 0 : -1;
        };
        // MSG_NOSIGNAL turns a write to a closed socket into an error return; without it SIGPIPE
        // would end the test process.
        parser_->write_func = [](void* p, uint8_t* data, int count) -> int {
            return static_cast<int>(
                ::send(self(p).fd_, data, static_cast<size_t>(count), MSG_NOSIGNAL));
        };
        parser_->device_connect_func = [](void* p, usb_redir_device_connect_header* h) {
            self(p).connects.push_back(h->product_id);
        };
        parser_->device_disconnect_func = [](void* p) { ++self(p).disconnects; };
        parser_->interface_info_func = [](void* p, usb_redir_interface_info_header* h) {
            self(p).interfaces = *h;
        };
        parser_->ep_info_func = [](void* p, usb_redir_ep_info_header* h) {
            self(p).endpoints = *h;
        };
        // The parser passes ownership of data to this callback, so the bytes are copied first and
        // then released with the parser's own function. The same holds for bulk packets.
        parser_->control_packet_func = [](void* p, uint64_t id, usb_redir_control_packet_header* h,
                                          uint8_t* data, int length) {
            self(p).controls[id] = {h->status, std::vector<uint8_t>(data, data + length)};
            usbredirparser_free_packet_data(self(p).parser_, data);
        };
        parser_->bulk_packet_func = [](void* p, uint64_t id, usb_redir_bulk_packet_header* h,
                                       uint8_t* data, int) {
            // The length travels as two 16-bit halves: 70,000 bytes arrive as length 4,464 and
            // length_high 1, and 1 << 16 | 4,464 gives 70,000 again.
            self(p).bulks[id] = {h->status,
                                 static_cast<uint32_t>(h->length | (h->length_high << 16))};
            usbredirparser_free_packet_data(self(p).parser_, data);
        };
        // usbredir uses an optional feature only when both ends announce it. Without these, the
        // upper half of a bulk length and the endpoints' max_packet_size, which the tests read,
        // would not be carried.
        uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
        for (int cap : {usb_redir_cap_connect_device_version, usb_redir_cap_device_disconnect_ack,
                        usb_redir_cap_ep_info_max_packet_size, usb_redir_cap_64bits_ids,
                        usb_redir_cap_32bits_bulk_length})
            usbredirparser_caps_set_cap(caps, cap);
        // Flags of 0 leave out the usb-host flag, which puts this parser in the guest role. The
        // hello it queues here goes out with the first pumpUntil.
        usbredirparser_init(parser_, "test client", caps, USB_REDIR_CAPS_SIZE, 0);
    }
    ~Client() { usbredirparser_destroy(parser_); }

    // Exchanges packets until done() holds; false after 5 s without.
    bool pumpUntil(const std::function<bool()>& done) {
        // done() is tested before any traffic, so a condition that already holds returns at once
        // and leaves queued packets unsent. Otherwise each round first writes what is queued, then
        // polls for at most 20 ms so that the deadline is checked regularly.
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            while (usbredirparser_has_data_to_write(parser_)) usbredirparser_do_write(parser_);
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0 && usbredirparser_do_read(parser_) < 0) return false;
        }
        return true;
    }

    // Sends one control request and pumps until its answer is recorded. Answers to other requests
    // that arrive meanwhile are recorded too, which is why tests use it as a round trip after
    // bulk().
    ControlReply control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                         uint16_t length, std::vector<uint8_t> out = {}) {
        // The endpoint field carries only the direction bit on endpoint 0: 0xC1 gives 0x80 (IN),
        // 0x41 gives 0.
        usb_redir_control_packet_header h{static_cast<uint8_t>(requestType & 0x80),
                                          request,
                                          requestType,
                                          0,
                                          value,
                                          index,
                                          length};
        const uint64_t id = nextId_++;
        usbredirparser_send_control_packet(parser_, id, &h, out.empty() ? nullptr : out.data(),
                                           static_cast<int>(out.size()));
        if (!pumpUntil([&] { return controls.count(id) != 0; })) return {0xFF, {}};
        return controls[id];
    }

    // Only queues the transfer and returns its id; nothing reaches the phone until the next
    // pumpUntil or control(). For OUT the length is that of the data, and inLength counts only
    // when out is empty.
    uint64_t bulk(uint8_t endpoint, std::vector<uint8_t> out, uint32_t inLength = 0) {
        const uint32_t length = out.empty() ? inLength : static_cast<uint32_t>(out.size());
        usb_redir_bulk_packet_header h{endpoint, 0, static_cast<uint16_t>(length & 0xFFFF), 0,
                                       static_cast<uint16_t>(length >> 16)};
        const uint64_t id = nextId_++;
        usbredirparser_send_bulk_packet(parser_, id, &h, out.empty() ? nullptr : out.data(),
                                        static_cast<int>(out.size()));
        return id;
    }

    void cancel(uint64_t id) { usbredirparser_send_cancel_data_packet(parser_, id); }

    std::vector<uint16_t> connects;
    int disconnects = 0;
    usb_redir_interface_info_header interfaces{};
    usb_redir_ep_info_header endpoints{};
    std::map<uint64_t, ControlReply> controls;
    std::map<uint64_t, BulkReply> bulks;

  private:
    static Client& self(void* p) { return *static_cast<Client*>(p); }
    // Borrowed: the fixture closes it after the client is gone.
    int fd_;
    usbredirparser* parser_;
    // Shared by control and bulk requests, so an id names one request across both maps.
    uint64_t nextId_ = 1;
};

// The phone runs on its own thread at one end of a socket pair, while the client is pumped on the
// test's thread. Each test calls start() itself because the USB mode differs.
class RedirPhoneTest : public ::testing::Test {
  protected:
    void start(phonesim::UsbMode mode) {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        phoneFd_ = fds[0];
        clientFd_ = fds[1];
        phonesim::RedirPhoneOptions options;
        options.startMode = mode;
        options.offBusMs = 50;
        phone_ = std::make_unique<phonesim::RedirPhone>(phoneFd_, core_, options);
        server_ = std::thread([this] { phone_->run(-1); });
        client_ = std::make_unique<Client>(clientFd_);
        // usbredir sends interface and endpoint information ahead of the connect packet, so once
        // the connect is seen, interfaces and endpoints are filled in.
        ASSERT_TRUE(client_->pumpUntil([&] { return client_->connects.size() == 1; }));
    }

    // The order matters: the shutdown makes the phone's end read end-of-file, which lets run()
    // return and the join finish. The descriptors are closed only after that, since the phone's
    // thread uses its own until then.
    void TearDown() override {
        client_.reset();
        if (clientFd_ >= 0) ::shutdown(clientFd_, SHUT_RDWR);
        if (server_.joinable()) server_.join();
        for (int fd : {phoneFd_, clientFd_})
            if (fd >= 0) ::close(fd);
    }

    std::shared_ptr<phonesim::PhoneCore> core_ = std::make_shared<phonesim::PhoneCore>();
    std::unique_ptr<phonesim::RedirPhone> phone_;
    std::unique_ptr<Client> client_;
    std::thread server_;
    int phoneFd_ = -1, clientFd_ = -1;
};

TEST_F(RedirPhoneTest, ModemAnnouncesTheAcmPairAndItsEndpoints) {
    start(phonesim::UsbMode::Modem);
    EXPECT_EQ(client_->connects[0], 0x3802);
    ASSERT_EQ(client_->interfaces.interface_count, 2u);
    EXPECT_EQ(client_->interfaces.interface_class[0], 0x02);
    EXPECT_EQ(client_->interfaces.interface_class[1], 0x0A);
    // usbredir numbers endpoints 0 to 31, with IN endpoints from 16 up, so 0x81 is entry 17 and
    // 0x02 is entry 2.
    EXPECT_EQ(client_->endpoints.type[16 | 1], usb_redir_type_interrupt);  // 0x81
    EXPECT_EQ(client_->endpoints.type[16 | 2], usb_redir_type_bulk);       // 0x82
    EXPECT_EQ(client_->endpoints.type[2], usb_redir_type_bulk);            // 0x02
    EXPECT_EQ(client_->endpoints.interface[2], 1);
    EXPECT_EQ(client_->endpoints.max_packet_size[2], 64);

    const ControlReply device = client_->control(0x80, 0x06, 0x0100, 0, 64);
    ASSERT_EQ(device.status, usb_redir_success);
    ASSERT_EQ(device.data.size(), 18u);
    // idVendor, low byte first: 0x22B8.
    EXPECT_EQ(device.data[8], 0xB8);
    EXPECT_EQ(device.data[9], 0x22);
    // A short read of the configuration is cut to wLength.
    EXPECT_EQ(client_->control(0x80, 0x06, 0x0200, 0, 9).data.size(), 9u);
}

TEST_F(RedirPhoneTest, ModeSwitchLeavesAndComesBackInP2kMode) {
    start(phonesim::UsbMode::Modem);
    const std::string command = "at+mode=8\r\n";
    const uint64_t id = client_->bulk(0x02, std::vector<uint8_t>(command.begin(), command.end()));
    ASSERT_TRUE(client_->pumpUntil([&] { return client_->connects.size() == 2; }));
    EXPECT_EQ(client_->bulks[id].status, usb_redir_success);
    // operator[] on a missing id would yield status 0, which equals usb_redir_success, so it is
    // the length of 11 that proves the write was answered.
    EXPECT_EQ(client_->bulks[id].length, command.size());
    EXPECT_EQ(client_->disconnects, 1);
    EXPECT_EQ(client_->connects[1], 0x4902);
    EXPECT_EQ(client_->interfaces.interface_count, 9u);
    EXPECT_EQ(client_->interfaces.interface[8], 8);
}

TEST_F(RedirPhoneTest, OtherModemInputIsTakenWithoutASwitch) {
    start(phonesim::UsbMode::Modem);
    // Near misses of the switch command: another mode digit, a line feed without the carriage
    // return, and a leading extra character.
    for (const std::string text : {"at+mode=9\r\n", "at+mode=8\n", "xat+mode=8\r"})
        client_->bulk(0x02, std::vector<uint8_t>(text.begin(), text.end()));
    // A control round trip after the writes: the phone has handled them.
    EXPECT_EQ(client_->control(0x80, 0x00, 0, 0, 2).status, usb_redir_success);
    EXPECT_EQ(client_->bulks.size(), 3u);
    EXPECT_EQ(client_->disconnects, 0);
}

TEST_F(RedirPhoneTest, BulkReadWaitsUntilCancelled) {
    start(phonesim::UsbMode::Modem);
    const uint64_t id = client_->bulk(0x82, {}, 64);
    EXPECT_EQ(client_->control(0x80, 0x00, 0, 0, 2).status, usb_redir_success);
    // count() rather than operator[], which would insert an entry and make the wait below succeed
    // at once.
    EXPECT_EQ(client_->bulks.count(id), 0u);
    client_->cancel(id);
    ASSERT_TRUE(client_->pumpUntil([&] { return client_->bulks.count(id) == 1; }));
    EXPECT_EQ(client_->bulks[id].status, usb_redir_cancelled);
}

TEST_F(RedirPhoneTest, VendorRequestsReachTheCoreOnlyOnTheCommandInterfaceInP2kMode) {
    start(phonesim::UsbMode::P2k);
    const std::vector<uint8_t> poll{1, 2, 3, 4, 5, 6, 7, 8};
    core_->scriptPollAnswer(poll);
    // 0xC1 is an IN vendor request to an interface, and index 8 names the command interface.
    const ControlReply answered = client_->control(0xC1, 0x00, 0, 8, 8);
    EXPECT_EQ(answered.status, usb_redir_success);
    EXPECT_EQ(answered.data, poll);

    struct Case {
        uint8_t requestType, request;
        uint16_t index;
    };
    // Each case changes one part of the request that succeeded above: the interface, the recipient
    // (an endpoint), or the request number.
    for (const Case c : {Case{0xC1, 0x00, 7}, Case{0xC2, 0x00, 8}, Case{0xC1, 0x05, 8}}) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.requestType) << "/" << int(c.request)
                                        << " index " << c.index);
        EXPECT_EQ(client_->control(c.requestType, c.request, 0, c.index, 8).status,
                  usb_redir_stall);
    }
    // The command interface's string, which hosts search for.
    const ControlReply name = client_->control(0x80, 0x06, 0x0307, 0x0409, 255);
    ASSERT_EQ(name.status, usb_redir_success);
    std::string text;
    // A string descriptor starts with a length and a type byte, followed by UTF-16LE units; taking
    // each low byte is enough for ASCII text.
    for (size_t i = 2; i + 1 < name.data.size(); i += 2) text += static_cast<char>(name.data[i]);
    EXPECT_EQ(text, "Motorola Test Command Interface");
}

TEST_F(RedirPhoneTest, ModemModeStallsTheCommandInterface) {
    start(phonesim::UsbMode::Modem);
    // The request that P2K mode answers. Expecting a stall, not just a failure, also shows that
    // the phone replied, since silence would give 0xFF.
    EXPECT_EQ(client_->control(0xC1, 0x00, 0, 8, 8).status, usb_redir_stall);
}

}  // namespace
