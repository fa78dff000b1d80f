/*
 * Keeps one set of version strings for the whole process and shows it in a modal dialog of fixed
 * size. LoadVersionTexts fills the set, and the dialog copies it into its labels at each show
 * event, so the load has to come first.
 */
#include "about_box.h"

#include "icons.h"
#include "version_info.h"

VersionTexts& versionTexts() {
    static VersionTexts texts;
    return texts;
}

void LoadVersionTexts(const QString& executablePath) {
    const tovren::VersionInfo info = tovren::ReadVersionInfo(executablePath.toStdString());
    auto text = [](const std::string& s) { return QString::fromStdString(s); };
    // Filled by position, so the order must match the fields of VersionTexts; all are QString, and
    // a swapped pair would still compile.
    versionTexts() = {text(info.VersionText), text(info.BuildText), text(info.ProductText),
                      text(info.CompanyText), text(info.CommentsText)};
}

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName("AboutBox");
    setWindowTitle("About");
    setFixedSize(298, 213);
    setModal(true);

    Panel1 = new QFrame(this);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setGeometry(8, 8, 281, 161);
    ProgramIcon = new QLabel(Panel1);
    ProgramIcon->setGeometry(8, 8, 65, 57);
    ProgramIcon->setScaledContents(true);
    ProgramIcon->setPixmap(icons::programIcon().pixmap(64));
    ProductName = new QLabel(Panel1);
    ProductName->move(88, 16);
    Version = new QLabel(Panel1);
    Version->move(88, 40);
    Copyright = new QLabel(Panel1);
    Copyright->move(8, 80);
    Comments = new QLabel(Panel1);
    Comments->setGeometry(8, 104, 265, 50);
    Comments->setWordWrap(true);
    Comments->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    OKButton = new QPushButton("OK", this);
    OKButton->setGeometry(111, 180, 75, 25);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

void TAboutBox::showEvent(QShowEvent* event) {
    // Done here and not in the constructor, so a dialog built before the load still shows the
    // loaded texts.
    FormActivate();
    QDialog::showEvent(event);
}

void TAboutBox::FormActivate() {
    const VersionTexts& v = versionTexts();
    ProductName->setText(v.ProductText);
    // No layout sizes this label, so it must be fitted to each new text; Comments wraps inside a
    // fixed area instead.
    ProductName->adjustSize();
    Version->setText("Version " + v.VersionText + " build " + v.BuildText);
    Version->adjustSize();
    Copyright->setText("Copyright (C) " + v.CompanyText);
    Copyright->adjustSize();
    Comments->setText(v.CommentsText);
}
