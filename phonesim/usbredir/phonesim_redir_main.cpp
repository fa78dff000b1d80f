// phonesim-redir: serves an emulated Motorola P2K phone as a redirected USB
// device. It listens on a unix socket; a usbredir client (QEMU's usb-redir
// device with a socket chardev) connects and its guest sees the phone plugged
// into a virtual USB port.
//
//   phonesim-redir --socket PATH [--mode modem|p2k] [--off-bus-ms MS]
//                  [--verbose] [phone options: --folder DIR, ...]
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

#include "phone_options.h"
#include "redir_phone.h"
#include "unique_fd.h"

namespace {

// Used as a printf format whose single %s takes the phone options' help. A literal percent sign
// added here would have to be doubled.
constexpr const char* kUsage =
    "usage: phonesim-redir --socket PATH [options]\n"
    "\n"
    "Serves an emulated Motorola P2K phone to a usbredir client (for example\n"
    "QEMU's usb-redir device) that connects to the unix socket PATH.\n"
    "\n"
    "  --mode modem|p2k     how the phone shows itself when plugged in (default\n"
    "                       modem: a USB modem that switches on \"at+mode=8\")\n"
    "  --off-bus-ms MS      how long a mode switch or restart keeps the phone\n"
    "                       away (default 1000)\n"
    "  --verbose            log bus events\n"
    "  -h, --help           show this text\n"
    "\n"
    "The phone:\n"
    "%s"
    "\n"
    "SIGUSR1 pulls the cable or plugs it in again.\n";

// What the command line fills in: the socket path, the options that makePhone() builds the phone
// from, and those for its behaviour on the bus.
struct Options {
    std::string socket;
    phonesim::PhoneOptions served;
    phonesim::RedirPhoneOptions phone;
};

void printUsage(std::FILE* to) {
    std::fprintf(to, kUsage, phonesim::kPhoneOptionsUsage);
}

// Returns the exit code 2, so that parse() can report a mistake and leave in one statement.
int usageError(const std::string& message) {
    std::fprintf(stderr, "phonesim-redir: %s\n\n", message.c_str());
    printUsage(stderr);
    return 2;
}

// Returns -1 when parsed, else the exit code.
int parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the option's value and moves i past it, so the loop does not
        // read it as an option. At the end of the list it returns nullptr and leaves i alone.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "-h" || arg == "--help") {
            // Help ends the parsing at once, so a missing --socket is not reported and later
            // arguments are not looked at.
            printUsage(stdout);
            return 0;
        } else if (arg == "--socket") {
            const char* v = value();
            if (v == nullptr || *v == '\0') return usageError("--socket needs a path");
            options.socket = v;
        } else if (arg == "--mode") {
            const auto mode = phonesim::parseUsbMode(value());
            if (!mode) return usageError("--mode takes \"modem\" or \"p2k\"");
            options.phone.startMode = *mode;
        } else if (arg == "--off-bus-ms") {
            const auto ms = phonesim::parseDecimal(value(), 0, 600'000);
            if (!ms) return usageError("--off-bus-ms takes milliseconds (0 to 600000)");
            options.phone.offBusMs = static_cast<unsigned>(*ms);
        } else if (arg == "--verbose") {
            options.phone.verbose = true;
        } else if (const auto taken = phonesim::takePhoneOption(argc, argv, i, options.served)) {
            // There are three outcomes: an empty string means the option was accepted, any other
            // text is the error to show, and no value at all leads to the unknown option branch
            // below.
            if (!taken->empty()) return usageError(*taken);
        } else {
            return usageError("unknown option " + arg);
        }
    }
    if (options.socket.empty()) return usageError("no --socket given");
    sockaddr_un address{};
    // Equal length is refused as well, since the terminating zero needs a place: with the 108
    // bytes of Linux the longest path is 107 characters.
    if (options.socket.size() >= sizeof address.sun_path)
        return usageError("the socket path is too long");
    return -1;
}

using Fd = phonesim::UniqueFd;

}  // namespace

int main(int argc, char** argv) {
    Options options;
    // Codes of 0 and above end the program, 0 after the help text and 2 after a mistake; -1 lets
    // it go on.
    if (const int code = parse(argc, argv, options); code >= 0) return code;

    std::string error;
    const phonesim::Phone served = phonesim::makePhone(options.served, error);
    // A missing core is the sign of failure, and error then holds the reason.
    if (!served.core) {
        std::fprintf(stderr, "phonesim-redir: %s\n", error.c_str());
        return 2;
    }

    sigset_t handled;
    sigemptyset(&handled);
    for (int s : {SIGUSR1, SIGINT, SIGTERM, SIGHUP}) sigaddset(&handled, s);
    // The signals must be blocked for the signalfd to receive them. Otherwise their default action
    // would still apply, and each of these four ends the process.
    sigprocmask(SIG_BLOCK, &handled, nullptr);
    Fd signals(signalfd(-1, &handled, SFD_CLOEXEC));

    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero is not copied; it comes from the zeroed address. parse() has already
    // made sure that the path leaves room for it.
    std::memcpy(address.sun_path, options.socket.c_str(), options.socket.size());
    ::unlink(options.socket.c_str());
    // The path was removed just before this because bind() fails on a name that exists, such as a
    // socket file left by an earlier run.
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
    // Repeats the wait when it was merely interrupted; both timeouts are infinite, so nothing else
    // but an event or an error ends it.
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    // When a client and a signal arrive together, the client wins: the signal stays unread in the
    // signalfd, which is handed to phone.run() later.
    if ((fds[0].revents & POLLIN) == 0) {
        ::unlink(options.socket.c_str());
        return 0;
    }
    // The close-on-exec flag is asked for again, because an accepted socket does not inherit it
    // from the listener. Removing the path afterwards leaves the established connection intact and
    // merely stops new clients from finding it.
    Fd client(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
    ::unlink(options.socket.c_str());
    if (client.fd < 0) {
        std::fprintf(stderr, "phonesim-redir: accept: %s\n", std::strerror(errno));
        return 1;
    }
    std::fprintf(stderr, "phonesim-redir: client connected\n");
    // Declared after client, so the phone is destroyed before the client's descriptor goes out of
    // scope.
    phonesim::RedirPhone phone(client.fd, served.core, options.phone);
    // The result of the run becomes the exit code of the program.
    const int code = phone.run(signals.fd);
    std::fprintf(stderr, "phonesim-redir: connection closed\n");
    return code;
}
