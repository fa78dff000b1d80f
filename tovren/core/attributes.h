// The attribute dialog's arithmetic: the boxes' states from the selected
// files, the new attribute byte from the boxes, and the three-state check
// boxes with "All" kept in step.
#pragma once

#include <array>
#include <cstdint>

namespace tovren {

// Check-box states.
inline constexpr int kUnchecked = 0;
inline constexpr int kChecked = 1;
inline constexpr int kGrayed = 2;  // mixed: leave each file's bit as it is

// Read Only (FA_READONLY 0x01), System (FA_SYSTEM 0x04), Hidden (FA_HIDDEN
// 0x02), each kUnchecked, kChecked or kGrayed.
struct AttributeBoxes {
    int readOnly = kUnchecked;
    int system = kUnchecked;
    int hidden = kUnchecked;
    bool operator==(const AttributeBoxes&) const = default;
};

// Folds the attribute numbers ("Attrs" column read as hex) of the selected
// files: per bit, the first file's value; a differing value makes it
// grayed. No file: all unchecked.
class AttributeAccumulator {
  public:
    void add(std::uint32_t attributes);
    bool allMixed() const;  // the scan may stop: nothing can change any more
    int readOnly() const { return State(readOnly_); }
    int system() const { return State(system_); }
    int hidden() const { return State(hidden_); }
    AttributeBoxes boxes() const { return {readOnly(), system(), hidden()}; }

  private:
    static constexpr int kEmpty = -1;
    static void Fold(int& accumulator, int bit);
    static int State(int accumulator) { return accumulator == kEmpty ? kUnchecked : accumulator; }
    int readOnly_ = kEmpty;
    int system_ = kEmpty;
    int hidden_ = kEmpty;
};

// The byte passed to File_Create for a file whose attribute byte was old:
// each box that is not grayed sets its bit and clears bits 3-7; with all
// three grayed the byte stays as it was. 0x21 with Read Only unchecked and
// the others grayed gives 0x00.
std::uint8_t ApplyAttributeBoxes(std::uint8_t old, const AttributeBoxes& boxes);

// The check boxes of the attribute dialog (TForm3) as a state machine.
// Every change of a box's state raises its click handler, as the dialog's
// boxes do: a change of Read Only, System or Hidden puts "All" in step
// (their common state, else grayed) unless "All" is spreading; a change of
// "All" to checked or unchecked spreads it to the three. "All" starts
// unchecked like the others.
class AttributeDialogState {
  public:
    enum Box { ReadOnly = 0, System = 1, Hidden = 2, All = 3 };

    // Opening the dialog: sets the three boxes (Read Only, System, Hidden).
    void Open(const AttributeBoxes& boxes);
    // A click: unchecked -> checked, checked -> unchecked, grayed -> checked.
    void Click(Box box);

    int state(Box box) const { return states_[box]; }
    AttributeBoxes boxes() const { return {states_[ReadOnly], states_[System], states_[Hidden]}; }

  private:
    void SetState(Box box, int state);
    void KeepAllInStep();  // CheckBox1Click .. CheckBox3Click
    void SpreadAll();      // CheckBox4Click

    std::array<int, 4> states_{kUnchecked, kUnchecked, kUnchecked, kUnchecked};
    bool sync_ = true;
};

}  // namespace tovren
