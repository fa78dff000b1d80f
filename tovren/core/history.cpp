/*
 * Moves pos_, a non-owning pointer, along a list of visits. Visit cuts off what lies ahead and
 * appends, the steps only move pos_, and buttons and hints are read from its neighbours. pos_ is
 * null exactly while the list is empty.
 */
#include "history.h"

namespace tovren {

void NavigationHistory::Clear() {
    history_.Clear();
    pos_ = nullptr;
}

void NavigationHistory::Visit(std::string_view nodePath, std::size_t absoluteIndex) {
    // Only items after pos_ go, so pos_ stays valid: with A, B, C and pos_ at A, visiting D leaves
    // A, D.
    if (pos_ != nullptr) {
        while (pos_->next() != nullptr) history_.Remove(pos_->next());
    }
    Record8 record{};
    // Index 300 is stored as 44.
    record[0] = static_cast<std::uint8_t>(absoluteIndex & 0xFF);
    pos_ = history_.Append(nodePath, &record).get();
}

const DirItem* NavigationHistory::StepBack() {
    if (pos_ == nullptr || pos_->prev() == nullptr) return nullptr;
    pos_ = pos_->prev();
    return pos_;
}

const DirItem* NavigationHistory::StepForward() {
    if (pos_ == nullptr || pos_->next() == nullptr) return nullptr;
    pos_ = pos_->next();
    return pos_;
}

NavigationHistory::Buttons NavigationHistory::Enabled() const {
    if (pos_ == nullptr) return {};
    return {pos_->prev() != nullptr, pos_->next() != nullptr};
}

std::string NavigationHistory::BackHint() const {
    if (pos_ == nullptr || pos_->prev() == nullptr) return "Back";
    return "Back To " + pos_->prev()->name();
}

std::string NavigationHistory::ForwardHint() const {
    if (pos_ == nullptr || pos_->next() == nullptr) return "Forward";
    return "Forward To " + pos_->next()->name();
}

std::uint8_t NavigationHistory::NodeIndexByte(const DirItem& item) {
    return item.info ? (*item.info)[0] : 0;
}

}  // namespace tovren
