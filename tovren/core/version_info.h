// Reading the version texts from the version block that a file carries
// (version_block.h), by the same lookup as a version resource: the first
// translation entry gives the string table ("\VarFileInfo\Translation"),
// then "\StringFileInfo\<table>\FileVersion" and its sisters.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tovren {

struct VersionInfo {
    std::string VersionText;   // FileVersion up to its last "."
    std::string BuildText;     // FileVersion after its last "." (empty when no dot)
    std::string ProductText;   // ProductName
    std::string CompanyText;   // CompanyName
    std::string CommentsText;  // Comments
    bool operator==(const VersionInfo&) const = default;
};

// The texts from the first version block found in the named file; all
// empty when the file is missing or unreadable, holds no valid block, or
// the block has no translation entry. Values missing from the table are
// empty; each value is cut to 1023 bytes. Never fails otherwise.
VersionInfo ReadVersionInfo(const std::string& path);

// The same over bytes in memory (fuzzing, tests).
VersionInfo ParseVersionInfo(std::span<const unsigned char> bytes);

// The value of a sub-block path such as "\VarFileInfo\Translation" in a
// block that starts at its marker; no value when the block is not valid or
// the path is not in it. Key components compare without regard to ASCII
// case, as a version resource does.
std::optional<std::span<const unsigned char>> VersionQuery(std::span<const unsigned char> block,
                                                           std::string_view subBlock);

// "%04X%04X" of the translation's language (low 16 bits), then code page.
std::string TranslationKey(std::uint32_t translation);

}  // namespace tovren
