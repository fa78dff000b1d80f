/*
 * Finds a version block among a file's bytes and reads its texts. ParseVersionInfo searches bytes
 * in memory and ReadVersionInfo scans a file in chunks; both pass each marker hit to FromBlock,
 * which checks the root node and fetches values by path through VersionQuery. That walks down from
 * the root with FindChild, while ReadNode checks each node's bounds. A hit that proves not to be a
 * block is passed over and the search goes on one byte later. Nodes are views into the searched
 * bytes, which must outlive them.
 */
#include "version_info.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

#include "version_block.h"

namespace tovren {
namespace {

using Bytes = std::span<const unsigned char>;

constexpr std::size_t kMarkerSize = kVersionBlockMarker.size();
// The root node's length is 16 bits: a block never spans more than this.
constexpr std::size_t kMaxBlock = kMarkerSize + 0xFFFF;
constexpr std::size_t kMaxValueText = 1023;

// The marker to search for, built at run time so that this reader's own
// code does not hold the marker's bytes in a row.
std::array<unsigned char, kMarkerSize> Needle() {
    std::array<unsigned char, kMarkerSize> needle{};
    for (std::size_t i = 0; i < kMarkerSize; ++i) {
        // The volatile forces a real store and load, so the compiler can't cancel the two XORs
        // against each other.
        volatile unsigned char masked = static_cast<unsigned char>(kVersionBlockMarker[i] ^ 0x5A);
        needle[i] = static_cast<unsigned char>(masked ^ 0x5A);
    }
    return needle;
}

// Low byte first: 0x09 0x04 gives 0x0409. The caller must make sure that at + 1 lies inside b.
std::uint16_t U16(Bytes b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::size_t Align4(std::size_t offset) {
    return (offset + 3) & ~static_cast<std::size_t>(3);
}

// Positions count from the start of the root node, and end is one past the node's last byte.
// childrenBegin equal to end means there are no children.
struct Node {
    std::string_view key;
    Bytes value;
    std::size_t childrenBegin = 0;
    std::size_t end = 0;
};

// Reads the node at `at` of the tree (offsets from the root node, which sets
// the alignment), which must end by `limit`.
std::optional<Node> ReadNode(Bytes tree, std::size_t at, std::size_t limit) {
    // The first test must come first: FindChild's rounding can put at beyond limit, and the
    // unsigned subtraction would then wrap. Six bytes hold the three 16-bit header numbers.
    if (at >= limit || limit - at < 6) return std::nullopt;
    const std::size_t length = U16(tree, at);
    const std::size_t valueLength = U16(tree, at + 2);
    if (length < 6 || length > limit - at) return std::nullopt;
    Node node;
    node.end = at + length;
    const std::size_t keyBegin = at + 6;
    // The search stops at the node's own end, so a key without its zero byte rejects the node
    // instead of running into the next one.
    const auto zero = std::find(tree.begin() + static_cast<std::ptrdiff_t>(keyBegin),
                                tree.begin() + static_cast<std::ptrdiff_t>(node.end), 0);
    if (zero == tree.begin() + static_cast<std::ptrdiff_t>(node.end)) return std::nullopt;
    const auto keyEnd = static_cast<std::size_t>(zero - tree.begin());
    node.key =
        std::string_view(reinterpret_cast<const char*>(tree.data() + keyBegin), keyEnd - keyBegin);
    // For a node at 0 with key "Comments" and value "x", the key's zero byte is at 14, the value
    // starts at Align4(15) = 16 and the node ends at 18. Rounding up can pass the end, as a node's
    // length leaves out the padding after it; hence the clamp here and for childrenBegin.
    const std::size_t valueBegin = std::min(Align4(keyEnd + 1), node.end);
    if (valueLength > node.end - valueBegin) return std::nullopt;
    node.value = tree.subspan(valueBegin, valueLength);
    node.childrenBegin = std::min(Align4(valueBegin + valueLength), node.end);
    return node;
}

bool SameKey(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

std::optional<Node> FindChild(Bytes tree, const Node& parent, std::string_view key) {
    std::size_t at = parent.childrenBegin;
    while (true) {
        // The previous child's end may not be a multiple of 4, but the next child starts at one.
        at = Align4(at);
        const std::optional<Node> child = ReadNode(tree, at, parent.end);
        // Reached at the end of the parent and also at a malformed child, which hides any children
        // after it.
        if (!child) return std::nullopt;
        if (SameKey(child->key, key)) return child;
        at = child->end;  // a node is at least 6 bytes: always moves on
    }
}

// The root node of a block that begins with the marker, or nothing.
std::optional<Node> Root(Bytes block) {
    if (block.size() < kMarkerSize ||
        !std::equal(block.begin(), block.begin() + kMarkerSize, kVersionBlockMarker.begin())) {
        return std::nullopt;
    }
    const Bytes tree = block.subspan(kMarkerSize);
    // The limit is all the bytes at hand, because other file content may follow the root node.
    std::optional<Node> root = ReadNode(tree, 0, tree.size());
    if (!root || root->key != "VS_VERSION_INFO") return std::nullopt;
    return root;
}

std::string ValueText(Bytes value) {
    const auto zero = std::find(value.begin(), value.end(), 0);
    std::size_t length = static_cast<std::size_t>(zero - value.begin());
    length = std::min(length, kMaxValueText);
    return std::string(reinterpret_cast<const char*>(value.data()), length);
}

// The texts of a block that begins with the marker; nothing when it is not
// a valid block.
std::optional<VersionInfo> FromBlock(Bytes block) {
    if (!Root(block)) return std::nullopt;
    VersionInfo info;
    const auto translation = VersionQuery(block, "\\VarFileInfo\\Translation");
    // The block is valid but names no table, so the texts stay empty. Returning info and not
    // nullopt ends the callers' search here.
    if (!translation || translation->size() < 4) return info;
    const std::uint32_t t = static_cast<std::uint32_t>(U16(*translation, 0)) |
                            (static_cast<std::uint32_t>(U16(*translation, 2)) << 16);
    const std::string table = "\\StringFileInfo\\" + TranslationKey(t);
    const auto text = [&](std::string_view name) {
        const auto value = VersionQuery(block, table + "\\" + std::string(name));
        return value ? ValueText(*value) : std::string();
    };
    const std::string fileVersion = text("FileVersion");
    const std::size_t dot = fileVersion.rfind('.');
    if (dot == std::string::npos) {
        info.VersionText = fileVersion;
    } else {
        info.VersionText = fileVersion.substr(0, dot);
        info.BuildText = fileVersion.substr(dot + 1);
    }
    info.CompanyText = text("CompanyName");
    info.ProductText = text("ProductName");
    info.CommentsText = text("Comments");
    return info;
}

}  // namespace

// The language in the low half is written first: 0x04E40409 gives "040904E4". Eight digits and the
// zero byte fill the nine characters.
std::string TranslationKey(std::uint32_t translation) {
    char key[9];
    std::snprintf(key, sizeof key, "%04X%04X", static_cast<unsigned>(translation & 0xFFFF),
                  static_cast<unsigned>(translation >> 16));
    return key;
}

std::optional<Bytes> VersionQuery(Bytes block, std::string_view subBlock) {
    const std::optional<Node> root = Root(block);
    if (!root) return std::nullopt;
    const Bytes tree = block.subspan(kMarkerSize);
    Node node = *root;
    std::size_t start = 0;
    while (start < subBlock.size()) {
        std::size_t stop = subBlock.find('\\', start);
        if (stop == std::string_view::npos) stop = subBlock.size();
        const std::string_view key = subBlock.substr(start, stop - start);
        start = stop + 1;
        // Skips the empty piece before a leading backslash or between doubled ones. A path with no
        // other pieces yields the root's own value.
        if (key.empty()) continue;
        const std::optional<Node> child = FindChild(tree, node, key);
        if (!child) return std::nullopt;
        node = *child;
    }
    return node.value;
}

VersionInfo ParseVersionInfo(Bytes bytes) {
    const auto needle = Needle();
    auto at = bytes.begin();
    while (true) {
        at = std::search(at, bytes.end(), needle.begin(), needle.end());
        if (at == bytes.end()) return {};
        const auto offset = static_cast<std::size_t>(at - bytes.begin());
        const Bytes block = bytes.subspan(offset, std::min(kMaxBlock, bytes.size() - offset));
        if (std::optional<VersionInfo> info = FromBlock(block)) return *info;
        ++at;
    }
}

VersionInfo ReadVersionInfo(const std::string& path) {
    std::ifstream scan(path, std::ios::binary);
    if (!scan) return {};
    // A second stream fetches the blocks, so that the chunk scan keeps its place in the file.
    std::ifstream reader(path, std::ios::binary);
    const auto needle = Needle();
    constexpr std::size_t kChunk = 1 << 20;
    // Each round keeps the last kMarkerSize - 1 bytes, so that a marker
    // across two chunks is found.
    std::vector<unsigned char> window;
    std::uint64_t windowStart = 0;  // file offset of window[0]
    std::vector<unsigned char> block;
    while (true) {
        const std::size_t kept = window.size();
        window.resize(kept + kChunk);
        scan.read(reinterpret_cast<char*>(window.data() + kept),
                  static_cast<std::streamsize>(kChunk));
        const auto got = static_cast<std::size_t>(scan.gcount());
        window.resize(kept + got);
        for (auto at = window.begin();;) {
            at = std::search(at, window.end(), needle.begin(), needle.end());
            if (at == window.end()) break;
            const std::uint64_t offset =
                windowStart + static_cast<std::uint64_t>(at - window.begin());
            // A block read that ran past the end of the file leaves failbit set, and seekg would
            // then do nothing.
            reader.clear();
            reader.seekg(static_cast<std::streamoff>(offset));
            block.resize(kMaxBlock);
            reader.read(reinterpret_cast<char*>(block.data()),
                        static_cast<std::streamsize>(kMaxBlock));
            block.resize(static_cast<std::size_t>(reader.gcount()));
            if (std::optional<VersionInfo> info = FromBlock(block)) return *info;
            ++at;
        }
        // A short read means the end of the file or a read error. A file of exactly kChunk bytes
        // takes one more round, which reads 0.
        if (got < kChunk) return {};
        // The 15 bytes kept are one fewer than the marker, so no hit is found twice. After a first
        // full chunk of 1,048,576 bytes, windowStart becomes 1,048,561.
        const std::size_t keep = std::min(window.size(), kMarkerSize - 1);
        windowStart += window.size() - keep;
        window.erase(window.begin(), window.end() - static_cast<std::ptrdiff_t>(keep));
    }
}

}  // namespace tovren
