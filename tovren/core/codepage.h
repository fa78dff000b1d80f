// Windows-1252, the 8-bit text of phone names, to and from UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovren {

// For display: every byte becomes its Windows-1252 character in UTF-8. The
// five bytes that Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) become the control characters of the same number, so that every
// byte string survives a round trip.
std::string Windows1252ToUtf8(std::string_view bytes);

// For upload: the Windows-1252 bytes of a UTF-8 text. Empty result (no
// value) when the text is not valid UTF-8 or holds a character that
// Windows-1252 has no byte for.
std::optional<std::string> Utf8ToWindows1252(std::string_view utf8);

}  // namespace tovren
