#include "modem.h"

#include <dirent.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace orvane {
namespace {

constexpr const char* kTtyClass = "/sys/class/tty";

// The n of "ttyACM<n>", or -1 for any other name.
long acmNumber(const char* name) {
    constexpr char prefix[] = "ttyACM";
    constexpr size_t prefixLength = sizeof prefix - 1;
    if (std::strncmp(name, prefix, prefixLength) != 0) return -1;
    const char* digits = name + prefixLength;
    if (*digits == '\0') return -1;
    long n = 0;
    for (const char* p = digits; *p != '\0'; ++p) {
        if (!std::isdigit(static_cast<unsigned char>(*p)) || n > INT_MAX / 10) return -1;
        n = n * 10 + (*p - '0');
    }
    return n;
}

bool isMotorolaModem(long n) {
    char path[96];
    std::snprintf(path, sizeof path, "%s/ttyACM%ld/device/../idVendor", kTtyClass, n);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char vendor[16] = {};
    const ssize_t got = ::read(fd, vendor, sizeof vendor - 1);
    ::close(fd);
    if (got < 4) return false;
    // sysfs ends the value with a newline.
    return std::strncmp(vendor, kMotorolaVendor, 4) == 0 &&
           (got == 4 || vendor[4] == '\n' || vendor[4] == '\0');
}

}  // namespace

std::string Modem_FindPort() {
    DIR* dir = ::opendir(kTtyClass);
    if (dir == nullptr) return {};
    long best = -1;
    while (const dirent* entry = ::readdir(dir)) {
        const long n = acmNumber(entry->d_name);
        if (n < 0 || (best >= 0 && n >= best)) continue;
        if (isMotorolaModem(n)) best = n;
    }
    ::closedir(dir);
    if (best < 0) return {};
    return "/dev/ttyACM" + std::to_string(best);
}

bool Modem_SwitchMode(const std::string& port) {
    // Not blocking: a modem that never raises carrier or clear-to-send must
    // not hold the monitor in open() or write().
    const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EACCES || errno == EPERM;
    // A tty starts in cooked mode, whose output processing would turn the
    // "\n" into "\r\n".
    termios mode{};
    if (::tcgetattr(fd, &mode) == 0) {
        ::cfmakeraw(&mode);
        ::tcsetattr(fd, TCSANOW, &mode);
    }
    // The phone answers nothing that is read, and a failed write changes
    // nothing for the caller: the result is not used.
    [[maybe_unused]] const ssize_t written = ::write(fd, kModeSwitchCommand, kModeSwitchLength);
    ::close(fd);
    return false;
}

}  // namespace orvane
