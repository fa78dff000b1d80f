// The navigation history of the directory tree: History, a DirList of the
// visited node paths (oldest first), and HistoryPos, the current item.
// Each item's info holds the low 8 bits of the visited node's absolute
// index (display order from 0) in byte 0, bytes 1 to 7 zero; its name is the
// node path, which identifies the node also when the index no longer does
// (256 nodes or more, or nodes added since the visit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dirlist.h"

namespace tovren {

class NavigationHistory {
  public:
    // Enabled states of Back (cmdBack) and Forward (cmdForward).
    struct Buttons {
        bool back = false;
        bool forward = false;
        bool operator==(const Buttons&) const = default;
    };

    const DirList& History() const { return history_; }
    const DirItem* HistoryPos() const { return pos_; }

    // Empties the history (DisableCommands with mask 0).
    void Clear();

    // A new visit: drops the items after HistoryPos, appends the node path
    // with the index byte and moves to it.
    void Visit(std::string_view nodePath, std::size_t absoluteIndex);

    // Back1Click / Forward1Click: move HistoryPos one item and return it
    // (the node to select), or null when there is no item that way.
    const DirItem* StepBack();
    const DirItem* StepForward();

    // After any of the moves: Back enabled exactly when HistoryPos has an
    // item before it, Forward exactly when it has one after it.
    Buttons Enabled() const;

    // Hints of the enabled buttons: "Back To " + the previous item's name,
    // "Forward To " + the next item's name; "Back" / "Forward" when there is
    // no such item.
    std::string BackHint() const;
    std::string ForwardHint() const;

    // Byte 0 of an item's record.
    static std::uint8_t NodeIndexByte(const DirItem& item);

  private:
    DirList history_;
    DirItem* pos_ = nullptr;
};

}  // namespace tovren
