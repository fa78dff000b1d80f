// The settings file "tovren.ini": key=value lines, no sections. Reading
// hands each recognised value to a SettingsTarget in the order of the lines
// (the window applies it); writing produces the exact lines with CR LF.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace tovren {

// Reads the next line into `line`; false when the stream is already at its
// end. Bytes are kept as they are except line ends: CR LF ends a line, and
// so does a lone LF (files written by Linux editors); a CR not followed by
// LF is dropped. True also for an empty line and a last line without an
// end.
bool ReadLine(std::istream& in, std::string& line);

// Writes text followed by CR LF.
void WriteLine(std::ostream& out, std::string_view text);

// Key: the text before the first "="; value: the text after it (it may hold
// further "="). A line without "=" is all key with an empty value. Nothing
// is trimmed.
struct KeyValue {
    std::string key;
    std::string value;
    bool operator==(const KeyValue&) const = default;
};
KeyValue SplitKeyValue(std::string_view line);

// A settings number: an optional "+" or "-" followed by one or more decimal
// digits, nothing else (no spaces), within the signed 32-bit range.
std::optional<std::int32_t> ParseSettingsInteger(std::string_view text);

// "'<text>' is not a valid integer value"
std::string InvalidIntegerMessage(std::string_view text);

// What the window does with each value.
class SettingsTarget {
  public:
    virtual ~SettingsTarget() = default;
    virtual void setLeft(std::int32_t value) = 0;          // "xpos"
    virtual void setTop(std::int32_t value) = 0;           // "ypos"
    virtual void setWidth(std::int32_t value) = 0;         // "xsize"
    virtual void setHeight(std::int32_t value) = 0;        // "ysize"
    virtual void setMyName(const std::string& value) = 0;  // "myname", bytes as in the file
    virtual void setSortMode(std::int32_t value) = 0;      // "sort"
    virtual void setColumnWidth(int column, std::int32_t value) = 0;  // "col1".."col3": 0..2
    // Called once after the whole file was read without error, with the
    // last "state" value (0 when there was none).
    virtual void setState(std::int32_t value) = 0;
};

struct SettingsLoadResult {
    bool ok = true;
    std::string error;  // InvalidIntegerMessage of the rejected value when !ok
};

// Goes through the lines in order: keys compare without regard to the case
// of A-Z, unknown keys are ignored, each value is handed over as soon as its
// line is read. A number that does not convert stops the reading at that
// line (the lines before it stay applied, setState is not called) and
// gives the error.
SettingsLoadResult ApplySettings(std::istream& in, SettingsTarget& target);

// ApplySettings on the file; a missing or unreadable file changes nothing
// and is no error.
SettingsLoadResult LoadSettingsFile(const std::filesystem::path& file, SettingsTarget& target);

struct SettingsValues {
    std::int32_t state = 0;  // 0 normal, 1 minimised, 2 maximised
    std::int32_t left = 0;   // normal-state geometry
    std::int32_t top = 0;
    std::int32_t width = 485;
    std::int32_t height = 475;
    std::int32_t sortMode = 1;
    std::array<std::int32_t, 3> columns = {100, 50, 70};
    std::string myName;  // "MyName=" line only when not empty
};

// The file's bytes: State, XPos, YPos, XSize, YSize, Sort, Col1-3 and
// MyName lines, each ending in CR LF.
std::string SettingsText(const SettingsValues& values);

// Writes SettingsText to the file, replacing it; false when it cannot be
// created or written.
bool SaveSettingsFile(const std::filesystem::path& file, const SettingsValues& values);

}  // namespace tovren
