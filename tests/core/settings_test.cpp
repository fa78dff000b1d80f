/*
 * Checks the settings text from single lines up to whole files: cutting it into lines, splitting
 * key from value, parsing integers, applying the values to a target and writing them back. A
 * Recorder takes the place of the target and turns each setter call into a string, so the tests
 * compare the order of the calls as well as their values. The state is applied after everything
 * else, and not at all once a number fails to parse.
 */
#include "settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace tovren {
namespace {

std::vector<std::string> Lines(const std::string& bytes) {
    std::istringstream in(bytes);
    std::vector<std::string> lines;
    std::string line;
    while (ReadLine(in, line)) lines.push_back(line);
    return lines;
}

TEST(SettingsTest, ReadLine) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Lines(""), V{});
    EXPECT_EQ(Lines("a\r\nb\r\n"), (V{"a", "b"}));
    EXPECT_EQ(Lines("a\r\n\r\nlast"), (V{"a", "", "last"}));
    EXPECT_EQ(Lines("a\nb\n"), (V{"a", "b"}));  // LF-only files are several lines
    EXPECT_EQ(Lines("a\rb\r\n"), (V{"ab"}));    // a lone CR is dropped
    EXPECT_EQ(Lines("a\r"), (V{"a"}));
    // The length is passed because a plain literal would end at the NUL. Of the five bytes x, NUL,
    // y, CR and LF, the first three stay in the line.
    EXPECT_EQ(Lines(std::string("x\0y\r\n", 5)), (V{std::string("x\0y", 3)}));
}

TEST(SettingsTest, SplitKeyValue) {
    EXPECT_EQ(SplitKeyValue("XPos=10"), (KeyValue{"XPos", "10"}));
    // Only the first equals sign separates, so a value may contain more of them.
    EXPECT_EQ(SplitKeyValue("MyName=a=b"), (KeyValue{"MyName", "a=b"}));
    EXPECT_EQ(SplitKeyValue("XPos"), (KeyValue{"XPos", ""}));
    EXPECT_EQ(SplitKeyValue("XPos =10"), (KeyValue{"XPos ", "10"}));
    EXPECT_EQ(SplitKeyValue("=x"), (KeyValue{"", "x"}));
}

// The whole text has to be the number: at most one sign, then at least one digit, with no spaces
// around it. 2147483648 is one above the int32 maximum and gives no value instead of wrapping.
TEST(SettingsTest, ParseSettingsInteger) {
    const struct {
        const char* text;
        std::optional<std::int32_t> value;
    } cases[] = {
        {"0", 0},
        {"-12", -12},
        {"+7", 7},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"+-5", std::nullopt},
        {"--5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"abc", std::nullopt},
        {"0x10", std::nullopt},
        {"1.5", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseSettingsInteger(c.text), c.value) << c.text;
}

// Records the calls in order.
class Recorder : public SettingsTarget {
  public:
    std::vector<std::string> calls;
    void setLeft(std::int32_t v) override { add("left", v); }
    void setTop(std::int32_t v) override { add("top", v); }
    void setWidth(std::int32_t v) override { add("width", v); }
    void setHeight(std::int32_t v) override { add("height", v); }
    void setMyName(const std::string& v) override { calls.push_back("name " + v); }
    void setSortMode(std::int32_t v) override { add("sort", v); }
    // The column counts from 0 while the keys in the text count from 1, so Col2=40 is recorded as
    // "col1 40".
    void setColumnWidth(int column, std::int32_t v) override {
        add("col" + std::to_string(column), v);
    }
    void setState(std::int32_t v) override { add("state", v); }

  private:
    void add(const std::string& what, std::int32_t v) {
        calls.push_back(what + " " + std::to_string(v));
    }
};

using Calls = std::vector<std::string>;

// Returns the calls made even when loading fails, so a test can see which setters ran before the
// bad line.
Calls Apply(const std::string& text, SettingsLoadResult* result = nullptr) {
    std::istringstream in(text);
    Recorder recorder;
    const SettingsLoadResult r = ApplySettings(in, recorder);
    if (result != nullptr) *result = r;
    return recorder.calls;
}

// State stands first in the text but is applied last. Keys match in any letter case, a repeated
// key is applied each time, and unknown keys are skipped, among them "XPos " with its trailing
// space.
TEST(SettingsTest, ApplyInLineOrderWithStateLast) {
    EXPECT_EQ(
        Apply("State=2\r\nXSize=800\r\nxpos=-5\r\nSORT=2\r\nsort=3\r\nCol2=40\r\n"
              "MyName=Bob\r\nOther=1\r\nXPos =10\r\n"),
        (Calls{"width 800", "left -5", "sort 2", "sort 3", "col1 40", "name Bob", "state 2"}));
    // Even an empty text applies a state, with 0 as the default.
    EXPECT_EQ(Apply(""), (Calls{"state 0"}));
    EXPECT_EQ(Apply("MyName=\r\n"), (Calls{"name ", "state 0"}));
}

TEST(SettingsTest, BadNumberStopsAtItsLine) {
    SettingsLoadResult result;
    // The value set before the bad line stays applied, while XSize after it and the state are
    // never reached.
    EXPECT_EQ(Apply("YPos=3\r\nXPos=abc\r\nXSize=900\r\n", &result), (Calls{"top 3"}));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "'abc' is not a valid integer value");

    EXPECT_EQ(Apply("XPos\r\n", &result), Calls{});
    EXPECT_EQ(result.error, "'' is not a valid integer value");

    // The valid State=1 was held back for the end, so the error on the next line keeps it from
    // being applied.
    EXPECT_EQ(Apply("State=1\r\nState=x\r\n", &result), Calls{});  // no state applied
    EXPECT_FALSE(result.ok);
}

TEST(SettingsTest, WrittenText) {
    SettingsValues values;
    values.left = -3;
    values.top = 20;
    // Without a name there is no MyName line; once set, it follows Col3 as the last one.
    EXPECT_EQ(SettingsText(values),
              "State=0\r\nXPos=-3\r\nYPos=20\r\nXSize=485\r\nYSize=475\r\nSort=1\r\n"
              "Col1=100\r\nCol2=50\r\nCol3=70\r\n");
    values.myName = "Bob";
    values.state = 2;
    const std::string text = SettingsText(values);
    EXPECT_TRUE(text.starts_with("State=2\r\n"));
    EXPECT_TRUE(text.ends_with("Col3=70\r\nMyName=Bob\r\n"));
}

TEST(SettingsTest, FileRoundTrip) {
    TempDir temp;
    const auto dir = temp.path();
    const auto file = dir / "tovren.ini";

    Recorder missing;
    EXPECT_TRUE(LoadSettingsFile(file, missing).ok);
    EXPECT_TRUE(missing.calls.empty());  // no file: nothing changes

    SettingsValues values;
    values.width = 800;
    values.sortMode = 2;
    values.myName = "Bob";
    ASSERT_TRUE(SaveSettingsFile(file, values));
    Recorder loaded;
    EXPECT_TRUE(LoadSettingsFile(file, loaded).ok);
    // Fields left alone come back with their defaults, such as height 475, and the state comes
    // last although the file has it first.
    EXPECT_EQ(loaded.calls, (Calls{"left 0", "top 0", "width 800", "height 475", "sort 2",
                                   "col0 100", "col1 50", "col2 70", "name Bob", "state 0"}));

    // Saving does not create a missing parent folder but returns false.
    EXPECT_FALSE(SaveSettingsFile(dir / "missing" / "tovren.ini", values));
}

}  // namespace
}  // namespace tovren
