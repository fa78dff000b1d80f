#include "file_list.h"

#include <algorithm>

#include "paths.h"

namespace tovren {
namespace {

// Scans a ";"-separated list token by token for an exact match.
bool ListHas(std::string_view list, std::string_view extension) {
    std::size_t start = 0;
    while (true) {
        const std::size_t end = list.find(';', start);
        const std::string_view token = list.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (token == extension) return true;
        if (end == std::string_view::npos) return false;
        start = end + 1;
    }
}

unsigned char LowerByte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

// Ordinal comparison of the lowered texts: <0, 0, >0.
int CompareLowered(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = LowerByte(a[i]);
        const unsigned char y = LowerByte(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

int CompareOrdinal(std::string_view a, std::string_view b) {
    const int c = a.compare(b);  // char_traits<char> compares as unsigned char
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The order of two entries in a sort mode: <0, 0, >0. compareTypes and
// compareCaptions compare their extensions and captions without regard to
// case.
template <typename CompareTypes, typename CompareCaptions>
int CompareInMode(const ListEntry& a, const ListEntry& b, std::int32_t sortMode,
                  CompareTypes&& compareTypes, CompareCaptions&& compareCaptions) {
    if (a.dataWord != b.dataWord) return b.dataWord < a.dataWord ? -1 : 1;
    int c = 0;
    switch (sortMode) {
        case sortByType:
            c = compareTypes();
            break;
        case sortBySize:
            c = a.size < b.size ? -1 : (a.size > b.size ? 1 : 0);
            break;
        case sortByAttr:
            c = CompareOrdinal(a.attrs, b.attrs);
            break;
        default:
            break;
    }
    if (c != 0) return c;
    return compareCaptions();
}

// The comparison of the sort key behind ListView1Compare: <0, 0, >0.
int CompareKeys(const ListEntry& a, const ListEntry& b, std::int32_t sortMode) {
    return CompareInMode(
        a, b, sortMode,
        [&] { return CompareLowered(ExtensionOf(a.caption), ExtensionOf(b.caption)); },
        [&] { return CompareLowered(a.caption, b.caption); });
}

}  // namespace

int FileTypeImage(std::string_view phoneName) {
    // A "/" of a phone name is a "\" of its tree form.
    const std::size_t slash = phoneName.find_last_of('/');
    const std::string_view base =
        slash == std::string_view::npos ? phoneName : phoneName.substr(slash + 1);
    std::string extension = LowerAscii(ExtensionOf(base));
    if (!extension.empty()) extension.erase(0, 1);  // the dot
    if (extension.empty()) return imgOtherFile;
    if (ListHas(AudioExts, extension)) return imgAudioFile;
    if (ListHas(PictureExts, extension)) return imgPictureFile;
    if (ListHas(VideoExts, extension)) return imgVideoFile;
    return imgOtherFile;
}

NodeIcons NodeImage(std::string_view nodeText) {
    if (nodeText.find(':') != std::string_view::npos) return {imgVolume, imgVolume};
    const std::string lowered = LowerAscii(nodeText);
    if (lowered == "audio") return {imgAudioFolder, imgAudioFolder};
    if (lowered == "picture") return {imgPictureFolder, imgPictureFolder};
    if (lowered == "temp") return {imgTempFolder, imgTempFolder};
    if (lowered == "video") return {imgVideoFolder, imgVideoFolder};
    return {imgFolder, imgOpenFolder};
}

std::string AttrsText(const FileInfo& info) {
    const std::uint32_t number = (static_cast<std::uint32_t>(info.attrHigh) << 16) | info.attrLow;
    // "%08X" without the formatting machinery: a listing makes one per file.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(8, '0');
    for (int i = 0; i < 8; ++i) text[7 - i] = kDigits[(number >> (4 * i)) & 0xF];
    return text;
}

ListEntry MakeDirectoryEntry(std::string_view caption, int image, std::int64_t summedSize) {
    return ListEntry{1, std::string(caption), image, summedSize, "DIR"};
}

ListEntry MakeFileEntry(std::string_view caption, const FileInfo& info) {
    return MakeFileEntry(caption, info, FileTypeImage(caption));
}

ListEntry MakeFileEntry(std::string_view caption, const FileInfo& info, int image) {
    return ListEntry{0, std::string(caption), image, info.size, AttrsText(info)};
}

int ListView1Compare(const ListEntry& a, const ListEntry& b, std::int32_t sortMode) {
    return CompareKeys(a, b, sortMode) > 0 ? 1 : -1;
}

bool EntryLess(const ListEntry& a, const ListEntry& b, std::int32_t sortMode) {
    return CompareKeys(a, b, sortMode) < 0;
}

void SortEntries(std::vector<ListEntry>& entries, std::int32_t sortMode) {
    // The same order as EntryLess, with each entry's texts lowered once
    // rather than at every comparison: ordinal comparison of lowered copies
    // is CompareLowered.
    struct Key {
        ListEntry* entry;
        std::string type;  // lowered extension, when sorting by type
        std::string caption;
    };
    std::vector<Key> keys;
    keys.reserve(entries.size());
    for (ListEntry& entry : entries) {
        keys.push_back({&entry,
                        sortMode == sortByType ? LowerAscii(ExtensionOf(entry.caption)) : "",
                        LowerAscii(entry.caption)});
    }
    std::stable_sort(keys.begin(), keys.end(), [sortMode](const Key& a, const Key& b) {
        return CompareInMode(
                   *a.entry, *b.entry, sortMode, [&] { return CompareOrdinal(a.type, b.type); },
                   [&] { return CompareOrdinal(a.caption, b.caption); }) < 0;
    });
    // Entry i goes to where its key went, cycle by cycle, without a second
    // vector of entries.
    std::vector<std::size_t> from(keys.size());  // from[j]: the entry that goes to j
    for (std::size_t j = 0; j < keys.size(); ++j)
        from[j] = static_cast<std::size_t>(keys[j].entry - entries.data());
    keys = {};
    for (std::size_t start = 0; start < from.size(); ++start) {
        if (from[start] == start) continue;
        ListEntry first = std::move(entries[start]);
        std::size_t j = start;
        while (from[j] != start) {
            const std::size_t next = from[j];
            entries[j] = std::move(entries[next]);
            from[j] = j;
            j = next;
        }
        entries[j] = std::move(first);
        from[j] = j;
    }
}

}  // namespace tovren
