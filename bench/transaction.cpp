// Cost of one command transaction with the shipped timing. The phone answers
// the first poll, so a transaction sleeps exactly once (1 ms before the
// fetch): that sleep is the floor, and everything above it is loss, mostly
// oversleeping.
//
// - Wall time per transaction through the in-process emulated phone.
// - CPU time per transaction of the library alone, measured against a canned
//   phone that answers from fixed packets, less the CPU time of one bare
//   1 ms sleep system call measured in the same round (on a virtual machine
//   that call alone can cost 20 us of system time, which is the platform's,
//   not the library's).
// - For reference: the library's CPU time with that call, the CPU time of
//   library and emulated phone together, and the library's 1 ms sleep.
//
// Usage: bench_transaction [transactions per round]
#include <time.h>

#include <array>
#include <cstring>
#include <memory>

#include "bench_common.h"
#include "inprocess_link.h"
#include "phone_core.h"
#include "timing.h"
#include "transaction.h"

namespace {

constexpr uint16_t kCommand = 0x4A;
constexpr uint8_t kRequest[4] = {0, 0, 0, 7};  // a file count request

// Answers every command at once with the same two data bytes; polls and
// fetches come from fixed buffers, so it adds almost nothing to the
// library's own cost.
class CannedPhone final : public orvane::Transport {
  public:
    int controlOut(const orvane::SetupPacket&, const uint8_t* data, unsigned) override {
        sequence_ = static_cast<uint16_t>(((data[0] << 8) | data[1]) & 0x0FFF);
        return 0;
    }
    int controlIn(const orvane::SetupPacket& setup, uint8_t* data, unsigned) override {
        if (setup.request == 0x00) {
            static constexpr std::array<uint8_t, 8> poll = {0, 1, 0, kPacketSize, 0, 0, 0, 0};
            std::memcpy(data, poll.data(), poll.size());
            return static_cast<int>(poll.size());
        }
        std::array<uint8_t, 6 + kPacketSize> fetch = {
            1, 0, 0, 0, 0, kPacketSize,
            // reply packet: flag and sequence, status 8, data length, reserved, data
            static_cast<uint8_t>(0x80 | (sequence_ >> 8)), static_cast<uint8_t>(sequence_), 0x80, 0,
            0, 2, 0, 0, 0x12, 0x34};
        std::memcpy(data, fetch.data(), fetch.size());
        return static_cast<int>(fetch.size());
    }

  private:
    static constexpr uint8_t kPacketSize = 10;
    uint16_t sequence_ = 0;
};

struct Round {
    double wallUs;  // per transaction
    double cpuUs;   // per transaction, calling thread
};

Round run(orvane::Transport& phone, int transactions) {
    uint8_t reply[16];
    uint32_t replyLength = 0;
    const auto start = bench::Clock::now();
    const double cpuStart = bench::threadCpuSeconds();
    for (int i = 0; i < transactions; ++i) {
        if (orvane::P2K_Transaction(phone, kCommand, kRequest, sizeof kRequest, reply, sizeof reply,
                                    &replyLength) != 0) {
            std::fprintf(stderr, "transaction %d failed\n", i);
            std::exit(1);
        }
    }
    const double cpu = bench::threadCpuSeconds() - cpuStart;
    const double wall = bench::secondsSince(start);
    return {wall * 1e6 / transactions, cpu * 1e6 / transactions};
}

// CPU time of one plain clock_nanosleep of the given length.
double bareSleepCpuUs(unsigned microseconds, int sleeps) {
    const timespec length{0, static_cast<long>(microseconds) * 1000L};
    const double start = bench::threadCpuSeconds();
    for (int i = 0; i < sleeps; ++i) clock_nanosleep(CLOCK_MONOTONIC, 0, &length, nullptr);
    return (bench::threadCpuSeconds() - start) * 1e6 / sleeps;
}

}  // namespace

int main(int argc, char** argv) {
    const int transactions = argc > 1 ? std::atoi(argv[1]) : 500;
    const int rounds = bench::rounds(7);
    const double floorUs = orvane::timing().pollSleepUs;

    auto core = std::make_shared<phonesim::PhoneCore>();
    core->setHandler(kCommand, [](std::span<const uint8_t>) {
        return phonesim::Reply{8, {0x12, 0x34}};
    });
    phonesim::InProcessLink emulated(core);
    CannedPhone canned;

    std::vector<double> sleepWall, emulatedWall, emulatedCpu, libraryCpu, syscallCpu, ownCpu;
    for (int r = 0; r < rounds; ++r) {
        const auto start = bench::Clock::now();
        for (int i = 0; i < transactions; ++i) orvane::sleepUs(orvane::timing().pollSleepUs);
        sleepWall.push_back(bench::secondsSince(start) * 1e6 / transactions);

        const Round e = run(emulated, transactions);
        core->clearLog();  // the phone logs every transfer
        emulatedWall.push_back(e.wallUs);
        emulatedCpu.push_back(e.cpuUs);

        libraryCpu.push_back(run(canned, transactions).cpuUs);
        syscallCpu.push_back(bareSleepCpuUs(orvane::timing().pollSleepUs, transactions));
        ownCpu.push_back(libraryCpu.back() - syscallCpu.back());
        std::printf(
            "round %d: sleep %.1f us, transaction %.1f us (cpu %.1f us), library cpu %.1f us, "
            "sleep call cpu %.1f us\n",
            r + 1, sleepWall.back(), e.wallUs, e.cpuUs, libraryCpu.back(), syscallCpu.back());
    }

    const std::string floorText = bench::format("%.0f us sleep", floorUs);
    const double wall = bench::median(emulatedWall);
    bench::row("transaction, in-process phone (wall)", bench::format("%.1f us", wall), floorText,
               wall / floorUs, "<= 1.05 x floor", bench::meets(wall <= 1.05 * floorUs));
    const double syscall = bench::median(syscallCpu);
    const double own = bench::median(ownCpu);
    bench::row("transaction, library CPU less the sleep call", bench::format("%.1f us", own),
               floorText, own / floorUs, "< 20 us", bench::meets(own < 20));
    const double cpu = bench::median(libraryCpu);
    bench::row("transaction, library CPU with the sleep call", bench::format("%.1f us", cpu),
               bench::format("%.1f us bare sleep call", syscall), cpu / syscall, "-",
               bench::Met::info);
    const double both = bench::median(emulatedCpu);
    bench::row("transaction, CPU library + emulated phone", bench::format("%.1f us", both),
               floorText, both / floorUs, "-", bench::Met::info);
    const double sleep = bench::median(sleepWall);
    bench::row("bare 1 ms poll sleep (wall)", bench::format("%.1f us", sleep), floorText,
               sleep / floorUs, "-", bench::Met::info);
    return 0;
}
