// libFuzzer: the poll and fetch replies of one command transaction. The
// first input byte picks the caller's reply capacity; the rest is the
// phone's answers (fuzz_phone.h).
#include <array>
#include <vector>

#include "fuzz_phone.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using fuzzphone::check;
    fuzzphone::ByteSource in(data, size);
    constexpr std::array<uint32_t, 4> kCapacities = {0, 16, 4'096, 10'000};
    const uint8_t pick = in.byte();
    const uint32_t capacity = kCapacities[pick & 3];
    const uint32_t length = (pick >> 2) * 160u;  // 0 to 10,080: also past the largest request
    const std::vector<uint8_t> request(length, 0x5A);
    fuzzphone::AttachedFuzzPhone phone(in);

    // Exactly the capacity, so that a copy past it is caught.
    std::vector<uint8_t> reply(capacity);
    uint32_t replyLength = 0xFFFFFFFF;
    const int result = orvane::P2K_Transaction(*orvane::deviceHandle(), 0x4A, request.data(),
                                               length, reply.data(), capacity, &replyLength);
    check(result == 0 || result == 1 || result == -1);
    if (result == 0) check(replyLength <= capacity);
    return 0;
}
