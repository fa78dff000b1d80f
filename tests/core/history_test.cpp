/*
 * Drives a NavigationHistory through visits, steps and a clear, and checks which buttons are
 * enabled, which hints they show and what the list still holds. Each test keeps one object
 * throughout, so every expectation depends on the position left by the calls before it. Reordering
 * or dropping a call changes what the later lines should see.
 */
#include "history.h"

#include <gtest/gtest.h>

namespace tovren {
namespace {

using Buttons = NavigationHistory::Buttons;

TEST(HistoryTest, NewVisitAfterBackDropsForwardItems) {
    NavigationHistory h;
    h.Visit("a:\\A\\", 1);
    EXPECT_EQ(h.Enabled(), (Buttons{false, false}));  // first visit
    h.Visit("a:\\B\\", 2);
    h.Visit("a:\\C\\", 3);
    EXPECT_EQ(h.Enabled(), (Buttons{true, false}));

    ASSERT_NE(h.StepBack(), nullptr);
    EXPECT_EQ(h.Enabled(), (Buttons{true, true}));
    EXPECT_EQ(h.ForwardHint(), "Forward To a:\\C\\");
    const DirItem* a = h.StepBack();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(NavigationHistory::NodeIndexByte(*a), 1);
    EXPECT_EQ(h.Enabled(), (Buttons{false, true}));
    // A step back from the first item gives null and leaves the position there, so the visit below
    // still cuts the list right behind A.
    EXPECT_EQ(h.StepBack(), nullptr);

    h.Visit("a:\\D\\", 4);
    ASSERT_EQ(h.History().size(), 2u);
    EXPECT_EQ(h.History().first()->name(), "a:\\A\\");
    EXPECT_EQ(h.History().last()->name(), "a:\\D\\");
    EXPECT_EQ(h.Enabled(), (Buttons{true, false}));
    EXPECT_EQ(h.BackHint(), "Back To a:\\A\\");
    EXPECT_EQ(h.ForwardHint(), "Forward");
}

TEST(HistoryTest, ForwardToTheEndAndClear) {
    NavigationHistory h;
    h.Visit("x", 0);
    h.Visit("y", 300);  // only the low 8 bits are kept
    h.StepBack();
    const DirItem* y = h.StepForward();
    ASSERT_NE(y, nullptr);
    // 300 & 0xFF is 44.
    EXPECT_EQ(NavigationHistory::NodeIndexByte(*y), 300 & 0xFF);
    EXPECT_EQ(h.Enabled(), (Buttons{true, false}));
    EXPECT_EQ(h.StepForward(), nullptr);

    h.Clear();
    EXPECT_EQ(h.HistoryPos(), nullptr);
    EXPECT_TRUE(h.History().empty());
    EXPECT_EQ(h.BackHint(), "Back");
    h.Visit("z", 5);
    EXPECT_EQ(h.Enabled(), (Buttons{false, false}));
}

}  // namespace
}  // namespace tovren
