// Throughput of File_Read and File_Write of a 1 MiB file through the
// in-process emulated phone with the shipped timing. Each chunk of 1,024
// bytes is one transaction, and each transaction sleeps 1 ms before its
// fetch, so 1,024 bytes per millisecond is the protocol's limit.
//
// Usage: bench_fs_throughput
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "device.h"
#include "file_rounds.h"
#include "file_store.h"
#include "inprocess_link.h"
#include "orvane/orvane.h"
#include "timing.h"

int main() {
    const int rounds = bench::rounds(5);
    auto phone = std::make_shared<phonesim::PhoneCore>();
    auto store = phonesim::FileStore::inMemory();
    phonesim::installFileSystem(*phone, store);
    orvane::setDeviceHandle(std::make_shared<phonesim::InProcessLink>(phone));
    orvane::phoneStatus() = 1;
    orvane::resetPerPhoneState();

    bench::FileRates rates;
    if (!bench::fileRounds(rounds, rates, [&] { phone->clearLog(); })) return 1;
    orvane::setDeviceHandle(nullptr);

    bench::fileRows("in-process phone", rates, true);
    return 0;
}
