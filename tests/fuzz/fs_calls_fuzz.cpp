// libFuzzer: how the File_* calls judge the phone's replies. The input is a
// series of calls, each a byte naming the call (and, for reads and writes,
// two bytes of count), answered by the bytes that follow (fuzz_phone.h).
#include <vector>

#include "fuzz_phone.h"
#include "orvane/orvane.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using fuzzphone::check;
    fuzzphone::ByteSource in(data, size);
    fuzzphone::AttachedFuzzPhone phone(in);

    for (int calls = 0; calls < 16 && !in.empty(); ++calls) {
        const uint8_t call = in.byte();
        int32_t result = 0;
        switch (call % 8) {
            case 0:
                result = File_Create("/a/mobile/x.jpg", call >> 3);
                break;
            case 1:
                result = File_Close();
                break;
            case 2:
                result = File_SetPointer(0, 0);
                break;
            case 3:
                result = File_Delete("/a/mobile/x.jpg");
                break;
            case 4: {
                // Exactly count bytes, so that a chunk copied past the end is
                // caught.
                const int32_t count = in.be16() % 5'000;
                std::vector<uint8_t> buffer(static_cast<size_t>(count));
                result = File_Read(count > 0 ? buffer.data() : nullptr, count);
                if (count == 0) check(result == -1);
                break;
            }
            case 5: {
                const int32_t count = in.be16() % 5'000;
                const std::vector<uint8_t> buffer(static_cast<size_t>(count), 0x44);
                result = File_Write(count > 0 ? buffer.data() : nullptr, count);
                break;
            }
            case 6:
                result = File_Count();
                check(result == -1 || (result >= 1 && result <= 65'534));
                continue;
            default: {
                std::vector<char> volume(P2K_VOLUME_BUFFER_SIZE);
                result = File_VolInfo(volume.data());
                check(result != 0);
                continue;
            }
        }
        check(result == 0 || result == -1);
        check(orvane::openFileCount() == 0 || orvane::openFileCount() == 1);
    }
    return 0;
}
