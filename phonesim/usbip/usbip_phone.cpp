/*
 * Plays the device end of a usbip connection: it reads host messages from a stream socket and
 * answers them on behalf of a PhoneCore. The run loop waits for the socket or a signal, then
 * handles one message at a time: header, data of an OUT transfer, then a choice by command and
 * endpoint. Control requests go either to the descriptors or to the core, and writes to the modem
 * are acknowledged and dropped. Modem reads are stored unanswered in a map that the unlink path
 * later consults, so the two must agree on the sequence number as key.
 */
#include "usbip_phone.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "usbip_wire.h"

namespace phonesim {
namespace {

constexpr uint16_t kCommandInterface = 8;
constexpr uint32_t kModemInterruptIn = 1;  // endpoint 0x81
constexpr uint32_t kModemBulk = 2;         // endpoints 0x82 and 0x02
// A bulk write to the modem never comes near this; a longer transfer is taken
// for a broken message.
constexpr int32_t kMaxTransfer = 1 << 20;

// Setup packet fields are little-endian, unlike the big-endian usbip header around them: bytes 08
// 00 give 8.
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Closed means an orderly end between messages, Failed an end or error that leaves the stream
// unusable; run() turns them into different End values.
enum class Io { Done, Closed, Failed };

// Reads exactly count bytes; Closed when the peer ended the stream before the
// first byte.
Io readAll(int fd, uint8_t* data, size_t count) {
    // MSG_WAITALL can still return early, for example on a signal, so the loop goes on from what
    // has arrived. A count of 0 returns Done without touching the socket, which suits an OUT
    // transfer with no data.
    size_t got = 0;
    while (got < count) {
        const ssize_t n = ::recv(fd, data + got, count - got, MSG_WAITALL);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0) {
            return got == 0 ? Io::Closed : Io::Failed;
        } else if (errno != EINTR) {
            return errno == ECONNRESET && got == 0 ? Io::Closed : Io::Failed;
        }
    }
    return Io::Done;
}

Io writeAll(int fd, const uint8_t* data, size_t count) {
    size_t sent = 0;
    while (sent < count) {
        // MSG_NOSIGNAL makes a vanished peer show up as EPIPE here; without it the write would
        // raise SIGPIPE, which kills the process by default.
        const ssize_t n = ::send(fd, data + sent, count - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            return errno == EPIPE || errno == ECONNRESET ? Io::Closed : Io::Failed;
        }
    }
    return Io::Done;
}

}  // namespace

class UsbipPhone::Impl {
  public:
    Impl(int fd, std::shared_ptr<PhoneCore> core, UsbipPhoneOptions options)
        : fd_(fd),
          core_(std::move(core)),
          options_(std::move(options)),
          descriptors_(buildDescriptors(UsbMode::P2k, options_.identity)) {}

    End run(int signalFd) {
        // The core has to be plugged in before the first message is served, since vendor requests
        // are passed straight to it.
        core_->plug();
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {signalFd, POLLIN, 0}};
            // With signalFd at -1 the second entry is left out of the count, and the check below
            // skips it as well.
            const int ready = ::poll(fds, signalFd >= 0 ? 2 : 1, -1);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return End::Failed;
            }
            // The signal is looked at before the socket, so a host that keeps sending cannot delay
            // the end of the run.
            if (signalFd >= 0 && (fds[1].revents & POLLIN) != 0) {
                signalfd_siginfo info{};
                if (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                    return End::Signal;
            }
            // A hangup or error also goes to serveOne(), where recv reports it as Closed or
            // Failed.
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const Io io = serveOne();
            if (io == Io::Closed) return End::PeerClosed;
            if (io == Io::Failed) return End::Failed;
        }
    }

  private:
    void log(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (!options_.verbose) return;
        va_list args;
        va_start(args, format);
        std::fputs("phonesim-usbip: ", stderr);
        std::vfprintf(stderr, format, args);
        std::fputc('\n', stderr);
        va_end(args);
    }

    // Reads one message from the host and answers it.
    Io serveOne() {
        std::array<uint8_t, usbip::kHeaderSize> raw;
        // This is the one read whose Closed result is passed on: the stream may end between two
        // messages, but not inside one.
        if (const Io io = readAll(fd_, raw.data(), raw.size()); io != Io::Done) return io;
        const auto header = usbip::decode(raw);
        if (!header) {
            std::fprintf(stderr, "phonesim-usbip: unknown message %02x%02x%02x%02x\n", raw[0],
                         raw[1], raw[2], raw[3]);
            return Io::Failed;
        }
        if (header->command == usbip::kCmdUnlink) return unlink(*header);
        if (header->command != usbip::kCmdSubmit) return Io::Failed;

        const usbip::Header& submit = *header;
        // The phone has no isochronous endpoint, so no packet descriptors
        // ever follow a submit.
        if (submit.transferLength < 0 || submit.transferLength > kMaxTransfer ||
            (submit.packetCount != 0 && submit.packetCount != -1))
            return Io::Failed;
        std::vector<uint8_t> out;
        // The data is taken off the stream before the endpoint is looked at. Even a transfer that
        // is about to be stalled must be read whole, or its data would be taken for the next
        // header. For the same reason an end of stream here counts as Failed.
        if (submit.direction == usbip::kDirOut) {
            out.resize(static_cast<size_t>(submit.transferLength));
            if (const Io io = readAll(fd_, out.data(), out.size()); io != Io::Done)
                return Io::Failed;
        }

        if (submit.endpoint == 0) return control(submit, out);
        // Endpoint number 2 serves both directions, so the direction decides between holding a
        // read and accepting a write.
        if (submit.direction == usbip::kDirIn &&
            (submit.endpoint == kModemInterruptIn || submit.endpoint == kModemBulk)) {
            // The modem has nothing to say: the read waits for its unlink.
            held_[submit.seqnum] = submit;
            return Io::Done;
        }
        // The write is reported as complete at its full length, and its data is discarded when out
        // goes out of scope.
        if (submit.direction == usbip::kDirOut && submit.endpoint == kModemBulk)
            return answer(usbip::retSubmit(submit, 0, submit.transferLength));
        log("stall on endpoint %u", submit.endpoint);
        return answer(usbip::retSubmit(submit, -EPIPE, 0));
    }

    Io unlink(const usbip::Header& request) {
        // erase() returns the number of entries removed, so one lookup both tells whether the read
        // was still waiting and forgets it. A held read gets no RET_SUBMIT of its own; the
        // unlink's answer is all the host receives.
        const bool held = held_.erase(request.unlinkSeqnum) != 0;
        if (held) log("request %u cancelled", request.unlinkSeqnum);
        // A request already answered cannot be cancelled any more; its answer
        // stands, and the unlink is answered with 0.
        return answer(usbip::retUnlink(request, held ? -ECONNRESET : 0));
    }

    Io control(const usbip::Header& submit, const std::vector<uint8_t>& out) {
        const uint8_t* s = submit.setup.data();
        const Setup setup{s[0], s[1], le16(s + 2), le16(s + 4), le16(s + 6)};
        const bool in = (setup.requestType & 0x80) != 0;
        std::vector<uint8_t> data;
        // Stays -1, a stall, when an OUT request carries a different number of bytes than its
        // setup packet announces.
        int answered = -1;
        bool gone = false;
        if (in) {
            // The buffer is sized by the setup packet's length, because that is the limit
            // answerControl() works with; the transfer length is applied afterwards.
            data.resize(setup.length);
            answered = answerControl(setup, data.data(), gone);
            // The answer must not exceed the host's transfer buffer. A stall survives the minimum,
            // as serveOne() has already refused negative transfer lengths: min(-1, 64) is -1.
            answered = std::min(answered, submit.transferLength);
        } else if (out.size() == setup.length) {
            data = out;
            answered = answerControl(setup, data.data(), gone);
        }
        if (answered < 0) {
            log("stall: request %02x/%02x value %04x index %04x length %u", setup.requestType,
                setup.request, setup.value, setup.index, setup.length);
            // EPIPE is how Linux reports a stalled endpoint, ESHUTDOWN a device that has gone.
            return answer(usbip::retSubmit(submit, gone ? -ESHUTDOWN : -EPIPE, 0));
        }
        // Data follows the header for IN requests alone; an OUT request reports its size through
        // actualLength and sends nothing back.
        data.resize(in ? static_cast<size_t>(answered) : 0);
        return answer(usbip::retSubmit(submit, 0, answered), data);
    }

    // The byte count of the data stage, or -1 for a stall. gone is set when
    // the phone's core reports it unplugged.
    int answerControl(const Setup& setup, uint8_t* data, bool& gone) {
        const bool in = (setup.requestType & 0x80) != 0;
        // Bits 5 and 6 hold the request type, the low five bits the recipient. 0xC1 is thus an IN
        // vendor request to an interface: 0xC1 & 0x60 is 0x40, and 0xC1 & 0x1F is 1.
        const uint8_t type = setup.requestType & 0x60;
        if (type == 0x40) {  // vendor: the P2K command interface only
            if ((setup.requestType & 0x1F) != 0x01 || setup.index != kCommandInterface) return -1;
            const int n = core_->control(setup, data);
            if (n == kNoDevice) gone = true;
            if (n < 0) return -1;
            // For OUT, a result of 0 or more from the core means that the whole data stage was
            // accepted, whatever the number.
            return in ? n : setup.length;
        }
        // The modem's class requests are not served: its line coding
        // concerns nobody here.
        if (type != 0x00) return -1;
        const auto reply = descriptors_.standardRequest(setup.request, setup.value, in);
        if (!reply) return -1;
        // A host may ask for less than there is: an 18-byte reply to a request of length 8 is cut
        // to 8 bytes.
        const size_t n = std::min<size_t>(reply->size(), setup.length);
        if (n > 0) std::memcpy(data, reply->data(), n);
        return static_cast<int>(n);
    }

    Io answer(const usbip::Header& header, const std::vector<uint8_t>& data = {}) {
        // Header and data go out from one buffer, so the data directly follows its header on the
        // stream.
        std::vector<uint8_t> message(usbip::kHeaderSize + data.size());
        const auto raw = usbip::encode(header);
        std::copy(raw.begin(), raw.end(), message.begin());
        std::copy(data.begin(), data.end(), message.begin() + usbip::kHeaderSize);
        return writeAll(fd_, message.data(), message.size());
    }

    const int fd_;
    std::shared_ptr<PhoneCore> core_;
    const UsbipPhoneOptions options_;
    // Built from options_.identity, so it must stay declared after options_: members are
    // initialised in declaration order.
    const UsbDescriptors descriptors_;
    std::map<uint32_t, usbip::Header> held_;  // modem reads waiting for their unlink
};

UsbipPhone::UsbipPhone(int socketFd, std::shared_ptr<PhoneCore> core, UsbipPhoneOptions options)
    : impl_(std::make_unique<Impl>(socketFd, std::move(core), std::move(options))) {}

// Defined here, where Impl is a complete type, as the unique_ptr needs to delete it.
UsbipPhone::~UsbipPhone() = default;

UsbipPhone::End UsbipPhone::run(int signalFd) {
    return impl_->run(signalFd);
}

}  // namespace phonesim
