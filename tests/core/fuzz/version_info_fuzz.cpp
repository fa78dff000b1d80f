// libFuzzer: the version block reader over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "version_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const tovren::VersionInfo info = tovren::ParseVersionInfo(std::span(data, size));
    // The comments text may hold at most 1023 bytes, whatever the block claims.
    if (info.CommentsText.size() > 1023) __builtin_trap();
    // The result is dropped; the lookup itself is what is exercised.
    tovren::VersionQuery(std::span(data, size), "\\StringFileInfo\\040904E4\\FileVersion");
    return 0;
}
