// phonesim: serves an emulated Motorola P2K phone on an emulated USB bus and
// runs a program that sees the phone as if it were plugged in.
//
//   phonesim [--mode modem|p2k] [--unplugged] [--off-bus-ms MS]
//            [phone options: --folder DIR, --record-size 44|268, ...]
//            -- PROGRAM [ARGS...]
//
// The program runs with libumockdev-preload and $UMOCKDEV_DIR set (as
// umockdev-wrapper would start it), so its /sys and /dev are the emulated
// bus; phonesim itself runs under the preload library too. SIGUSR1 to phonesim pulls the phone's
// cable or plugs it in again. phonesim ends when the program ends, with the program's exit code.
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "phone_options.h"
#include "usb_bus.h"
#include "usb_phone.h"

extern char** environ;

namespace {

constexpr const char* kUsage =
    "usage: phonesim [options] -- PROGRAM [ARGS...]\n"
    "\n"
    "Runs PROGRAM with an emulated Motorola P2K phone attached by USB.\n"
    "\n"
    "  --mode modem|p2k   how the phone shows itself when plugged in (default modem:\n"
    "                     a USB modem that switches to P2K mode on \"at+mode=8\")\n"
    "  --unplugged        start with the cable pulled\n"
    "  --off-bus-ms MS    how long a mode switch or restart keeps the phone away\n"
    "                     (default 1000)\n"
    "  -h, --help         show this text\n"
    "\n"
    "The phone:\n"
    "%s"
    "\n"
    "Send SIGUSR1 to phonesim to pull the cable or plug it in again.\n"
    "phonesim exits with PROGRAM's exit code (128 + signal if it was killed).\n";

struct Options {
    phonesim::UsbMode mode = phonesim::UsbMode::Modem;
    phonesim::PhoneOptions phone;
    bool plugged = true;
    unsigned offBusMs = 1000;
    std::vector<char*> program;  // null-terminated argv
};

void printUsage(std::FILE* to) {
    std::fprintf(to, kUsage, phonesim::kPhoneOptionsUsage);
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "phonesim: %s\n\n", message.c_str());
    printUsage(stderr);
    return 2;
}

// Returns -1 when parsed, else the exit code.
int parse(int argc, char** argv, Options& options) {
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--") {
            ++i;
            break;
        } else if (arg == "-h" || arg == "--help") {
            printUsage(stdout);
            return 0;
        } else if (arg == "--mode") {
            const auto mode = phonesim::parseUsbMode(value());
            if (!mode) return usageError("--mode takes \"modem\" or \"p2k\"");
            options.mode = *mode;
        } else if (arg == "--unplugged") {
            options.plugged = false;
        } else if (arg == "--off-bus-ms") {
            const auto ms = phonesim::parseDecimal(value(), 0, 600'000);
            if (!ms) return usageError("--off-bus-ms takes milliseconds (0 to 600000)");
            options.offBusMs = static_cast<unsigned>(*ms);
        } else if (const auto taken = phonesim::takePhoneOption(argc, argv, i, options.phone)) {
            if (!taken->empty()) return usageError(*taken);
        } else {
            return usageError("unknown option " + arg);
        }
    }
    if (i >= argc) return usageError("no program to run (give it after \"--\")");
    options.program.assign(argv + i, argv + argc);
    options.program.push_back(nullptr);
    return -1;
}

constexpr const char* kPreload = "libumockdev-preload.so.0";

bool underPreload() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, kPreload) != nullptr;
}

// Puts the umockdev preload library in front of any other, as
// umockdev-wrapper does.
void addPreload() {
    std::string preload = kPreload;
    if (const char* other = std::getenv("LD_PRELOAD"); other != nullptr && *other != '\0')
        preload += std::string(":") + other;
    setenv("LD_PRELOAD", preload.c_str(), 1);
}

// The executable's own path, so that the restart keeps the program's name
// (a restart through /proc/self/exe would name the process "exe"). That
// link itself serves when the file has gone or been replaced meanwhile.
std::string ownExecutable() {
    std::array<char, PATH_MAX> path{};
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length > 0) {
        const std::string resolved(path.data(), static_cast<size_t>(length));
        if (access(resolved.c_str(), X_OK) == 0) return resolved;
    }
    return "/proc/self/exe";
}

const char* modeName(phonesim::UsbMode mode) {
    return mode == phonesim::UsbMode::Modem ? "modem" : "P2K";
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const int code = parse(argc, argv, options); code >= 0) return code;

    // The bus names its devices by /sys paths when it announces them, and
    // only the preload library resolves those into the bus: phonesim runs
    // under it as well as the program (which inherits it).
    if (!underPreload()) {
        addPreload();
        execv(ownExecutable().c_str(), argv);
        std::fprintf(stderr, "phonesim: cannot restart itself: %s\n", std::strerror(errno));
        return 127;
    }
    // The process keeps its name whatever path it was started by, so that
    // `pgrep -x phonesim` and `kill -USR1 $(pidof phonesim)` find it.
    prctl(PR_SET_NAME, "phonesim", 0, 0, 0);

    // Signals are taken one by one below; every thread (umockdev's too)
    // inherits the mask, so it is set before any thread starts.
    sigset_t handled;
    sigemptyset(&handled);
    for (int s : {SIGCHLD, SIGUSR1, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&handled, s);
    sigset_t original;
    pthread_sigmask(SIG_BLOCK, &handled, &original);

    std::string error;
    const phonesim::Phone served = phonesim::makePhone(options.phone, error);
    if (!served.core) {
        std::fprintf(stderr, "phonesim: %s\n", error.c_str());
        return 2;
    }

    std::unique_ptr<phonesim::UsbBus> bus;
    try {
        bus = std::make_unique<phonesim::UsbBus>();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "phonesim: cannot set up the USB bus: %s\n", e.what());
        return 2;
    }
    phonesim::UsbPhoneOptions phoneOptions;
    phoneOptions.startMode = options.mode;
    phoneOptions.offBusMs = options.offBusMs;
    phoneOptions.plugged = options.plugged;
    auto phone = std::make_unique<phonesim::UsbPhone>(*bus, served.core, phoneOptions);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &original);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, options.program[0], nullptr, &attributes,
                                     options.program.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        std::fprintf(stderr, "phonesim: cannot run %s: %s\n", options.program[0],
                     std::strerror(spawned));
        phone.reset();
        return 127;
    }
    std::fprintf(stderr, "phonesim: phone %s (%s mode); kill -USR1 %d pulls or plugs its cable\n",
                 options.plugged ? "plugged in" : "unplugged", modeName(options.mode),
                 static_cast<int>(getpid()));

    bool cableIn = options.plugged;
    int exitCode = 0;
    for (;;) {
        siginfo_t info{};
        if (sigwaitinfo(&handled, &info) < 0) continue;
        if (info.si_signo == SIGCHLD) {
            int status = 0;
            const pid_t done = waitpid(child, &status, WNOHANG);
            if (done != child) continue;
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (info.si_signo == SIGUSR1) {
            // The cable's state, not the bus's: a phone switching modes is
            // off the bus for a while with its cable in.
            cableIn = !cableIn;
            if (!cableIn) {
                phone->unplug();
                std::fprintf(stderr, "phonesim: cable pulled\n");
            } else {
                phone->plug();
                std::fprintf(stderr, "phonesim: phone plugged in (%s mode)\n",
                             modeName(options.mode));
            }
            continue;
        }
        // A key pressed at the terminal reaches the program by itself; a
        // signal sent to phonesim alone is passed on.
        if (info.si_code != SI_KERNEL) kill(child, info.si_signo);
    }
    phone.reset();
    bus.reset();
    return exitCode;
}
