/*
 * Reads and writes settings as key=value lines. Loading runs from LoadSettingsFile into
 * ApplySettings, which takes one line at a time, splits it, converts the number and hands it to
 * the target at once; only the window state waits until the end. Saving builds the whole text in
 * memory before writing it. Files are opened in binary mode, so line ends are handled here and not
 * by the stream.
 */
#include "settings.h"

#include <charconv>
#include <fstream>
#include <istream>
#include <ostream>
#include <streambuf>

#include "paths.h"

namespace tovren {

bool ReadLine(std::istream& in, std::string& line) {
    line.clear();
    // Reads from the stream buffer directly, so the stream's state must be set by hand. The end of
    // the data sets eofbit and not failbit: loops must go by the return value.
    std::streambuf* buffer = in.rdbuf();
    if (buffer == nullptr || buffer->sgetc() == std::char_traits<char>::eof()) {
        in.setstate(std::ios::eofbit);
        return false;
    }
    while (true) {
        const int c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(std::ios::eofbit);
            // The check at the top saw at least one byte, so an unended last line still counts.
            // After a final line end that check returns false, and no extra empty line appears.
            return true;
        }
        if (c == '\r') continue;  // not stored; a LF may follow
        if (c == '\n') return true;
        line.push_back(static_cast<char>(c));
    }
}

void WriteLine(std::ostream& out, std::string_view text) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.write("\r\n", 2);
}

KeyValue SplitKeyValue(std::string_view line) {
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return {std::string(line), {}};
    return {std::string(line.substr(0, equals)), std::string(line.substr(equals + 1))};
}

std::optional<std::int32_t> ParseSettingsInteger(std::string_view text) {
    // from_chars takes a "-" but neither a "+" nor spaces.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // Without this digit check "+-5" would reach from_chars as "-5" and be accepted.
        if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    }
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it can't use, so "12x" is caught by the end
    // position. Empty text and 2147483648 are caught by the error code.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string InvalidIntegerMessage(std::string_view text) {
    return "'" + std::string(text) + "' is not a valid integer value";
}

SettingsLoadResult ApplySettings(std::istream& in, SettingsTarget& target) {
    // Held back so that position and size reach the target first, even though SettingsText writes
    // the State line at the top.
    std::int32_t state = 0;
    std::string line;
    while (ReadLine(in, line)) {
        const KeyValue kv = SplitKeyValue(line);
        const std::string key = LowerAscii(kv.key);
        if (key == "myname") {
            target.setMyName(kv.value);
            continue;
        }
        const bool numeric = key == "xpos" || key == "ypos" || key == "xsize" || key == "ysize" ||
                             key == "state" || key == "sort" || key == "col1" || key == "col2" ||
                             key == "col3";
        if (!numeric) continue;
        const std::optional<std::int32_t> number = ParseSettingsInteger(kv.value);
        if (!number) return {false, InvalidIntegerMessage(kv.value)};
        if (key == "xpos") {
            target.setLeft(*number);
        } else if (key == "ypos") {
            target.setTop(*number);
        } else if (key == "xsize") {
            target.setWidth(*number);
        } else if (key == "ysize") {
            target.setHeight(*number);
        } else if (key == "state") {
            state = *number;
        } else if (key == "sort") {
            target.setSortMode(*number);
        } else {
            // Only "col1" to "col3" get here, so the last digit minus '1' gives column 0 to 2.
            target.setColumnWidth(key.back() - '1', *number);
        }
    }
    target.setState(state);
    return {};
}

SettingsLoadResult LoadSettingsFile(const std::filesystem::path& file, SettingsTarget& target) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    return ApplySettings(in, target);
}

std::string SettingsText(const SettingsValues& values) {
    std::string text;
    const auto line = [&text](std::string_view key, std::string_view value) {
        text.append(key).append(value).append("\r\n");
    };
    line("State=", std::to_string(values.state));
    line("XPos=", std::to_string(values.left));
    line("YPos=", std::to_string(values.top));
    line("XSize=", std::to_string(values.width));
    line("YSize=", std::to_string(values.height));
    line("Sort=", std::to_string(values.sortMode));
    line("Col1=", std::to_string(values.columns[0]));
    line("Col2=", std::to_string(values.columns[1]));
    line("Col3=", std::to_string(values.columns[2]));
    if (!values.myName.empty()) line("MyName=", values.myName);
    return text;
}

bool SaveSettingsFile(const std::filesystem::path& file, const SettingsValues& values) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    const std::string text = SettingsText(values);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffered bytes, so the check after it also reports a write that fails
    // only at that point.
    out.close();
    return !out.fail();
}

}  // namespace tovren
