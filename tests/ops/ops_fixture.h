// The operations against an emulated phone attached in-process, with PC
// folders made for each test and compared byte for byte.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/temp_dir.h"
#include "file_store.h"
#include "operations.h"
#include "support/attached_phone.h"

namespace opstest {

namespace fs = std::filesystem;

// Every regular file beneath root, by its path relative to root, with its
// bytes. Temporary files of a transfer would show here too.
inline std::map<std::string, std::string> TreeOf(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        if (!it->is_regular_file()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        files[fs::relative(it->path(), root).string()] =
            std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bytes that differ from file to file and from piece to piece.
inline std::string Content(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 131 + seed * 7919 + (i >> 10)) & 0xFF);
    return s;
}

// The phone's files, name -> bytes.
inline std::map<std::string, std::string> StoreOf(const phonesim::FileStore& store) {
    std::map<std::string, std::string> files;
    for (const phonesim::FileEntry& e : store.entries()) {
        const auto bytes = store.content(e.name);
        files[e.name] = bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }
    return files;
}

class OpsTest : public testsupport::AttachedPhone {
  protected:
    void SetUp() override {
        AttachedPhone::SetUp();
        store = phonesim::FileStore::inMemory();
        phonesim::installFileSystem(*phone, store);
    }

    // A phone that was unplugged comes back, as the monitor would bring it.
    void Replug() {
        phone->setFaults({});
        phone->plug();
        orvane::setDeviceHandle(std::make_shared<phonesim::InProcessLink>(phone));
        orvane::phoneStatus() = 1;
        orvane::resetPerPhoneState();
    }

    // Another phone (an empty store) in place of this one.
    void SwapPhone() {
        phone = std::make_shared<phonesim::PhoneCore>();
        store = phonesim::FileStore::inMemory();
        phonesim::installFileSystem(*phone, store);
        Replug();
    }

    tovren::ops::Callbacks WhilePlugged() {
        tovren::ops::Callbacks c;
        c.samePhone = [this] { return phone->plugged(); };
        return c;
    }

    void Load() {
        catalogue = std::make_unique<tovren::Catalogue>();
        listing = tovren::ops::LoadCatalogue(*catalogue);
    }

    std::shared_ptr<phonesim::FileStore> store;
    std::unique_ptr<tovren::Catalogue> catalogue = std::make_unique<tovren::Catalogue>();
    tovren::ops::Listing listing;
    TempDir pc;
};

}  // namespace opstest
