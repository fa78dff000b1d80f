/*
 * Converts text between Windows-1252 and UTF-8 through Unicode code points. Going to UTF-8, each
 * byte is looked up and written by AppendUtf8, which cannot fail. Going back, NextUtf8 decodes and
 * checks one character at a time and ByteOf finds its byte; the first failure of either discards
 * the whole result.
 */
#include "codepage.h"

#include <array>
#include <cstdint>

namespace tovren {
namespace {

// Characters of the bytes 0x80 to 0x9F; the other bytes are Latin-1.
constexpr std::array<char32_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Writes at most three bytes, so c must lie below 0x10000, as all of kHigh does. U+20AC becomes E2
// 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Reads one UTF-8 character at text[i], advancing i; nullopt when invalid
// (truncated, overlong, a surrogate or beyond U+10FFFF).
std::optional<char32_t> NextUtf8(std::string_view text, std::size_t& i) {
    // The caller must ensure that i lies inside the text. On failure i stays where it was.
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        c = lead & 0x1Fu;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        c = lead & 0x0Fu;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        c = lead & 0x07u;
        minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() - i < length) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (next & 0x3Fu);
    }
    // The minimum catches overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must
    // reach.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    i += length;
    return c;
}

std::optional<unsigned char> ByteOf(char32_t c) {
    // 0x80 to 0x9F are left to the table: U+0081 is found there and gives 0x81, while U+0080 is
    // absent and has no byte.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
    for (std::size_t k = 0; k < kHigh.size(); ++k) {
        if (kHigh[k] == c) return static_cast<unsigned char>(0x80 + k);
    }
    return std::nullopt;
}

}  // namespace

std::string Windows1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char b : bytes) {
        // char may be signed, so the range test and the table index need the unsigned value.
        const auto u = static_cast<unsigned char>(b);
        AppendUtf8(out, (u >= 0x80 && u < 0xA0) ? kHigh[u - 0x80] : char32_t{u});
    }
    return out;
}

std::optional<std::string> Utf8ToWindows1252(std::string_view utf8) {
    std::string out;
    // Each character takes at least one byte and yields exactly one, so this room suffices.
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const std::optional<char32_t> c = NextUtf8(utf8, i);
        if (!c) return std::nullopt;
        const std::optional<unsigned char> b = ByteOf(*c);
        if (!b) return std::nullopt;
        out.push_back(static_cast<char>(*b));
    }
    return out;
}

}  // namespace tovren
