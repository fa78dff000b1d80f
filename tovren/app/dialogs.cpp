/*
 * Shows message boxes, a folder chooser and an input box, and opens files, through Qt. Each of
 * these functions first looks in the shared Hooks for a replacement and, if one is set, returns
 * its answer without touching the desktop.
 */
#include "dialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QUrl>

namespace dialogs {

Hooks& hooks() {
    // One instance, made on first use; a hook set through the reference stays until it is
    // overwritten.
    static Hooks instance;
    return instance;
}

QMessageBox::StandardButton message(QWidget* owner, const Message& m, bool applicationModal) {
    if (hooks().message) return hooks().message(m);
    QMessageBox box(m.icon, m.caption, m.text, m.buttons, owner);
    // Texts carry phone file names and commands to copy: never markup.
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    if (applicationModal) box.setWindowModality(Qt::ApplicationModal);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

std::optional<QString> chooseFolder(QWidget* owner, const QString& title, const QString& start) {
    if (hooks().folder) return hooks().folder(title, start);
    const QString dir = QFileDialog::getExistingDirectory(owner, title, start);
    // Qt reports a cancelled choice as an empty string.
    if (dir.isEmpty()) return std::nullopt;
    return dir;
}

std::optional<QString> input(QWidget* owner, const QString& caption, const QString& prompt,
                             const QString& value) {
    if (hooks().input) return hooks().input(caption, prompt, value);
    bool ok = false;
    const QString text =
        QInputDialog::getText(owner, caption, prompt, QLineEdit::Normal, value, &ok);
    // The flag tells Cancel from an accepted empty text, which is returned as an empty string.
    if (!ok) return std::nullopt;
    return text;
}

bool openFile(const QString& path) {
    if (hooks().openFile) return hooks().openFile(path);
    // fromLocalFile keeps characters such as # in the path from being read as URL syntax.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

}  // namespace dialogs
