/*
 * Shows the attribute boxes as a picture of state_, which alone decides what is checked. A click
 * travels from clickedOnce to Click, changes state_, and then all four boxes are redrawn, because
 * one click can alter others. OK and Cancel only end the dialog with a result; the values are read
 * through boxes().
 */
#include "attributes_dialog.h"

TForm3::TForm3(QWidget* parent) : QDialog(parent) {
    setObjectName("Form3");
    setWindowTitle("Change Attributes");
    setWindowFlags(Qt::Dialog | Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(203, 108);
    setModal(true);

    using Box = tovren::AttributeDialogState::Box;
    auto box = [this](const char* caption, int top, Box which) {
        auto* b = new AttributeCheckBox(caption, this);
        b->setTristate(true);
        b->setGeometry(8, top, 89, 17);
        // The box does not change its own mark on a click, so without this connection it would
        // stay as it is. The lambda outlives this call and therefore holds its own copy of which.
        connect(b, &AttributeCheckBox::clickedOnce, this, [this, which] { Click(which); });
        return b;
    };
    CheckBox1 = box("Read Only", 8, Box::ReadOnly);
    CheckBox2 = box("System", 32, Box::System);
    CheckBox3 = box("Hidden", 56, Box::Hidden);
    CheckBox4 = box("All", 80, Box::All);

    Button1 = new QPushButton("OK", this);
    Button1->setGeometry(112, 8, 81, 25);
    Button1->setDefault(true);
    Button2 = new QPushButton("Cancel", this);
    Button2->setGeometry(112, 40, 81, 25);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    showStates();
}

void TForm3::Open(const tovren::AttributeBoxes& boxes) {
    state_.Open(boxes);
    showStates();
}

void TForm3::Click(tovren::AttributeDialogState::Box box) {
    state_.Click(box);
    showStates();
}

void TForm3::show(tovren::AttributeDialogState::Box box, AttributeCheckBox* widget) {
    const int s = state_.state(box);
    // Any state other than kChecked or kGrayed shows as unchecked. Setting the mark from code does
    // not emit clickedOnce, so a redraw never leads back into Click.
    widget->setCheckState(s == tovren::kChecked  ? Qt::Checked
                          : s == tovren::kGrayed ? Qt::PartiallyChecked
                                                 : Qt::Unchecked);
}

void TForm3::showStates() {
    using Box = tovren::AttributeDialogState::Box;
    show(Box::ReadOnly, CheckBox1);
    show(Box::System, CheckBox2);
    show(Box::Hidden, CheckBox3);
    show(Box::All, CheckBox4);
}
