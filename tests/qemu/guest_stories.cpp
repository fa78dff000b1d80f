// Runs inside the QEMU guest: the library's exports on the guest kernel's
// real USB stack. Prints one line per story and a closing "N passed, N
// failed" line; exits 0 only when every story passed.
//
// Without arguments: the phone redirected into the guest from phonesim-redir
// (xhci, usbcore, cdc_acm, usbfs). It serves a folder holding readme.txt
// (kReadme) and notes.txt, and reports kFreeSpace bytes free; the host's
// script sets both up. A line "@@unplug" asks the host to pull the phone's
// cable.
//
// "stories seem": the phone that phonesim-usbip plugs into the guest's
// vhci_hcd, in P2K mode, holding a SEEM record of kSeemRecordSize bytes at
// kSeemRecord whose byte i is (i * 7 + 3) & 0xFF; the guest's init starts
// it. SEEM records above 4 KiB take control transfers that QEMU's own USB
// emulation cannot carry, vhci_hcd can.
#include <orvane/orvane.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kReadmeName = "/a/readme.txt";
constexpr const char* kReadme = "Hello from the phone.\n";
constexpr int kSeededFiles = 2;
constexpr int32_t kFreeSpace = 5'000'000;

struct SeemAddress {
    int32_t first, second, third;
};
constexpr SeemAddress kSeemRecord{0x32, 1, 0};
constexpr int32_t kSeemRecordSize = 5'000;
constexpr SeemAddress kSeemWritten{0x33, 1, 0};

std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<int32_t> g_events;  // every status the callback was given
std::vector<int32_t> g_statusInCallback;

void onStatus(int32_t status) {
    std::lock_guard lock(g_mutex);
    g_events.push_back(status);
    g_statusInCallback.push_back(P2K_GetStatus());
    g_changed.notify_all();
}

// Waits until the callback has been given `status` as event number `index`.
bool waitEvent(size_t index, int32_t status, std::chrono::seconds limit) {
    std::unique_lock lock(g_mutex);
    g_changed.wait_for(lock, limit, [&] { return g_events.size() > index; });
    return g_events.size() > index && g_events[index] == status;
}

size_t eventCount() {
    std::lock_guard lock(g_mutex);
    return g_events.size();
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

std::string linkTarget(const std::string& path) {
    char buffer[512] = {};
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    std::string target(buffer, static_cast<size_t>(n));
    return target.substr(target.find_last_of('/') + 1);
}

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// The USB devices present with the given vendor:product, from sysfs.
int devicesWithId(const std::string& vendor, const std::string& product) {
    DIR* dir = ::opendir("/sys/bus/usb/devices");
    if (dir == nullptr) return 0;
    int n = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string base = std::string("/sys/bus/usb/devices/") + entry->d_name;
        if (readText(base + "/idVendor") == vendor && readText(base + "/idProduct") == product) ++n;
    }
    ::closedir(dir);
    return n;
}

template <class Predicate>
bool waitFor(Predicate done, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

struct Listing {
    int32_t count = -1;
    int32_t nameField = -1;
    std::vector<FileListRecord> records;
    const FileListRecord* find(const char* name) const {
        for (const auto& r : records)
            if (std::strcmp(r.name, name) == 0) return &r;
        return nullptr;
    }
};

Listing list() {
    Listing l;
    l.count = File_Count();
    if (l.count <= 0) return l;
    l.records.resize(static_cast<size_t>(l.count));
    l.nameField = File_List(l.records.data(), l.count);
    return l;
}

// Reads a whole file of `size` bytes; empty on any failure.
std::vector<uint8_t> readFile(const char* name, size_t size, std::string& why) {
    std::vector<uint8_t> content(size);
    if (File_Create(name, 0) != 0) {
        why = "File_Create failed";
        return {};
    }
    const bool ok =
        File_SetPointer(0, 0) == 0 && File_Read(content.data(), static_cast<int32_t>(size)) == 0;
    if (File_Close() != 0 || !ok) {
        why = "File_SetPointer, File_Read or File_Close failed";
        return {};
    }
    return content;
}

int g_passed = 0;
int g_failed = 0;

void report(const char* story, bool passed, const std::string& detail) {
    std::printf("%s %s: %s\n", passed ? "PASS" : "FAIL", story, detail.c_str());
    std::fflush(stdout);
    ++(passed ? g_passed : g_failed);
}

int summary() {
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    std::fflush(stdout);
    return g_failed == 0 ? 0 : 1;
}

int usbStories() {
    // Modem mode: the phone is a CDC ACM modem; cdc_acm gives it ttyACM0,
    // which the library finds through sysfs and sends the mode switch to.
    {
        const std::string tty = "/sys/class/tty/ttyACM0";
        const bool present = waitFor([&] { return exists(tty + "/device"); }, 30s);
        const std::string driver = present ? linkTarget(tty + "/device/driver") : "";
        const std::string vendor = readText(tty + "/device/../idVendor");
        const std::string product = readText(tty + "/device/../idProduct");
        P2K_Init(&onStatus);
        const bool attached = waitEvent(0, 1, 60s);
        // In P2K mode the phone keeps a modem function, so ttyACM0 comes back,
        // now on the P2K device.
        const bool gone = devicesWithId("22b8", "3802") == 0;
        const bool p2k = devicesWithId("22b8", "4902") == 1;
        report("modem switch", present && driver == "cdc_acm" && attached && gone && p2k,
               "ttyACM0 (" + driver + ", " + vendor + ":" + product + ")" +
                   (attached ? " switched; " : " not switched; ") +
                   (gone ? "modem gone, " : "modem still there, ") +
                   (p2k ? "22b8:4902 present" : "no 22b8:4902 device"));
    }

    // The command interface is found and opened: callback 1, status 1 (set
    // before the callback ran).
    {
        std::lock_guard lock(g_mutex);
        const bool ok = g_events.size() == 1 && g_events[0] == 1 && g_statusInCallback[0] == 1 &&
                        P2K_GetStatus() == 1;
        report("open", ok,
               "callback " + std::to_string(g_events.empty() ? -1 : g_events[0]) +
                   ", P2K_GetStatus " + std::to_string(P2K_GetStatus()));
    }

    // Listing: the seeded files with their sizes.
    {
        const Listing l = list();
        const FileListRecord* readme = l.find(kReadmeName);
        const bool ok = l.count == kSeededFiles && l.nameField > 0 && readme != nullptr &&
                        readme->info.size == std::strlen(kReadme);
        report("list", ok,
               "File_Count " + std::to_string(l.count) + ", name field " +
                   std::to_string(l.nameField) + ", " + kReadmeName +
                   (readme ? " of " + std::to_string(readme->info.size) + " bytes" : " missing"));
    }

    // Reading a file the phone holds.
    {
        std::string why;
        const auto content = readFile(kReadmeName, std::strlen(kReadme), why);
        const bool ok = std::string(content.begin(), content.end()) == kReadme;
        report("read", ok, ok ? "content matches" : (why.empty() ? "content differs" : why));
    }

    // Writing a new file of several chunks, then reading it back whole and
    // from the middle.
    constexpr const char* kNewName = "/a/written.bin";
    {
        std::vector<uint8_t> data(5000);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 256);
        bool ok = File_Create(kNewName, 0) == 0 &&
                  File_Write(data.data(), static_cast<int32_t>(data.size())) == 0;
        ok = File_Close() == 0 && ok;
        std::string why;
        const auto back = ok ? readFile(kNewName, data.size(), why) : std::vector<uint8_t>{};
        uint8_t middle[16] = {};
        bool seek = File_Create(kNewName, 0) == 0 && File_SetPointer(3000, 0) == 0 &&
                    File_Read(middle, sizeof middle) == 0;
        seek = File_Close() == 0 && seek &&
               std::memcmp(middle, data.data() + 3000, sizeof middle) == 0;
        const Listing l = list();
        const FileListRecord* entry = l.find(kNewName);
        ok = ok && back == data && seek && entry != nullptr && entry->info.size == data.size();
        report("write", ok,
               std::to_string(data.size()) + " bytes written, " +
                   (back == data ? "read back equal" : "read back differs") +
                   (seek ? ", seek to 3000 reads the right bytes" : ", seek read wrong") +
                   ", listed " +
                   (entry ? "with " + std::to_string(entry->info.size) + " bytes" : "not at all"));
    }

    // Deleting it: gone from the list; deleting it again is refused.
    {
        const bool deleted = File_Delete(kNewName) == 0;
        const Listing l = list();
        const bool again = File_Delete(kNewName) == -1;
        const bool ok = deleted && l.count == kSeededFiles && l.find(kNewName) == nullptr && again;
        report("delete", ok,
               std::string(deleted ? "deleted" : "File_Delete failed") + ", File_Count " +
                   std::to_string(l.count) +
                   (again ? ", second delete refused" : ", second delete accepted"));
    }

    // Volume name and free space.
    {
        char volume[P2K_VOLUME_BUFFER_SIZE];
        std::memset(volume, 0x55, sizeof volume);
        const int32_t free = File_VolInfo(volume);
        const bool ok = free == kFreeSpace && std::strcmp(volume, "/a") == 0;
        report("volume", ok,
               std::string("volume \"") + (ok || std::memchr(volume, 0, 64) ? volume : "?") +
                   "\", free " + std::to_string(free) + " bytes");
    }

    // Restart: the phone leaves the bus (callback 0) and comes back (in modem
    // mode, switched again: callback 1).
    {
        const size_t before = eventCount();
        const auto start = Clock::now();
        const int32_t result = P2K_Restart();
        const bool gone = waitEvent(before, 0, 30s);
        const bool back = gone && waitEvent(before + 1, 1, 90s);
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
        const bool ok =
            result == 0 && gone && back && P2K_GetStatus() == 1 && File_Count() == kSeededFiles;
        report("restart", ok,
               "P2K_Restart " + std::to_string(result) + (gone ? ", gone" : ", never gone") +
                   (back ? ", back after " + std::to_string(seconds) + " s" : ", not back") +
                   ", File_Count " + std::to_string(File_Count()));
    }

    // Unplug: the host pulls the cable; callback 0 and status 0.
    {
        const size_t before = eventCount();
        std::printf("@@unplug\n");
        std::fflush(stdout);
        const bool gone = waitEvent(before, 0, 30s);
        const bool ok = gone && P2K_GetStatus() == 0 && File_Count() == -1;
        report("unplug", ok,
               std::string(gone ? "callback 0" : "no callback 0") + ", P2K_GetStatus " +
                   std::to_string(P2K_GetStatus()));
    }

    return summary();
}

int32_t seemRead(SeemAddress a, int32_t count, std::vector<uint8_t>& into) {
    into.assign(static_cast<size_t>(count), 0);
    const int32_t n = Seem_Read(a.first, a.second, a.third, count, into.data());
    into.resize(static_cast<size_t>(std::max(n, 0)));
    return n;
}

// Whether bytes are the record phonesim-usbip was given.
bool isSeemRecord(const std::vector<uint8_t>& bytes) {
    if (bytes.size() != static_cast<size_t>(kSeemRecordSize)) return false;
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] != static_cast<uint8_t>((i * 7 + 3) & 0xFF)) return false;
    return true;
}

int seemStories() {
    {
        P2K_Init(&onStatus);
        const bool open = waitEvent(0, 1, 60s);
        const bool p2k = devicesWithId("22b8", "4902") == 1;
        report("open over usbip", open && p2k,
               std::string(open ? "callback 1" : "no callback 1") +
                   (p2k ? ", 22b8:4902 present" : ", no 22b8:4902 device"));
    }

    // The largest write: one command packet of 10,008 bytes, a control OUT
    // transfer of 10,016. Reading it back whole does not fit the library's
    // reply buffer (status byte and 10,000 bytes), so 9,999 bytes are read.
    {
        std::vector<uint8_t> data(10'000);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + i / 251);
        const int32_t written = Seem_Write(kSeemWritten.first, kSeemWritten.second,
                                           kSeemWritten.third, 10'000, data.data());
        std::vector<uint8_t> back;
        const int32_t read = seemRead(kSeemWritten, 9'999, back);
        const bool equal =
            back.size() == 9'999 && std::equal(back.begin(), back.end(), data.begin());
        report("seem write of 10,000 bytes", written == 0 && read == 9'999 && equal,
               "Seem_Write " + std::to_string(written) + ", Seem_Read of 9,999 bytes " +
                   std::to_string(read) + (equal ? ", equal" : ", differs"));
    }

    // A record above 4 KiB: its reply is fetched in one control IN transfer
    // of 5,015 bytes.
    {
        std::vector<uint8_t> back;
        const int32_t read = seemRead(kSeemRecord, kSeemRecordSize, back);
        report("seem read of a 5,000-byte record", read == kSeemRecordSize && isSeemRecord(back),
               "Seem_Read " + std::to_string(read) +
                   (isSeemRecord(back) ? ", the record's bytes" : ", wrong bytes"));
    }

    // The whole 10,000-byte record does not fit the reply buffer: the read
    // fails, and leaves nothing behind that would spoil the next command.
    {
        std::vector<uint8_t> back;
        const int32_t tooLarge = seemRead(kSeemWritten, 10'000, back);
        const int32_t read = seemRead(kSeemRecord, kSeemRecordSize, back);
        const bool ok = tooLarge == -1 && read == kSeemRecordSize && isSeemRecord(back);
        report("seem read too large for the reply buffer fails and the link stays usable", ok,
               "Seem_Read of 10,000 bytes " + std::to_string(tooLarge) +
                   ", then of the 5,000-byte record " + std::to_string(read) +
                   (isSeemRecord(back) ? ", the record's bytes" : ", wrong bytes"));
    }
    return summary();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "seem") == 0) return seemStories();
    if (argc > 1) {
        std::fprintf(stderr, "usage: stories [seem]\n");
        return 2;
    }
    return usbStories();
}
