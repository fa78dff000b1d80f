// phonesim-redir: serves an emulated Motorola P2K phone as a redirected USB
// device. It listens on a unix socket; a usbredir client (QEMU's usb-redir
// device with a socket chardev) connects and its guest sees the phone plugged
// into a virtual USB port.
//
//   phonesim-redir --socket PATH [--mode modem|p2k] [--folder DIR]
//                  [--free-space BYTES] [--off-bus-ms MS] [--verbose]
//
// SIGUSR1 pulls the phone's cable or plugs it in again. phonesim-redir ends
// when the client closes the connection, or on SIGINT or SIGTERM.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "file_store.h"
#include "phone_core.h"
#include "redir_phone.h"
#include "seem_store.h"

namespace {

constexpr const char* kUsage =
    "usage: phonesim-redir --socket PATH [options]\n"
    "\n"
    "Serves an emulated Motorola P2K phone to a usbredir client (for example\n"
    "QEMU's usb-redir device) that connects to the unix socket PATH.\n"
    "\n"
    "  --mode modem|p2k     how the phone shows itself when plugged in (default\n"
    "                       modem: a USB modem that switches on \"at+mode=8\")\n"
    "  --folder DIR         the phone's files are those of DIR (default: empty)\n"
    "  --free-space BYTES   the free space the phone reports\n"
    "  --off-bus-ms MS      how long a mode switch or restart keeps the phone\n"
    "                       away (default 1000)\n"
    "  --verbose            log bus events\n"
    "  -h, --help           show this text\n"
    "\n"
    "SIGUSR1 pulls the cable or plugs it in again.\n";

struct Options {
    std::string socket;
    std::string folder;
    long long freeSpace = -1;
    phonesim::RedirPhoneOptions phone;
};

int usageError(const std::string& message) {
    std::fprintf(stderr, "phonesim-redir: %s\n\n%s", message.c_str(), kUsage);
    return 2;
}

bool parseNumber(const char* text, unsigned long long max, unsigned long long& out) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoull(text, &end, 10);
    return errno == 0 && *end == '\0' && out <= max && text[0] != '-';
}

// Returns -1 when parsed, else the exit code.
int parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        unsigned long long number = 0;
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--socket") {
            const char* v = value();
            if (v == nullptr || *v == '\0') return usageError("--socket needs a path");
            options.socket = v;
        } else if (arg == "--mode") {
            const auto mode = phonesim::parseUsbMode(value());
            if (!mode) return usageError("--mode takes \"modem\" or \"p2k\"");
            options.phone.startMode = *mode;
        } else if (arg == "--folder") {
            const char* v = value();
            if (v == nullptr) return usageError("--folder needs a folder");
            options.folder = v;
        } else if (arg == "--free-space") {
            if (!parseNumber(value(), 0xFFFFFFFFull, number))
                return usageError("--free-space takes bytes (0 to 4294967295)");
            options.freeSpace = static_cast<long long>(number);
        } else if (arg == "--off-bus-ms") {
            if (!parseNumber(value(), 600'000, number))
                return usageError("--off-bus-ms takes milliseconds (0 to 600000)");
            options.phone.offBusMs = static_cast<unsigned>(number);
        } else if (arg == "--verbose") {
            options.phone.verbose = true;
        } else {
            return usageError("unknown option " + arg);
        }
    }
    if (options.socket.empty()) return usageError("no --socket given");
    sockaddr_un address{};
    if (options.socket.size() >= sizeof address.sun_path)
        return usageError("the socket path is too long");
    return -1;
}

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const int code = parse(argc, argv, options); code >= 0) return code;

    auto core = std::make_shared<phonesim::PhoneCore>();
    try {
        auto store = options.folder.empty() ? phonesim::FileStore::inMemory()
                                            : phonesim::FileStore::fromFolder(options.folder);
        if (options.freeSpace >= 0)
            store->setFreeSpaceOverride(static_cast<uint32_t>(options.freeSpace));
        phonesim::installFileSystem(*core, store);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "phonesim-redir: cannot serve the folder %s: %s\n",
                     options.folder.c_str(), e.what());
        return 2;
    }
    phonesim::installSeem(*core, std::make_shared<phonesim::SeemStore>());

    sigset_t handled;
    sigemptyset(&handled);
    for (int s : {SIGUSR1, SIGINT, SIGTERM, SIGHUP}) sigaddset(&handled, s);
    sigprocmask(SIG_BLOCK, &handled, nullptr);
    Fd signals(signalfd(-1, &handled, SFD_CLOEXEC));

    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, options.socket.c_str(), options.socket.size());
    ::unlink(options.socket.c_str());
    if (listener.fd < 0 ||
        ::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.fd, 1) != 0) {
        std::fprintf(stderr, "phonesim-redir: cannot listen on %s: %s\n", options.socket.c_str(),
                     std::strerror(errno));
        return 2;
    }
    std::fprintf(stderr, "phonesim-redir: waiting on %s; kill -USR1 %d pulls or plugs the cable\n",
                 options.socket.c_str(), static_cast<int>(getpid()));

    // Only one client is served; a signal while waiting ends the wait.
    pollfd fds[2] = {{listener.fd, POLLIN, 0}, {signals.fd, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    if ((fds[0].revents & POLLIN) == 0) {
        ::unlink(options.socket.c_str());
        return 0;
    }
    Fd client(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
    ::unlink(options.socket.c_str());
    if (client.fd < 0) {
        std::fprintf(stderr, "phonesim-redir: accept: %s\n", std::strerror(errno));
        return 1;
    }
    std::fprintf(stderr, "phonesim-redir: client connected\n");
    phonesim::RedirPhone phone(client.fd, core, options.phone);
    const int code = phone.run(signals.fd);
    std::fprintf(stderr, "phonesim-redir: connection closed\n");
    return code;
}
