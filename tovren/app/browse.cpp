// Browsing the phone: refresh, directory tree with history, file list,
// sorting, keys and opening a phone file on the PC.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QSoundEffect>

#include <sys/mman.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "codepage.h"
#include "dialogs.h"
#include "file_list.h"
#include "icons.h"
#include "main_window.h"
#include "operations.h"
#include "orvane/orvane.h"
#include "paths.h"
#include "pc_names.h"
#include "ui_call.h"

namespace {

constexpr int kNodeTextRole = Qt::UserRole + 10;  // tree node: its text (phone bytes)

QByteArray bytes(std::string_view s) {
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}
std::string str(const QByteArray& b) {
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

// Case-sensitive, but with a dictionary's order of letters: "apple" before
// "Banana", and "a" before "A" when the rest is equal.
bool treeTextLess(const QString& a, const QString& b) {
    const int folded = QString::compare(a, b, Qt::CaseInsensitive);
    if (folded != 0) return folded < 0;
    for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i]) return a[i].isLower() && !b[i].isLower();
    return a.size() < b.size();
}

// The refresh's record buffer: count zero-filled records, their pages made
// present by one call. A full phone's 32 MiB touched one page fault at a
// time costs some 100 ms on a virtual machine, ten times the single call.
class RecordBuffer {
  public:
    explicit RecordBuffer(size_t count) : bytes_(count * sizeof(FileListRecord)) {
        if (bytes_ == 0) return;
        void* mapped = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        records_ = static_cast<FileListRecord*>(mapped);
    }
    RecordBuffer(const RecordBuffer&) = delete;
    RecordBuffer& operator=(const RecordBuffer&) = delete;
    ~RecordBuffer() { release(); }

    FileListRecord* data() { return records_; }
    std::span<const FileListRecord> records() const {
        return {records_, bytes_ / sizeof(FileListRecord)};
    }
    void release() {
        if (records_) munmap(records_, bytes_);
        records_ = nullptr;
        bytes_ = 0;
    }

  private:
    size_t bytes_;
    FileListRecord* records_ = nullptr;
};

class TreeNode : public QTreeWidgetItem {
  public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& other) const override {
        return treeTextLess(text(0), other.text(0));
    }
};

QIcon nodeIcon(const QString& text) {
    const tovren::NodeIcons images = tovren::NodeImage(text.toStdString());
    QIcon icon;
    icon.addPixmap(icons::listImage(images.image).pixmap(16), QIcon::Normal);
    icon.addPixmap(icons::listImage(images.selectedImage).pixmap(16), QIcon::Selected);
    return icon;
}

}  // namespace

QString TForm1::display(std::string_view phoneText) const {
    return QString::fromStdString(tovren::Windows1252ToUtf8(phoneText));
}

std::string TForm1::nodePath(const QTreeWidgetItem* node) {
    std::string path;
    for (; node; node = node->parent())
        path.insert(0, str(node->data(0, kNodeTextRole).toByteArray()) + "\\");
    return path;
}

std::string TForm1::currentDirPath() const {
    if (!catalogue.PhoneHasDirs()) return {};
    return nodePath(TreeView1->currentItem());
}

// --- refresh

void TForm1::StartRefresh() {
    if (stopRequested_) return;  // the window is closing; a refresh may have been queued
    // One operation at a time: a refresh asked for while another worker runs
    // or its dialog is open (the phone came back during an operation) starts
    // when that one ends.
    if (workerActive_ || dialogsOpen_ > 0) {
        refreshPending_ = true;
        return;
    }
    if (freeSpacePending_) {
        freeSpacePending_ = false;
        ShowFreeSpace();
    }
    CurrentOperation = opRefresh;
    startWorker(RefreshThreadHandle, [this] { RefreshThread(); });
}

void TForm1::RefreshThread() {
    uint64_t generation = 0;
    onUiThread(this, [&] {
        generation = workerGeneration_;
        Label1->setText("Refreshing...");
        Timer1->start();
        TreeView1->setEnabled(false);
        ListView1->setEnabled(false);
        DisableCommands(0);
        TreeView1->clear();
        ListView1->clear();
        catalogue.Clear();
    });

    // A phone gone (or replaced) meanwhile is not asked.
    const int32_t count = samePhone(generation) ? File_Count() : -1;
    // Zero-filled, so a record that a failing File_List left unfilled reads
    // as an empty name and is passed over.
    RecordBuffer records(count > 0 ? static_cast<size_t>(count) : 0u);
    workerPanelText(generation, 2, "Retrieving file list...");
    const bool listed = count > 0 && samePhone(generation) && File_List(records.data(), count) >= 0;
    CurrentOperation = opNone;
    workerPanelText(generation, 2, "Building file list...");

    tovren::RefreshResult result;
    if (!stopRequested_) result = catalogue.BuildFromRecords(records.records());
    records.release();

    onUiThread(this, [&] {
        if (stopRequested_ || !samePhone(generation)) {
            finishWorker();
            return;
        }
        // A phone that lists no files still shows its volume, so that files
        // can be uploaded into it.
        if (result.nodes.empty()) {
            const std::string volume =
                tovren::PhoneToTreePath(catalogue.VolumeName(), catalogue.VolumeName());
            if (!volume.empty() && volume.find_first_not_of(' ') != std::string::npos) {
                catalogue.SetPhoneHasDirs(true);
                const std::string root = volume + ":";
                catalogue.AppendDir(root);
                result.nodes.push_back({root, -1, root});
            }
        }
        std::vector<QTreeWidgetItem*> nodes;
        nodes.reserve(result.nodes.size());
        for (const tovren::NewDirNode& node : result.nodes)
            nodes.push_back(addTreeNode(
                display(node.text),
                node.parent < 0 ? nullptr : nodes[static_cast<size_t>(node.parent)], node.text));
        EnableCommands(tovren::kRefreshEndCommands);
        TreeView1->sortItems(0, Qt::AscendingOrder);
        TreeView1->setEnabled(true);
        ListView1->setEnabled(true);
        setPanelText(2, listed || count <= 0 ? "Done" : "Done with errors");
        if (TreeView1->topLevelItemCount() > 0) TreeView1->topLevelItem(0)->setExpanded(true);
        finishWorker();
    });
}

QTreeWidgetItem* TForm1::addTreeNode(const QString& text, QTreeWidgetItem* parent,
                                     const std::string& rawText) {
    auto* node = parent ? new TreeNode(parent) : new TreeNode(TreeView1);
    node->setText(0, text);
    node->setData(0, kNodeTextRole, bytes(rawText));
    node->setIcon(0, nodeIcon(text));
    return node;
}

// --- the tree

void TForm1::TreeView1Change(QTreeWidgetItem* node) {
    if (!node) return;
    if (QTreeWidgetItem* parent = node->parent()) {
        EnableCommands(cmdUp);
        Up1->setToolTip("Up to " + parent->text(0));
    } else {
        DisableCommands(cmdUp);
        Up1->setToolTip("Up one level");
    }
    if (startSound_) startSound_->play();

    const std::string path = catalogue.PhoneHasDirs() ? nodePath(node) : std::string();

    std::vector<std::string> children;
    children.reserve(static_cast<size_t>(node->childCount()));
    for (int i = 0; i < node->childCount(); ++i)
        children.push_back(str(node->child(i)->data(0, kNodeTextRole).toByteArray()));
    std::vector<tovren::ListEntry> entries = catalogue.ListDirectory(path, children);

    // History step.
    if (MovingForward || MovingBack) {
        const auto buttons = history.Enabled();
        buttons.back ? EnableCommands(cmdBack) : DisableCommands(cmdBack);
        buttons.forward ? EnableCommands(cmdForward) : DisableCommands(cmdForward);
    } else {
        // The index is kept as the history record has it; Back and Forward
        // find the node by the item's name (its node path) instead.
        size_t index = 0;
        for (QTreeWidgetItemIterator it(TreeView1); *it && *it != node; ++it) ++index;
        history.Visit(path, index);
        DisableCommands(cmdForward);
        if (history.Enabled().back) EnableCommands(cmdBack);
    }

    std::vector<std::uint32_t> order = tovren::SortedOrder(entries, SortMode);
    ListView1->entries()->setEntries(std::move(entries), std::move(order));
    EnableCommands(tovren::kDirectoryCommands);
    MovingBack = false;
    MovingForward = false;
}

QTreeWidgetItem* TForm1::nodeOfDir(const std::string& dirName) const {
    QTreeWidgetItem* at = nullptr;
    size_t start = 0;
    for (;;) {
        const size_t cut = dirName.find('\\', start);
        const std::string part = dirName.substr(start, cut - start);
        QTreeWidgetItem* next = nullptr;
        const int n = at ? at->childCount() : TreeView1->topLevelItemCount();
        for (int i = 0; i < n && !next; ++i) {
            QTreeWidgetItem* c = at ? at->child(i) : TreeView1->topLevelItem(i);
            if (str(c->data(0, kNodeTextRole).toByteArray()) == part) next = c;
        }
        if (!next) return nullptr;
        at = next;
        if (cut == std::string::npos) return at;
        start = cut + 1;
    }
}

QTreeWidgetItem* TForm1::findNodeByHistoryName(const std::string& name) const {
    // Every node is searched; the visited node path identifies a node (for a
    // phone without directories every path is empty and its one root node
    // is the answer).
    QTreeWidgetItemIterator it(TreeView1);
    for (; *it; ++it) {
        const std::string path = catalogue.PhoneHasDirs() ? nodePath(*it) : std::string();
        if (path == name) return *it;
    }
    return nullptr;
}

void TForm1::Back1Click() {
    const tovren::DirItem* item = history.StepBack();
    if (!item) return;
    QTreeWidgetItem* node = findNodeByHistoryName(item->name());
    if (!node) {
        history.StepForward();
        return;
    }
    MovingBack = true;
    TreeView1->setCurrentItem(node);
}

void TForm1::Forward1Click() {
    const tovren::DirItem* item = history.StepForward();
    if (!item) return;
    QTreeWidgetItem* node = findNodeByHistoryName(item->name());
    if (!node) {
        history.StepBack();
        return;
    }
    MovingForward = true;
    TreeView1->setCurrentItem(node);
}

void TForm1::Up1Click() {
    QTreeWidgetItem* node = TreeView1->currentItem();
    if (node && node->parent()) TreeView1->setCurrentItem(node->parent());
}

void TForm1::Find1Click() {
    dialogs::message(
        this, {"Not ready.", dialogs::applicationTitle(), QMessageBox::NoIcon, QMessageBox::Ok});
}

// --- the file list

void TForm1::addListEntry(const tovren::ListEntry& entry) {
    ListView1->entries()->append(entry);
}

void TForm1::sortList() {
    ListView1->sortEntries(SortMode);
}

void TForm1::SortBy(int32_t mode) {
    setSortMode(mode);
    sortList();
}

void TForm1::setSortMode(int32_t mode) {
    SortMode = mode;
    // A value outside 0 to 3 sorts by name, so "File name" carries the mark.
    QAction* items[4] = {Filename1, Filetype1, Filesize1, Fileattribute1};
    items[mode >= 0 && mode < 4 ? mode : 0]->setChecked(true);
}

void TForm1::ListView1SelectItem(int row, bool selected) {
    if (row < 0 || row >= ListView1->entryCount()) return;
    // A directory entry is downloaded with every file beneath it, so it
    // switches Download; the other file commands follow file entries only.
    const uint32_t commands = ListView1->entries()->entry(row).isDirectory()
                                  ? static_cast<uint32_t>(cmdDownload)
                                  : tovren::kFileCommands;
    if (selected)
        EnableCommands(commands);
    else if (!ListView1->selectionModel()->hasSelection())
        DisableCommands(commands);
}

void TForm1::ListView1SelectionChanged(const QItemSelection& selected,
                                       const QItemSelection& deselected) {
    // The first file entry and the first directory entry of those selected
    // or deselected count: the rest would change nothing.
    const auto firstOfKind = [this](const QItemSelection& ranges, bool directory) {
        for (const QItemSelectionRange& range : ranges)
            for (int row = range.top(); row <= range.bottom(); ++row)
                if (row < ListView1->entryCount() &&
                    ListView1->entries()->entry(row).isDirectory() == directory)
                    return row;
        return -1;
    };
    for (const bool directory : {false, true}) {
        if (const int row = firstOfKind(selected, directory); row >= 0)
            ListView1SelectItem(row, true);
        if (const int row = firstOfKind(deselected, directory); row >= 0)
            ListView1SelectItem(row, false);
    }
}

// --- opening a phone file on the PC

void TForm1::ListView1Click() {
    const std::vector<int> selected = ListView1->selectedRows();
    if (selected.empty()) return;
    const tovren::ListEntry& entry = ListView1->entries()->entry(selected.front());
    const std::string caption = entry.caption;

    if (entry.isDirectory()) {
        QTreeWidgetItem* node = TreeView1->currentItem();
        if (!node) return;
        for (int i = 0; i < node->childCount(); ++i) {
            if (str(node->child(i)->data(0, kNodeTextRole).toByteArray()) == caption) {
                TreeView1->setCurrentItem(node->child(i));
                return;
            }
        }
        return;
    }

    if (CurrentOperation.load() != opNone) return;  // one operation at a time
    const tovren::DirItemPtr file = catalogue.FindFile(currentDirPath() + caption);
    if (!file) return;
    const auto showError = [this] {
        dialogs::message(
            this, {"Error!", dialogs::applicationTitle(), QMessageBox::NoIcon, QMessageBox::Ok});
    };
    const auto failOpening = [this, file, showError] {
        setPanelText(2, "Error while opening " + display(file->name()));
        showError();
    };
    // The copy lands in the private temp folder under the entry's caption
    // (with the extension a PC program knows); a caption that cannot be a
    // file name there fails the copy.
    const tovren::ops::DownloadItem item =
        tovren::ops::ItemForFile(*file, tovren::TempFileName(caption));
    const std::filesystem::path tempDir = QFile::encodeName(TempDir).toStdString();

    // The copy is read by a worker, as a download is: the window goes on
    // with the busy animation and the estimate, and Escape stops the read
    // between two pieces. The commands and the navigation history are as
    // they were when the copy ends.
    uint32_t enabled = 0;
    const std::pair<uint32_t, const QAction*> commands[] = {{cmdBack, Back1},
                                                            {cmdForward, Forward1},
                                                            {cmdUp, Up1},
                                                            {cmdFind, Find1},
                                                            {cmdRefresh, Refresh2},
                                                            {cmdRestart, Restart1},
                                                            {cmdCopy, Copy2},
                                                            {cmdPaste, Paste2},
                                                            {cmdUpload, Upload1},
                                                            {cmdDownload, Download1},
                                                            {cmdDelete, Delete2},
                                                            {cmdNewDir, NewDir1},
                                                            {cmdChangeAttr, ChangeAttr1}};
    for (const auto& [bit, action] : commands)
        if (action->isEnabled()) enabled |= bit;
    CurrentOperation = opDownload;
    startWorker(DownloadThreadHandle, [this, file, item, tempDir, enabled, showError, failOpening] {
        uint64_t generation = 0;
        onUiThread(this, [&] {
            generation = workerGeneration_;
            beginReading();
            setPanelText(2, "Downloading " + display(file->name()));
        });
        TotalBytes = static_cast<int32_t>(
            std::min<uint32_t>(item.info.size, std::numeric_limits<int32_t>::max()));
        DoneBytes = 0;
        FilesTotal = 1;
        updateEstimate();
        TransferStartTime = TransferLastTime;

        // Read into a temporary file beside the copy and put in its place
        // when complete; a copy that cannot be written (a name too long for
        // the PC) is an error, not a silent "Done". Escape stops the read
        // between two pieces.
        tovren::ops::Callbacks callbacks;
        callbacks.samePhone = [&] { return samePhone(generation) && !stopRequested_; };
        callbacks.cancelRequested = [this] { return CancelRequested.load() != 0; };
        callbacks.progress = [this](const tovren::ops::Progress& p) {
            DoneBytes = static_cast<int32_t>(
                std::min<uint64_t>(p.bytesDone, std::numeric_limits<int32_t>::max()));
            updateEstimate();
        };
        const tovren::ops::Summary summary = tovren::ops::Download(
            std::span(&item, 1), tempDir,
            {tovren::ops::CancelAt::BetweenPieces, tovren::ops::Existing::Replace}, callbacks);
        using tovren::ops::Problem;
        const Problem problem =
            summary.files.empty() ? Problem::PhoneGone : summary.files.front().problem;
        const bool cancelled = summary.cancelled || problem == Problem::Cancelled;
        const bool pcFailed = problem == Problem::PcNameNotAllowed ||
                              problem == Problem::PcWriteFailed ||
                              problem == Problem::PcFolderFailed;
        const QString target =
            summary.files.empty()
                ? QString()
                : QFile::decodeName(summary.files.front().pcPath.native().c_str());
        FilesDone = 1;

        onUiThread(this, [&] {
            const bool show = samePhone(generation) && !stopRequested_;
            if (show) {
                TreeView1->setEnabled(true);
                ListView1->setEnabled(true);
                EnableCommands(enabled);
            }
            // The operation is over before any closing message shows: the
            // busy band goes, and the box stands alone.
            CurrentOperation = opNone;
            finishWorker();
            if (!show) return;
            if (cancelled) {
                setPanelText(2, "Cancelled");
            } else if (pcFailed) {
                failOpening();
            } else if (problem != Problem::None) {
                // Nothing half-read is written or opened. The phone may go
                // while the box is open: its panels are then left as the
                // removal set them.
                showError();
                if (samePhone(generation)) setPanelText(2, "Done");
            } else if (dialogs::openFile(target)) {
                setPanelText(2, "Done");
            } else {
                const QString name = QFileInfo(target).fileName();
                setPanelText(2, "No program opens " + name);
                dialogs::message(this, {"No program on this computer opens '" + name +
                                            "'. The copy is kept as " + target,
                                        "Information", QMessageBox::Information, QMessageBox::Ok});
            }
        });
    });
}

// --- keys

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // A key that its control leaves unused travels up to the window. It was
    // handled where it was first delivered, also when the focus has moved
    // since (a message box that it opened took it).
    if (event == handledKey_ && key->timestamp() == handledKeyTime_ && handledKeyAt_ &&
        widget != handledKeyAt_ && widget->isAncestorOf(handledKeyAt_))
        return false;
    // First delivered at the focused control, or at the window itself when
    // nothing in it has the focus.
    QWidget* focus = QApplication::focusWidget();
    const bool first = focus && focus->window() == this ? widget == focus : widget == this;
    if (!first) return false;
    handledKey_ = event;
    handledKeyAt_ = widget;
    handledKeyTime_ = key->timestamp();
    if (!FormKeyDown(key->key(), key->modifiers())) return false;  // on to the control as usual
    key->accept();
    return true;
}

void TForm1::keyPressEvent(QKeyEvent* event) {
    QWidget::keyPressEvent(event);
}

bool TForm1::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    switch (key) {
        case Qt::Key_Backspace:
            if (Up1->isEnabled()) Up1Click();
            break;
        case Qt::Key_Escape:
            CancelRequested = 1;
            break;
        case Qt::Key_Left:
            // Used up: the tree's own Left would move on from the node that
            // Back chose.
            if ((modifiers & Qt::AltModifier) && Back1->isEnabled()) {
                Back1Click();
                return true;
            }
            break;
        case Qt::Key_Right:
            if ((modifiers & Qt::AltModifier) && Forward1->isEnabled()) {
                Forward1Click();
                return true;
            }
            break;
        case Qt::Key_Delete:
            if (Delete2->isEnabled()) Delete2Click();
            break;
        case Qt::Key_A:
            if (modifiers & Qt::ControlModifier) {
                ListView1->selectAll();
                ListView1->setFocus();
            }
            break;
        case Qt::Key_F:
            if ((modifiers & Qt::ControlModifier) && Find1->isEnabled()) Find1Click();
            break;
        case Qt::Key_F5:
            if (Refresh2->isEnabled()) Refresh2Click();
            break;
        default:
            break;
    }
    return false;
}
