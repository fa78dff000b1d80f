// A full phone for the benchmarks: 65,534 files in 2,000 directories (the
// volume a: counted) up to 6 levels below the volume, listed in a shuffled
// order. One directory, a:\mobile\picture\, holds 10,000 files and 1,000
// subdirectories (album000 to album999, 20 files each); the other 35,534
// files are spread over 997 directories of a tree under data, system, audio
// and video, and the volume itself.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "orvane/orvane.h"

namespace bench {

struct PhoneFile {
    std::string name;  // phone form: /a/...
    uint32_t size;
};

constexpr size_t kPhoneFiles = 65'534;
constexpr size_t kPhoneDirs = 2'000;
constexpr size_t kBigDirFiles = 10'000;
constexpr size_t kBigDirSubdirs = 1'000;
constexpr const char* kBigDir = "/a/mobile/picture";  // phone form
constexpr const char* kBigDirTree = "a:\\mobile\\picture\\";

inline std::string bigDirFileName(size_t i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%05zu.jpg", i);
    return name;
}

// The phone's files in the order it lists them.
inline std::vector<PhoneFile> bigPhone() {
    static constexpr const char* kExtensions[] = {".jpg", ".mid", ".amr", ".3gp", ".txt", ".gif"};
    std::vector<PhoneFile> files;
    files.reserve(kPhoneFiles);
    auto size = [&files] { return static_cast<uint32_t>(1 + (files.size() * 7'919) % 2'000); };

    for (size_t i = 0; i < kBigDirFiles; ++i)
        files.push_back({std::string(kBigDir) + "/" + bigDirFileName(i), size()});
    for (size_t d = 0; d < kBigDirSubdirs; ++d) {
        char album[16];
        std::snprintf(album, sizeof album, "album%03zu", d);
        for (size_t i = 0; i < 20; ++i)
            files.push_back(
                {std::string(kBigDir) + "/" + album + "/p" + std::to_string(i) + ".jpg", size()});
    }

    // The other directories, breadth first, three children each, until the
    // phone has 2,000: a:, mobile, picture and its albums are 1,003.
    std::vector<std::string> dirs = {"/a"};
    std::deque<std::pair<std::string, int>> open;
    for (const char* top : {"data", "system", "audio", "video"}) {
        dirs.push_back(std::string("/a/") + top);
        open.emplace_back(dirs.back(), 1);
    }
    while (dirs.size() < kPhoneDirs - 1'003 + 1) {
        auto [parent, level] = open.front();
        open.pop_front();
        for (int c = 0; c < 3 && dirs.size() < kPhoneDirs - 1'003 + 1; ++c) {
            dirs.push_back(parent + "/n" + std::to_string(dirs.size()));
            if (level + 1 < 6) open.emplace_back(dirs.back(), level + 1);
        }
    }
    for (size_t i = 0; files.size() < kPhoneFiles; ++i) {
        const std::string& dir = dirs[i % dirs.size()];
        files.push_back({dir + "/f" + std::to_string(i) + kExtensions[i % 6], size()});
    }

    std::mt19937 shuffle(20'240'607);
    std::shuffle(files.begin(), files.end(), shuffle);
    return files;
}

// A full phone whose a:\mobile\picture\ holds 50,000 files and 5,000
// subdirectories (album0000 to album4999, one file each); the other 10,534
// files lie in data\n0 to data\n99. Listed in a shuffled order.
constexpr size_t kHugeDirFiles = 50'000;
constexpr size_t kHugeDirSubdirs = 5'000;

inline std::vector<PhoneFile> hugeDirPhone() {
    static constexpr const char* kExtensions[] = {".jpg", ".mid", ".amr", ".3gp", ".txt", ".gif"};
    std::vector<PhoneFile> files;
    files.reserve(kPhoneFiles);
    auto size = [&files] { return static_cast<uint32_t>(1 + (files.size() * 7'919) % 2'000); };
    for (size_t i = 0; i < kHugeDirFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%05zu%s", i, kExtensions[i % 6]);
        files.push_back({std::string(kBigDir) + "/" + name, size()});
    }
    for (size_t d = 0; d < kHugeDirSubdirs; ++d) {
        char album[16];
        std::snprintf(album, sizeof album, "album%04zu", d);
        files.push_back({std::string(kBigDir) + "/" + album + "/p.jpg", size()});
    }
    for (size_t i = 0; files.size() < kPhoneFiles; ++i)
        files.push_back(
            {"/a/data/n" + std::to_string(i % 100) + "/f" + std::to_string(i) + kExtensions[i % 6],
             size()});
    std::mt19937 shuffle(20'261'216);
    std::shuffle(files.begin(), files.end(), shuffle);
    return files;
}

// The records File_List fills for these files.
inline std::vector<FileListRecord> recordsOf(const std::vector<PhoneFile>& files) {
    std::vector<FileListRecord> records(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        records[i].info.size = files[i].size;
        std::memcpy(records[i].name, files[i].name.data(),
                    std::min(files[i].name.size(), sizeof records[i].name - 1));
    }
    return records;
}

}  // namespace bench
