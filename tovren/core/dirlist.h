// DirList: the owning, doubly linked list of names that holds the catalogue
// (AllFiles, AllDirs) and the navigation history. Items keep the order in
// which they were appended; nothing sorts a DirList.
//
// Ownership: the list owns its items through std::shared_ptr. Append returns
// that shared pointer, and DirList::Shared() gives one for any item in it,
// so a worker that holds an item keeps its name and info alive even when the
// list is cleared or the item removed meanwhile. An item that has left its
// list has no links (next() and prev() are null); only its name and info
// stay meaningful.
//
// No DirList takes a lock: one thread at a time may change or walk a list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/orvane.h"

namespace tovren {

// The private 8-byte record an item may carry: a FileInfo for AllFiles, the
// history record for History.
using Record8 = std::array<std::uint8_t, 8>;

static_assert(sizeof(FileInfo) == 8, "FileInfo is the 8-byte record");

Record8 ToRecord(const FileInfo& info);
FileInfo ToFileInfo(const Record8& record);

class DirList;

class DirItem {
    struct Token {};

  public:
    // Only DirList creates items (make_shared needs a public constructor).
    DirItem(Token, std::string name, std::optional<Record8> info);

    DirItem* next() const { return next_.get(); }
    DirItem* prev() const { return prev_; }
    const std::string& name() const { return name_; }

    // info read as a FileInfo (all zero when the item has none), and
    // written as one (the attribute worker stores the new attributes here).
    FileInfo fileInfo() const;
    void setFileInfo(const FileInfo& value) { info = ToRecord(value); }

    // Increases along the list in append order; used to keep indexes in
    // list order.
    std::uint64_t sequence() const { return sequence_; }
    bool inList() const { return owner_ != nullptr; }

  private:
    friend class DirList;
    std::shared_ptr<DirItem> next_;  // owning link to the following item
    DirItem* prev_ = nullptr;
    std::string name_;
    const DirList* owner_ = nullptr;
    std::uint64_t sequence_ = 0;

  public:
    // The item's own copy of the record given at Append, or none. Last, so
    // that its 9 bytes take no padding of their own: a full phone holds
    // 65,534 items.
    std::optional<Record8> info;
};

using DirItemPtr = std::shared_ptr<DirItem>;

class DirList {
  public:
    DirList() = default;
    ~DirList() { Clear(); }
    DirList(const DirList&) = delete;
    DirList& operator=(const DirList&) = delete;

    DirItem* first() const { return first_.get(); }
    DirItem* last() const { return last_; }
    bool empty() const { return first_ == nullptr; }
    std::size_t size() const { return size_; }

    // Appends a copy of name and, when given, an own copy of the 8 bytes.
    DirItemPtr Append(std::string_view name, const Record8* record = nullptr);
    DirItemPtr Append(std::string_view name, const FileInfo& fileInfo);

    // The shared pointer that owns an item of this list (null for any other
    // item).
    DirItemPtr Shared(const DirItem* item) const;

    // Whether this very item is in this list.
    bool Contains(const DirItem* item) const { return item != nullptr && item->owner_ == this; }

    // Removes this very item (by identity, not by name). Returns false and
    // changes nothing when the item is not in this list.
    bool Remove(const DirItem* item);

    // Removes every item, first to last.
    void Clear();

    class iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = DirItem;
        using difference_type = std::ptrdiff_t;
        using pointer = DirItem*;
        using reference = DirItem&;
        iterator() = default;
        explicit iterator(DirItem* item) : item_(item) {}
        reference operator*() const { return *item_; }
        pointer operator->() const { return item_; }
        iterator& operator++() {
            item_ = item_->next();
            return *this;
        }
        iterator operator++(int) {
            iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const iterator&) const = default;

      private:
        DirItem* item_ = nullptr;
    };
    iterator begin() const { return iterator(first()); }
    iterator end() const { return iterator(); }

  private:
    std::shared_ptr<DirItem> first_;
    DirItem* last_ = nullptr;
    std::size_t size_ = 0;
    std::uint64_t nextSequence_ = 1;
};

}  // namespace tovren
