/*
 * Keeps a doubly linked list in which first_ and each next_ own the following item, while prev_,
 * last_ and owner_ are plain pointers. Append, Remove and Clear update links, owner_ and size_
 * together, and membership is decided by owner_ alone. FileInfo values become records by byte
 * copy.
 */
#include "dirlist.h"

#include <cstring>

namespace tovren {

Record8 ToRecord(const FileInfo& info) {
    Record8 record{};
    std::memcpy(record.data(), &info, sizeof info);
    return record;
}

FileInfo ToFileInfo(const Record8& record) {
    FileInfo info{};
    std::memcpy(&info, record.data(), sizeof info);
    return info;
}

DirItem::DirItem(Token, std::string name, std::optional<Record8> record)
    : name_(std::move(name)), info(record) {}

FileInfo DirItem::fileInfo() const {
    return info ? ToFileInfo(*info) : FileInfo{};
}

DirItemPtr DirList::Append(std::string_view name, const Record8* record) {
    std::optional<Record8> copy;
    if (record != nullptr) copy = *record;
    auto item = std::make_shared<DirItem>(DirItem::Token{}, std::string(name), copy);
    item->owner_ = this;
    // Neither Remove nor Clear resets the counter, so numbers are not reused: after three appends
    // and a Clear, the next item gets 4.
    item->sequence_ = nextSequence_++;
    item->prev_ = last_;
    if (last_ != nullptr) {
        last_->next_ = item;
    } else {
        first_ = item;
    }
    last_ = item.get();
    ++size_;
    return item;
}

DirItemPtr DirList::Append(std::string_view name, const FileInfo& fileInfo) {
    const Record8 record = ToRecord(fileInfo);
    return Append(name, &record);
}

DirItemPtr DirList::Shared(const DirItem* item) const {
    if (!Contains(item)) return nullptr;
    // The owning pointer sits in the predecessor's next_, or in first_ for the head, so no walk is
    // needed.
    return item->prev_ != nullptr ? item->prev_->next_ : first_;
}

bool DirList::Remove(const DirItem* item) {
    if (item == nullptr || item->owner_ != this) return false;
    DirItem* before = item->prev_;
    std::shared_ptr<DirItem>& link = before != nullptr ? before->next_ : first_;
    // Keeps the item alive while its successor is relinked and its own fields are reset.
    std::shared_ptr<DirItem> owned = std::move(link);
    link = std::move(owned->next_);
    if (link != nullptr) {
        link->prev_ = before;
    } else {
        last_ = before;
    }
    owned->prev_ = nullptr;
    owned->owner_ = nullptr;
    --size_;
    return true;
}

void DirList::Clear() {
    // Iterative, so that a long list does not unwind recursively through
    // the owning links.
    while (first_ != nullptr) {
        std::shared_ptr<DirItem> item = std::move(first_);
        first_ = std::move(item->next_);
        item->prev_ = nullptr;
        item->owner_ = nullptr;
    }
    last_ = nullptr;
    size_ = 0;
}

}  // namespace tovren
