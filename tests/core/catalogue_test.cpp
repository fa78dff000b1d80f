/*
 * Feeds made-up file list records to a catalogue and checks the file list, directory list, tree
 * nodes, listings and lookups that come out. A phone path such as "/a/m/x" is addressed in the
 * tree as "a:\m\x", and that mapping depends on the volume name, so the shared fixture sets "/a"
 * before anything is built. A new build replaces the old contents, which lets one test build
 * several times. The last tests cover clearing, which waits while a CatalogueUse is held and is
 * dropped if a refresh comes first.
 */
#include "catalogue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tovren {
namespace {

// The record starts zeroed, so a name shorter than the field stays zero-terminated. A longer one
// is cut at the field's size and then has no terminator.
FileListRecord Record(std::string_view name, std::uint32_t size = 0, std::uint16_t attrLow = 0) {
    FileListRecord record{};
    record.info.size = size;
    record.info.attrLow = attrLow;
    std::memcpy(record.name, name.data(), std::min(name.size(), sizeof record.name));
    return record;
}

// Copies the names out, so a result taken before another Build can still be compared after it.
std::vector<std::string> Names(const DirList& list) {
    std::vector<std::string> names;
    for (const DirItem& item : list) names.push_back(item.name());
    return names;
}

// Node texts with their parent's text ("-" for a root), in creation order.
std::vector<std::string> Nodes(const RefreshResult& result) {
    std::vector<std::string> out;
    for (const NewDirNode& node : result.nodes) {
        // parent is an index into the same nodes vector and negative for a root, so the sign is
        // tested before the cast to an unsigned index. In RefreshExample "picture" has the parent
        // index 1, which gives "mobile>picture".
        const std::string parent =
            node.parent < 0 ? "-" : result.nodes[static_cast<std::size_t>(node.parent)].text;
        out.push_back(parent + ">" + node.text);
    }
    return out;
}

class CatalogueTest : public ::testing::Test {
  protected:
    CatalogueTest() { catalogue.SetVolumeName("/a"); }
    RefreshResult Build(const std::vector<FileListRecord>& records) {
        return catalogue.BuildFromRecords(records);
    }
    Catalogue catalogue;
};

TEST_F(CatalogueTest, StartsWithVolumeOfSpacesAndNoDirs) {
    // The fixture's own catalogue already has its volume set, so the initial state needs a new
    // one.
    Catalogue fresh;
    EXPECT_EQ(fresh.VolumeName(), std::string(128, ' '));
    EXPECT_FALSE(fresh.PhoneHasDirs());
    EXPECT_TRUE(fresh.AllFiles().empty());
}

TEST_F(CatalogueTest, VolumeNameIsBoundedByTheBuffer) {
    // With every byte non-zero, VolumeName has to stop at the buffer's size instead of searching
    // on for a terminator.
    std::memset(catalogue.VolumeBuffer(), 'v', Catalogue::kVolumeBufferSize);  // no zero at all
    EXPECT_EQ(catalogue.VolumeName().size(), Catalogue::kVolumeBufferSize);
}

TEST_F(CatalogueTest, RefreshExample) {
    const auto result =
        Build({Record("/a/mobile/picture/p1.jpg", 10), Record("/a/mobile/audio/s1.mid", 20),
               Record("/a/mobile/picture/p2.jpg", 30), Record("/a/readme.txt", 40)});
    EXPECT_TRUE(catalogue.PhoneHasDirs());
    EXPECT_EQ(Names(catalogue.AllFiles()),
              (std::vector<std::string>{"/a/mobile/picture/p1.jpg", "/a/mobile/audio/s1.mid",
                                        "/a/mobile/picture/p2.jpg", "/a/readme.txt"}));
    EXPECT_EQ(catalogue.AllFiles().first()->fileInfo().size, 10u);
    // Directories stand in order of first appearance. p2.jpg finds its directory already entered
    // by p1.jpg, and readme.txt lies in the volume itself, so neither adds one.
    EXPECT_EQ(
        Names(catalogue.AllDirs()),
        (std::vector<std::string>{"a:", "a:\\mobile", "a:\\mobile\\picture", "a:\\mobile\\audio"}));
    EXPECT_EQ(Nodes(result),
              (std::vector<std::string>{"->a:", "a:>mobile", "mobile>picture", "mobile>audio"}));
    // dirName is the full tree path without a trailing backslash, while text is its last part
    // only. ListDirectory is given paths that end in a backslash.
    EXPECT_EQ(result.nodes[3].dirName, "a:\\mobile\\audio");
    EXPECT_EQ(result.filesAdded, 4u);
}

TEST_F(CatalogueTest, PhoneWithoutDirectories) {
    const auto result = Build({Record("p1.jpg"), Record("s1.mid")});
    EXPECT_FALSE(catalogue.PhoneHasDirs());
    EXPECT_EQ(Names(catalogue.AllFiles()), (std::vector<std::string>{"p1.jpg", "s1.mid"}));
    EXPECT_EQ(Names(catalogue.AllDirs()), (std::vector<std::string>{"a:"}));
    EXPECT_EQ(Nodes(result), (std::vector<std::string>{"->a:"}));

    // Any node lists every file of the phone.
    const auto entries = catalogue.ListDirectory("a:\\", {});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].caption, "p1.jpg");
    EXPECT_EQ(entries[1].caption, "s1.mid");
}

TEST_F(CatalogueTest, FirstRecordAloneDecidesPhoneHasDirs) {
    Build({Record("/a/x.jpg"), Record("y.jpg")});
    EXPECT_TRUE(catalogue.PhoneHasDirs());
    EXPECT_EQ(catalogue.AllFiles().size(), 2u);  // the bare name is still kept
    EXPECT_EQ(Names(catalogue.AllDirs()), (std::vector<std::string>{"a:"}));

    // The other way round: a bare first name settles the answer as false, although a later record
    // has a path.
    Build({Record("x.jpg"), Record("/a/mobile/y.jpg")});
    EXPECT_FALSE(catalogue.PhoneHasDirs());
}

TEST_F(CatalogueTest, TreeShapes) {
    struct Case {
        const char* what;
        std::vector<const char*> names;
        std::vector<std::string> nodes;
    };
    // Path parts are compared whole and by case, so "pic" is not taken for "picture". In "any
    // order" the first name enters m, x and deep together; "/a/m/x/3" and "/a/m/4" then add no
    // node, even though n came in between.
    const Case cases[] = {
        {"file directly in the volume", {"/a/readme.txt"}, {"->a:"}},
        {"shared beginnings",
         {"/a/pic/1.jpg", "/a/picture/2.jpg"},
         {"->a:", "a:>pic", "a:>picture"}},
        {"case differs", {"/a/Audio/x", "/a/audio/y"}, {"->a:", "a:>Audio", "a:>audio"}},
        {"any order",
         {"/a/m/x/deep/1", "/a/n/2", "/a/m/x/3", "/a/m/4"},
         {"->a:", "a:>m", "m>x", "x>deep", "a:>n"}},
        {"duplicates kept", {"/a/d/x", "/a/d/x"}, {"->a:", "a:>d"}},
    };
    for (const auto& c : cases) {
        std::vector<FileListRecord> records;
        for (const char* name : c.names) records.push_back(Record(name));
        EXPECT_EQ(Nodes(Build(records)), c.nodes) << c.what;
        // Counts this case's names alone, which also shows that the files of the case before are
        // gone.
        EXPECT_EQ(catalogue.AllFiles().size(), c.names.size()) << c.what;
    }
}

TEST_F(CatalogueTest, RefreshTwiceGivesTheSame) {
    const std::vector<FileListRecord> records = {Record("/a/m/x", 1), Record("/a/n/y", 2)};
    const auto first = Nodes(Build(records));
    const auto dirs = Names(catalogue.AllDirs());
    EXPECT_EQ(Nodes(Build(records)), first);
    EXPECT_EQ(Names(catalogue.AllDirs()), dirs);
    EXPECT_EQ(Names(catalogue.AllFiles()), (std::vector<std::string>{"/a/m/x", "/a/n/y"}));
}

TEST_F(CatalogueTest, RecordNamesAreBoundedAndEmptyOnesSkipped) {
    FileListRecord full{};
    std::memset(full.name, 'n', sizeof full.name);  // no terminating zero
    // Puts the name inside the volume "/a", so that it counts as a path when PhoneHasDirs is
    // decided.
    full.name[0] = '/';
    full.name[1] = 'a';
    full.name[2] = '/';
    std::vector<FileListRecord> records = {FileListRecord{}, full, FileListRecord{}};
    const auto result = Build(records);
    EXPECT_EQ(result.emptyRecords, 2u);
    ASSERT_EQ(catalogue.AllFiles().size(), 1u);
    // All bytes of the field belong to the name; reading must end with the field, as no zero ends
    // it earlier.
    EXPECT_EQ(catalogue.AllFiles().first()->name().size(), sizeof full.name);
    EXPECT_TRUE(catalogue.PhoneHasDirs());  // decided by the first named record

    // The byte form ignores a trailing partial record.
    std::vector<unsigned char> bytes(2 * 512 + 100, 0);
    const auto one = Record("/a/b/c.mid", 5);
    std::memcpy(bytes.data(), &one, sizeof one);
    std::memset(bytes.data() + 1024, 'x', 100);
    // The 1,124 bytes hold two whole 512-byte records: c.mid, and one of zeros that counts as
    // empty. The 100 bytes of 'x' after them would show up as another file if they were read as a
    // record.
    const auto fromBytes = catalogue.BuildFromRecordBytes(bytes);
    EXPECT_EQ(fromBytes.filesAdded, 1u);
    EXPECT_EQ(fromBytes.emptyRecords, 1u);
}

TEST_F(CatalogueTest, ListDirectorySumsOnlyFilesDirectlyInEachChild) {
    Build({Record("/a/m/x.mid", 100), Record("/a/m/y.gif", 250, 0x21), Record("/a/m/deep/z", 1000),
           Record("/a/only/sub/w", 7), Record("/a/top.3gp", 3)});
    // The caller names the child directories. They come first in the listing, in the order given,
    // and the files lying directly in the directory follow.
    const std::vector<std::string> children = {"m", "only"};
    const auto entries = catalogue.ListDirectory("a:\\", children);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].caption, "m");
    // 100 + 250 from x.mid and y.gif; the 1000 bytes of z lie one level further down, in deep, and
    // are left out.
    EXPECT_EQ(entries[0].SizeText(), "350");
    EXPECT_EQ(entries[0].attrs, "DIR");
    EXPECT_EQ(entries[0].dataWord, 1);
    EXPECT_EQ(entries[0].image, imgFolder);
    EXPECT_EQ(entries[1].SizeText(), "0");  // holds only subdirectories
    EXPECT_EQ(entries[2].caption, "top.3gp");
    EXPECT_EQ(entries[2].dataWord, 0);
    EXPECT_EQ(entries[2].image, imgVideoFile);

    const auto inM = catalogue.ListDirectory("a:\\m\\", std::vector<std::string>{"deep"});
    ASSERT_EQ(inM.size(), 3u);
    EXPECT_EQ(inM[1].caption, "x.mid");
    EXPECT_EQ(inM[2].caption, "y.gif");
    EXPECT_EQ(inM[2].attrs, "00000021");
    EXPECT_EQ(inM[2].image, imgPictureFile);

    // A directory that is not known gives an empty listing, not a failure.
    EXPECT_TRUE(catalogue.ListDirectory("a:\\empty\\", {}).empty());
    EXPECT_TRUE(catalogue.ListDirectory("A:\\m\\", {}).empty());  // case counts
}

TEST_F(CatalogueTest, AppendAndRemoveKeepListingAndLookupsInStep) {
    Build({Record("/a/d/x.jpg", 1), Record("/a/d/y.jpg", 2)});
    const auto x = catalogue.FindFile("a:\\d\\x.jpg");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->name(), "/a/d/x.jpg");
    EXPECT_EQ(catalogue.FindFile("a:\\d\\X.jpg"), nullptr);

    // Upload over x: a new record first, then the older one goes.
    const auto newer = catalogue.AppendFile("/a/d/x.jpg", FileInfo{9, 0, 0});
    EXPECT_EQ(catalogue.FindFile("a:\\d\\x.jpg"), x);  // the first in list order
    // The second argument is the item to pass over, so the search returns the older record of the
    // same name and not the one just appended.
    const auto older = catalogue.FindFileNamed("/a/d/x.jpg", newer.get());
    EXPECT_EQ(older, x);
    EXPECT_TRUE(catalogue.RemoveFile(older.get()));
    // The item has left the list but is still held here, so the pointer stays valid and the second
    // removal just reports false.
    EXPECT_FALSE(catalogue.RemoveFile(older.get()));
    EXPECT_EQ(catalogue.FindFile("a:\\d\\x.jpg"), newer);
    EXPECT_EQ(catalogue.FindFileNamed("/a/d/x.jpg", newer.get()), nullptr);

    const auto entries = catalogue.ListDirectory("a:\\d\\", {});
    ASSERT_EQ(entries.size(), 2u);
    // The replacement was appended at the end, so y.jpg now comes before x.jpg.
    EXPECT_EQ(entries[0].caption, "y.jpg");
    EXPECT_EQ(entries[1].caption, "x.jpg");
    EXPECT_EQ(entries[1].size, 9);
    EXPECT_EQ(older->name(), "/a/d/x.jpg");  // still readable by its holder
}

TEST_F(CatalogueTest, VolumeChangeReindexes) {
    Build({Record("/a/x.jpg", 1)});
    EXPECT_NE(catalogue.FindFile("a:\\x.jpg"), nullptr);
    catalogue.SetVolumeName("/ab");  // ":\" now goes after 3 characters
    // The item stayed in the list and nothing was rebuilt, yet its tree path now follows the new
    // volume name: the old path finds nothing and the new one does.
    EXPECT_EQ(catalogue.FindFile("a:\\x.jpg"), nullptr);
    EXPECT_NE(catalogue.FindFile("a\\x.jpg"), nullptr);
    EXPECT_EQ(catalogue.ListDirectory("a\\", {}).size(), 1u);
}

TEST_F(CatalogueTest, UploadPrefix) {
    Build({Record("/a/mobile/picture/p.jpg")});
    // Turns the tree path back into a phone path: the colon goes, backslashes become slashes, and
    // the slash at the end stays so that a file name can be appended. An empty path stays empty.
    EXPECT_EQ(catalogue.UploadPrefix("a:\\mobile\\picture\\"), "/a/mobile/picture/");
    EXPECT_EQ(catalogue.UploadPrefix("a:\\"), "/a/");
    EXPECT_EQ(catalogue.UploadPrefix(""), "");
    // Entered without any file below it, so the prefix cannot depend on a file's name being there
    // to copy from.
    catalogue.AppendDir("a:\\mobile\\NewDir");  // New Directory
    EXPECT_TRUE(catalogue.HasDir("a:\\mobile\\NewDir"));
    EXPECT_EQ(catalogue.UploadPrefix("a:\\mobile\\NewDir\\"), "/a/mobile/NewDir/");
}

TEST_F(CatalogueTest, ClearIsDeferredWhileInUse) {
    Build({Record("/a/x.jpg", 1)});
    const auto held = catalogue.FindFile("a:\\x.jpg");
    {
        CatalogueUse use = catalogue.Use();
        CatalogueUse second = catalogue.Use();
        // False means the clear was put off, and the contents stay readable for those who hold a
        // use.
        EXPECT_FALSE(catalogue.ClearOrDefer());
        EXPECT_TRUE(catalogue.ClearPending());
        EXPECT_EQ(catalogue.AllFiles().size(), 1u);
        second.Release();
        EXPECT_EQ(catalogue.AllFiles().size(), 1u);  // one use left
    }
    // The block's end destroys second, already released, and then use, whose destructor gives up
    // the last use and so runs the waiting clear.
    EXPECT_FALSE(catalogue.ClearPending());
    EXPECT_TRUE(catalogue.AllFiles().empty());
    EXPECT_TRUE(catalogue.AllDirs().empty());
    EXPECT_EQ(catalogue.FindFile("a:\\x.jpg"), nullptr);
    // The holder's pointer keeps the item alive after the catalogue has let go of it.
    EXPECT_EQ(held->name(), "/a/x.jpg");
    EXPECT_TRUE(catalogue.ClearOrDefer());  // no use: at once
}

TEST_F(CatalogueTest, RefreshDuringUseSettlesTheDeferredClear) {
    CatalogueUse use = catalogue.Use();
    Build({Record("/a/old")});
    EXPECT_FALSE(catalogue.ClearOrDefer());  // phone gone while in use
    Build({Record("/a/new")});               // phone back: a new refresh
    // The second refresh has already replaced the contents and cancelled the waiting clear. Were
    // it still pending, this release would wipe "/a/new".
    use.Release();
    EXPECT_EQ(Names(catalogue.AllFiles()), (std::vector<std::string>{"/a/new"}));
}

}  // namespace
}  // namespace tovren
