#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "file_list.h"

namespace tovren {
namespace {

// SortEntries lowers its keys once per entry instead of comparing through
// EntryLess; whatever the mode, it must give the order of a stable sort by
// EntryLess. The entries mix directories and files, letter cases of equal
// captions, extensions, sizes, attributes and bytes above 0x7F.
TEST(SortEntriesTest, OrdersAsAStableSortByEntryLess) {
    const char* captions[] = {"b.MID", "B.mid", "a.jpg", "A.JPG", "noext", "x.",   "\xE4.amr",
                              "ab",    "a",     "Zeta",  "z.3gp", "c.Gif", "c.gif"};
    const char* attrs[] = {"00000000", "00000004", "00010001"};
    std::vector<ListEntry> entries;
    for (int i = 0; i < 120; ++i) {
        const char* caption = captions[(i * 7) % std::size(captions)];
        ListEntry e = i % 5 == 0 ? MakeDirectoryEntry(caption, imgFolder, (i * 37) % 4)
                                 : MakeFileEntry(caption, FileInfo{});
        if (i % 5 != 0) {
            e.size = (i * 13) % 3;
            e.attrs = attrs[i % 3];
        }
        entries.push_back(e);
    }
    for (std::int32_t mode : {0, 1, 2, 3, 9}) {  // name, type, size, attributes, unknown
        std::vector<ListEntry> expected = entries;
        std::stable_sort(
            expected.begin(), expected.end(),
            [mode](const ListEntry& a, const ListEntry& b) { return EntryLess(a, b, mode); });
        std::vector<ListEntry> sorted = entries;
        SortEntries(sorted, mode);
        ASSERT_EQ(sorted.size(), expected.size());
        for (size_t i = 0; i < sorted.size(); ++i) {
            // Equal captions differ in size or attributes, so this tells
            // the stable order apart too.
            EXPECT_EQ(sorted[i].caption, expected[i].caption) << "mode " << mode << ", " << i;
            EXPECT_EQ(sorted[i].dataWord, expected[i].dataWord) << "mode " << mode << ", " << i;
            EXPECT_EQ(sorted[i].size, expected[i].size) << "mode " << mode << ", " << i;
            EXPECT_EQ(sorted[i].attrs, expected[i].attrs) << "mode " << mode << ", " << i;
        }
    }
}

}  // namespace
}  // namespace tovren
