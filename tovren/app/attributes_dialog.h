// The attributes dialog: Read Only, System and Hidden as three-state boxes,
// where grayed means "leave as each file has it", and "All" kept in step.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QPushButton>

#include <array>

#include "attributes.h"

// A box whose clicks go to the dialog's state machine: a click never grays
// a box.
class AttributeCheckBox : public QCheckBox {
    Q_OBJECT
  public:
    using QCheckBox::QCheckBox;

  signals:
    void clickedOnce();

  protected:
    void nextCheckState() override { emit clickedOnce(); }
};

class TForm3 : public QDialog {
    Q_OBJECT
  public:
    explicit TForm3(QWidget* parent = nullptr);

    // Sets Read Only, System and Hidden ("All" follows them).
    void Open(const tovren::AttributeBoxes& boxes);
    tovren::AttributeBoxes boxes() const { return state_.boxes(); }
    // The same as a click of the user on that box.
    void Click(tovren::AttributeDialogState::Box box);

    AttributeCheckBox* CheckBox1;  // Read Only
    AttributeCheckBox* CheckBox2;  // System
    AttributeCheckBox* CheckBox3;  // Hidden
    AttributeCheckBox* CheckBox4;  // All
    QPushButton* Button1;          // OK
    QPushButton* Button2;          // Cancel

  private:
    void show(tovren::AttributeDialogState::Box box, AttributeCheckBox* widget);
    void showStates();

    tovren::AttributeDialogState state_;
};
