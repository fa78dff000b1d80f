// Window stories: the real main window, the real library (its static twin)
// and an emulated phone attached in-process, as the monitor attaches a phone.
// Dialogs are answered by hooks; nothing is shown on a screen.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

#include "dialogs.h"
#include "file_store.h"
#include "inprocess_link.h"
#include "main_window.h"
#include "phone_core.h"
#include "support/attached_phone.h"

namespace guitest {

// A row of the file list as the user sees it: its texts in the view's
// columns, and its selection.
struct ListRow {
    TMyListView* view = nullptr;
    int row = -1;

    explicit operator bool() const { return view && row >= 0; }
    const ListRow* operator->() const { return this; }
    QString text(int column) const {
        return view->model()->index(row, column).data(Qt::DisplayRole).toString();
    }
    bool isSelected() const { return view->isRowSelected(row); }
    void setSelected(bool selected) const { view->setRowSelected(row, selected); }
    QRect rect() const { return view->rowRect(row); }
    friend bool operator==(const ListRow& a, std::nullptr_t) { return !a; }
    friend std::ostream& operator<<(std::ostream& out, const ListRow& r) {
        return out << "row " << r.row;
    }
};

// Pumps events until the condition holds; false if it never does (a guard
// against hangs, not a timing check).
inline bool waitUntil(const std::function<bool()>& condition, int guardMs = 20000) {
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > guardMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

class WindowStory : public ::testing::Test {
  protected:
    void SetUp() override {
        savedTiming_ = orvane::timing();
        orvane::timing() = testsupport::fastTiming();
        orvane::timing().pollSleepUs = 20;
        ASSERT_TRUE(dir_.isValid());
        appDir = dir_.path();
        tempDir = QDir(appDir).filePath("temp");
        phone = std::make_shared<phonesim::PhoneCore>();
        store = phonesim::FileStore::inMemory();
        phonesim::installFileSystem(*phone, store);

        auto& hooks = dialogs::hooks();
        hooks.message = [this](const dialogs::Message& m) {
            messages.push_back(m);
            if (!answers.empty()) {
                auto a = answers.front();
                answers.pop_front();
                return a;
            }
            return QMessageBox::Ok;
        };
        hooks.folder = [this](const QString&, const QString&) { return folderAnswer; };
        hooks.input = [this](const QString&, const QString&,
                             const QString& value) -> std::optional<QString> {
            if (inputAnswer) return *inputAnswer;
            return value;
        };
        hooks.openFile = [this](const QString& path) {
            opened.push_back(path);
            return true;
        };
    }

    void TearDown() override {
        closeWindowAndDetach();
        dialogs::hooks() = {};
        orvane::timing() = savedTiming_;
    }

    // Closes the window whatever it is doing and forgets the phone.
    void closeWindowAndDetach() {
        if (form) {
            form->CurrentOperation = opNone;
            form->close();
            form.reset();
        }
        orvane::setDeviceHandle(nullptr);
        orvane::phoneStatus() = 0;
    }

    void openWindow() {
        form = std::make_unique<TForm1>(appDir, tempDir);
        form->show();
        QApplication::setActiveWindow(form.get());
        QCoreApplication::processEvents();
    }

    // Reports through the library's callback from another thread, as the
    // monitor does, and waits until the window has handled the report.
    void report(int32_t status) {
        std::atomic<bool> done{false};
        std::thread monitor([status, &done] {
            ::StatusCallback(status);
            done = true;
        });
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        monitor.join();
    }

    void attach() {
        orvane::setDeviceHandle(std::make_shared<phonesim::InProcessLink>(phone));
        orvane::phoneStatus() = 1;
        orvane::resetPerPhoneState();
        report(1);
        ASSERT_TRUE(waitIdle());
    }

    void detach() {
        phone->unplug();
        report(0);
        orvane::setDeviceHandle(nullptr);
        orvane::phoneStatus() = 0;
    }

    bool waitIdle() {
        return waitUntil(
            [this] { return form->CurrentOperation.load() == opNone && !form->workerRunning(); });
    }

    QTreeWidgetItem* node(const QString& path) {
        // "a:/mobile/picture" style: texts of the nodes from the root.
        QTreeWidgetItem* at = nullptr;
        for (const QString& part : path.split('/')) {
            QTreeWidgetItem* next = nullptr;
            const int n = at ? at->childCount() : form->TreeView1->topLevelItemCount();
            for (int i = 0; i < n; ++i) {
                QTreeWidgetItem* c = at ? at->child(i) : form->TreeView1->topLevelItem(i);
                if (c->text(0) == part) next = c;
            }
            if (!next) return nullptr;
            at = next;
        }
        return at;
    }

    QStringList listCaptions() const {
        QStringList out;
        for (int i = 0; i < form->ListView1->entryCount(); ++i)
            out << ListRow{form->ListView1, i}.text(0);
        return out;
    }

    // The first row of the list showing this name, or a null row.
    ListRow listItem(const QString& caption) const {
        for (int i = 0; i < form->ListView1->entryCount(); ++i)
            if (ListRow{form->ListView1, i}.text(0) == caption) return {form->ListView1, i};
        return {};
    }

    QStringList selectedCaptions() const {
        QStringList out;
        for (const int row : form->ListView1->selectedRows())
            out << ListRow{form->ListView1, row}.text(0);
        return out;
    }

    std::shared_ptr<phonesim::PhoneCore> phone;
    std::shared_ptr<phonesim::FileStore> store;
    std::unique_ptr<TForm1> form;
    QString appDir;
    QString tempDir;
    std::vector<dialogs::Message> messages;
    std::deque<QMessageBox::StandardButton> answers;
    std::optional<QString> folderAnswer;
    std::optional<QString> inputAnswer;
    std::vector<QString> opened;

  private:
    QTemporaryDir dir_;
    orvane::Timing savedTiming_;
};

}  // namespace guitest
