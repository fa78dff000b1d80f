// libFuzzer: File_List batches. The first input byte is the number of
// records the caller expects (0 to 255); the rest is the phone's answers.
#include <cstring>
#include <vector>

#include "fuzz_phone.h"
#include "orvane/orvane.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using fuzzphone::check;
    fuzzphone::ByteSource in(data, size);
    const int32_t count = in.byte();
    fuzzphone::AttachedFuzzPhone phone(in);

    // Exactly count records, so that a write past them is caught. A record
    // the call did not reach keeps this filling.
    std::vector<uint8_t> records(static_cast<size_t>(count) * P2K_FILE_RECORD_SIZE, 0xEE);
    const int32_t result = File_List(count > 0 ? records.data() : nullptr, count);
    check(result == -1 || result == 36 || result == 260);
    if (result > 0) {
        // Every record is filled and its name ends inside the name field.
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t* name = records.data() + i * P2K_FILE_RECORD_SIZE + sizeof(FileInfo);
            check(name[result] == 0 || std::memchr(name, 0, static_cast<size_t>(result)));
        }
    }
    return 0;
}
