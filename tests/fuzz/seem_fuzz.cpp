// libFuzzer: SEEM read and write replies. The first input byte picks the
// call and the count; the destination holds exactly the count asked for.
#include <vector>

#include "fuzz_phone.h"
#include "orvane/orvane.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using fuzzphone::check;
    fuzzphone::ByteSource in(data, size);
    const uint8_t pick = in.byte();
    const int32_t count = static_cast<int32_t>(in.be16() % 10'050);
    fuzzphone::AttachedFuzzPhone phone(in);

    if (pick & 1) {
        const std::vector<uint8_t> source(static_cast<size_t>(count), 0x33);
        const int32_t result = Seem_Write(1, 2, 3, count, count > 0 ? source.data() : nullptr);
        check(result == 0 || result == -1);
        if (count == 0) check(result == -1);
    } else {
        std::vector<uint8_t> destination(static_cast<size_t>(count));
        const int32_t result =
            Seem_Read(0x10000 | pick, 2, 3, count, count > 0 ? destination.data() : nullptr);
        check(result >= -1 && result <= count);
    }
    return 0;
}
