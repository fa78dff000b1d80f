#include "codepage.h"

#include <gtest/gtest.h>

namespace tovren {
namespace {

TEST(CodepageTest, DecodeToUtf8) {
    EXPECT_EQ(Windows1252ToUtf8("abc"), "abc");
    EXPECT_EQ(Windows1252ToUtf8("\x80"), "\xE2\x82\xAC");  // euro sign
    EXPECT_EQ(Windows1252ToUtf8("\xE4"), "\xC3\xA4");      // a umlaut
    EXPECT_EQ(Windows1252ToUtf8("\x81"), "\xC2\x81");      // undefined byte
    EXPECT_EQ(Windows1252ToUtf8("\x9F"), "\xC5\xB8");      // Y diaeresis
}

TEST(CodepageTest, EveryByteRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    EXPECT_EQ(Utf8ToWindows1252(Windows1252ToUtf8(all)), all);
}

TEST(CodepageTest, EncodeRefusesWhatItCannotEncode) {
    const char* refused[] = {
        "\xE4\xB8\xAD",      // a CJK character
        "\xC2\x80",          // U+0080: byte 0x80 is the euro sign
        "\xC3",              // truncated
        "\xC0\xAF",          // overlong "/"
        "\xED\xA0\x80",      // surrogate
        "\xF0\x9F\x98\x80",  // emoji
        "\xFF",
    };
    for (const char* text : refused) EXPECT_FALSE(Utf8ToWindows1252(text).has_value()) << text;
    EXPECT_EQ(Utf8ToWindows1252("T\xC3\xB6n.mid"), "T\xF6n.mid");
}

}  // namespace
}  // namespace tovren
