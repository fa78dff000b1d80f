// A Motorola device on the bus that this process may not open (no udev rule
// grants the user access to it yet). The monitor writes what each search
// pass saw; the program reads it through P2K_GetBlockedDevice.
#pragma once

#include <cstdint>
#include <string>

namespace orvane {

// What one search pass saw: the device node that could not be opened for
// want of access rights, or empty when there was none.
void publishBlockedDevice(const std::string& node);

// The node last published and the number of its sighting: 0 while none is
// blocked; otherwise a number that grows by one whenever a blocked device
// appears, or another one takes its place, so that a device unplugged and
// plugged in again is a new sighting.
struct BlockedDevice {
    int32_t sighting = 0;
    std::string node;
};
BlockedDevice blockedDevice();

}  // namespace orvane
