#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue.h"

namespace tovren {
namespace {

// The index by tree path keeps items in one flat table whose runs close up
// when an item leaves. After many removals in no particular order, every
// file still there is found, and none that left.
TEST(CatalogueIndexTest, FindsEveryFileAfterManyRemovals) {
    Catalogue catalogue;
    catalogue.SetVolumeName("/a");
    constexpr int kFiles = 3'000;
    std::vector<DirItemPtr> items;
    auto treePath = [](int i) {
        return "a:\\d" + std::to_string(i % 7) + "\\f" + std::to_string(i);
    };
    for (int i = 0; i < kFiles; ++i)
        items.push_back(
            catalogue.AppendFile("/a/d" + std::to_string(i % 7) + "/f" + std::to_string(i),
                                 FileInfo{static_cast<uint32_t>(i), 0, 0}));
    std::vector<bool> removed(kFiles, false);
    for (int k = 0; k < kFiles; ++k) {
        const int i = (k * 1'237) % kFiles;  // every index once, scattered
        if (i % 3 == 0) continue;
        ASSERT_TRUE(catalogue.RemoveFile(items[i].get()));
        removed[i] = true;
    }
    for (int i = 0; i < kFiles; ++i) {
        const DirItemPtr found = catalogue.FindFile(treePath(i));
        if (removed[i])
            EXPECT_EQ(found, nullptr) << i;
        else
            EXPECT_EQ(found, items[i]) << i;
    }
    // Files appended again are found again, the first in list order.
    const DirItemPtr again = catalogue.AppendFile("/a/d1/f1", FileInfo{});
    const DirItemPtr twice = catalogue.AppendFile("/a/d1/f1", FileInfo{});
    EXPECT_EQ(catalogue.FindFile("a:\\d1\\f1"), again);
    EXPECT_EQ(catalogue.FindFileNamed("/a/d1/f1", again.get()), twice);
}

}  // namespace
}  // namespace tovren
