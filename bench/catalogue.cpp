// The catalogue alone, without the window, on a full phone (65,534 files in
// 2,000 directories): building it from the records, listing the directory
// of 10,000 files and 1,000 subdirectories with its sort, and looking up
// 1,000 selected files, each next to the same work done by walking the lists
// (the design's wording taken literally) in the same run, at the same
// warmth: the build's medians of every round against each other, and for
// the listing and the lookups (the walking ones take seconds to minutes)
// the first run of each, both on fresh memory. The window's share of the
// same work is measured by bench_window.
//
// Usage: bench_catalogue
#include <cstdio>
#include <string>
#include <vector>

#include "bench_common.h"
#include "big_phone.h"
#include "catalogue.h"
#include "file_list.h"
#include "naive_catalogue.h"

namespace {

template <typename F>
double timeMs(F&& work) {
    const auto start = bench::Clock::now();
    work();
    return bench::secondsSince(start) * 1e3;
}

void compare(const std::string& figure, double indexed, double naive) {
    bench::row(figure, bench::format("%.2f ms", indexed), bench::format("%.1f ms naive", naive),
               indexed / naive, "-", bench::Met::info);
}

}  // namespace

int main() {
    const int rounds = bench::rounds(5);
    const std::vector<FileListRecord> records = bench::recordsOf(bench::bigPhone());
    std::vector<std::string> albums;
    for (size_t d = 0; d < bench::kBigDirSubdirs; ++d)
        albums.push_back(bench::format("album%03zu", d));
    std::vector<std::string> selected;
    for (size_t i = 0; i < 1'000; ++i)
        selected.push_back(bench::kBigDirTree + bench::bigDirFileName(i));

    tovren::Catalogue catalogue;
    catalogue.SetVolumeName("/a");
    bench::NaiveCatalogue naive("/a");

    std::vector<double> build, list, lookups, removals;
    size_t nodes = 0, entries = 0;
    for (int r = 0; r < rounds; ++r) {
        build.push_back(timeMs([&] { nodes = catalogue.BuildFromRecords(records).nodes.size(); }));
        list.push_back(timeMs([&] {
            auto listed = catalogue.ListDirectory(bench::kBigDirTree, albums);
            tovren::SortEntries(listed, tovren::kDefaultSortMode);
            entries = listed.size();
        }));
        lookups.push_back(timeMs([&] {
            for (const std::string& path : selected)
                if (!catalogue.FindFile(path)) std::exit(1);
        }));
        removals.push_back(timeMs([&] {
            for (const std::string& path : selected)
                catalogue.RemoveFile(catalogue.FindFile(path).get());
        }));
    }

    size_t naiveNodes = 0, naiveEntries = 0;
    std::vector<double> naiveBuilds;
    for (int r = 0; r < rounds; ++r)
        naiveBuilds.push_back(timeMs([&] { naiveNodes = naive.Refresh(records).size(); }));
    const double naiveBuild = bench::median(naiveBuilds);
    const double naiveList = timeMs([&] {
        auto listed = naive.ListDirectory(bench::kBigDirTree, albums);
        tovren::SortEntries(listed, tovren::kDefaultSortMode);
        naiveEntries = listed.size();
    });
    const double naiveLookups = timeMs([&] {
        for (const std::string& path : selected)
            if (!naive.FindFile(path)) std::exit(1);
    });
    if (nodes != bench::kPhoneDirs || naiveNodes != nodes ||
        entries != bench::kBigDirFiles + bench::kBigDirSubdirs || naiveEntries != entries) {
        std::fprintf(stderr, "catalogue and baseline disagree: %zu/%zu nodes, %zu/%zu entries\n",
                     nodes, naiveNodes, entries, naiveEntries);
        return 1;
    }

    compare("core: catalogue build, 65,534 records (medians)", bench::median(build), naiveBuild);
    compare("core: list 10,000 files + 1,000 dirs, sorted (first runs)", list.front(), naiveList);
    compare("core: FindFile x 1,000 (first runs)", lookups.front(), naiveLookups);
    bench::row("core: FindFile + RemoveFile x 1,000",
               bench::format("%.2f ms", bench::median(removals)),
               bench::format("%.2f ms FindFile alone", bench::median(lookups)),
               bench::median(removals) / bench::median(lookups), "-", bench::Met::info);
    return 0;
}
