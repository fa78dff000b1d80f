// The program's version block: version information carried inside the
// executable and found there again by ReadVersionInfo (version_info.h).
//
// Layout, modelled on a version resource (all numbers little-endian):
//   marker   16 bytes, kVersionBlockMarker
//   node     the root node "VS_VERSION_INFO"
// A node is:
//   u16 length        bytes of the whole node: header, key, value, children
//   u16 valueLength   bytes of the value (texts count their zero byte)
//   u16 type          1 text, 0 binary
//   key               8-bit text with a zero byte
//   padding           to a multiple of 4 (counted from the root node)
//   value             valueLength bytes
//   padding           to a multiple of 4
//   children          nodes, each starting at a multiple of 4
// The root has the children "StringFileInfo" (one table per language and
// code page, keyed by 8 hex digits such as "040904E4", holding the text
// values) and "VarFileInfo" with "Translation": 32-bit entries, language in
// the low 16 bits, code page in the high 16 bits.
//
// The builder is constexpr so that the executable can carry the block as a
// constant array (see TovrenVersionBlock.cmake); tests build fixtures with
// the same code at run time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tovren {

// The bytes before the root node (PNG-like: not text, with a line break).
inline constexpr std::array<unsigned char, 16> kVersionBlockMarker = {
    0x89, 'T', 'o', 'v', 'r', 'e', 'n', 'V', 'e', 'r', 's', 'i', 'o', 'n', 0x0D, 0x1A};

struct VersionString {
    std::string_view key;
    std::string_view value;
};

struct VersionTable {
    std::string_view key;  // "040904E4": language, then code page
    std::span<const VersionString> strings;
};

struct VersionBlockContents {
    std::span<const std::uint32_t> translations;  // language | code page << 16
    std::span<const VersionTable> tables;
};

namespace version_block_detail {

// Counts bytes only; its patches go nowhere.
struct CountingSink {
    std::size_t count = 0;
    constexpr std::size_t size() const { return count; }
    constexpr void put(std::uint8_t) { ++count; }
    constexpr void patch16(std::size_t, std::uint16_t) {}
};

template <std::size_t N>
struct ArraySink {
    std::array<unsigned char, N> bytes{};
    std::size_t count = 0;
    constexpr std::size_t size() const { return count; }
    constexpr void put(std::uint8_t b) { bytes[count++] = b; }
    constexpr void patch16(std::size_t at, std::uint16_t v) {
        bytes[at] = static_cast<unsigned char>(v & 0xFF);
        bytes[at + 1] = static_cast<unsigned char>(v >> 8);
    }
};

struct VectorSink {
    std::vector<unsigned char> bytes;
    std::size_t size() const { return bytes.size(); }
    void put(std::uint8_t b) { bytes.push_back(b); }
    void patch16(std::size_t at, std::uint16_t v) {
        bytes[at] = static_cast<unsigned char>(v & 0xFF);
        bytes[at + 1] = static_cast<unsigned char>(v >> 8);
    }
};

template <typename Sink>
class Writer {
  public:
    constexpr explicit Writer(Sink& sink, std::size_t origin) : sink_(sink), origin_(origin) {}

    constexpr void u16(std::uint16_t v) {
        sink_.put(static_cast<std::uint8_t>(v & 0xFF));
        sink_.put(static_cast<std::uint8_t>(v >> 8));
    }
    constexpr void align() {
        while ((sink_.size() - origin_) % 4 != 0) sink_.put(0);
    }
    // Starts a node; returns where its length goes.
    constexpr std::size_t begin(std::string_view key, std::size_t valueLength, std::uint16_t type) {
        align();
        const std::size_t at = sink_.size();
        u16(0);
        u16(static_cast<std::uint16_t>(valueLength));
        u16(type);
        for (const char c : key) sink_.put(static_cast<std::uint8_t>(c));
        sink_.put(0);
        align();
        return at;
    }
    constexpr void end(std::size_t at) {
        sink_.patch16(at, static_cast<std::uint16_t>(sink_.size() - at));
    }
    constexpr void text(std::string_view key, std::string_view value) {
        const std::size_t at = begin(key, value.size() + 1, 1);
        for (const char c : value) sink_.put(static_cast<std::uint8_t>(c));
        sink_.put(0);
        end(at);
    }

  private:
    Sink& sink_;
    std::size_t origin_;
};

template <typename Sink>
constexpr void Write(const VersionBlockContents& contents, Sink& sink) {
    for (const unsigned char b : kVersionBlockMarker) sink.put(b);
    Writer<Sink> w(sink, sink.size());
    const std::size_t root = w.begin("VS_VERSION_INFO", 0, 0);
    const std::size_t stringInfo = w.begin("StringFileInfo", 0, 1);
    for (const VersionTable& table : contents.tables) {
        const std::size_t t = w.begin(table.key, 0, 1);
        for (const VersionString& s : table.strings) w.text(s.key, s.value);
        w.end(t);
    }
    w.end(stringInfo);
    const std::size_t varInfo = w.begin("VarFileInfo", 0, 1);
    const std::size_t translation = w.begin("Translation", contents.translations.size() * 4, 0);
    for (const std::uint32_t t : contents.translations) {
        w.u16(static_cast<std::uint16_t>(t & 0xFFFF));
        w.u16(static_cast<std::uint16_t>(t >> 16));
    }
    w.end(translation);
    w.end(varInfo);
    w.end(root);
}

}  // namespace version_block_detail

// Size in bytes of the block for contents (marker included). The root node must
// stay below 64 KiB: its length is a 16-bit number.
constexpr std::size_t VersionBlockSize(const VersionBlockContents& contents) {
    version_block_detail::CountingSink sink;
    version_block_detail::Write(contents, sink);
    return sink.count;
}

// The block as a constant array: N = VersionBlockSize(contents).
template <std::size_t N>
constexpr std::array<unsigned char, N> MakeVersionBlock(const VersionBlockContents& contents) {
    version_block_detail::ArraySink<N> sink;
    version_block_detail::Write(contents, sink);
    return sink.bytes;
}

// The block at run time (tests, tools).
inline std::vector<unsigned char> BuildVersionBlock(const VersionBlockContents& contents) {
    version_block_detail::VectorSink sink;
    version_block_detail::Write(contents, sink);
    return std::move(sink.bytes);
}

}  // namespace tovren
