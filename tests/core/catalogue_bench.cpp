// Timing of the catalogue with a full phone: building it from 65,534
// records, and listing a directory of 10,000 files and 1,000
// subdirectories, then sorting it. Prints milliseconds; not a test.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue.h"
#include "file_list.h"

namespace {

double Ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The result of f is dropped, so the timed lambdas hand their results out through captured
// references.
template <typename F>
double Time(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return Ms(std::chrono::steady_clock::now() - start);
}

// The record starts zeroed and at most size - 1 characters are copied, so the name always ends in
// a zero byte; a longer name is cut.
FileListRecord Record(const std::string& name, std::uint32_t size) {
    FileListRecord record{};
    record.info.size = size;
    std::memcpy(record.name, name.data(), std::min(name.size(), sizeof record.name - 1));
    return record;
}

}  // namespace

int main() {
    using tovren::Catalogue;
    std::vector<FileListRecord> records;
    // 10,000 files in /a/big, 1,000 subdirectories of it with 50 files each,
    // the rest spread over 500 other directories.
    for (int i = 0; i < 10000; ++i)
        records.push_back(Record("/a/big/f" + std::to_string(i) + ".jpg", 100));
    std::vector<std::string> children;
    for (int d = 0; d < 1000; ++d) {
        children.push_back("sub" + std::to_string(d));
        for (int i = 0; i < 50; ++i) {
            records.push_back(
                Record("/a/big/sub" + std::to_string(d) + "/g" + std::to_string(i) + ".mid", 7));
        }
    }
    // 60,000 records exist by now, so this adds 5,534. Directories 0 to 33 get 12 files and the
    // others 11.
    for (int i = 0; records.size() < 65534; ++i) {
        records.push_back(Record(
            "/a/other" + std::to_string(i % 500) + "/deep/h" + std::to_string(i) + ".amr", 3));
    }

    Catalogue catalogue;
    catalogue.SetVolumeName("/a");
    tovren::RefreshResult result;
    const double build = Time([&] { result = catalogue.BuildFromRecords(records); });
    std::vector<tovren::ListEntry> entries;
    const double list = Time([&] { entries = catalogue.ListDirectory("a:\\big\\", children); });
    const double sort = Time([&] { tovren::SortEntries(entries, tovren::sortByType); });
    const double lookups = Time([&] {
        for (int i = 0; i < 10000; ++i)
            catalogue.FindFile("a:\\big\\f" + std::to_string(i) + ".jpg");
    });
    // Must come after the list and look-up timings, since it takes files out of the catalogue. The
    // time includes another FindFile per file. The temporary that get() is called on lives until
    // RemoveFile returns.
    const double removals = Time([&] {
        for (int i = 0; i < 10000; ++i) {
            catalogue.RemoveFile(
                catalogue.FindFile("a:\\big\\f" + std::to_string(i) + ".jpg").get());
        }
    });
    std::printf("records %zu, nodes %zu\n", records.size(), result.nodes.size());
    std::printf("build catalogue        %8.1f ms\n", build);
    std::printf("list 10,000 + 1,000    %8.1f ms (%zu entries)\n", list, entries.size());
    std::printf("sort by type           %8.1f ms\n", sort);
    std::printf("10,000 FindFile        %8.1f ms\n", lookups);
    std::printf("10,000 RemoveFile      %8.1f ms\n", removals);
    return 0;
}
