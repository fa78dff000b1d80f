// tovren-cli mount: the phone as a folder of the PC, through FUSE, so that
// every program (file managers, viewers, rsync) can use it.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tovrencli {

// What the command line gives the mount: the phone is found and watched
// through the library's status reports, which main() counts.
struct MountPhone {
    // Starts the library and waits for a phone: the reports counted then, or
    // nothing (no phone within the time-out, or interrupted).
    std::function<std::optional<unsigned>()> wait;
    // The reports counted so far: a new count means the phone went or came.
    std::function<unsigned()> reports;
    // Whether a phone is attached and open now.
    std::function<bool()> attached;
};

struct MountOptions {
    std::string mountpoint;
    bool foreground = false;
    bool debug = false;  // FUSE's own trace on standard error
};

// The command's help page.
extern const char* const kMountHelp;

// Mounts the phone at options.mountpoint and serves it until it is
// unmounted (fusermount3 -u) or interrupted. Without foreground the command
// returns once the mount is in place (or failed) and a background process
// serves it. Returns the command's exit status.
int RunMount(const MountOptions& options, const MountPhone& phone);

// Ends the mount at mountpoint (fusermount3 -u); the exit status.
int RunUnmount(const std::string& mountpoint);

}  // namespace tovrencli
