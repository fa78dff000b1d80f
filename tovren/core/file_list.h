// The file list's entries, file types, tree node icons and sort order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/orvane.h"

namespace tovren {

// Indexes into the image list shared by the tree and the file list.
enum Image : int {
    imgFolder = 0,
    imgOpenFolder = 1,
    imgVolume = 2,
    imgPictureFolder = 3,
    imgAudioFolder = 4,
    imgTempFolder = 5,
    imgVideoFolder = 6,
    imgPictureFile = 7,
    imgAudioFile = 8,
    imgVideoFile = 9,
    imgOtherFile = 10,
};

// Lower-case extensions without dots, separated by ";".
inline constexpr std::string_view AudioExts = "mid;bas;imy;midi;wav;mp3;amr";
inline constexpr std::string_view PictureExts = "gif;jpg;jpeg;png;bmp;wbmp;ems;ema;emp";
inline constexpr std::string_view VideoExts = "3gp";

// Image of a file by the extension of its phone name (or bare file name):
// 8 audio, 7 picture, 9 video, 10 anything else (also no or an empty
// extension). "Tone.MID" -> 8.
int FileTypeImage(std::string_view phoneName);

// Icons of a tree node, chosen once from its text: contains ":" -> 2/2;
// "audio" 4/4, "picture" 3/3, "temp" 5/5, "video" 6/6 (ASCII case ignored);
// else 0 (closed folder) / 1 (open folder, while selected).
struct NodeIcons {
    int image;
    int selectedImage;
};
NodeIcons NodeImage(std::string_view nodeText);

// The 32-bit attribute number attrHigh * 65536 + attrLow as exactly 8
// upper-case hexadecimal digits ("00010020").
std::string AttrsText(const FileInfo& info);

// One entry of the file list.
struct ListEntry {
    int dataWord = 0;     // 1 directory entry, 0 file entry
    std::string caption;  // phone bytes ("Filename" column)
    int image = imgOtherFile;
    std::int64_t size = 0;  // "Size" column: SizeText()
    std::string attrs;      // "Attrs" column: "DIR" or AttrsText()

    bool isDirectory() const { return dataWord != 0; }
    std::string SizeText() const { return std::to_string(size); }
};

// A directory entry: summed size of the files directly in it, "DIR".
ListEntry MakeDirectoryEntry(std::string_view caption, int image, std::int64_t summedSize);
// A file entry with the given caption; image from FileTypeImage(caption).
ListEntry MakeFileEntry(std::string_view caption, const FileInfo& info);
// The same with the image given.
ListEntry MakeFileEntry(std::string_view caption, const FileInfo& info, int image);

// SortMode values; any other value sorts like sortByName.
enum SortModeValue : std::int32_t {
    sortByName = 0,
    sortByType = 1,
    sortBySize = 2,
    sortByAttr = 3,
};
inline constexpr std::int32_t kDefaultSortMode = sortByType;

// -1 when a goes before b, else 1; never 0. Directory entries first, then
// by sortMode (extension / size / "Attrs" text), then by caption with ASCII
// letters lowered; equal captions give -1. Texts compare ordinally (bytes
// as unsigned, a prefix is smaller).
int ListView1Compare(const ListEntry& a, const ListEntry& b, std::int32_t sortMode);

// A strict weak ordering derived from ListView1Compare: a before b exactly
// when ListView1Compare(a, b) is -1 and ListView1Compare(b, a) is 1.
// Entries that ListView1Compare cannot tell apart (same kind, same key and
// same lowered caption) are equivalent. Use this with any sort algorithm:
// ListView1Compare itself says "before" both ways for such entries, which
// sort algorithms do not allow.
bool EntryLess(const ListEntry& a, const ListEntry& b, std::int32_t sortMode);

// Stable sort by EntryLess: equivalent entries keep their order.
void SortEntries(std::vector<ListEntry>& entries, std::int32_t sortMode);
// The same order without moving the entries: order[i] is the entry that
// goes to place i.
std::vector<std::uint32_t> SortedOrder(const std::vector<ListEntry>& entries,
                                       std::int32_t sortMode);
// The same for the entries in the order rows gives (rows[i]: the entry at
// place i, each entry at most once): equivalent entries keep that order.
// The result names entries, as rows does.
std::vector<std::uint32_t> SortedOrder(const std::vector<ListEntry>& entries,
                                       const std::vector<std::uint32_t>& rows,
                                       std::int32_t sortMode);

}  // namespace tovren
