// The connection monitor: finds the phone, reports it to the program, waits
// for it to go, reports that, and starts over, for the life of the process.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "blocked.h"
#include "device.h"
#include "discovery.h"
#include "modem.h"
#include "monitor.h"
#include "orvane/orvane.h"
#include "timing.h"
#include "transaction.h"
#include "usb_context.h"

namespace orvane {
namespace {

// Reply buffer of the restart command; its reply data is not used.
uint8_t g_restartReply[4096];

// Every object here is trivially destructible: the monitor thread is never
// joined and may still run while the process exits.
std::atomic<P2K_StatusCallback> g_callback{nullptr};
std::once_flag g_started;
// Whether the monitor has put a handle in place that it has not yet dropped.
bool g_handleInstalled = false;

void report(int32_t status) {
    // No lock of the library is held here: the program answers with calls
    // into the library while this thread waits.
    if (P2K_StatusCallback callback = g_callback.load()) callback(status);
}

// One turn of the monitor's loop: search, and when a phone was opened,
// report it, wait for it to leave and report that.
void monitorPass() {
    // A phone handled on the previous turn is dropped now, after the pause
    // that followed its removal; its transport closes once the last export
    // still using it lets go.
    if (g_handleInstalled) {
        setDeviceHandle(nullptr);
        g_handleInstalled = false;
    }
    sleepMs(timing().searchSleepMs);

    // The removal watch's context exists before any phone is searched for:
    // one first made while the phone is on the bus may enumerate it after
    // its removal event has gone by, and then list it for ever.
    watchContext();

    // A phone that shows itself only as a modem is told to switch, and
    // given time to come back in P2K mode.
    // A Motorola device that this process may not open is published, so
    // that the program can tell the user why nothing connects.
    std::string blocked;
    const std::string port = Modem_FindPort();
    if (!port.empty()) {
        if (Modem_SwitchMode(port)) blocked = port;
        sleepMs(timing().modeSwitchSleepMs);
    }

    std::string blockedUsb;
    const bool opened = P2K_FindDevice(&blockedUsb);
    // The USB node is the one the udev rule opens; it names the device best.
    publishBlockedDevice(opened ? std::string() : blockedUsb.empty() ? blocked : blockedUsb);
    if (!opened) return;
    g_handleInstalled = true;

    // PhoneStatus is 1 from before the report of 1 until after the report of
    // 0 has returned; the handle stays in place (unusable) until next turn.
    report(1);
    P2K_WaitRemoval();
    report(0);
    P2K_ForgetDevice();
    phoneStatus().store(0);
    sleepMs(timing().afterRemovalSleepMs);
}

}  // namespace

[[noreturn]] void P2K_MonitorThread() {
    for (;;) {
        try {
            monitorPass();
        } catch (...) {
            // Out of memory in one pass; the next pass starts over.
            sleepMs(timing().searchSleepMs);
        }
    }
}

}  // namespace orvane

extern "C" {

int32_t P2K_Init(P2K_StatusCallback callback) {
    orvane::g_callback.store(callback);
    try {
        std::call_once(orvane::g_started, [] { std::thread(orvane::P2K_MonitorThread).detach(); });
    } catch (...) {
        // The thread could not be started; a later call tries again.
    }
    return 0;
}

int32_t P2K_GetStatus(void) {
    return orvane::phoneStatus().load();
}

int32_t P2K_Restart(void) {
    auto device = orvane::deviceHandle();
    if (!device) return -1;
    uint32_t replyLength = 0;
    return orvane::P2K_Transaction(*device, 0x22, nullptr, 0, orvane::g_restartReply,
                                   sizeof orvane::g_restartReply, &replyLength);
}
}
