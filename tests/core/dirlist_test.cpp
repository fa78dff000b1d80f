/*
 * Exercises a doubly linked list that keeps items in the order they were appended. Append returns
 * an owning handle, while first, last, next and prev give plain pointers, so the tests hold
 * handles to look at items after they have left the list. After changes, ExpectConsistent walks
 * the list to catch a link that was updated on one side only.
 */
#include "dirlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovren {
namespace {

std::vector<std::string> Names(const DirList& list) {
    std::vector<std::string> names;
    for (const DirItem& item : list) names.push_back(item.name());
    return names;
}

// Walks both ways and checks the links agree with first/last.
void ExpectConsistent(const DirList& list) {
    // One forward walk is enough: each item's back link must name the item visited just before it,
    // and the last one visited must be last().
    std::size_t forward = 0;
    const DirItem* previous = nullptr;
    for (const DirItem* item = list.first(); item != nullptr; item = item->next()) {
        EXPECT_EQ(item->prev(), previous);
        previous = item;
        ++forward;
    }
    EXPECT_EQ(previous, list.last());
    EXPECT_EQ(forward, list.size());
    EXPECT_EQ(list.first() == nullptr, list.last() == nullptr);
}

TEST(DirListTest, AppendKeepsOrderAndOwnCopyOfRecord) {
    DirList list;
    Record8 record{1, 2, 3, 4, 5, 6, 7, 8};
    auto a = list.Append("a");
    auto b = list.Append("b", &record);
    record[0] = 99;  // the caller's record changes later
    EXPECT_FALSE(a->info.has_value());
    // An assertion that ends the test, because reading an empty optional in the next check would
    // be undefined.
    ASSERT_TRUE(b->info.has_value());
    EXPECT_EQ((*b->info)[0], 1);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(list.first(), a.get());
    EXPECT_EQ(list.last(), b.get());
    ExpectConsistent(list);
}

TEST(DirListTest, FileInfoRoundTrip) {
    DirList list;
    // The fields get different values, so swapped attribute halves would show.
    auto item = list.Append("/a/x", FileInfo{1234, 0x0001, 0x0020});
    EXPECT_EQ(item->fileInfo().size, 1234u);
    EXPECT_EQ(item->fileInfo().attrHigh, 1);
    EXPECT_EQ(item->fileInfo().attrLow, 0x20);
}

TEST(DirListTest, RemoveByIdentity) {
    DirList list;
    // Equal names leave the item's address as the only way to tell which one is meant.
    auto a = list.Append("x");
    auto b = list.Append("x");
    auto c = list.Append("x");
    DirList other;
    auto foreign = other.Append("x");

    EXPECT_FALSE(list.Remove(foreign.get()));  // same name, other list
    EXPECT_FALSE(list.Remove(nullptr));
    EXPECT_EQ(list.size(), 3u);

    EXPECT_TRUE(list.Remove(b.get()));  // middle
    EXPECT_EQ(a->next(), c.get());
    EXPECT_EQ(c->prev(), a.get());
    // The handle b keeps the removed item alive, so this passes a valid pointer to an item that is
    // in no list.
    EXPECT_FALSE(list.Remove(b.get()));  // no longer in it
    ExpectConsistent(list);

    EXPECT_TRUE(list.Remove(c.get()));  // last
    EXPECT_EQ(list.last(), a.get());
    EXPECT_TRUE(list.Remove(a.get()));  // only item
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.first(), nullptr);
    EXPECT_EQ(list.last(), nullptr);
    ExpectConsistent(list);
}

TEST(DirListTest, RemoveFirstMovesFirst) {
    DirList list;
    auto a = list.Append("a");
    auto b = list.Append("b");
    EXPECT_TRUE(list.Remove(a.get()));
    EXPECT_EQ(list.first(), b.get());
    // The new first item must drop its back link, since a is no longer part of the list.
    EXPECT_EQ(b->prev(), nullptr);
    ExpectConsistent(list);
}

TEST(DirListTest, ClearThenAppend) {
    DirList list;
    list.Clear();  // empty: nothing happens
    EXPECT_TRUE(list.empty());
    list.Append("a");
    list.Append("b");
    list.Clear();
    EXPECT_TRUE(list.empty());
    // Both ends must have been reset by Clear; a stale last pointer would link the new item to one
    // that is gone.
    auto only = list.Append("c");
    EXPECT_EQ(list.first(), only.get());
    EXPECT_EQ(list.last(), only.get());
    ExpectConsistent(list);
}

TEST(DirListTest, HeldItemOutlivesClearAndRemove) {
    DirList list;
    auto kept = list.Append("/a/kept.jpg", FileInfo{77, 0, 1});
    list.Append("/a/other.jpg");
    list.Clear();
    EXPECT_EQ(kept->name(), "/a/kept.jpg");
    EXPECT_EQ(kept->fileInfo().size, 77u);
    EXPECT_FALSE(kept->inList());
    // Clear also cuts the links of items that are still held, so kept does not lead to other.jpg,
    // which nobody holds.
    EXPECT_EQ(kept->next(), nullptr);
    EXPECT_FALSE(list.Remove(kept.get()));
}

TEST(DirListTest, LongListIsDestroyedWithoutRecursion) {
    auto list = std::make_unique<DirList>();
    // If each item's destructor released the next item, the calls would nest 200,000 deep.
    for (int i = 0; i < 200000; ++i) list->Append("x");
    list.reset();  // must not overflow the stack
    SUCCEED();
}

}  // namespace
}  // namespace tovren
