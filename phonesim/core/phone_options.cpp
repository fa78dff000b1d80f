/*
 * Turns command-line words into PhoneOptions and those into a working phone. takePhoneOption()
 * checks each number's own range through parseDecimal(); what depends on two options together, the
 * batch against the record size, is left to makePhone(). makePhone() sets up the file store before
 * connecting it to a new core, and reports a failure by returning a Phone whose pointers are null,
 * with the reason in error.
 */
#include "phone_options.h"

#include <cerrno>
#include <cstdlib>

namespace phonesim {
std::optional<unsigned long long> parseDecimal(const char* text, unsigned long long min,
                                               unsigned long long max) {
    // strtoull would skip blanks and accept a sign, turning "-1" into a huge number, so the text
    // must begin with a digit. A null text, which stands for a missing value, is refused here too.
    if (text == nullptr || *text < '0' || *text > '9') return std::nullopt;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success.
    errno = 0;
    const unsigned long long n = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || n < min || n > max) return std::nullopt;
    return n;
}

const char* const kPhoneOptionsUsage =
    "  --folder DIR           the phone's files are those of DIR (default: an\n"
    "                         empty phone)\n"
    "  --free-space BYTES     the free space the phone reports (default: what\n"
    "                         is left)\n"
    "\n"
    "How the phone answers (real phones differ in each):\n"
    "  --record-size 44|268   bytes of each file-list record (default 268; 44\n"
    "                         gives file names of at most 36 bytes)\n"
    "  --batch N              file-list records per reply, 1 to the most that\n"
    "                         fits 4,096 bytes (93 of 44 bytes, 15 of 268; default)\n"
    "  --ack-bytes 1|2        data bytes acknowledging an open or close (default 2)\n"
    "  --reply-delay-polls N  polls that find nothing before each reply shows\n"
    "                         (default 0)\n";

std::optional<std::string> takePhoneOption(int argc, char** argv, int& i, PhoneOptions& options) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    auto bad = [&](const char* why) { return arg + " " + why; };
    if (arg == "--folder") {
        // An empty folder name is refused because makePhone() takes it to mean a phone in memory.
        if (value == nullptr || *value == '\0') return bad("needs a folder");
        options.folder = value;
    } else if (arg == "--free-space") {
        const auto bytes = parseDecimal(value, 0, UINT32_MAX);
        if (!bytes) return bad("takes bytes (0 to 4294967295)");
        options.freeSpace = static_cast<uint32_t>(*bytes);
    } else if (arg == "--record-size") {
        const auto size = parseDecimal(value, 44, 268);
        if (!size || (*size != 44 && *size != 268)) return bad("takes 44 or 268");
        options.recordSize = static_cast<uint32_t>(*size);
    } else if (arg == "--batch") {
        const auto batch = parseDecimal(value, 1, 93);  // checked against the record size later
        if (!batch) return bad("takes 1 to 93 records");
        options.batch = static_cast<size_t>(*batch);
    } else if (arg == "--ack-bytes") {
        const auto bytes = parseDecimal(value, 1, 2);
        if (!bytes) return bad("takes 1 or 2");
        options.ackBytes = static_cast<size_t>(*bytes);
    } else if (arg == "--reply-delay-polls") {
        const auto polls = parseDecimal(value, 0, 100'000);
        if (!polls) return bad("takes 0 to 100000");
        options.replyDelayPolls = static_cast<unsigned>(*polls);
    } else {
        return std::nullopt;
    }
    // Only an accepted value moves i; after an error it still points at the option.
    ++i;
    return std::string();
}

Phone makePhone(const PhoneOptions& options, std::string& error) {
    Phone phone;
    try {
        phone.store =
            options.folder.empty() ? FileStore::inMemory() : FileStore::fromFolder(options.folder);
    } catch (const std::exception& e) {
        error = "cannot serve the folder " + options.folder + ": " + e.what();
        return {};
    }
    phone.store->setRecordSize(options.recordSize);
    // The record size has to be set first, since it decides the largest batch: 20 records pass
    // takePhoneOption() but are refused here at 268 bytes, where 15 is the most.
    if (options.batch != 0 && !phone.store->setBatchSize(options.batch)) {
        error = "--batch: at most " + std::to_string(phone.store->largestBatch()) + " records of " +
                std::to_string(options.recordSize) + " bytes fit a reply";
        return {};
    }
    phone.store->setAckBytes(options.ackBytes);
    // Tested for presence rather than value, as 0 is a free space one can ask for.
    if (options.freeSpace) phone.store->setFreeSpaceOverride(*options.freeSpace);
    phone.core = std::make_shared<PhoneCore>();
    phone.core->setReplyDelayPolls(options.replyDelayPolls);
    installFileSystem(*phone.core, phone.store);
    phone.seem = std::make_shared<SeemStore>();
    installSeem(*phone.core, phone.seem);
    return phone;
}

}  // namespace phonesim
