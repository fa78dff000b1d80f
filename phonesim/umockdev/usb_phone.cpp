/*
 * Puts one emulated phone on the umockdev bus and takes it off again, and answers the usbfs ioctls
 * and modem lines a host sends meanwhile. Each open handle becomes a Client stamped with the
 * current plug-in; its control transfers reach answerControl(), which serves standard requests
 * from the descriptors and passes vendor requests for the command interface to the PhoneCore. A
 * mode switch read from the modem port, or a restart command, is queued for a worker thread that
 * unplugs the phone, waits and plugs it in again. UsbPhone only forwards to Impl, which umockdev's
 * closures can keep alive longer.
 */
#include "usb_phone.h"

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace phonesim {
namespace {

constexpr uint16_t kRestartCommand = 0x22;
constexpr uint16_t kCommandInterface = 8;

// Lets a unique_ptr own one reference to a GObject: dropping the pointer gives back that reference
// and does not by itself destroy the object.
struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object != nullptr) g_object_unref(object);
    }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

// A block of the client's memory, copied here; what is changed in it goes
// back to the client when the ioctl completes.
GRef<UMockdevIoctlData> resolve(UMockdevIoctlData* parent, size_t offset, size_t length) {
    GError* error = nullptr;
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(parent, offset, length, &error);
    if (error != nullptr) {
        g_error_free(error);
        return nullptr;
    }
    // A block shorter than asked counts as a failure, so callers may use the full length without
    // checking it again.
    if (data != nullptr && static_cast<size_t>(data->data_len) < length) {
        g_object_unref(data);
        return nullptr;
    }
    return GRef<UMockdevIoctlData>(data);
}

// Writes the high half of a byte first: 0x4B becomes "4B". The digits are upper case like those of
// the root hub's entry.
std::string hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

// The pattern must hold exactly one conversion for an unsigned value; "%03u" with 5 gives "005".
// Results are cut at 31 characters.
std::string format(const char* pattern, unsigned value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

struct InterfaceInfo {
    uint8_t number, endpoints, cls, subclass, protocol, string;
};

// Walks the configuration from descriptor to descriptor by the length in each first byte, starting
// with the 9-byte configuration header, and collects those of kind 4. A length below 2 ends the
// walk, since a zero would keep it on the same spot forever.
std::vector<InterfaceInfo> interfacesOf(const std::vector<uint8_t>& configuration) {
    std::vector<InterfaceInfo> out;
    for (size_t at = 0; at + 2 <= configuration.size() && configuration[at] >= 2;
         at += configuration[at]) {
        const uint8_t* d = configuration.data() + at;
        if (d[1] == 0x04 && d[0] >= 9 && at + 9 <= configuration.size())
            out.push_back({d[2], d[4], d[5], d[6], d[7], d[8]});
    }
    return out;
}

struct SetupFields {
    uint8_t requestType, request;
    uint16_t value, index, length;
};

// Multi-byte fields arrive low byte first: the bytes 0x34 0x12 give 0x1234. The caller must have
// made sure that 8 bytes are there.
SetupFields setupOf(const uint8_t* b) {
    return {b[0], b[1], static_cast<uint16_t>(b[2] | (b[3] << 8)),
            static_cast<uint16_t>(b[4] | (b[5] << 8)), static_cast<uint16_t>(b[6] | (b[7] << 8))};
}

}  // namespace

// Four kinds of thread meet here: the owner's, umockdev's ioctl thread, the modem reader and the
// worker that runs queued actions. mutex_ guards the phone's state and is held only for short
// stretches; actionsMutex_ guards the queue and the stop flag. Where the bus mutex is needed as
// well, it is taken before mutex_, and that order has to stay to avoid a deadlock.
class UsbPhone::Impl : public std::enable_shared_from_this<Impl> {
  public:
    Impl(UsbBus& bus, std::shared_ptr<PhoneCore> core, UsbPhoneOptions options)
        : bus_(bus), core_(std::move(core)), options_(std::move(options)), port_(bus.takePort()) {
        handler_.reset(umockdev_ioctl_base_new());
    }

    void start() {
        // The closures keep this object alive for as long as umockdev may
        // still call them, which can be after the UsbPhone is gone.
        connect("handle-ioctl", G_CALLBACK(&Impl::onIoctl));
        // Without this signal no Client would be recorded, and a handle without one is treated as
        // belonging to a phone that is gone.
        connect("client-connected", G_CALLBACK(&Impl::onClientConnected));
        // The core may be shared and outlive this object, so its handler holds a weak pointer. It
        // only notes the request; restartIfAnswered() acts on it once the reply has been fetched.
        std::weak_ptr<Impl> weak = weak_from_this();
        core_->setHandler(kRestartCommand, [weak](std::span<const uint8_t>) {
            if (auto self = weak.lock()) self->restartRequested_ = true;
            return Reply{6, {}};
        });
        // The thread uses a bare pointer to this object, which is why shutdown() has to join it
        // before the owner lets go.
        worker_ = std::thread([this] { runActions(); });
        if (options_.plugged) plug();
    }

    void shutdown() {
        {
            // The order matters. The flag cuts short a mode switch that is waiting off the bus,
            // and joining the worker makes sure that no queued action plugs the phone in again
            // after the unplug below.
            std::lock_guard lock(actionsMutex_);
            stopping_ = true;
        }
        actionsCv_.notify_all();
        if (worker_.joinable()) worker_.join();
        // This also joins the modem reader, which holds a bare pointer to this object too.
        unplug();
        // Dropping the closures lets this object go once umockdev is done with it.
        for (gulong id : signalIds_) g_signal_handler_disconnect(handler_.get(), id);
        signalIds_.clear();
    }

    void plug() {
        {
            std::lock_guard lock(mutex_);
            // Records that the cable is in, which is separate from being on the bus: during a mode
            // switch wanted_ stays true while plugged_ is false.
            wanted_ = true;
        }
        // Plugging in by hand starts in the configured mode again, even if the phone had switched
        // to P2K before the cable was pulled. It does nothing for a phone already on the bus.
        plugIn(options_.startMode);
    }

    void unplug() {
        {
            std::lock_guard lock(mutex_);
            // Cleared before the phone leaves the bus, so that a mode switch waiting in
            // leaveAndReturn() finds it false when it wakes and leaves the phone off.
            wanted_ = false;
        }
        takeOffBus();
    }

    bool plugged() const {
        std::lock_guard lock(mutex_);
        return plugged_;
    }
    void setUsbfsFaults(const UsbfsFaults& faults) {
        std::lock_guard lock(mutex_);
        faults_ = faults;
    }
    UsbMode mode() const {
        std::lock_guard lock(mutex_);
        return mode_;
    }
    PhoneCore& core() const { return *core_; }
    std::string deviceNode() const {
        std::lock_guard lock(mutex_);
        return plugged_ ? deviceNode_ : std::string();
    }
    std::string ttyNode() const {
        std::lock_guard lock(mutex_);
        return plugged_ && tty_ >= 0 ? "/dev/ttyACM" + std::to_string(tty_) : std::string();
    }
    std::string modemInput() const {
        std::lock_guard lock(mutex_);
        return modemInput_;
    }
    int openHandles() const {
        std::lock_guard lock(mutex_);
        // Counts only handles opened under the current plug-in and still open. One left over from
        // before a replug is dead to its client and does not count, and an unplugged phone has
        // none.
        int n = 0;
        for (const auto& [client, state] : clients_)
            if (state.generation == generation_ && plugged_ &&
                umockdev_ioctl_client_get_connected(client))
                ++n;
        return n;
    }
    int commandStringReads() const { return commandStringReads_; }
    int plugIns() const {
        std::lock_guard lock(mutex_);
        // Each successful entry into plugIn() raises the generation by one, mode switches and
        // restarts included, so it doubles as the count.
        return static_cast<int>(generation_);
    }

  private:
    struct Client {
        // The plug-in during which the handle was opened; the handle works only while this equals
        // generation_.
        uint64_t generation;
        std::deque<unsigned long> reapable;  // client addresses of finished URBs
        std::set<unsigned long> held;        // submitted, never finished (faults)
        std::set<unsigned> claimed;
        // Keeps the client object alive while it is a key of clients_, so it can still be asked
        // whether it is connected and its address cannot be taken by a new client.
        GRef<UMockdevIoctlClient> ref;
    };

    void connect(const char* signal, GCallback callback) {
        // The closure owns a heap-allocated shared_ptr to this object, which the callback below
        // deletes when the handler is disconnected. As this object owns the ioctl handler in turn,
        // the two keep each other alive until shutdown() disconnects the signals.
        auto holder = std::make_unique<std::shared_ptr<Impl>>(shared_from_this());
        signalIds_.push_back(g_signal_connect_data(
            handler_.get(), signal, callback, holder.release(),
            [](gpointer data, GClosure*) {
                std::unique_ptr<std::shared_ptr<Impl>>(static_cast<std::shared_ptr<Impl>*>(data));
            },
            GConnectFlags{}));
    }

    // The closure's data is a pointer to a shared_ptr, hence the two dereferences.
    static Impl& from(gpointer data) { return **static_cast<std::shared_ptr<Impl>*>(data); }

    static void onClientConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
        Impl& self = from(data);
        std::lock_guard lock(self.mutex_);
        // Forget handles closed since; their client objects are finished.
        std::erase_if(self.clients_, [](const auto& entry) {
            return !umockdev_ioctl_client_get_connected(entry.first);
        });
        auto& state = self.clients_[client];
        // A handle is tied to the phone as plugged in right now. Opened under plug-in 1, it stays
        // dead after a replug has raised the generation to 2.
        state.generation = self.generation_;
        state.ref.reset(static_cast<UMockdevIoctlClient*>(g_object_ref(client)));
    }

    static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
        // umockdev's worker thread answers every request; with the default
        // 50 us timer slack its waits stretch and the bus runs at half speed.
        thread_local const bool slackLowered = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
        (void)slackLowered;
        from(data).handleIoctl(client);
        // TRUE claims the request for this handler, unknown ones included, because handleIoctl()
        // completes each of them itself.
        return TRUE;
    }

    // --- usbfs ----------------------------------------------------------

    void handleIoctl(UMockdevIoctlClient* client) {
        const unsigned long request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        long result = 0;
        int error = 0;
        // Sets both halves of the answer: a result of -1 and the errno that the client will see.
        auto fail = [&](int e) {
            result = -1;
            error = e;
        };

        // Decided once, up front: the phone must be on the bus and the handle must come from the
        // current plug-in. Everything except reaping is refused with ENODEV otherwise.
        bool live = false;
        {
            std::lock_guard lock(mutex_);
            auto it = clients_.find(client);
            live = plugged_ && it != clients_.end() && it->second.generation == generation_;
        }

        if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) {
            // URBs finished before an unplug are still handed out, as the
            // kernel does; then the handle only reports that the device is gone.
            // Nothing is read from the client for an empty queue: libusb reaps
            // until it is told EAGAIN, so that answer comes once per transfer.
            std::optional<unsigned long> urb;
            bool interrupted = false;
            {
                std::lock_guard lock(mutex_);
                // An injected interruption is answered before the queue is touched, so the
                // finished URB is still there for the next try.
                if (interruptedReaps_ > 0) {
                    --interruptedReaps_;
                    interrupted = true;
                }
                auto it = clients_.find(client);
                if (!interrupted && it != clients_.end() && !it->second.reapable.empty()) {
                    urb = it->second.reapable.front();
                    it->second.reapable.pop_front();
                }
            }
            if (interrupted) {
                fail(EINTR);
            } else if (!urb) {
                fail(live ? EAGAIN : ENODEV);
            } else if (auto slot = resolve(arg, 0, sizeof(void*))) {
                // The client gets back the address of its own URB, which is how it tells its
                // transfers apart.
                std::memcpy(slot->data, &*urb, sizeof *urb);
            } else {
                fail(EFAULT);
                // The URB goes back to the front of the queue, so a failed reap neither loses it
                // nor changes the order.
                std::lock_guard lock(mutex_);
                clients_[client].reapable.push_front(*urb);
            }
        } else if (!live) {
            fail(ENODEV);
        } else if (request == USBDEVFS_SUBMITURB) {
            submitUrb(client, arg, result, error);
        } else if (request == USBDEVFS_DISCARDURB) {
            cancelUrb(client, arg, result, error);
        } else if (request == USBDEVFS_CONTROL) {
            controlIoctl(arg, result, error);
        } else if (request == USBDEVFS_GET_CAPABILITIES) {
            auto caps = resolve(arg, 0, sizeof(uint32_t));
            const uint32_t value = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                   USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
            if (caps)
                std::memcpy(caps->data, &value, sizeof value);
            else
                fail(EFAULT);
        } else if (request == USBDEVFS_CLAIMINTERFACE || request == USBDEVFS_DISCONNECT_CLAIM) {
            auto number = resolve(arg, 0, sizeof(unsigned));
            if (!number) {
                fail(EFAULT);
            } else {
                unsigned n = 0;
                std::memcpy(&n, number->data, sizeof n);
                fail(claim(client, n));
                // fail() sets the result to -1 even for error 0, so a granted claim has to put it
                // back to 0.
                if (error == 0) result = 0;
            }
        } else if (request == USBDEVFS_RELEASEINTERFACE) {
            auto number = resolve(arg, 0, sizeof(unsigned));
            unsigned n = 0;
            if (number) std::memcpy(&n, number->data, sizeof n);
            std::lock_guard lock(mutex_);
            // Only the handle that claimed an interface can release it; releasing one it does not
            // hold is an error.
            if (!number || clients_[client].claimed.erase(n) == 0) fail(EINVAL);
        } else if (request == USBDEVFS_GETDRIVER) {
            fail(ENODATA);  // no kernel driver is bound to any interface
        } else if (request == USBDEVFS_IOCTL) {
            // A wrapped request to detach a kernel driver finds none bound; other wrapped requests
            // simply succeed with 0.
            auto call = resolve(arg, 0, sizeof(usbdevfs_ioctl));
            if (!call)
                fail(EFAULT);
            else if (reinterpret_cast<usbdevfs_ioctl*>(call->data)->ioctl_code ==
                     static_cast<int>(USBDEVFS_DISCONNECT))
                fail(ENODATA);
        } else if (request == USBDEVFS_CONNECTINFO) {
            auto info = resolve(arg, 0, sizeof(usbdevfs_connectinfo));
            if (!info) {
                fail(EFAULT);
            } else {
                auto* ci = reinterpret_cast<usbdevfs_connectinfo*>(info->data);
                std::lock_guard lock(mutex_);
                ci->devnum = address_;
                ci->slow = 0;
            }
        } else if (request == USBDEVFS_GET_SPEED) {
            result = 2;  // full speed
        } else if (request == USBDEVFS_SETCONFIGURATION || request == USBDEVFS_SETINTERFACE ||
                   request == USBDEVFS_RESET || request == USBDEVFS_CLEAR_HALT ||
                   request == USBDEVFS_RESETEP) {
            // One configuration, one setting per interface, no endpoints in use.
        } else {
            // With PHONESIM_DEBUG set, this names the requests a host tries that have no branch
            // above.
            if (std::getenv("PHONESIM_DEBUG") != nullptr)
                std::fprintf(stderr, "phonesim: usbfs ioctl 0x%lx not emulated\n", request);
            fail(ENOTTY);
        }
        // The client waits until its request is completed, so the branches above must set result
        // and error and fall through to here rather than return.
        umockdev_ioctl_client_complete(client, result, error);
    }

    // Returns 0 or the errno for the client. An interface belongs to one open handle at a time,
    // while a handle that claims the same one twice succeeds both times.
    int claim(UMockdevIoctlClient* client, unsigned number) {
        std::lock_guard lock(mutex_);
        // Interfaces are numbered from 0, so modem mode with its two has 0 and 1, and a claim of 8
        // fails there.
        if (number >= descriptors_.interfaceCount) return ENOENT;
        for (auto& [other, state] : clients_)
            if (other != client && state.generation == generation_ &&
                state.claimed.count(number) != 0 && umockdev_ioctl_client_get_connected(other))
                return EBUSY;
        clients_[client].claimed.insert(number);
        return 0;
    }

    // A control URB on endpoint 0: the buffer holds the 8-byte setup packet
    // and then the data stage. It is answered at once (a URB left pending
    // would make libusb spin on the always-writable umockdev socket).
    void submitUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg, long& result, int& error) {
        auto urbData = resolve(arg, 0, sizeof(usbdevfs_urb));
        if (!urbData) {
            result = -1;
            error = EFAULT;
            return;
        }
        auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
        // The mask drops the direction bit, so 0x00 and 0x80 both mean endpoint 0. Fewer than 8
        // bytes could not hold the setup packet that is read next.
        if (urb->type != USBDEVFS_URB_TYPE_CONTROL || (urb->endpoint & 0x7F) != 0 ||
            urb->buffer_length < 8) {
            result = -1;
            error = EINVAL;
            return;
        }
        // Follows the buffer pointer stored inside the client's URB, so the offset is that of the
        // pointer field and the length that of the block it points to.
        auto buffer = resolve(urbData.get(), offsetof(usbdevfs_urb, buffer),
                              static_cast<size_t>(urb->buffer_length));
        if (!buffer) {
            result = -1;
            error = EFAULT;
            return;
        }
        const SetupFields setup = setupOf(buffer->data);
        // The data stage announced by the setup packet has to fit behind it: a length of 100 needs
        // a buffer of 108 bytes. Without this check the answer could run past the copied block.
        if (8 + setup.length > urb->buffer_length) {
            result = -1;
            error = EINVAL;
            return;
        }
        {
            std::lock_guard lock(mutex_);
            if (faults_.holdUrbsAbove != 0 && setup.length > faults_.holdUrbsAbove) {
                // The submit succeeds, but the phone does not see the request and nothing becomes
                // reapable; the URB stays pending until cancelUrb() finishes it.
                clients_[client].held.insert(urbData->client_addr);
                return;
            }
        }
        const bool stall = [&] {
            std::lock_guard lock(mutex_);
            return faults_.stallUrbsAbove != 0 && setup.length > faults_.stallUrbsAbove;
        }();
        // An injected stall takes the place of the phone's answer, so the request does not reach
        // the phone at all.
        const int answered = stall ? -EPIPE : answerControl(setup, buffer->data + 8);
        // A phone that has gone fails the submit itself. Other failures let the submit succeed and
        // appear in the URB's status when it is reaped.
        if (answered == -ENODEV) {
            result = -1;
            error = ENODEV;
            return;
        }
        urb->status = answered < 0 ? answered : 0;
        urb->actual_length = answered < 0 ? 0 : answered;
        std::lock_guard lock(mutex_);
        // Queued only after status and length are written, since a reap may follow as soon as the
        // address is in the queue.
        clients_[client].reapable.push_back(urbData->client_addr);
    }

    // Cancels a URB: only held ones are still pending; they finish with
    // -ENOENT, ready to be reaped, as the kernel's cancel leaves them.
    void cancelUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg, long& result, int& error) {
        auto urbData = resolve(arg, 0, sizeof(usbdevfs_urb));
        {
            std::lock_guard lock(mutex_);
            auto it = clients_.find(client);
            if (!urbData || it == clients_.end() ||
                it->second.held.erase(urbData->client_addr) == 0) {
                result = -1;
                error = EINVAL;  // finished already: nothing to cancel
                return;
            }
        }
        auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
        urb->status = -ENOENT;
        urb->actual_length = 0;
        std::lock_guard lock(mutex_);
        clients_[client].reapable.push_back(urbData->client_addr);
        // The next reaps, as many as configured, answer EINTR before the cancelled URB can be
        // collected. The count is shared by the phone's handles and each cancel sets it anew.
        interruptedReaps_ = faults_.interruptedReapsAfterCancel;
    }

    void controlIoctl(UMockdevIoctlData* arg, long& result, int& error) {
        // The synchronous form of a control transfer: the client gets the byte count or the errno
        // straight from this call, with nothing to reap.
        auto transfer = resolve(arg, 0, sizeof(usbdevfs_ctrltransfer));
        if (!transfer) {
            result = -1;
            error = EFAULT;
            return;
        }
        auto* ct = reinterpret_cast<usbdevfs_ctrltransfer*>(transfer->data);
        const SetupFields setup{ct->bRequestType, ct->bRequest, ct->wValue, ct->wIndex,
                                ct->wLength};
        std::vector<uint8_t> none;
        GRef<UMockdevIoctlData> data;
        // A request without a data stage has no buffer to resolve, and answerControl() then gets a
        // null pointer.
        if (setup.length > 0) {
            data = resolve(transfer.get(), offsetof(usbdevfs_ctrltransfer, data), setup.length);
            if (!data) {
                result = -1;
                error = EFAULT;
                return;
            }
        }
        const int answered = answerControl(setup, data ? data->data : nullptr);
        if (answered < 0) {
            result = -1;
            // answerControl() returns negative errno values, while the client is given the
            // positive one.
            error = -answered;
        } else {
            result = answered;
        }
    }

    // Answers one control request: the byte count of the data stage, or a
    // negative errno (-EPIPE for a stall, -ENODEV when the phone is gone).
    int answerControl(const SetupFields& s, uint8_t* data) {
        const bool in = (s.requestType & 0x80) != 0;
        // Bits 5 and 6 of the request type hold its class. 0x41 and 0xC1 are both vendor requests
        // to an interface, the first from the host and the second, with bit 7 set, towards it.
        if ((s.requestType & 0x60) == 0x40) {  // vendor
            UsbMode mode;
            {
                // The mode is copied and the lock dropped before the core is called, so that other
                // threads can query the phone while a command runs.
                std::lock_guard lock(mutex_);
                mode = mode_;
            }
            if ((s.requestType & 0x1F) != 0x01 || s.index != kCommandInterface ||
                mode != UsbMode::P2k)
                return -EPIPE;
            const int n =
                core_->control({s.requestType, s.request, s.value, s.index, s.length}, data);
            if (n == kNoDevice) return -ENODEV;
            if (n < 0) return -EPIPE;
            // Fetching a reply may have been the last step of a restart command, so this is where
            // a noted restart gets its chance to begin.
            if (s.requestType == 0xC1 && s.request == 0x01) restartIfAnswered();
            // For data sent by the host the core's result only tells success, so the full length
            // is reported as transferred.
            return in ? n : s.length;
        }
        if ((s.requestType & 0x60) != 0) return -EPIPE;  // class requests: none here

        std::optional<std::vector<uint8_t>> answer;
        {
            std::lock_guard lock(mutex_);
            answer = descriptors_.standardRequest(s.request, s.value, in);
            const uint8_t index = static_cast<uint8_t>(s.value & 0xFF);
            // Counts successful reads of the command interface's name only. The test for 0 keeps
            // the language list from matching in modem mode, where commandStringIndex is 0.
            if (answer && s.request == 0x06 && (s.value >> 8) == 0x03 && index != 0 &&
                index == descriptors_.commandStringIndex)
                ++commandStringReads_;
        }
        if (!answer) return -EPIPE;
        // The host gets at most what it asked for: 8 bytes of the 18-byte device descriptor if the
        // length is 8. With nothing to copy, data may be null and is left alone.
        const size_t n = std::min<size_t>(answer->size(), s.length);
        if (n > 0) std::memcpy(data, answer->data(), n);
        return static_cast<int>(n);
    }

    // The phone restarts once the host has taken the restart command's
    // acknowledgement, so that the command itself succeeds.
    void restartIfAnswered() {
        // While replies are still waiting the flag stays set, and the next fetched reply tries
        // again.
        if (!restartRequested_ || core_->waitingReplies() != 0) return;
        restartRequested_ = false;
        // Left to the worker, because leaveAndReturn() waits out the time off the bus, and the
        // thread running here has to go on answering ioctls.
        post([this] { leaveAndReturn(options_.startMode); });
    }

    // --- plugging -------------------------------------------------------

    void plugIn(UsbMode mode) {
        // Held until the device is completely set up, so that phones sharing the bus do not change
        // it at the same time.
        std::lock_guard busLock(bus_.mutex());
        {
            std::lock_guard lock(mutex_);
            if (plugged_) return;
        }
        const UsbDescriptors descriptors = buildDescriptors(mode, options_.identity);
        // A fresh address is drawn for each plug-in, as hosts expect, while the port and thus the
        // name stay the same. On port 1 with address 2 the phone is "1-1" at /dev/bus/usb/001/002.
        const uint8_t address = bus_.nextAddress();
        const std::string node = "/dev/bus/usb/001/" + format("%03u", address);
        const std::string name = "1-" + std::to_string(port_);
        const std::string devpath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/" + name;
        const int tty = mode == UsbMode::Modem ? bus_.takeTtyNumber() : -1;

        std::string text;
        // Device paths are given to umockdev without their "/sys" (4 characters) and node names
        // without "/dev/" (5 characters), so the full paths are cut here.
        text += "P: " + devpath.substr(4) + "\n";
        text += "N: " + node.substr(5) + "\n";
        text += "E: DEVNAME=" + node + "\n";
        text += "E: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\n";
        text += "E: PRODUCT=" + format("%x", options_.identity.vendor) + "/" +
                format("%x", descriptors.product) + "/1\n";
        text += "E: BUSNUM=001\nE: DEVNUM=" + format("%03u", address) + "\n";
        text += "A: busnum=1\nA: devnum=" + std::to_string(address) + "\n";
        text += "A: idVendor=" + format("%04x", options_.identity.vendor) + "\n";
        text += "A: idProduct=" + format("%04x", descriptors.product) + "\n";
        text +=
            "A: bcdDevice=0001\nA: bDeviceClass=" + format("%02x", descriptors.deviceClass) + "\n";
        text += "A: bNumConfigurations=1\nA: bConfigurationValue=1\n";
        text += "A: bNumInterfaces=" + format("%2u", descriptors.interfaceCount) + "\n";
        text += "A: speed=12\nA: manufacturer=" + descriptors.strings.at(1) + "\n";
        text += "A: product=" + descriptors.strings.at(2) + "\n";
        // The minor number is one below the address, which continues from the root hub's 189:0:
        // address 2 becomes 189:1.
        text += "A: dev=189:" + std::to_string(address - 1) + "\n";
        text += "H: descriptors=" + hex(descriptors.sysfsBlob()) + "\n\n";
        // Filled parent first: the device, its interfaces, then the tty. takeOffBus() depends on
        // this order, as it walks the list backwards to remove children before their parent.
        std::vector<std::string> paths{devpath};
        for (const InterfaceInfo& i : interfacesOf(descriptors.configuration)) {
            paths.push_back(devpath + "/" + name + ":1." + std::to_string(i.number));
            text += "P: " + paths.back().substr(4) + "\n";
            text += "E: DEVTYPE=usb_interface\nE: SUBSYSTEM=usb\n";
            text += "E: INTERFACE=" + std::to_string(i.cls) + "/" + std::to_string(i.subclass) +
                    "/" + std::to_string(i.protocol) + "\n";
            text += "A: bInterfaceNumber=" + format("%02x", i.number) + "\n";
            text += "A: bInterfaceClass=" + format("%02x", i.cls) + "\n";
            text += "A: bAlternateSetting= 0\n";
            text += "A: bNumEndpoints=" + format("%02x", i.endpoints) + "\n";
            auto s = descriptors.strings.find(i.string);
            // Index 0 means that the interface has no name; it is not in the map, so such an
            // interface gets no attribute.
            if (s != descriptors.strings.end()) text += "A: interface=" + s->second + "\n";
            text += "\n";
        }
        std::string ttyPath;
        if (tty >= 0) {
            ttyPath = devpath + "/" + name + ":1.0/tty/ttyACM" + std::to_string(tty);
            paths.push_back(ttyPath);
            text += "P: " + ttyPath.substr(4) + "\n";
            text += "E: DEVNAME=/dev/ttyACM" + std::to_string(tty) + "\n";
            text += "E: SUBSYSTEM=tty\nE: MAJOR=166\nE: MINOR=" + std::to_string(tty) + "\n";
            text += "A: dev=166:" + std::to_string(tty) + "\n\n";
        }

        {
            std::lock_guard lock(mutex_);
            // The state is in place before the node is attached below, since a client may connect
            // from then on. Raising the generation is what makes handles from earlier plug-ins
            // invalid.
            ++generation_;
            plugged_ = true;
            mode_ = mode;
            descriptors_ = descriptors;
            address_ = address;
            deviceNode_ = node;
            paths_ = paths;
            tty_ = tty;
        }
        if (mode == UsbMode::P2k)
            core_->plug();
        else
            core_->unplug();

        // The handler and the modem port must be in place before the "add"
        // uevent goes out: a host may open them as soon as it hears of them.
        if (tty >= 0 && !openModem(tty))
            std::fprintf(stderr, "phonesim: cannot create the modem port\n");
        GError* error = nullptr;
        umockdev_testbed_attach_ioctl(bus_.testbed(), node.c_str(), handler_.get(), &error);
        g_clear_error(&error);
        umockdev_testbed_add_from_string(bus_.testbed(), text.c_str(), &error);
        if (error != nullptr) {
            std::fprintf(stderr, "phonesim: cannot add the device: %s\n", error->message);
            g_clear_error(&error);
        }
        if (tty >= 0) {
            // umockdev does not link a tty to its parent; hosts find the
            // USB device of a ttyACM port through this link.
            umockdev_testbed_set_attribute_link(bus_.testbed(), ttyPath.c_str(), "device",
                                                ("../../../" + name + ":1.0").c_str());
            // A mode switch that the reader finds at once still waits for the bus mutex held here,
            // so it cannot overtake the plug-in.
            startModem();
        }
    }

    void takeOffBus() {
        std::lock_guard busLock(bus_.mutex());
        std::vector<std::string> paths;
        std::string node;
        int tty = -1;
        {
            std::lock_guard lock(mutex_);
            // Makes a second removal harmless, for example when the cable is pulled while the
            // phone is already away for a mode switch.
            if (!plugged_) return;
            // Cleared before anything is taken down, so ioctls arriving during the removal already
            // answer ENODEV.
            plugged_ = false;
            paths = paths_;
            node = deviceNode_;
            tty = tty_;
            tty_ = -1;
        }
        core_->unplug();
        // Joins the reader, which may be waiting for mutex_ at that moment; mutex_ must therefore
        // not be held here. The bus mutex may be, as the reader does not take it.
        stopModem();
        // Children go first, as the kernel sends them. A "remove" uevent reads
        // the device's properties, so it goes out while the device is still
        // there; each child is removed by itself because umockdev leaves the
        // bus and class links of children behind when only the parent goes.
        for (auto it = paths.rbegin(); it != paths.rend(); ++it)
            umockdev_testbed_uevent(bus_.testbed(), it->c_str(), "remove");
        for (auto it = paths.rbegin(); it != paths.rend(); ++it)
            umockdev_testbed_remove_device(bus_.testbed(), it->c_str());
        GError* error = nullptr;
        umockdev_testbed_detach_ioctl(bus_.testbed(), node.c_str(), &error);
        g_clear_error(&error);
        // Given back only when the port's link and device are gone, so that another phone cannot
        // be handed a number still in use.
        if (tty >= 0) bus_.releaseTtyNumber(tty);
    }

    // Runs on the worker thread and blocks it for the whole time off the bus, so actions queued
    // meanwhile run after the phone is back.
    void leaveAndReturn(UsbMode mode) {
        takeOffBus();
        std::unique_lock lock(actionsMutex_);
        // Returns true only if shutdown began, in which case the phone stays off; running out of
        // time is the normal course.
        if (actionsCv_.wait_for(lock, std::chrono::milliseconds(options_.offBusMs),
                                [this] { return stopping_; }))
            return;
        lock.unlock();
        {
            std::lock_guard stateLock(mutex_);
            if (!wanted_) return;  // unplugged by hand meanwhile
        }
        plugIn(mode);
    }

    // --- modem port -----------------------------------------------------

    // The port is a pty of our own, linked in as the bus's /dev/ttyACMn:
    // umockdev's own tty nodes cannot take a name again once removed, and a
    // real kernel gives a replugged modem the lowest free number. Holding
    // the far end open keeps reads of the near end from failing with EIO
    // before the host has opened the port.
    bool openModem(int tty) {
        int master = -1, far = -1;
        if (openpty(&master, &far, nullptr, nullptr, nullptr) != 0) return false;
        char farName[64] = {};
        modemLink_ = bus_.rootDir() + "/dev/ttyACM" + std::to_string(tty);
        ::unlink(modemLink_.c_str());
        if (ttyname_r(far, farName, sizeof farName) != 0 ||
            ::symlink(farName, modemLink_.c_str()) != 0) {
            ::close(master);
            ::close(far);
            // An empty name tells stopModem() that there is no link to remove.
            modemLink_.clear();
            return false;
        }
        modemMaster_ = master;
        modemFar_ = far;
        return true;
    }

    void startModem() {
        // openModem() may have failed, and then there is nothing to read.
        if (modemMaster_ < 0) return;
        modemStop_ = false;
        modemReader_ = std::thread([this, master = modemMaster_] { readModem(master); });
    }

    void stopModem() {
        // The reader is joined before the descriptors are closed; otherwise it could poll a number
        // that has meanwhile been given to another file.
        modemStop_ = true;
        if (modemReader_.joinable()) modemReader_.join();
        if (!modemLink_.empty()) ::unlink(modemLink_.c_str());
        modemLink_.clear();
        for (int* fd : {&modemMaster_, &modemFar_}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
    }

    void readModem(int master) {
        // Kept across reads, so a command that arrives in several pieces is still recognised.
        std::string line;
        while (!modemStop_) {
            pollfd p{master, POLLIN, 0};
            // The 20 ms limit is also about the longest that stopModem() waits for an idle reader
            // to notice the stop flag.
            if (poll(&p, 1, 20) <= 0) continue;
            char buffer[256];
            const ssize_t n =
                (p.revents & POLLIN) != 0 ? ::read(master, buffer, sizeof buffer) : -1;
            if (n <= 0) {
                // On an error or hang-up poll() returns at once, so this short pause keeps the
                // loop from spinning.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            {
                std::lock_guard lock(mutex_);
                // The record keeps the raw bytes, line ends included, and is not cleared when the
                // phone is replugged.
                modemInput_.append(buffer, static_cast<size_t>(n));
            }
            for (ssize_t i = 0; i < n; ++i) {
                const char c = buffer[i];
                if (c != '\r' && c != '\n') {
                    line += c;
                    continue;
                }
                // A modem executes a command line at its carriage return.
                if (c == '\r' && isModeSwitch(line)) {
                    // Queued instead of called, because leaving the bus joins this very thread,
                    // and a thread cannot join itself. Input behind the command is not examined
                    // any more.
                    post([this] { leaveAndReturn(UsbMode::P2k); });
                    return;
                }
                // Either line end starts a new line, but only a carriage return executes one:
                // "at+mode=8" ended by a line feed alone is dropped. After "\r\n" the line feed
                // just clears an empty line.
                line.clear();
            }
        }
    }

    // --- delayed actions ------------------------------------------------

    void post(std::function<void()> action) {
        {
            std::lock_guard lock(actionsMutex_);
            // An action arriving during shutdown is dropped, as the worker would not run it any
            // more.
            if (stopping_) return;
            actions_.push_back(std::move(action));
        }
        actionsCv_.notify_all();
    }

    void runActions() {
        for (;;) {
            std::function<void()> action;
            {
                std::unique_lock lock(actionsMutex_);
                actionsCv_.wait(lock, [this] { return stopping_ || !actions_.empty(); });
                // Stopping wins over actions still queued; they are discarded without being run.
                if (stopping_) return;
                action = std::move(actions_.front());
                actions_.pop_front();
            }
            // Called with the lock released: leaveAndReturn() takes actionsMutex_ itself and would
            // deadlock otherwise.
            action();
        }
    }

    UsbBus& bus_;
    std::shared_ptr<PhoneCore> core_;
    const UsbPhoneOptions options_;
    // Taken once per phone, so each plug-in uses the same port.
    const int port_;
    GRef<UMockdevIoctlBase> handler_;
    std::vector<gulong> signalIds_;

    mutable std::mutex mutex_;
    bool plugged_ = false;
    // Whether the cable is in, as last set by plug() or unplug(); plugged_ tells whether the phone
    // is on the bus.
    bool wanted_ = false;
    UsbMode mode_ = UsbMode::P2k;
    uint64_t generation_ = 0;
    UsbDescriptors descriptors_;
    uint8_t address_ = 0;
    std::string deviceNode_;
    std::vector<std::string> paths_;  // the device, its interfaces, its tty
    int tty_ = -1;
    // Entries of closed handles stay until the next client connects, so users of the map check the
    // connection themselves where it matters.
    std::map<UMockdevIoctlClient*, Client> clients_;
    std::string modemInput_;
    std::atomic<int> commandStringReads_{0};
    std::atomic<bool> restartRequested_{false};
    UsbfsFaults faults_;
    int interruptedReaps_ = 0;

    std::thread modemReader_;
    std::atomic<bool> modemStop_{false};
    int modemMaster_ = -1;
    int modemFar_ = -1;
    std::string modemLink_;

    std::mutex actionsMutex_;
    std::condition_variable actionsCv_;
    std::deque<std::function<void()>> actions_;
    bool stopping_ = false;
    std::thread worker_;
};

UsbPhone::UsbPhone(UsbBus& bus, std::shared_ptr<PhoneCore> core, UsbPhoneOptions options)
    : impl_(std::make_shared<Impl>(bus, std::move(core), std::move(options))) {
    // Separate from the constructor of Impl, because shared_from_this() works only once a
    // shared_ptr owns the object.
    impl_->start();
}

UsbPhone::~UsbPhone() {
    // Stops the threads and disconnects the closures; dropping impl_ alone would leave the object
    // alive through the closures, with its threads still running.
    impl_->shutdown();
}

void UsbPhone::plug() {
    impl_->plug();
}
void UsbPhone::unplug() {
    impl_->unplug();
}
void UsbPhone::setUsbfsFaults(const UsbfsFaults& faults) {
    impl_->setUsbfsFaults(faults);
}
bool UsbPhone::plugged() const {
    return impl_->plugged();
}
UsbMode UsbPhone::mode() const {
    return impl_->mode();
}
PhoneCore& UsbPhone::core() const {
    return impl_->core();
}
std::string UsbPhone::deviceNode() const {
    return impl_->deviceNode();
}
std::string UsbPhone::ttyNode() const {
    return impl_->ttyNode();
}
std::string UsbPhone::modemInput() const {
    return impl_->modemInput();
}
int UsbPhone::openHandles() const {
    return impl_->openHandles();
}
int UsbPhone::commandStringReads() const {
    return impl_->commandStringReads();
}
int UsbPhone::plugIns() const {
    return impl_->plugIns();
}

}  // namespace phonesim
