// libFuzzer: the settings reader over arbitrary file contents.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "settings.h"

namespace {

// Discards the values, so a run exercises the reading itself; only the column index is checked.
class Ignore : public tovren::SettingsTarget {
  public:
    void setLeft(std::int32_t) override {}
    void setTop(std::int32_t) override {}
    void setWidth(std::int32_t) override {}
    void setHeight(std::int32_t) override {}
    void setMyName(const std::string&) override {}
    void setSortMode(std::int32_t) override {}
    void setColumnWidth(int column, std::int32_t) override {
        // Columns run from 0 to 2, and a setter that indexes by column relies on that, so any
        // other number stops the fuzzer.
        if (column < 0 || column > 2) __builtin_trap();
    }
    void setState(std::int32_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built from pointer and length, so zero bytes in the input are kept.
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    Ignore target;
    tovren::ApplySettings(in, target);
    return 0;
}
