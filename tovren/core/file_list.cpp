#include "file_list.h"

#include <algorithm>
#include <unordered_map>

#include "paths.h"

namespace tovren {
namespace {

// The longest token of ";"-separated lists.
constexpr std::size_t LongestToken(std::initializer_list<std::string_view> lists) {
    std::size_t longest = 0;
    for (const std::string_view list : lists) {
        std::size_t length = 0;
        for (const char c : list) {
            length = c == ';' ? 0 : length + 1;
            longest = length > longest ? length : longest;
        }
    }
    return longest;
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
    const std::string_view dotted = ExtensionOf(base);
    // Extensions of up to 4 bytes, lowered and packed into a number, looked
    // up in a table made once from the lists: the file list asks this of
    // every file it shows.
    constexpr std::size_t kLongest = 4;
    static_assert(LongestToken({AudioExts, PictureExts, VideoExts}) <= kLongest);
    const auto pack = [](std::string_view extension) {
        std::uint64_t packed = extension.size();
        for (const char c : extension) packed = (packed << 8) | LowerByte(c);
        return packed;
    };
    struct Known {
        std::uint64_t packed;
        int image;
    };
    static const std::vector<Known> known = [&pack] {
        std::vector<Known> table;
        for (const auto& [list, image] :
             {std::pair{AudioExts, imgAudioFile}, std::pair{PictureExts, imgPictureFile},
              std::pair{VideoExts, imgVideoFile}}) {
            for (std::size_t start = 0; start <= list.size();) {
                std::size_t end = list.find(';', start);
                if (end == std::string_view::npos) end = list.size();
                const std::string_view token = list.substr(start, end - start);
                if (!token.empty() && token.size() <= kLongest)
                    table.push_back({pack(token), image});
                start = end + 1;
            }
        }
        return table;
    }();
    if (dotted.size() < 2 || dotted.size() > kLongest + 1) return imgOtherFile;
    const std::uint64_t packed = pack(dotted.substr(1));
    for (const Known& k : known)
        if (k.packed == packed) return k.image;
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

std::vector<std::uint32_t> SortedOrder(const std::vector<ListEntry>& entries,
                                       std::int32_t sortMode) {
    std::vector<std::uint32_t> rows(entries.size());
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint32_t>(i);
    return SortedOrder(entries, rows, sortMode);
}

std::vector<std::uint32_t> SortedOrder(const std::vector<ListEntry>& entries,
                                       const std::vector<std::uint32_t>& rows,
                                       std::int32_t sortMode) {
    // The same order as a stable sort by EntryLess, computed faster:
    //  - captions are lowered once, end to end into one buffer (ordinal
    //    comparison of lowered copies is CompareLowered), and their first
    //    16 bytes are also kept as two numbers (big-endian, zero-padded:
    //    names hold no zero byte, so a shorter caption still comes first);
    //  - the sort mode's key becomes one number per entry: the size, or the
    //    rank of the entry's lowered extension (or "Attrs" text) among the
    //    few distinct ones of the list;
    //  - the entry's place in the list breaks ties, so an unstable sort of
    //    small keys gives the stable order;
    //  - where the kind (directory or file) and that rank take few values,
    //    the entries are first dealt into those groups in one pass, and
    //    only each group is sorted, by caption.
    // Sorting 50,000 entries thus allocates nothing per entry and compares
    // without leaving the keys.
    struct Key {
        std::int64_t primary;
        std::uint64_t head[2];
        std::uint32_t captionAt, captionLength;
        std::uint32_t index;
        int dataWord;
    };
    std::size_t bytes = 0;
    for (const std::uint32_t row : rows) bytes += entries[row].caption.size();
    std::string lowered(bytes, '\0');
    std::vector<Key> keys;
    keys.reserve(rows.size());
    char* out = lowered.data();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ListEntry& entry = entries[rows[i]];
        Key key{sortMode == sortBySize ? entry.size : 0,
                {0, 0},
                static_cast<std::uint32_t>(out - lowered.data()),
                static_cast<std::uint32_t>(entry.caption.size()),
                static_cast<std::uint32_t>(i),
                entry.dataWord};
        for (std::size_t c = 0; c < entry.caption.size(); ++c) {
            const unsigned char low = LowerByte(entry.caption[c]);
            *out++ = static_cast<char>(low);
            if (c < 16) key.head[c / 8] |= std::uint64_t{low} << (8 * (7 - c % 8));
        }
        keys.push_back(key);
    }
    const char* text = lowered.data();
    const auto captionOf = [text](const Key& k) {
        return std::string_view(text + k.captionAt, k.captionLength);
    };

    // The rank of each entry's text among the distinct texts, in ordinal
    // order of those texts; the number of distinct texts.
    std::size_t distinctCount = 1;
    const auto rank = [&keys, &distinctCount](auto textOf) {
        std::unordered_map<std::string_view, std::uint32_t> idOf;
        std::vector<std::string_view> distinct;
        for (Key& key : keys) {
            const auto [it, added] =
                idOf.try_emplace(textOf(key), static_cast<std::uint32_t>(distinct.size()));
            if (added) distinct.push_back(it->first);
            key.primary = it->second;
        }
        std::vector<std::uint32_t> byText(distinct.size());
        for (std::size_t i = 0; i < byText.size(); ++i) byText[i] = static_cast<std::uint32_t>(i);
        std::sort(byText.begin(), byText.end(), [&distinct](std::uint32_t a, std::uint32_t b) {
            return distinct[a] < distinct[b];
        });
        std::vector<std::int64_t> rankOfId(distinct.size());
        for (std::size_t r = 0; r < byText.size(); ++r)
            rankOfId[byText[r]] = static_cast<std::int64_t>(r);
        for (Key& key : keys) key.primary = rankOfId[static_cast<std::size_t>(key.primary)];
        distinctCount = std::max<std::size_t>(1, distinct.size());
    };
    if (sortMode == sortByType) {
        // The lowered extension is the tail of the lowered caption.
        rank([&](const Key& k) {
            const std::string_view caption = captionOf(k);
            return caption.substr(caption.size() - ExtensionOf(caption).size());
        });
    } else if (sortMode == sortByAttr) {
        rank([&](const Key& k) { return std::string_view(entries[rows[k.index]].attrs); });
    }

    const auto byCaption = [&captionOf](const Key& a, const Key& b) {
        if (a.head[0] != b.head[0]) return a.head[0] < b.head[0];
        if (a.head[1] != b.head[1]) return a.head[1] < b.head[1];
        if (a.captionLength > 16 || b.captionLength > 16) {
            // Equal heads: both captions agree on their first 16 bytes,
            // or are equal and shorter.
            const auto rest = [&captionOf](const Key& k) {
                return captionOf(k).substr(std::min<std::uint32_t>(16, k.captionLength));
            };
            const int c = rest(a).compare(rest(b));
            if (c != 0) return c < 0;
        }
        return a.index < b.index;
    };
    const bool grouped = sortMode != sortBySize && distinctCount <= 4096 &&
                         std::all_of(keys.begin(), keys.end(), [](const Key& k) {
                             return k.dataWord == 0 || k.dataWord == 1;
                         });
    if (grouped) {
        // Directory entries (data word 1) first, then by rank.
        const auto groupOf = [distinctCount](const Key& k) {
            return static_cast<std::size_t>(k.dataWord == 1 ? 0 : distinctCount) +
                   static_cast<std::size_t>(k.primary);
        };
        std::vector<std::size_t> start(2 * distinctCount + 1, 0);
        for (const Key& key : keys) ++start[groupOf(key) + 1];
        for (std::size_t g = 1; g < start.size(); ++g) start[g] += start[g - 1];
        std::vector<Key> dealt(keys.size());
        std::vector<std::size_t> next(start.begin(), start.end() - 1);
        for (const Key& key : keys) dealt[next[groupOf(key)]++] = key;
        for (std::size_t g = 0; g + 1 < start.size(); ++g)
            std::sort(dealt.begin() + static_cast<std::ptrdiff_t>(start[g]),
                      dealt.begin() + static_cast<std::ptrdiff_t>(start[g + 1]), byCaption);
        keys = std::move(dealt);
    } else {
        std::sort(keys.begin(), keys.end(), [&byCaption](const Key& a, const Key& b) {
            if (a.dataWord != b.dataWord) return b.dataWord < a.dataWord;
            if (a.primary != b.primary) return a.primary < b.primary;
            return byCaption(a, b);
        });
    }
    std::vector<std::uint32_t> order;
    order.reserve(keys.size());
    for (const Key& key : keys) order.push_back(rows[key.index]);
    return order;
}

void SortEntries(std::vector<ListEntry>& entries, std::int32_t sortMode) {
    // Entry i goes to where its key went, cycle by cycle, without a second
    // vector of entries.
    const std::vector<std::uint32_t> order = SortedOrder(entries, sortMode);
    std::vector<std::size_t> from(order.begin(), order.end());  // from[j]: the entry that goes to j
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
