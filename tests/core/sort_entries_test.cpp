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
    const char* captions[] = {"b.MID", "B.mid", "a.jpg", "A.JPG", "noext", "x.", "\xE4.amr", "ab",
                              "a", "Zeta", "z.3gp", "c.Gif", "c.gif",
                              // longer than 16 bytes, alike in their first 16
                              "holiday_at_the_s.jpg", "Holiday_at_the_sea.jpg",
                              "holiday_at_the_sea.JPG", "holiday_at_the_se", "holiday_at_the_s"};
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

        // A list already in another order (here: every third entry left
        // out, the rest backwards) keeps that order among equivalents.
        std::vector<std::uint32_t> rows;
        for (size_t i = entries.size(); i-- > 0;)
            if (i % 3 != 0) rows.push_back(static_cast<std::uint32_t>(i));
        std::vector<ListEntry> shown;
        for (const std::uint32_t row : rows) shown.push_back(entries[row]);
        std::stable_sort(
            shown.begin(), shown.end(),
            [mode](const ListEntry& a, const ListEntry& b) { return EntryLess(a, b, mode); });
        const std::vector<std::uint32_t> order = SortedOrder(entries, rows, mode);
        ASSERT_EQ(order.size(), shown.size());
        for (size_t i = 0; i < order.size(); ++i) {
            const ListEntry& got = entries[order[i]];
            EXPECT_EQ(got.caption, shown[i].caption) << "mode " << mode << ", row " << i;
            EXPECT_EQ(got.size, shown[i].size) << "mode " << mode << ", row " << i;
            EXPECT_EQ(got.attrs, shown[i].attrs) << "mode " << mode << ", row " << i;
            EXPECT_EQ(got.dataWord, shown[i].dataWord) << "mode " << mode << ", row " << i;
        }
    }
}

}  // namespace
}  // namespace tovren
