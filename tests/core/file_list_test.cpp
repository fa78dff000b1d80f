/*
 * Checks how a row of the file list looks and where it sorts. Images come from a file's extension
 * or a folder's name, attributes become eight hex digits, and rows are ordered by name, type, size
 * or attributes with directories first. The helpers File, Dir and Sorted build rows and reduce a
 * sorted list to its captions, which the expected orders are written in.
 */
#include "file_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovren {
namespace {

// Case is ignored, and only a dot in the last path part starts an extension: "/a/x.mid/noext" has
// none, and neither does "mid".
TEST(FileListTest, FileTypeImage) {
    const struct {
        const char* name;
        int image;
    } cases[] = {
        {"Tone.MID", 8},    {"song.Amr", 8},        {"photo.JPEG", 7},      {"clip.3GP", 9},
        {"readme.txt", 10}, {"noext", 10},          {"p.emp", 7},           {"mid", 10},
        {"x.", 10},         {"/a/mobile/x.wav", 8}, {"/a/x.mid/noext", 10}, {"a.midi", 8},
        {"a.mi", 10},  // a token is compared whole
        {"a.mid;bas", 10},
    };
    for (const auto& c : cases) EXPECT_EQ(FileTypeImage(c.name), c.image) << c.name;
}

TEST(FileListTest, NodeImage) {
    // A colon decides before the name does, so "audio:x" gets the volume's image 2. Names must
    // match whole, ignoring case; other folders get 0, and 1 when selected.
    const struct {
        const char* text;
        int image;
        int selected;
    } cases[] = {
        {"a:", 2, 2},    {"AUDIO", 4, 4},  {"picture", 3, 3}, {"Temp", 5, 5},
        {"video", 6, 6}, {"mobile", 0, 1}, {"audio:x", 2, 2}, {"audios", 0, 1},
    };
    for (const auto& c : cases) {
        const NodeIcons icons = NodeImage(c.text);
        EXPECT_EQ(icons.image, c.image) << c.text;
        EXPECT_EQ(icons.selectedImage, c.selected) << c.text;
    }
}

TEST(FileListTest, AttrsText) {
    // The high half is written first, each half as four hex digits padded with zeros.
    EXPECT_EQ(AttrsText(FileInfo{0, 0x0001, 0x0020}), "00010020");
    EXPECT_EQ(AttrsText(FileInfo{0, 0, 1}), "00000001");
    EXPECT_EQ(AttrsText(FileInfo{0, 0xFFFF, 0xABCD}), "FFFFABCD");
}

TEST(FileListTest, EntryFormat) {
    // 3,000,000,000 is above the signed 32-bit limit of 2,147,483,647 and would turn negative if
    // read as signed.
    const ListEntry file = MakeFileEntry("big.gif", FileInfo{3000000000u, 0, 4});
    EXPECT_EQ(file.dataWord, 0);
    EXPECT_EQ(file.image, imgPictureFile);
    EXPECT_EQ(file.SizeText(), "3000000000");  // the size field read unsigned
    EXPECT_EQ(file.attrs, "00000004");
    const ListEntry dir = MakeDirectoryEntry("audio", imgAudioFolder, 350);
    EXPECT_EQ(dir.dataWord, 1);
    EXPECT_EQ(dir.SizeText(), "350");
    EXPECT_EQ(dir.attrs, "DIR");
}

// Size and attributes are overwritten directly, so attrs need not match any FileInfo.
ListEntry File(const char* caption, std::int64_t size = 0, const char* attrs = "00000000") {
    ListEntry e = MakeFileEntry(caption, FileInfo{});
    e.size = size;
    e.attrs = attrs;
    return e;
}

ListEntry Dir(const char* caption, std::int64_t size = 0) {
    return MakeDirectoryEntry(caption, imgFolder, size);
}

// Takes the entries by value, so sorting leaves the caller's list as it was.
std::vector<std::string> Sorted(std::vector<ListEntry> entries, std::int32_t mode) {
    SortEntries(entries, mode);
    std::vector<std::string> captions;
    for (const auto& e : entries) captions.push_back(e.caption);
    return captions;
}

TEST(FileListTest, SortOrders) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Sorted({File("b.mid"), Dir("Zeta"), File("A.gif"), Dir("alpha")}, sortByName),
              (V{"alpha", "Zeta", "A.gif", "b.mid"}));
    // No extension sorts first, then "amr" before "mid"; the two equal extensions fall back to the
    // caption, a before z.
    EXPECT_EQ(Sorted({File("z.Mid"), File("y.amr"), File("a.mid"), File("x")}, sortByType),
              (V{"x", "y.amr", "a.mid", "z.Mid"}));
    // Sizes compare as numbers, 5 before 1000, where text would put "1000" first. d2 with 900
    // still precedes the file of 5, as directories lead in this order too.
    EXPECT_EQ(
        Sorted({File("small", 5), Dir("d2", 900), File("big", 1000), Dir("d1", 10)}, sortBySize),
        (V{"d1", "d2", "small", "big"}));
    // Directories all read "DIR", so their captions decide.
    EXPECT_EQ(Sorted({File("r", 0, "00000004"), Dir("b"), File("s", 0, "00000001"), Dir("a")},
                     sortByAttr),
              (V{"a", "b", "s", "r"}));
    EXPECT_EQ(Sorted({File("b"), File("A")}, 7), (V{"A", "b"}));  // unknown mode: by name
    // Captions compare ordinally as unsigned bytes; a prefix is smaller.
    EXPECT_EQ(Sorted({File("\xE4"), File("ab"), File("a")}, sortByName), (V{"a", "ab", "\xE4"}));
}

TEST(FileListTest, CompareNeverGivesZero) {
    const ListEntry a = File("same");
    const ListEntry b = File("SAME");
    // Equal captions give -1 both ways, which breaks the ordering rules of std::sort. EntryLess
    // says false both ways, so it can treat them as equal.
    EXPECT_EQ(ListView1Compare(a, b, sortByName), -1);
    EXPECT_EQ(ListView1Compare(b, a, sortByName), -1);
    EXPECT_FALSE(EntryLess(a, b, sortByName));
    EXPECT_FALSE(EntryLess(b, a, sortByName));
    EXPECT_EQ(ListView1Compare(Dir("z"), File("a"), sortByName), -1);
    EXPECT_EQ(ListView1Compare(File("a"), Dir("z"), sortByName), 1);
    EXPECT_EQ(ListView1Compare(File("b"), File("a"), sortByName), 1);
}

TEST(FileListTest, SortingManyEqualCaptionsIsSafeAndStable) {
    // ListView1Compare says "before" both ways for these; sorting them must
    // neither misbehave nor reorder them.
    std::vector<ListEntry> entries;
    // size records the starting position; after sorting, each entry must still stand at that
    // index.
    for (int i = 0; i < 200; ++i) {
        ListEntry e = File(i % 2 ? "X" : "x", i);
        entries.push_back(e);
    }
    SortEntries(entries, sortByName);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(entries[static_cast<std::size_t>(i)].size, i);
}

}  // namespace
}  // namespace tovren
