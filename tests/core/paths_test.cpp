#include "paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovren {
namespace {

struct PathCase {
    const char* volume;
    const char* input;
    const char* expected;
};

TEST(PathsTest, PhoneToTreePath) {
    const PathCase cases[] = {
        {"/a", "/a/mobile/picture/x.jpg", "a:\\mobile\\picture\\x.jpg"},
        {"/a", "/a/x.jpg", "a:\\x.jpg"},
        {"/a", "/a", "a"},
        {"/a", "/a/", "a:\\"},
        {"/a", "x.jpg", "x.jpg"},
        {"/a", "/x.jpg", "x.jpg"},
        {"/card", "/card/x.jpg", "card:\\x.jpg"},
        {"/card", "/a/x.jpg", "a\\x.jpg"},  // ":\" only at the volume's length + 1
        {"", "/x/y", "x\\y"},               // position 1 is tested first
        {"/a", "//", "\\"},                 // the second "/" is not at position 3
        {"/a", "/a/b/", "a:\\b\\"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PhoneToTreePath(c.input, c.volume), c.expected) << c.volume << " " << c.input;
    }
}

TEST(PathsTest, TreeDirOf) {
    const PathCase cases[] = {
        {"/a", "/a/mobile/x.jpg", "a:\\mobile\\"}, {"/a", "/a/x.jpg", "a:\\"}, {"/a", "x.jpg", ""},
        {"/a", "/a/mobile/", "a:\\mobile\\"},      {"/a", "a:x", "a:"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TreeDirOf(c.input, c.volume), c.expected) << c.input;
    }
}

TEST(PathsTest, TreeToPhonePath) {
    EXPECT_EQ(TreeToPhonePath("a:\\mobile\\x.jpg"), "/a/mobile/x.jpg");
    EXPECT_EQ(TreeToPhonePath("a:\\"), "/a/");
    EXPECT_EQ(TreeToPhonePath("a:"), "/a");
    EXPECT_EQ(TreeToPhonePath(""), "/");
}

// The list takes captions straight from phone names; every name of a small
// alphabet of separators up to six bytes, with volume names of 0 to 3
// bytes, gives the caption of its tree path.
TEST(PathsTest, PhoneCaptionOfIsTheCaptionOfTheTreePath) {
    const std::string alphabet = "/\\:a.";
    for (const std::string volume : {"", "a", "ab", "a/c"}) {
        std::vector<std::string> names = {""};
        for (size_t length = 1; length <= 6; ++length) {
            std::vector<std::string> longer;
            for (const std::string& name : names)
                if (name.size() == length - 1)
                    for (const char c : alphabet) longer.push_back(name + c);
            names.insert(names.end(), longer.begin(), longer.end());
        }
        for (const std::string& name : names)
            ASSERT_EQ(PhoneCaptionOf(name), CaptionOf(PhoneToTreePath(name, volume)))
                << "name '" << name << "', volume '" << volume << "'";
    }
}

TEST(PathsTest, CaptionAndExtension) {
    EXPECT_EQ(CaptionOf("a:\\mobile\\x.jpg"), "x.jpg");
    EXPECT_EQ(CaptionOf("a:x.jpg"), "x.jpg");
    EXPECT_EQ(CaptionOf("x.jpg"), "x.jpg");
    EXPECT_EQ(CaptionOf("a:\\"), "");
    EXPECT_EQ(ExtensionOf("Tone.MID"), ".MID");
    EXPECT_EQ(ExtensionOf("a.b\\noext"), "");
    EXPECT_EQ(ExtensionOf("x."), ".");
    EXPECT_EQ(ExtensionOf("noext"), "");
    EXPECT_EQ(LowerAscii("AbC\xC4z"), "abc\xC4z");  // only A-Z are lowered
}

}  // namespace
}  // namespace tovren
