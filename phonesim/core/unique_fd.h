// A file descriptor that closes itself: for the phonesim commands' sockets
// and signal files.
#pragma once

#include <unistd.h>

namespace phonesim {

struct UniqueFd {
    int fd = -1;
    explicit UniqueFd(int f) : fd(f) {}
    ~UniqueFd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
};

}  // namespace phonesim
