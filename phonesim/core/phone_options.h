// What every phonesim command offers alike: the phone's files and the way
// the phone answers (real phones differ in each). Each command parses its
// own options and hands the others to parsePhoneOption.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "file_store.h"
#include "phone_core.h"
#include "seem_store.h"

namespace phonesim {

struct PhoneOptions {
    std::string folder;  // empty: an empty phone in memory
    std::optional<uint32_t> freeSpace;
    uint32_t recordSize = 268;
    size_t batch = 0;  // 0: the most that fits a list reply
    size_t ackBytes = 2;
    unsigned replyDelayPolls = 0;
};

// A whole decimal number from min to max written in text, or nothing.
std::optional<unsigned long long> parseDecimal(const char* text, unsigned long long min,
                                               unsigned long long max);

// The lines of a usage text that describe these options.
extern const char* const kPhoneOptionsUsage;

// Takes argv[i] when it is one of these options, with its value from
// argv[i + 1] (i then points at the value): nothing when it is not one of
// them, else an empty text, or what is wrong with its value.
std::optional<std::string> takePhoneOption(int argc, char** argv, int& i, PhoneOptions& options);

struct Phone {
    std::shared_ptr<PhoneCore> core;
    std::shared_ptr<FileStore> store;
    std::shared_ptr<SeemStore> seem;
};

// A phone as the options describe it: a core answering with its file store
// and SEEM records. Without a core when it cannot be made (the folder cannot
// be served), with the reason in error.
Phone makePhone(const PhoneOptions& options, std::string& error);

}  // namespace phonesim
