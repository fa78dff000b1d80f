// Backup and restore of a whole phone through the operations layer, against
// the same bytes moved by bare File_Read and File_Write calls, on the
// in-process phone with the shipped timing. The difference is what the
// layer adds: opening and closing each file, folders, temporary files put in
// place, and syncing each file to the disk.
//
// Usage: bench_ops_backup
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_common.h"
#include "catalogue.h"
#include "device.h"
#include "file_store.h"
#include "inprocess_link.h"
#include "operations.h"
#include "orvane/orvane.h"
#include "timing.h"

namespace {

namespace fs = std::filesystem;
namespace ops = tovren::ops;

// The row labels in main spell out 60 files and 1 MiB, so they have to change along with these
// constants; 60 x 16 KiB is 960 KiB.
constexpr int kFiles = 60;
constexpr size_t kFileSize = 16 * 1024;  // some 1 MiB in all, as the demo phone's pictures

// Makes this phone the one the File_* calls reach. It runs twice a round, first for the full phone
// and then for the empty one, and resets the per-phone state so nothing kept for the previous
// phone carries over.
void attach(const std::shared_ptr<phonesim::PhoneCore>& phone) {
    orvane::setDeviceHandle(std::make_shared<phonesim::InProcessLink>(phone));
    orvane::phoneStatus() = 1;
    orvane::resetPerPhoneState();
}

// Spreads the files evenly over six directories, ten in each: 13 gives /a/mobile/dir1/file13.bin.
std::string name(int i) {
    return "/a/mobile/dir" + std::to_string(i % 6) + "/file" + std::to_string(i) + ".bin";
}

// The same files read and written with one call each, without a PC side.
bool bareRounds(double& readSeconds, double& writeSeconds) {
    std::vector<char> buffer(kFileSize, 'x');
    auto start = bench::Clock::now();
    for (int i = 0; i < kFiles; ++i) {
        // File_Create also opens a file that already exists, which is how the stored files are
        // read here.
        if (File_Create(name(i).c_str(), 0) != 0) return false;
        File_SetPointer(0, 0);
        // The result is kept so that the file is closed before a failure returns.
        const bool ok = File_Read(buffer.data(), static_cast<int32_t>(kFileSize)) == 0;
        File_Close();
        if (!ok) return false;
    }
    readSeconds = bench::secondsSince(start);
    start = bench::Clock::now();
    for (int i = 0; i < kFiles; ++i) {
        // The .w suffix keeps the writes off the stored files, which the backup still has to read.
        if (File_Create((name(i) + ".w").c_str(), 0) != 0) return false;
        File_SetPointer(0, 0);
        const bool ok = File_Write(buffer.data(), static_cast<int32_t>(kFileSize)) == 0;
        File_Close();
        if (!ok) return false;
    }
    writeSeconds = bench::secondsSince(start);
    // Outside both timings, and needed before the catalogue is loaded: otherwise the backup would
    // find 120 files instead of 60.
    for (int i = 0; i < kFiles; ++i) File_Delete((name(i) + ".w").c_str());
    return true;
}

}  // namespace

int main() {
    const int rounds = bench::rounds(3);
    std::string pattern = (fs::temp_directory_path() / "bench_ops_XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path work = pattern;

    std::vector<double> backups, agains, restores, bareReads, bareWrites;
    for (int round = 0; round < rounds; ++round) {
        auto phone = std::make_shared<phonesim::PhoneCore>();
        auto store = phonesim::FileStore::inMemory();
        phonesim::installFileSystem(*phone, store);
        // Each file is filled with one repeated letter: file 0 with a, file 27 with b.
        for (int i = 0; i < kFiles; ++i)
            store->addFile(name(i), std::string(kFileSize, static_cast<char>('a' + i % 26)));
        attach(phone);

        double bareRead = 0, bareWrite = 0;
        if (!bareRounds(bareRead, bareWrite)) return 1;
        tovren::Catalogue catalogue;
        ops::LoadCatalogue(catalogue);
        // A new folder each round, so the first backup never meets files from an earlier round.
        const fs::path dir = work / ("backup" + std::to_string(round));
        auto start = bench::Clock::now();
        if (!ops::Backup(catalogue, dir, false, {}).allOk()) return 1;
        backups.push_back(bench::secondsSince(start));
        start = bench::Clock::now();
        // Same catalogue and folder as the first backup, so this times a run whose files are
        // already there.
        if (!ops::Backup(catalogue, dir, false, {}).allOk()) return 1;
        agains.push_back(bench::secondsSince(start));

        // The restore goes to a phone without these files, so every one has to be written.
        auto empty = std::make_shared<phonesim::PhoneCore>();
        phonesim::installFileSystem(*empty, phonesim::FileStore::inMemory());
        attach(empty);
        start = bench::Clock::now();
        // Planning the restore is inside the timed span, along with the upload.
        if (!ops::Upload(ops::PlanRestore(dir, 0, -1, {}), nullptr, {}).allOk()) return 1;
        restores.push_back(bench::secondsSince(start));
        bareReads.push_back(bareRead);
        bareWrites.push_back(bareWrite);
        std::fprintf(stderr,
                     "round %d: backup %.3f s (bare reads %.3f s), again %.3f s, restore %.3f s "
                     "(bare writes %.3f s)\n",
                     round + 1, backups.back(), bareRead, agains.back(), restores.back(),
                     bareWrite);
    }
    orvane::setDeviceHandle(nullptr);
    fs::remove_all(work);

    // The ratios below divide medians taken over all rounds: with a bare read of 2.0 s, the backup
    // may take up to 2.5 s.
    const double backup = bench::median(backups), read = bench::median(bareReads);
    const double restore = bench::median(restores), write = bench::median(bareWrites);
    bench::row("backup of 60 files (1 MiB), s", bench::format("%.3f", backup),
               bench::format("%.3f bare reads", read), backup / read, "<= 1.25x bare reads",
               bench::meets(backup <= 1.25 * read));
    bench::row("second backup (nothing new), s", bench::format("%.3f", bench::median(agains)), "-",
               0, "-", bench::Met::info);
    bench::row("restore of 60 files (1 MiB), s", bench::format("%.3f", restore),
               bench::format("%.3f bare writes", write), restore / write, "<= 1.25x bare writes",
               bench::meets(restore <= 1.25 * write));
    // A missed target shows only in its row; exit status 1 is kept for a step that failed.
    return 0;
}
