/*
 * Builds version blocks in memory and reads them back, either straight from the bytes with
 * ParseVersionInfo or from a file with ReadVersionInfo. The tests follow the lookup from the
 * translation entry to the string table and on to the single texts, where a missing piece gives an
 * empty text and not an error. Later tests hide the block among other bytes, cut it short and
 * damage it at random. One test reads the running test binary, so it depends on a build that
 * embeds the block.
 */
#include "version_info.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "version_block.h"

namespace tovren {
namespace {

using Bytes = std::vector<unsigned char>;

// Either argument may be empty, which gives a block without translations or without string tables.
Bytes Block(std::vector<std::uint32_t> translations,
            const std::vector<std::pair<std::string, std::vector<VersionString>>>& tables) {
    std::vector<VersionTable> contentTables;
    for (const auto& [key, strings] : tables) contentTables.push_back({key, strings});
    return BuildVersionBlock(VersionBlockContents{translations, contentTables});
}

// The translation and the table key name the same pair in different order: 0x04E40409 has its low
// half 0409 first in the key, then its high half 04E4.
Bytes StandardBlock(std::string_view fileVersion) {
    return Block({0x04E40409}, {{"040904E4",
                                 {{"FileVersion", fileVersion},
                                  {"ProductName", "Tovren"},
                                  {"CompanyName", "Marquel Software"},
                                  {"Comments", "Phone files"}}}});
}

void WriteFile(const std::filesystem::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Writes the bytes to a fixture file and reads it back.
VersionInfo ReadFixture(const Bytes& bytes) {
    // The file is read before this object goes out of scope and deletes it.
    TempDir temp;
    WriteFile(temp.path() / "fixture", bytes);
    return ReadVersionInfo((temp.path() / "fixture").string());
}

TEST(VersionInfoTest, FileVersionIsSplitAtItsLastDot) {
    const struct {
        const char* fileVersion;
        const char* version;
        const char* build;
    } cases[] = {
        {"2.5.1.7", "2.5.1", "7"}, {"1.0", "1", "0"}, {"7", "7", ""}, {"", "", ""}, {"1.", "1", ""},
    };
    for (const auto& c : cases) {
        const VersionInfo info = ReadFixture(StandardBlock(c.fileVersion));
        EXPECT_EQ(info.VersionText, c.version) << c.fileVersion;
        EXPECT_EQ(info.BuildText, c.build) << c.fileVersion;
        EXPECT_EQ(info.ProductText, "Tovren");
        EXPECT_EQ(info.CompanyText, "Marquel Software");
        EXPECT_EQ(info.CommentsText, "Phone files");
    }
}

TEST(VersionInfoTest, FirstTranslationChoosesTheTable) {
    // The English table is stored first, but the first translation, 0x04E30419, names the Russian
    // one and decides.
    const Bytes block = Block({0x04E30419, 0x04E40409},
                              {{"040904E4", {{"FileVersion", "1.1"}, {"ProductName", "English"}}},
                               {"041904E3", {{"FileVersion", "2.2"}, {"ProductName", "Russian"}}}});
    EXPECT_EQ(TranslationKey(0x04E30419), "041904E3");
    const VersionInfo info = ReadFixture(block);
    EXPECT_EQ(info.ProductText, "Russian");
    EXPECT_EQ(info.VersionText, "2");
    EXPECT_EQ(info.CompanyText, "");  // not in that table
}

TEST(VersionInfoTest, MissingPiecesGiveEmptyTexts) {
    EXPECT_EQ(ParseVersionInfo(Block({}, {{"040904E4", {{"FileVersion", "1.0"}}}})),
              VersionInfo{});  // no translation entry
    // Here the translation is present but the table it names is not.
    EXPECT_EQ(ParseVersionInfo(Block({0x04E40409}, {})), VersionInfo{});
    EXPECT_EQ(ParseVersionInfo(Bytes{1, 2, 3}), VersionInfo{});
    EXPECT_EQ(ReadVersionInfo("/nonexistent/tovren"), VersionInfo{});
}

TEST(VersionInfoTest, KeysIgnoreCaseAndValuesAreCut) {
    const std::string longText(2000, 'c');
    const Bytes block = Block({0x04E40409}, {{"040904e4", {{"COMMENTS", longText}}}});
    // Of the 2000 characters 1023 are kept. The lookup also has to match the lower-case table key
    // and the upper-case string name.
    EXPECT_EQ(ParseVersionInfo(block).CommentsText, std::string(1023, 'c'));
    EXPECT_TRUE(VersionQuery(block, "\\varfileinfo\\translation").has_value());
    EXPECT_FALSE(VersionQuery(block, "\\VarFileInfo\\Nothing").has_value());
}

TEST(VersionInfoTest, FoundInAFileBehindOtherBytes) {
    TempDir temp;
    const Bytes good = StandardBlock("3.4.5.6");
    // A marker with nothing valid behind it comes first; the real block
    // straddles the reader's 1 MiB chunks.
    Bytes broken(kVersionBlockMarker.begin(), kVersionBlockMarker.end());
    broken.resize(broken.size() + 4, 0);
    broken[16] = broken[17] = 0xFF;  // a root length beyond the file
    // The filler makes the good block start 7 bytes before the 1 MiB mark: 1000 bytes, 20 of the
    // broken marker and the filler add up to (1 << 20) - 7. The block's own marker is therefore
    // split between two chunks.
    const Bytes file = Concat({Bytes(1000, 0x11), broken, Bytes((1 << 20) - 1000 - 20 - 7, 0x22),
                               good, Bytes(300, 0x33)});
    WriteFile(temp.path() / "program", file);
    const VersionInfo info = ReadVersionInfo((temp.path() / "program").string());
    EXPECT_EQ(info.VersionText, "3.4.5");
    EXPECT_EQ(info.BuildText, "6");
    // Parsing all bytes at once has to agree with reading the file in chunks.
    EXPECT_EQ(ParseVersionInfo(file), info);

    // Cut short: no valid block, no texts.
    const Bytes cut(good.begin(), good.end() - 10);
    WriteFile(temp.path() / "cut", cut);
    EXPECT_EQ(ReadVersionInfo((temp.path() / "cut").string()), VersionInfo{});
}

// On Linux /proc/self/exe is the running program itself. The product version is compared with the
// build's own macro, while build and comments only have to be present.
TEST(VersionInfoTest, OwnExecutableCarriesTheBlock) {
    // core_tests embeds the program's block (tovren_embed_version_block).
    const VersionInfo info = ReadVersionInfo("/proc/self/exe");
    EXPECT_EQ(info.ProductText, "Tovren");
    EXPECT_EQ(info.CompanyText, "Marquel Software");
    EXPECT_EQ(info.VersionText, TOVREN_TEST_PRODUCT_VERSION);
    EXPECT_FALSE(info.BuildText.empty());
    EXPECT_FALSE(info.CommentsText.empty());
}

TEST(VersionInfoTest, DamagedBlocksNeverCrash) {
    const Bytes good = StandardBlock("1.2.3.4");
    // The fixed seed makes every run damage the same bytes, so a failure can be repeated.
    std::mt19937 random(12345);
    for (int round = 0; round < 3000; ++round) {
        Bytes damaged = good;
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i) {
            // Positions start behind the marker, which stays whole so that the parser still finds
            // a block and goes on into the damaged part.
            const std::size_t at = kVersionBlockMarker.size() + random() % (damaged.size() - 16);
            damaged[at] = static_cast<unsigned char>(random());
        }
        // About a quarter of the rounds also cut the block, to no less than 16 bytes. This comes
        // after the changes, whose positions were drawn for the full length.
        if (random() % 4 == 0) damaged.resize(16 + random() % (damaged.size() - 16));
        const VersionInfo info = ParseVersionInfo(damaged);
        // The 1023 limit has to hold whatever lengths the damaged block claims.
        EXPECT_LE(info.CommentsText.size(), 1023u);
    }
}

}  // namespace
}  // namespace tovren
