#include <gtest/gtest.h>

#include "attributes.h"
#include "commands.h"
#include "pc_names.h"
#include "progress.h"

namespace tovren {
namespace {

TEST(ProgressTest, FreeSpaceText) {
    EXPECT_EQ(FreeSpaceText("/a", 1572864), "a: Free 1536 KB");
    EXPECT_EQ(FreeSpaceText("/a", 1047553), "a: Free 1023 KB");
    EXPECT_EQ(FreeSpaceText("/a", 1023), "a: Free 0 KB");
    EXPECT_EQ(FreeSpaceText("/a", -1), "a: Free 0 KB");  // failed reading
    EXPECT_EQ(FreeSpaceText("/card", 2048), "card: Free 2 KB");
}

TEST(ProgressTest, SecondsLeftEstimate) {
    EXPECT_EQ(SecondsLeftEstimate(4000, 100000, 20000), 16u);
    EXPECT_EQ(SecondsLeftEstimate(60000, 1500000, 500000), 120u);  // product beyond 32 bits
    EXPECT_EQ(SecondsLeftEstimate(5000, 100, 100), 0u);
    EXPECT_EQ(SecondsLeftEstimate(5000, 100, 150), 0u);  // more done than measured
    EXPECT_EQ(SecondsLeftEstimate(0xFFFFFFFFu, INT32_MAX, 1), 0xFFFFFFFFu);
    // Clock wrap: elapsed is computed by the caller in unsigned 32 bits.
    const std::uint32_t start = 0xFFFFF000u;
    const std::uint32_t last = 0x00000FA0u;  // 8,096 ms later
    EXPECT_EQ(SecondsLeftEstimate(last - start, 200, 100), 8u);
}

TEST(ProgressTest, RemainingTextAndCountDown) {
    const struct {
        std::uint32_t before;  // SecondsLeft before the tick
        const char* text;
    } cases[] = {
        {99, "Remaining 1 min 38 sec"}, {61, "Remaining 1 min 0 sec"},
        {60, "Remaining 59 sec"},       {1, "Remaining 0 sec"},
        {0, "Remaining 0 sec"},         {3726, "Remaining 62 min 5 sec"},
    };
    for (const auto& c : cases) {
        const std::uint32_t after = CountDown(c.before);
        EXPECT_EQ(RemainingText(after, false), c.text) << c.before;
        EXPECT_EQ(RemainingText(after, true), std::string(c.text) + " <-- Cancelling...");
    }
    EXPECT_EQ(CountDown(0), 0u);  // never wraps
}

TEST(ProgressTest, TransferProgressByBytesOrFiles) {
    struct Case {
        bool byBytes;
        std::int64_t done, total;
        std::uint32_t filesDone, filesTotal, elapsedMs;
        int percent;
        const char* text;
    };
    const Case cases[] = {
        {true, 0, 0, 0, 0, 0, 0, ""},                     // nothing yet
        {true, 0, 1000, 0, 2, 0, 0, "File 1 of 2"},       // the first file in hand
        {true, 512, 1024, 1, 2, 400, 50, "File 2 of 2"},  // no speed before half a second
        {true, 10240, 20480, 1, 2, 1000, 50, "File 2 of 2, 10.0 KB/s"},
        {true, 3 << 20, 3 << 20, 3, 3, 2000, 100, "File 3 of 3, 1.5 MB/s"},
        {true, 300, 200, 1, 1, 1000, 100, "File 1 of 1, 300 B/s"},  // grown since measured
        {true, 5, -1, 0, 1, 1000, 0, "File 1 of 1, 5 B/s"},         // no total known
        {false, 999, 1000, 1, 4, 1000, 25, "File 2 of 4"},          // by files: no speed
        {false, 0, 0, 4, 4, 1000, 100, "File 4 of 4"},
        // Only empty files (a folder of them): nothing to count by bytes,
        // so the bar follows the files rather than staying at 0.
        {true, 0, 0, 3, 6, 1000, 50, "File 4 of 6"},
        // A speed that rounds up to the next unit is written in that unit.
        {true, 2047, 4096, 1, 2, 2000, 49, "File 2 of 2, 1.0 KB/s"},
        {true, 2097150, 4194304, 1, 2, 2000, 49, "File 2 of 2, 1.0 MB/s"},
    };
    for (const Case& c : cases) {
        const ProgressView view =
            TransferProgress(c.byBytes, c.done, c.total, c.filesDone, c.filesTotal, c.elapsedMs);
        EXPECT_EQ(view.percent, c.percent) << c.text;
        EXPECT_EQ(view.text, c.text);
    }
}

TEST(CommandsTest, Masks) {
    EXPECT_EQ(EffectiveMask(0), 0x1FFFu);
    EXPECT_EQ(EffectiveMask(cmdBack), 0x0001u);
    EXPECT_EQ(kTransferEndCommands, 0x1F78u);
}

TEST(AttributesTest, ApplyAttributeBoxes) {
    constexpr int U = kUnchecked, C = kChecked, G = kGrayed;
    const struct {
        std::uint8_t old;
        AttributeBoxes boxes;  // read only, system, hidden
        std::uint8_t expected;
    } cases[] = {
        {0x21, {U, G, G}, 0x00}, {0x21, {G, G, G}, 0x21}, {0x00, {C, C, C}, 0x07},
        {0x07, {U, U, U}, 0x00}, {0x01, {G, C, G}, 0x05}, {0x00, {G, G, C}, 0x02},
        {0xF8, {G, G, U}, 0x00}, {0x01, {G, G, G}, 0x01},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ApplyAttributeBoxes(c.old, c.boxes), c.expected) << int(c.old);
    }
}

TEST(AttributesTest, AccumulatorFoldsTheSelection) {
    AttributeAccumulator none;
    EXPECT_EQ(none.boxes(), (AttributeBoxes{kUnchecked, kUnchecked, kUnchecked}));

    AttributeAccumulator two;
    two.add(0x01);
    two.add(0x00);
    EXPECT_EQ(two.boxes(), (AttributeBoxes{kGrayed, kUnchecked, kUnchecked}));
    EXPECT_FALSE(two.allMixed());
    // OK unchanged reopens each file with its own byte.
    EXPECT_EQ(ApplyAttributeBoxes(0x01, two.boxes()), 0x01);
    EXPECT_EQ(ApplyAttributeBoxes(0x00, two.boxes()), 0x00);

    AttributeAccumulator mixed;
    mixed.add(0x00010007);  // attrHigh does not count
    EXPECT_EQ(mixed.boxes(), (AttributeBoxes{kChecked, kChecked, kChecked}));
    mixed.add(0x00);
    EXPECT_TRUE(mixed.allMixed());
}

TEST(AttributesTest, DialogKeepsAllInStep) {
    using D = AttributeDialogState;
    D dialog;
    dialog.Open({kChecked, kUnchecked, kUnchecked});
    EXPECT_EQ(dialog.state(D::All), kGrayed);

    dialog.Click(D::All);  // grayed -> checked, spread to the three
    EXPECT_EQ(dialog.boxes(), (AttributeBoxes{kChecked, kChecked, kChecked}));
    EXPECT_EQ(dialog.state(D::All), kChecked);

    dialog.Click(D::System);  // one unchecked: "All" grayed, others stay
    EXPECT_EQ(dialog.boxes(), (AttributeBoxes{kChecked, kUnchecked, kChecked}));
    EXPECT_EQ(dialog.state(D::All), kGrayed);

    dialog.Click(D::System);  // equal again
    EXPECT_EQ(dialog.state(D::All), kChecked);
    dialog.Click(D::All);
    EXPECT_EQ(dialog.boxes(), (AttributeBoxes{kUnchecked, kUnchecked, kUnchecked}));

    dialog.Open({kGrayed, kGrayed, kGrayed});
    EXPECT_EQ(dialog.state(D::All), kGrayed);
    dialog.Click(D::Hidden);  // a click never grays: grayed -> checked
    EXPECT_EQ(dialog.state(D::Hidden), kChecked);
    dialog.Click(D::Hidden);
    EXPECT_EQ(dialog.state(D::Hidden), kUnchecked);
    EXPECT_EQ(dialog.boxes(), (AttributeBoxes{kGrayed, kGrayed, kUnchecked}));

    dialog.Open({kUnchecked, kUnchecked, kUnchecked});  // only directories selected
    EXPECT_EQ(dialog.state(D::All), kUnchecked);
}

TEST(PcNamesTest, TempAndDownloadNames) {
    EXPECT_EQ(TempFileName("tone.BAS"), "tone.BAS.mid");
    EXPECT_EQ(TempFileName("pic.EMP"), "pic.EMP.gif");
    EXPECT_EQ(TempFileName("a.gif"), "a.gif");
    EXPECT_EQ(TempFileName("emp"), "emp");
    EXPECT_EQ(TempCopyName("logo.emp"), "logo.emp.gif");
    EXPECT_EQ(DownloadName("T\xF6n.mid"), "T\xC3\xB6n.mid");  // UTF-8 on the PC

    const char* refused[] = {"", ".", "..", "a/b", "../x"};
    for (const char* caption : refused) {
        EXPECT_FALSE(IsSafeFileName(caption)) << caption;
        EXPECT_FALSE(DownloadName(caption).has_value()) << caption;
        EXPECT_FALSE(TempCopyName(caption).has_value()) << caption;
    }
    EXPECT_FALSE(IsSafeFileName(std::string("a\0b", 3)));
    EXPECT_TRUE(IsSafeFileName("..."));
    EXPECT_TRUE(IsSafeFileName(".hidden"));
}

}  // namespace
}  // namespace tovren
