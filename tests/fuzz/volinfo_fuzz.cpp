// libFuzzer: the two File_VolInfo replies (volume names, free space).
#include <cstring>
#include <vector>

#include "fuzz_phone.h"
#include "orvane/orvane.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using fuzzphone::check;
    fuzzphone::ByteSource in(data, size);
    fuzzphone::AttachedFuzzPhone phone(in);

    // Exactly the 512 bytes the caller owns.
    std::vector<char> volume(P2K_VOLUME_BUFFER_SIZE, 'x');
    const int32_t freeSpace = File_VolInfo(volume.data());
    check(freeSpace == -1 || freeSpace != 0);
    // On success the name is a zero-terminated text inside the buffer.
    if (freeSpace != -1) check(std::memchr(volume.data(), 0, volume.size()) != nullptr);
    return 0;
}
