// The phone's USB modem port: found through sysfs, and told to switch the
// phone into P2K mode.
#pragma once

#include <cstdint>
#include <string>

namespace orvane {

// Motorola's USB vendor id, and as sysfs writes it.
inline constexpr uint16_t kMotorolaVendorId = 0x22b8;
inline constexpr const char* kMotorolaVendor = "22b8";
inline constexpr const char kModeSwitchCommand[] = "at+mode=8\r\n";
inline constexpr unsigned kModeSwitchLength = sizeof kModeSwitchCommand - 1;  // 11

// The first /dev/ttyACM<n> (lowest n) whose USB device has Motorola's vendor
// id, read from /sys/class/tty/ttyACM<n>/device/../idVendor; empty when there
// is none. A modem of another vendor is never chosen.
std::string Modem_FindPort();

// Opens the port, puts it in raw mode so the bytes go out unchanged, writes
// the 11-byte mode switch in one write and closes it. A port that cannot be
// opened or written is left alone; the result only tells whether the port
// was refused for want of access rights (so that the user can be told).
bool Modem_SwitchMode(const std::string& port);

}  // namespace orvane
