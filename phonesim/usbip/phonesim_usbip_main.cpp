// phonesim-usbip: plugs an emulated Motorola P2K phone into the running Linux
// kernel through its vhci_hcd (usbip) controller. The phone is served on one
// end of a socket pair whose other end is attached to a vhci port; the
// kernel sees a real USB device, in P2K mode, and drives it through usbcore.
//
//   phonesim-usbip [--seem-record A1,A2,A3,SIZE]... [--port N]
//                  [--controller DIR] [--verbose] [phone options: --folder DIR, ...]
//
// Needs root and the vhci-hcd module. SIGTERM, SIGINT or SIGHUP detaches the
// phone and ends phonesim-usbip.
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "phone_options.h"
#include "unique_fd.h"
#include "usbip_phone.h"
#include "vhci_port.h"

namespace {

constexpr const char* kUsage =
    "usage: phonesim-usbip [options]\n"
    "\n"
    "Plugs an emulated Motorola P2K phone (in P2K mode) into this machine's\n"
    "vhci_hcd controller (the usbip client driver), so that the kernel's USB\n"
    "stack sees it like a phone on a cable. Needs root and vhci-hcd loaded.\n"
    "\n"
    "  --seem-record A1,A2,A3,SIZE\n"
    "                       a SEEM record of SIZE bytes (0 to 65535) at the address\n"
    "                       A1,A2,A3 (each 0 to 65535, decimal or 0x hex); byte i\n"
    "                       of the record is (i * 7 + 3) & 0xFF. May be repeated.\n"
    "  --port N             the vhci port to use (default: the first free\n"
    "                       high-speed port)\n"
    "  --controller DIR     the controller's sysfs folder (default\n"
    "                       /sys/devices/platform/vhci_hcd.0)\n"
    "  --verbose            log stalled and cancelled requests\n"
    "  -h, --help           show this text\n"
    "\n"
    "The phone:\n"
    "%s"
    "\n"
    "SIGTERM, SIGINT or SIGHUP unplugs the phone and ends phonesim-usbip; so\n"
    "does detaching its port from elsewhere.\n";

// Arbitrary: the bus and device number the phone would have on a usbip
// server. The kernel only copies it into the requests.
constexpr uint32_t kDevid = (1u << 16) | 2;

struct SeemRecord {
    phonesim::SeemAddress address;
    size_t size = 0;
};

struct Options {
    phonesim::PhoneOptions served;
    long port = -1;
    std::string controller = phonesim::vhci::kController;
    std::vector<SeemRecord> seemRecords;
    phonesim::UsbipPhoneOptions phone;
};

void printUsage(std::FILE* to) {
    std::fprintf(to, kUsage, phonesim::kPhoneOptionsUsage);
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "phonesim-usbip: %s\n\n", message.c_str());
    printUsage(stderr);
    return 2;
}

// Decimal, or hexadecimal after 0x.
bool parseNumber(const std::string& text, unsigned long long max, unsigned long long& out) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoull(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0' && out <= max;
}

bool parseSeemRecord(const char* text, SeemRecord& record) {
    if (text == nullptr) return false;
    std::vector<unsigned long long> values;
    std::istringstream fields(text);
    std::string field;
    while (std::getline(fields, field, ',')) {
        unsigned long long value = 0;
        if (!parseNumber(field, 0xFFFF, value)) return false;
        values.push_back(value);
    }
    if (values.size() != 4 || std::string(text).back() == ',') return false;
    record.address = {static_cast<uint16_t>(values[0]), static_cast<uint16_t>(values[1]),
                      static_cast<uint16_t>(values[2])};
    record.size = static_cast<size_t>(values[3]);
    return true;
}

// Returns -1 when parsed, else the exit code.
int parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        unsigned long long number = 0;
        if (arg == "-h" || arg == "--help") {
            printUsage(stdout);
            return 0;
        } else if (arg == "--seem-record") {
            SeemRecord record;
            if (!parseSeemRecord(value(), record))
                return usageError("--seem-record takes A1,A2,A3,SIZE (each 0 to 65535)");
            options.seemRecords.push_back(record);
        } else if (arg == "--port") {
            const char* v = value();
            if (v == nullptr || !parseNumber(v, 0xFFFF, number))
                return usageError("--port takes a vhci port number");
            options.port = static_cast<long>(number);
        } else if (arg == "--controller") {
            const char* v = value();
            if (v == nullptr || *v == '\0') return usageError("--controller needs a folder");
            options.controller = v;
        } else if (arg == "--verbose") {
            options.phone.verbose = true;
        } else if (const auto taken = phonesim::takePhoneOption(argc, argv, i, options.served)) {
            if (!taken->empty()) return usageError(*taken);
        } else {
            return usageError("unknown option " + arg);
        }
    }
    return -1;
}

std::vector<uint8_t> seemPattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + 3) & 0xFF);
    return bytes;
}

using Fd = phonesim::UniqueFd;

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const int code = parse(argc, argv, options); code >= 0) return code;

    std::string error;
    const phonesim::Phone served = phonesim::makePhone(options.served, error);
    if (!served.core) {
        std::fprintf(stderr, "phonesim-usbip: %s\n", error.c_str());
        return 2;
    }
    for (const SeemRecord& record : options.seemRecords)
        served.seem->put(record.address, seemPattern(record.size));

    unsigned port = 0;
    if (options.port >= 0) {
        port = static_cast<unsigned>(options.port);
    } else {
        std::ifstream statusFile(options.controller + "/status");
        std::stringstream status;
        status << statusFile.rdbuf();
        const auto free = phonesim::vhci::firstFreeHighSpeedPort(status.str());
        if (!free) {
            std::fprintf(stderr, "phonesim-usbip: no free high-speed port in %s/status%s\n",
                         options.controller.c_str(),
                         statusFile ? "" : " (is vhci-hcd loaded? are you root?)");
            return 2;
        }
        port = *free;
    }

    // Signals are taken from a signalfd from here on, so that one arriving
    // while the phone is plugged in always detaches it.
    sigset_t handled;
    sigemptyset(&handled);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&handled, s);
    sigprocmask(SIG_BLOCK, &handled, nullptr);
    Fd signals(signalfd(-1, &handled, SFD_CLOEXEC));

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        std::fprintf(stderr, "phonesim-usbip: socketpair: %s\n", std::strerror(errno));
        return 1;
    }
    Fd phoneEnd(pair[0]);
    Fd hostEnd(pair[1]);
    const std::string attachError = phonesim::vhci::attach(options.controller, port, hostEnd.fd,
                                                           kDevid, phonesim::vhci::kFullSpeed);
    if (!attachError.empty()) {
        std::fprintf(stderr, "phonesim-usbip: cannot attach to port %u: %s\n", port,
                     attachError.c_str());
        return 1;
    }
    // The kernel holds its own reference to its end.
    hostEnd.reset();
    std::fprintf(stderr, "phonesim-usbip: plugged into vhci port %u; kill %d unplugs it\n", port,
                 static_cast<int>(::getpid()));

    phonesim::UsbipPhone phone(phoneEnd.fd, served.core, options.phone);
    const auto end = phone.run(signals.fd);
    if (end == phonesim::UsbipPhone::End::PeerClosed) {
        std::fprintf(stderr, "phonesim-usbip: port %u detached\n", port);
        return 0;
    }
    // Detaching shuts the socket down on the kernel's side; closing ours
    // afterwards would unplug the phone as well, only less politely.
    const std::string detachError = phonesim::vhci::detach(options.controller, port);
    if (!detachError.empty())
        std::fprintf(stderr, "phonesim-usbip: detach: %s\n", detachError.c_str());
    std::fprintf(stderr, "phonesim-usbip: unplugged from vhci port %u\n", port);
    return end == phonesim::UsbipPhone::End::Signal ? 0 : 1;
}
