// Every question and message of the program goes through here, so that
// tests can answer them without a modal loop.
#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>
#include <optional>

namespace dialogs {

struct Message {
    QString text;
    QString caption;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
};

struct Hooks {
    // Answers a message box instead of showing it.
    std::function<QMessageBox::StandardButton(const Message&)> message;
    // Chooses a folder; nullopt = the user cancelled.
    std::function<std::optional<QString>(const QString& title, const QString& start)> folder;
    // Answers an input box; nullopt = the user cancelled.
    std::function<std::optional<QString>(const QString& caption, const QString& prompt,
                                         const QString& value)>
        input;
    // Opens a local file with the desktop's program; false when it could not.
    std::function<bool(const QString& path)> openFile;
};

Hooks& hooks();

// The application's title: the caption of its plain message boxes.
inline QString applicationTitle() {
    return QStringLiteral("Tovren");
}

QMessageBox::StandardButton message(QWidget* owner, const Message& message,
                                    bool applicationModal = false);
std::optional<QString> chooseFolder(QWidget* owner, const QString& title, const QString& start);
std::optional<QString> input(QWidget* owner, const QString& caption, const QString& prompt,
                             const QString& value);
// Starts the desktop's program for the file, without any shell.
bool openFile(const QString& path);

}  // namespace dialogs
