/*
 * Serves an emulated USB phone to one usbredir peer from a single poll loop. The parser reads
 * packets from the socket and calls the callback set for each type; answers are queued, and the
 * loop writes them out before it next sleeps. connect() announces the device once the peer has
 * said hello, the cable is in, no disconnect awaits its acknowledgement and no return is timed;
 * disconnect() takes it back. Mode switches and restarts leave the bus and set a return time,
 * which bounds the poll timeout. Callbacks and loop share their state without locks, so they must
 * stay on one thread.
 */
#include "redir_phone.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <usbredirparser.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

namespace phonesim {
namespace {

constexpr uint16_t kRestartCommand = 0x22;
constexpr uint16_t kCommandInterface = 8;
// Endpoint addresses with the direction in bit 7, as packet headers carry them; the ep_info tables
// need endpointSlot() instead.
constexpr uint8_t kModemBulkOut = 0x02;
constexpr uint8_t kModemBulkIn = 0x82;

using Clock = std::chrono::steady_clock;

// usbredir numbers endpoints 0..15 OUT and 16..31 IN.
int endpointSlot(uint8_t address) {
    // Bit 7 marks an IN endpoint, and shifted right by three it is worth 16. So 0x02 gives slot 2,
    // and 0x82 gives 16 + 2 = 18.
    return ((address & 0x80) >> 3) | (address & 0x0F);
}

const char* modeName(UsbMode mode) {
    return mode == UsbMode::Modem ? "modem" : "P2K";
}

}  // namespace

// Owns the parser and the state of the bus. The parser keeps a plain pointer to this object and
// the restart handler captures it, so it must stay at one address for its whole life; that is why
// it cannot be copied.
class RedirPhone::Impl {
  public:
    Impl(int fd, std::shared_ptr<PhoneCore> core, RedirPhoneOptions options)
        : fd_(fd),
          core_(std::move(core)),
          options_(std::move(options)),
          wanted_(options_.plugged),
          mode_(options_.startMode) {
        // The core starts unplugged whatever state it was handed over in; connect() plugs it in
        // when the phone is announced in P2K mode.
        core_->unplug();
        // The handler just notes the request. Leaving the bus here would cut off the
        // acknowledgement, so onControl() acts on the flag later.
        core_->setHandler(kRestartCommand, [this](std::span<const uint8_t>) {
            restartRequested_ = true;
            return Reply{6, {}};
        });
        parser_ = usbredirparser_create();
        // Without a parser the object exists but serves nothing: run() returns 1 at once and the
        // destructor has no parser to free.
        if (parser_ == nullptr) return;
        // The library is C and passes priv back to its callbacks. The lambdas below capture
        // nothing, so they convert to plain function pointers and find the object through self().
        parser_->priv = this;
        parser_->log_func = &Impl::onLog;
        parser_->read_func = &Impl::onRead;
        parser_->write_func = &Impl::onWrite;
        parser_->hello_func = [](void* p, usb_redir_hello_header*) { self(p).onHello(); };
        parser_->reset_func = [](void* p) { self(p).onReset(); };
        parser_->set_configuration_func = [](void* p, uint64_t id,
                                             usb_redir_set_configuration_header* h) {
            // Configuration 1 is the one accepted. Any other number, 0 included, gets a stall,
            // with the requested number in the status.
            usb_redir_configuration_status_header status{usb_redir_success, h->configuration};
            if (h->configuration != 1) status.status = usb_redir_stall;
            usbredirparser_send_configuration_status(self(p).parser_, id, &status);
        };
        parser_->get_configuration_func = [](void* p, uint64_t id) {
            usb_redir_configuration_status_header status{usb_redir_success, 1};
            usbredirparser_send_configuration_status(self(p).parser_, id, &status);
        };
        parser_->set_alt_setting_func = [](void* p, uint64_t id,
                                           usb_redir_set_alt_setting_header* h) {
            // Every interface has its setting 0 only.
            usb_redir_alt_setting_status_header status{
                h->alt == 0 ? uint8_t{usb_redir_success} : uint8_t{usb_redir_inval}, h->interface,
                h->alt};
            usbredirparser_send_alt_setting_status(self(p).parser_, id, &status);
        };
        parser_->get_alt_setting_func = [](void* p, uint64_t id,
                                           usb_redir_get_alt_setting_header* h) {
            usb_redir_alt_setting_status_header status{usb_redir_success, h->interface, 0};
            usbredirparser_send_alt_setting_status(self(p).parser_, id, &status);
        };
        parser_->start_iso_stream_func = [](void* p, uint64_t id,
                                            usb_redir_start_iso_stream_header* h) {
            // No isochronous traffic is served: starting a stream, stopping one and sending a
            // packet are each answered with a stall under the request's own id, so the peer is not
            // left waiting.
            usb_redir_iso_stream_status_header status{usb_redir_stall, h->endpoint};
            usbredirparser_send_iso_stream_status(self(p).parser_, id, &status);
        };
        parser_->stop_iso_stream_func = [](void* p, uint64_t id,
                                           usb_redir_stop_iso_stream_header* h) {
            usb_redir_iso_stream_status_header status{usb_redir_stall, h->endpoint};
            usbredirparser_send_iso_stream_status(self(p).parser_, id, &status);
        };
        // The modem's notification endpoint is accepted but never reports a
        // change of line state.
        parser_->start_interrupt_receiving_func =
            [](void* p, uint64_t id, usb_redir_start_interrupt_receiving_header* h) {
                usb_redir_interrupt_receiving_status_header status{usb_redir_success, h->endpoint};
                usbredirparser_send_interrupt_receiving_status(self(p).parser_, id, &status);
            };
        parser_->stop_interrupt_receiving_func = [](void* p, uint64_t id,
                                                    usb_redir_stop_interrupt_receiving_header* h) {
            usb_redir_interrupt_receiving_status_header status{usb_redir_success, h->endpoint};
            usbredirparser_send_interrupt_receiving_status(self(p).parser_, id, &status);
        };
        parser_->alloc_bulk_streams_func = [](void* p, uint64_t id,
                                              usb_redir_alloc_bulk_streams_header*) {
            usb_redir_bulk_streams_status_header status{};
            status.status = usb_redir_inval;
            usbredirparser_send_bulk_streams_status(self(p).parser_, id, &status);
        };
        parser_->free_bulk_streams_func = [](void* p, uint64_t id,
                                             usb_redir_free_bulk_streams_header*) {
            usb_redir_bulk_streams_status_header status{};
            status.status = usb_redir_inval;
            usbredirparser_send_bulk_streams_status(self(p).parser_, id, &status);
        };
        parser_->start_bulk_receiving_func = [](void* p, uint64_t id,
                                                usb_redir_start_bulk_receiving_header* h) {
            // Buffered bulk input is refused, and its capability is not announced below, so the
            // peer asks for input with single bulk packets, which onBulk() holds.
            usb_redir_bulk_receiving_status_header status{};
            status.endpoint = h->endpoint;
            status.status = usb_redir_inval;
            usbredirparser_send_bulk_receiving_status(self(p).parser_, id, &status);
        };
        parser_->stop_bulk_receiving_func = [](void* p, uint64_t id,
                                               usb_redir_stop_bulk_receiving_header* h) {
            usb_redir_bulk_receiving_status_header status{};
            status.endpoint = h->endpoint;
            status.status = usb_redir_success;
            usbredirparser_send_bulk_receiving_status(self(p).parser_, id, &status);
        };
        // The parser hands over ownership of the rules, so they must be freed here although no
        // filter is applied.
        parser_->filter_filter_func = [](void*, usbredirfilter_rule* rules, int) {
            std::free(rules);
        };
        parser_->cancel_data_packet_func = [](void* p, uint64_t id) { self(p).onCancel(id); };
        parser_->device_disconnect_ack_func = [](void* p) { self(p).onDisconnectAck(); };
        parser_->control_packet_func = [](void* p, uint64_t id, usb_redir_control_packet_header* h,
                                          uint8_t* data, int length) {
            // The packet data belongs to this callback and is released right after the handler.
            // Whatever must outlive the call has to be copied, as onBulk() does with the bytes it
            // adds to modemLine_.
            self(p).onControl(id, *h, data, length);
            usbredirparser_free_packet_data(self(p).parser_, data);
        };
        parser_->bulk_packet_func = [](void* p, uint64_t id, usb_redir_bulk_packet_header* h,
                                       uint8_t* data, int length) {
            self(p).onBulk(id, *h, data, length);
            usbredirparser_free_packet_data(self(p).parser_, data);
        };
        parser_->interrupt_packet_func =
            [](void* p, uint64_t id, usb_redir_interrupt_packet_header* h, uint8_t* data, int) {
                self(p).onInterrupt(id, *h);
                usbredirparser_free_packet_data(self(p).parser_, data);
            };
        parser_->iso_packet_func = [](void* p, uint64_t id, usb_redir_iso_packet_header* h,
                                      uint8_t* data, int) {
            usb_redir_iso_packet_header reply{h->endpoint, usb_redir_stall, 0};
            usbredirparser_send_iso_packet(self(p).parser_, id, &reply, nullptr, 0);
            usbredirparser_free_packet_data(self(p).parser_, data);
        };

        // A capability counts when both sides announce it. The disconnect acknowledgement drives
        // awaitingAck_, and the 32-bit bulk length gives length_high in onBulk() its meaning.
        uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
        for (int cap : {usb_redir_cap_connect_device_version, usb_redir_cap_device_disconnect_ack,
                        usb_redir_cap_ep_info_max_packet_size, usb_redir_cap_64bits_ids,
                        usb_redir_cap_32bits_bulk_length})
            usbredirparser_caps_set_cap(caps, cap);
        // Must come after priv and the callbacks are set. It queues our hello, which the first
        // flush() in run() sends. The usb_host flag makes this the side that has the device.
        usbredirparser_init(parser_, "phonesim-redir", caps, USB_REDIR_CAPS_SIZE,
                            usbredirparser_fl_usb_host);
    }

    ~Impl() {
        // The core is shared and can outlive this object, so the handler that captured this is
        // replaced by one with no capture that gives the same reply.
        core_->setHandler(kRestartCommand, [](std::span<const uint8_t>) { return Reply{6, {}}; });
        if (parser_ != nullptr) usbredirparser_destroy(parser_);
    }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Each round flushes queued answers, sleeps, then looks at the return time, the signal and the
    // socket in that order. Handlers queue their packets and leave the writing to the next round's
    // flush.
    int run(int signalFd) {
        if (parser_ == nullptr) return 1;
        for (;;) {
            if (!flush()) return peerClosed_ ? 0 : 1;
            int timeout = -1;
            if (returnAt_) {
                // Rounded up so that poll does not wake just before the deadline: with 0.4 ms
                // left, rounding down would give a timeout of 0 and a busy loop. A deadline
                // already past is clamped to 0, since a negative timeout would wait for ever.
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(*returnAt_ - Clock::now());
                timeout = static_cast<int>(std::max<long long>(0, left.count()));
            }
            // POLLOUT is asked for while output is left over. An idle socket is writable nearly
            // all the time, so asking without need would keep poll from sleeping.
            pollfd fds[2] = {
                {fd_,
                 static_cast<short>(POLLIN |
                                    (usbredirparser_has_data_to_write(parser_) ? POLLOUT : 0)),
                 0},
                {signalFd, POLLIN, 0}};
            const int ready = ::poll(fds, signalFd >= 0 ? 2 : 1, timeout);
            if (ready < 0 && errno != EINTR) return 1;
            // Stands before the test of ready, because a plain timeout gives 0 and the continue
            // below would skip it.
            if (returnAt_ && Clock::now() >= *returnAt_) {
                // Cleared first, as connect() refuses to announce the phone while a return time is
                // set.
                returnAt_.reset();
                if (wanted_) {
                    // If the disconnect is still unacknowledged, connect() does nothing now, but
                    // mode_ is already right for the connect() that onDisconnectAck() makes.
                    mode_ = returnMode_;
                    connect();
                }
            }
            if (ready <= 0) continue;
            if (signalFd >= 0 && (fds[1].revents & POLLIN) != 0) {
                signalfd_siginfo info{};
                if (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                    if (info.ssi_signo != SIGUSR1) return 0;
                    toggleCable();
                }
            }
            // A hangup or socket error also goes through a read, so that onRead() can tell a
            // closed connection (result 0) from a failure (result 1).
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                const int result = usbredirparser_do_read(parser_);
                if (result == usbredirparser_read_io_error) return peerClosed_ ? 0 : 1;
                if (result == usbredirparser_read_parse_error)
                    std::fprintf(stderr, "phonesim-redir: malformed usbredir packet skipped\n");
            }
        }
    }

  private:
    static Impl& self(void* priv) { return *static_cast<Impl*>(priv); }

    // Lower levels are more severe, so errors and warnings are printed even without the verbose
    // option.
    static void onLog(void* priv, int level, const char* message) {
        if (level <= usbredirparser_warning || self(priv).options_.verbose)
            std::fprintf(stderr, "phonesim-redir: usbredir: %s\n", message);
    }

    // The parser takes 0 as "nothing now, try later" and -1 as an error. An orderly close and a
    // reset by the peer both return -1 but set peerClosed_, which lets run() end with 0.
    static int onRead(void* priv, uint8_t* data, int count) {
        Impl& me = self(priv);
        const ssize_t n = ::recv(me.fd_, data, static_cast<size_t>(count), MSG_DONTWAIT);
        if (n > 0) return static_cast<int>(n);
        if (n == 0) {
            me.peerClosed_ = true;
            return -1;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
        me.peerClosed_ = errno == ECONNRESET;
        return -1;
    }

    static int onWrite(void* priv, uint8_t* data, int count) {
        Impl& me = self(priv);
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; without it the default
        // action of SIGPIPE would end the process.
        const ssize_t n =
            ::send(me.fd_, data, static_cast<size_t>(count), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
        me.peerClosed_ = errno == EPIPE || errno == ECONNRESET;
        return -1;
    }

    // Writes what the socket takes now; false on a write error.
    bool flush() {
        // A pass that leaves the buffered size unchanged means the socket takes no more. The rest
        // stays queued and run() waits for POLLOUT; without this stop the loop would spin on a
        // slow peer.
        while (usbredirparser_has_data_to_write(parser_)) {
            const uint64_t before = usbredirparser_get_bufferered_output_size(parser_);
            if (usbredirparser_do_write(parser_) < 0) return false;
            if (usbredirparser_get_bufferered_output_size(parser_) == before) break;  // full
        }
        return true;
    }

    // The format attribute counts the hidden this as argument 1, hence 2 for the format and 3 for
    // the first value.
    void log(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (!options_.verbose) return;
        std::va_list args;
        va_start(args, format);
        std::fputs("phonesim-redir: ", stderr);
        std::vfprintf(stderr, format, args);
        std::fputc('\n', stderr);
        va_end(args);
    }

    // --- plugging -------------------------------------------------------

    void onHello() {
        // The phone may not be announced before the hello has arrived, which also brings the
        // peer's capabilities that disconnect() asks about.
        peerReady_ = true;
        connect();
    }

    void onDisconnectAck() {
        awaitingAck_ = false;
        // Covers a cable put back, or a return time that ran out, before the acknowledgement came.
        // While a return is still timed, the loop does the connecting.
        if (!returnAt_) connect();
    }

    void toggleCable() {
        if (wanted_) {
            wanted_ = false;
            // Drops a pending return as well, so a cable pulled during a mode switch stays out
            // until the next toggle.
            returnAt_.reset();
            disconnect();
            std::fprintf(stderr, "phonesim-redir: cable pulled\n");
        } else {
            wanted_ = true;
            // A phone plugged in by hand comes up in its start mode, even if it had switched to
            // P2K before the cable was pulled.
            mode_ = options_.startMode;
            connect();
            std::fprintf(stderr, "phonesim-redir: phone plugged in (%s mode)\n", modeName(mode_));
        }
    }

    // Announces the phone in mode_ when the peer is ready for it.
    void connect() {
        // Each caller may try at any time; the call that finds the last condition met does the
        // work. connected_ guards against announcing the device twice.
        if (!peerReady_ || !wanted_ || connected_ || awaitingAck_ || returnAt_) return;
        descriptors_ = buildDescriptors(mode_, options_.identity);

        usb_redir_interface_info_header interfaces{};
        usb_redir_ep_info_header endpoints{};
        // Slots that no descriptor fills must read as invalid, since a zero would mean a control
        // endpoint.
        std::fill(std::begin(endpoints.type), std::end(endpoints.type),
                  uint8_t{usb_redir_type_invalid});
        // Endpoint 0 has no endpoint descriptor, so both its directions are entered by hand. Byte
        // 7 of the device descriptor is its maximum packet size.
        endpoints.type[0] = endpoints.type[16] = usb_redir_type_control;
        endpoints.max_packet_size[0] = endpoints.max_packet_size[16] = descriptors_.device[7];
        uint8_t currentInterface = 0;
        const auto& config = descriptors_.configuration;
        // Walks the descriptors by their first byte, the length. A length below 2 ends the walk,
        // as 0 would repeat the same place for ever; the checks on at + 9 and at + 7 keep the
        // field reads inside the buffer.
        for (size_t at = 0; at + 2 <= config.size() && config[at] >= 2; at += config[at]) {
            const uint8_t* d = config.data() + at;
            if (d[1] == 0x04 && at + 9 <= config.size() && interfaces.interface_count < 32) {
                const uint32_t i = interfaces.interface_count++;
                interfaces.interface[i] = currentInterface = d[2];
                interfaces.interface_class[i] = d[5];
                interfaces.interface_subclass[i] = d[6];
                interfaces.interface_protocol[i] = d[7];
            } else if (d[1] == 0x05 && at + 7 <= config.size()) {
                const int slot = endpointSlot(d[2]);
                endpoints.type[slot] = d[3] & 0x03;
                endpoints.interval[slot] = d[6];
                // An endpoint descriptor does not name its interface; it belongs to the interface
                // descriptor most recently seen, so the walk must keep the descriptor order.
                endpoints.interface[slot] = currentInterface;
                // Little-endian: bytes 0x40 0x00 give 64.
                endpoints.max_packet_size[slot] = static_cast<uint16_t>(d[4] | (d[5] << 8));
            }
        }
        usb_redir_device_connect_header device{};
        device.speed = usb_redir_speed_full;
        device.device_class = descriptors_.deviceClass;
        device.vendor_id = options_.identity.vendor;
        device.product_id = descriptors_.product;
        device.device_version_bcd = 0x0001;

        // The core is plugged in for P2K mode alone; in modem mode answerControl() stalls vendor
        // requests before they reach it.
        if (mode_ == UsbMode::P2k)
            core_->plug();
        else
            core_->unplug();
        modemLine_.clear();
        // The first four bytes are the rate, low byte first: 0x0001C200 is 115200. Stop bits,
        // parity and data bits follow.
        lineCoding_ = {0x00, 0xC2, 0x01, 0x00, 0x00, 0x00, 0x08};  // 115200 8N1
        // The protocol wants the interface and endpoint tables before the connect packet, so that
        // the peer knows them when the device appears.
        usbredirparser_send_interface_info(parser_, &interfaces);
        usbredirparser_send_ep_info(parser_, &endpoints);
        usbredirparser_send_device_connect(parser_, &device);
        connected_ = true;
        log("plugged in, %s mode (%04x:%04x)", modeName(mode_), device.vendor_id,
            device.product_id);
    }

    void disconnect() {
        if (!connected_) return;
        connected_ = false;
        core_->unplug();
        // Held reads are dropped without an answer, since the device they belong to is gone. A
        // later cancel for one finds nothing in onCancel().
        held_.clear();
        usbredirparser_send_device_disconnect(parser_);
        // Waiting is right just for a peer that announced the acknowledgement; with any other,
        // connect() would be blocked for ever.
        awaitingAck_ =
            usbredirparser_peer_has_cap(parser_, usb_redir_cap_device_disconnect_ack) != 0;
        log("off the bus");
    }

    // Leaves the bus now and comes back in the given mode after offBusMs.
    void leaveAndReturn(UsbMode mode) {
        // Disconnects first and then sets the time. Until that time passes, connect() refuses, so
        // a quick acknowledgement cannot bring the phone back early.
        disconnect();
        returnMode_ = mode;
        returnAt_ = Clock::now() + std::chrono::milliseconds(options_.offBusMs);
    }

    void onReset() {
        // A port reset brings the modem back to a fresh command line.
        modemLine_.clear();
    }

    // --- control transfers ----------------------------------------------

    void onControl(uint64_t id, usb_redir_control_packet_header header, const uint8_t* data,
                   int length) {
        const bool in = (header.endpoint & 0x80) != 0;
        std::vector<uint8_t> buffer;
        int answered = -1;
        bool gone = !connected_;
        if (!gone) {
            // An IN request gets a buffer of the length asked for, which bounds what
            // answerControl() may write. An OUT request whose data does not match its stated
            // length is not passed on and ends as a stall.
            if (in) {
                buffer.resize(header.length);
                answered = answerControl(header, buffer.data(), gone);
            } else if (length == header.length) {
                buffer.assign(data, data + length);
                answered = answerControl(header, buffer.data(), gone);
            }
        }
        usb_redir_control_packet_header reply = header;
        // A missing device takes precedence: answerControl() returns -1 for it too, and without
        // gone the host would see a stall from a phone that is still there.
        reply.status = gone           ? uint8_t{usb_redir_ioerror}
                       : answered < 0 ? uint8_t{usb_redir_stall}
                                      : uint8_t{usb_redir_success};
        // For OUT this is the count of bytes accepted, with no data attached; for IN it is also
        // the size of the data sent.
        reply.length = static_cast<uint16_t>(std::max(answered, 0));
        usbredirparser_send_control_packet(parser_, id, &reply,
                                           in && answered > 0 ? buffer.data() : nullptr,
                                           in ? std::max(answered, 0) : 0);

        // The phone restarts once the host has taken the restart command's
        // acknowledgement, so that the command itself succeeds.
        if (header.requesttype == 0xC1 && header.request == 0x01 && restartRequested_ &&
            core_->waitingReplies() == 0) {
            // The reply was queued above, so it goes out ahead of the disconnect packet. The flag
            // is cleared so that one restart command causes one restart.
            restartRequested_ = false;
            log("restarting");
            leaveAndReturn(options_.startMode);
        }
    }

    // The byte count of the data stage, or -1 for a stall. gone is set when
    // the phone's core reports it unplugged.
    int answerControl(const usb_redir_control_packet_header& h, uint8_t* data, bool& gone) {
        const bool in = (h.requesttype & 0x80) != 0;
        const uint8_t type = h.requesttype & 0x60;
        if (type == 0x40) {  // vendor: the P2K command interface only
            // The request must address an interface (low five bits equal to 1), name the command
            // interface and come in P2K mode; otherwise it stalls.
            if ((h.requesttype & 0x1F) != 0x01 || h.index != kCommandInterface ||
                mode_ != UsbMode::P2k)
                return -1;
            const int n =
                core_->control({h.requesttype, h.request, h.value, h.index, h.length}, data);
            if (n == kNoDevice) gone = true;
            if (n < 0) return -1;
            // An OUT request that the core accepted counts as taken whole.
            return in ? n : h.length;
        }
        if (type == 0x20) return answerClass(h, data);
        if (type != 0x00) return -1;

        const auto answer = descriptors_.standardRequest(h.request, h.value, in);
        if (!answer) return -1;
        // A host may ask for less than there is, commonly the first 9 bytes of a configuration to
        // learn its full size, or for more; the shorter of the two lengths is sent.
        const size_t n = std::min<size_t>(answer->size(), h.length);
        if (n > 0) std::memcpy(data, answer->data(), n);
        return static_cast<int>(n);
    }

    // CDC ACM requests to the modem's communication interface.
    int answerClass(const usb_redir_control_packet_header& h, uint8_t* data) {
        if ((h.requesttype & 0x1F) != 0x01 || (h.index & 0xFF) != 0) return -1;
        switch (h.request) {
            case 0x20:  // SET_LINE_CODING
                // The length check also protects the copy, which reads seven bytes from a buffer
                // of h.length bytes. The values are kept for GET_LINE_CODING and change nothing
                // else.
                if (h.requesttype != 0x21 || h.length != lineCoding_.size()) return -1;
                std::copy(data, data + lineCoding_.size(), lineCoding_.begin());
                return h.length;
            case 0x21: {  // GET_LINE_CODING
                if (h.requesttype != 0xA1) return -1;
                const size_t n = std::min<size_t>(lineCoding_.size(), h.length);
                std::memcpy(data, lineCoding_.data(), n);
                return static_cast<int>(n);
            }
            case 0x22:  // SET_CONTROL_LINE_STATE
            case 0x23:  // SEND_BREAK
                return h.requesttype == 0x21 ? 0 : -1;
            default:
                return -1;
        }
    }

    // --- data endpoints -------------------------------------------------

    void onBulk(uint64_t id, usb_redir_bulk_packet_header header, const uint8_t* data, int length) {
        usb_redir_bulk_packet_header reply = header;
        reply.length = 0;
        reply.length_high = 0;
        if (!connected_) {
            reply.status = usb_redir_ioerror;
            usbredirparser_send_bulk_packet(parser_, id, &reply, nullptr, 0);
            return;
        }
        if (header.endpoint == kModemBulkIn) {
            // The modem answers nothing: the read waits until it is cancelled.
            held_[id] = Held{false, header};
            return;
        }
        if (header.endpoint != kModemBulkOut) {
            reply.status = usb_redir_stall;
            usbredirparser_send_bulk_packet(parser_, id, &reply, nullptr, 0);
            return;
        }
        // Answered before the bytes are looked at, so that the write carrying a mode switch
        // succeeds before the phone leaves the bus.
        reply.status = usb_redir_success;
        // The count is split into two halves: 70000 is 0x11170, giving length 0x1170 and
        // length_high 1.
        reply.length = static_cast<uint16_t>(length & 0xFFFF);
        reply.length_high = static_cast<uint16_t>(static_cast<uint32_t>(length) >> 16);
        usbredirparser_send_bulk_packet(parser_, id, &reply, nullptr, 0);
        log("modem received %d bytes", length);
        // In P2K mode the modem function is still there but takes no commands.
        if (mode_ != UsbMode::Modem) return;
        // The line is kept between packets, so a command split over several writes is still
        // recognised. A line feed clears the line without executing it, which makes the second
        // half of a CR LF harmless.
        for (int i = 0; i < length; ++i) {
            const char c = static_cast<char>(data[i]);
            if (c != '\r' && c != '\n') {
                // Bytes past 256 are dropped until the line ends, so input without a line end
                // cannot grow the string without limit.
                if (modemLine_.size() < 256) modemLine_ += c;
                continue;
            }
            // A modem executes a command line at its carriage return.
            if (c == '\r' && isModeSwitch(modemLine_)) {
                log("mode switch");
                // The rest of the packet is ignored, as the phone is already off the bus.
                // connect() clears modemLine_ for the next appearance.
                leaveAndReturn(UsbMode::P2k);
                return;
            }
            modemLine_.clear();
        }
    }

    void onInterrupt(uint64_t id, usb_redir_interrupt_packet_header header) {
        if (connected_ && (header.endpoint & 0x80) != 0) {
            // Held uses the bulk header for both kinds of request; an interrupt read needs just
            // its endpoint from it.
            held_[id] = Held{true, {header.endpoint, 0, 0, 0, 0}};
            return;
        }
        usb_redir_interrupt_packet_header reply{header.endpoint, usb_redir_stall, 0};
        usbredirparser_send_interrupt_packet(parser_, id, &reply, nullptr, 0);
    }

    void onCancel(uint64_t id) {
        auto it = held_.find(id);
        if (it == held_.end()) return;  // already answered, or from before an unplug
        if (it->second.interrupt) {
            usb_redir_interrupt_packet_header reply{it->second.header.endpoint, usb_redir_cancelled,
                                                    0};
            usbredirparser_send_interrupt_packet(parser_, id, &reply, nullptr, 0);
        } else {
            usb_redir_bulk_packet_header reply = it->second.header;
            reply.status = usb_redir_cancelled;
            reply.length = 0;
            reply.length_high = 0;
            usbredirparser_send_bulk_packet(parser_, id, &reply, nullptr, 0);
        }
        // Erased once answered, so a second cancel with the same id sends nothing.
        held_.erase(it);
    }

    struct Held {
        bool interrupt;
        usb_redir_bulk_packet_header header;
    };

    const int fd_;
    std::shared_ptr<PhoneCore> core_;
    // Must stay declared before wanted_ and mode_, which are initialised from it: members are
    // built in order of declaration.
    const RedirPhoneOptions options_;
    usbredirparser* parser_ = nullptr;
    bool peerClosed_ = false;
    bool peerReady_ = false;

    bool wanted_;               // the cable is in
    bool connected_ = false;    // the peer has been told of the device
    bool awaitingAck_ = false;  // a disconnect the peer has not yet confirmed
    UsbMode mode_;
    UsbDescriptors descriptors_;
    // Set while the phone is away on a timed return, empty otherwise; returnMode_ has meaning
    // while this is set.
    std::optional<Clock::time_point> returnAt_;
    UsbMode returnMode_ = UsbMode::P2k;
    // Set by the core's restart handler and cleared by onControl() when it starts the restart.
    bool restartRequested_ = false;

    std::string modemLine_;
    std::vector<uint8_t> lineCoding_ = std::vector<uint8_t>(7);
    std::map<uint64_t, Held> held_;  // IN requests the phone has no data for
};

RedirPhone::RedirPhone(int socketFd, std::shared_ptr<PhoneCore> core, RedirPhoneOptions options)
    : impl_(std::make_unique<Impl>(socketFd, std::move(core), std::move(options))) {}

// Defined here, where Impl is complete, because the unique_ptr must be able to delete it.
RedirPhone::~RedirPhone() = default;

int RedirPhone::run(int signalFd) {
    return impl_->run(signalFd);
}

}  // namespace phonesim
