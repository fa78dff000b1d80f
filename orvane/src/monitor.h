// The connection monitor thread that P2K_Init starts.
#pragma once

namespace orvane {

// Loops for the life of the process: switches a phone in modem mode into P2K
// mode, finds and opens its command interface, reports 1 through the
// callback, waits for the phone to leave, reports 0 and starts over.
[[noreturn]] void P2K_MonitorThread();

}  // namespace orvane
