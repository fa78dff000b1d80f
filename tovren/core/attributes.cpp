/*
 * Turns the attribute bits of several files into three-state boxes, and the boxes back into a byte
 * for each file. The dialog's state sits between the two steps: a change to one box updates All,
 * and a change to All updates the boxes, both through SetState.
 */
#include "attributes.h"

namespace tovren {

void AttributeAccumulator::Fold(int& accumulator, int bit) {
    if (accumulator == kEmpty) {
        accumulator = bit;
    } else if (accumulator != bit) {
        // Mixed is final, since no later 0 or 1 equals kGrayed (2): bits 1, 0, 0 give 1, 2, 2.
        accumulator = kGrayed;
    }
}

void AttributeAccumulator::add(std::uint32_t attributes) {
    Fold(readOnly_, (attributes & 0x01) != 0 ? 1 : 0);
    Fold(system_, (attributes & 0x04) != 0 ? 1 : 0);
    Fold(hidden_, (attributes & 0x02) != 0 ? 1 : 0);
}

bool AttributeAccumulator::allMixed() const {
    return readOnly_ == kGrayed && system_ == kGrayed && hidden_ == kGrayed;
}

std::uint8_t ApplyAttributeBoxes(std::uint8_t old, const AttributeBoxes& boxes) {
    unsigned t = old;
    if (boxes.readOnly != kGrayed) t = (t & 0x06u) | (boxes.readOnly == kChecked ? 1u : 0u);
    if (boxes.hidden != kGrayed) t = (t & 0x05u) | (boxes.hidden == kChecked ? 2u : 0u);
    if (boxes.system != kGrayed) t = (t & 0x03u) | (boxes.system == kChecked ? 4u : 0u);
    return static_cast<std::uint8_t>(t);
}

void AttributeDialogState::Open(const AttributeBoxes& boxes) {
    SetState(ReadOnly, boxes.readOnly);
    SetState(System, boxes.system);
    SetState(Hidden, boxes.hidden);
}

void AttributeDialogState::Click(Box box) {
    SetState(box, states_[box] == kChecked ? kUnchecked : kChecked);
}

void AttributeDialogState::SetState(Box box, int state) {
    if (state != kChecked && state != kGrayed) state = kUnchecked;
    // This also ends the recursion: All, set from three equal boxes, spreads back to boxes already
    // in that state.
    if (states_[box] == state) return;  // no change, no click event
    states_[box] = state;
    if (box == All) {
        SpreadAll();
    } else {
        KeepAllInStep();
    }
}

void AttributeDialogState::KeepAllInStep() {
    if (!sync_) return;
    const int first = states_[ReadOnly];
    const bool same = states_[System] == first && states_[Hidden] == first;
    SetState(All, same ? first : kGrayed);
}

void AttributeDialogState::SpreadAll() {
    const int all = states_[All];
    // All is grayed when the boxes differ; spreading that would wipe out their separate states.
    if (all == kGrayed) return;
    // With sync_ on, the first box changed could turn All grayed midway.
    sync_ = false;
    SetState(ReadOnly, all);
    SetState(System, all);
    SetState(Hidden, all);
    sync_ = true;
}

}  // namespace tovren
