/*
 * Finds a free port in the text of a vhci_hcd status file and writes the sysfs requests that
 * attach or detach a device. The caller reads the status text and passes the chosen port on to
 * attach.
 */
#include "vhci_port.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace phonesim::vhci {
namespace {

constexpr unsigned kFreePort = 4;  // VDEV_ST_NULL

// One write of the whole text, as sysfs wants it.
std::string writeFile(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return path + ": " + std::strerror(errno);
    const ssize_t n = ::write(fd, text.data(), text.size());
    // Saved at once, because close() may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (n < 0) return path + ": " + std::strerror(error);
    if (static_cast<size_t>(n) != text.size()) return path + ": short write";
    return {};
}

}  // namespace

std::optional<unsigned> firstFreeHighSpeedPort(const std::string& statusText) {
    std::istringstream lines(statusText);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string hub;
        unsigned port = 0;
        unsigned state = 0;
        // A row "hs 0000 004" gives port 0 and state 4, so 0 is returned. A line of column titles
        // fails the number parsing and is skipped.
        if (fields >> hub >> port >> state && hub == "hs" && state == kFreePort) return port;
    }
    return std::nullopt;
}

std::string attach(const std::string& controller, unsigned port, int socketFd, uint32_t devid,
                   uint32_t speed) {
    // Port 0, socket 5, device id 1 and speed 2 are written as "0 5 1 2". The descriptor number is
    // valid in this process alone, so the process that holds the socket must do the write.
    return writeFile(controller + "/attach", std::to_string(port) + " " + std::to_string(socketFd) +
                                                 " " + std::to_string(devid) + " " +
                                                 std::to_string(speed));
}

std::string detach(const std::string& controller, unsigned port) {
    return writeFile(controller + "/detach", std::to_string(port));
}

}  // namespace phonesim::vhci
