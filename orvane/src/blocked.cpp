#include "blocked.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "orvane/orvane.h"

namespace orvane {
namespace {

// Trivially destructible, like all of the monitor's state: the monitor thread
// is never joined and may still publish while the process exits.
constexpr size_t kNodeCapacity = 128;
std::mutex g_mutex;
char g_node[kNodeCapacity] = {};
int32_t g_sightings = 0;  // sightings so far
bool g_blocked = false;

}  // namespace

void publishBlockedDevice(const std::string& node) {
    // A node path longer than this is no device node the monitor opens.
    const size_t length = std::min(node.size(), kNodeCapacity - 1);
    std::lock_guard lock(g_mutex);
    if (length == 0) {
        g_blocked = false;
        g_node[0] = '\0';
        return;
    }
    if (g_blocked && std::strlen(g_node) == length && std::memcmp(g_node, node.data(), length) == 0)
        return;
    g_blocked = true;
    g_sightings = g_sightings == INT32_MAX ? 1 : g_sightings + 1;
    std::memcpy(g_node, node.data(), length);
    g_node[length] = '\0';
}

BlockedDevice blockedDevice() {
    std::lock_guard lock(g_mutex);
    if (!g_blocked) return {};
    return {g_sightings, g_node};
}

}  // namespace orvane

extern "C" int32_t P2K_GetBlockedDevice(char* node, int32_t size) {
    try {
        const orvane::BlockedDevice blocked = orvane::blockedDevice();
        if (node != nullptr && size > 0) {
            const size_t count = std::min(blocked.node.size(), static_cast<size_t>(size) - 1);
            std::memcpy(node, blocked.node.data(), count);
            node[count] = '\0';
        }
        return blocked.sighting;
    } catch (...) {
        return -1;
    }
}
