// The main window: tool bar, directory tree, file list, status bar and the
// busy animation, with the handlers and workers of every command.
#pragma once

#include <QAction>
#include <QItemSelection>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "attributes.h"
#include "busy_animation.h"
#include "catalogue.h"
#include "commands.h"
#include "dirlist.h"
#include "history.h"
#include "my_list_view.h"
#include "operations.h"
#include "progress.h"

class QSoundEffect;

class TForm3;
class TAboutBox;

using enum tovren::Operation;
using enum tovren::CommandMask;
using tovren::kAllCommands;

// A worker thread of one long operation. Ending it is harmless when it has
// already ended.
class WorkerThread {
  public:
    WorkerThread() = default;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    ~WorkerThread() { join(); }

    template <typename F>
    void start(F&& body) {
        join();
        thread_ = std::thread(std::forward<F>(body));
    }
    bool set() const { return thread_.joinable(); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

  private:
    std::thread thread_;
};

class TForm1 : public QWidget {
    Q_OBJECT
  public:
    // appDir holds the settings file; tempDir receives copies of opened
    // phone files.
    TForm1(const QString& appDir, const QString& tempDir);
    ~TForm1() override;

    // --- connection, busy state and commands
    void StatusCallback(int32_t status);  // on the user-interface thread
    void EnableCommands(uint32_t mask);
    void DisableCommands(uint32_t mask);
    int32_t ShowFreeSpace();
    // The same for the phone of that generation: nothing when it is gone.
    int32_t ShowFreeSpace(uint64_t phone);
    void Timer1Timer();
    // Shows a Motorola device that is present but may not be opened, and
    // explains the udev rule once per plug-in (AccessTimer, every second).
    void CheckDeviceAccess();
    void Restart1Click();
    void ToolButton3Click();

    // --- settings
    void LoadSettings(const QString& fileName);
    void SaveSettings(const QString& fileName);

    // --- browsing
    void StartRefresh();
    void Refresh1Click() { StartRefresh(); }
    void Refresh2Click() { StartRefresh(); }
    void TreeView1Change(QTreeWidgetItem* node);
    void Back1Click();
    void Forward1Click();
    void Up1Click();
    void Find1Click();
    void ListView1Click();
    // A row of the list was selected or deselected.
    void ListView1SelectItem(int row, bool selected);
    void ListView1SelectionChanged(const QItemSelection& selected,
                                   const QItemSelection& deselected);
    void SortBy(int32_t mode);  // the "Sort by" menu items
    // Sets SortMode and moves the check mark, without sorting.
    void setSortMode(int32_t mode);
    void sortList();
    // The node path of a tree node: its text and its ancestors', root first,
    // each followed by "\" (phone bytes).
    static std::string nodePath(const QTreeWidgetItem* node);
    // The directory path the operations work in: the node path of the
    // selected node, or empty for a phone without directories.
    std::string currentDirPath() const;

    // --- transfers and file operations
    void Download1Click();
    void ListViewDropFiles(const QStringList& paths);
    void Delete2Click();
    void NewDir1Click();
    void ChangeAttr1Click();
    // The dialog's OK: the attribute worker with the boxes' states.
    void startAttributes(const tovren::AttributeBoxes& boxes);

    tovren::Catalogue catalogue;
    tovren::NavigationHistory history;
    bool MovingBack = false;
    bool MovingForward = false;

    // Transfer counters, written by a worker and read by Timer2.
    std::atomic<int32_t> TotalBytes{0};
    std::atomic<int32_t> DoneBytes{0};
    std::atomic<uint32_t> SecondsLeft{0};
    uint32_t TransferStartTime = 0;
    uint32_t TransferLastTime = 0;
    void Timer2Timer();
    // Files of the running operation: done so far and in all, written by
    // its worker; the busy band's bar follows them (or the bytes, when the
    // operation counts bytes) on Timer3.
    std::atomic<uint32_t> FilesDone{0};
    std::atomic<uint32_t> FilesTotal{0};
    std::atomic<bool> ProgressByBytes{false};
    void Timer3Timer();
    // What the bar and the line under it show now; safe from any thread.
    tovren::ProgressView progressView() const;

    // Test hook: the worker of the running operation has ended.
    bool workerRunning() const { return workerActive_; }

    std::atomic<int32_t> CurrentOperation{opNone};
    std::atomic<uint8_t> CancelRequested{0};
    int32_t SortMode = 1;
    std::string MyName;  // the settings file's bytes, shown as Windows-1252
    QString DownloadDir;
    // The files of the last drop, with its answers, for the upload worker.
    tovren::ops::UploadPlan DroppedFiles;
    std::array<char, 512> VolumeName{};

    // Controls, named as the window's design names them.
    QToolBar* ToolBar1 = nullptr;
    QTreeWidget* TreeView1 = nullptr;
    TMyListView* ListView1 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    std::array<QLabel*, 3> Panels{};
    BusyAnimation* Animate1 = nullptr;
    QLabel* Label1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QLabel* Label2 = nullptr;  // under the bar: "File 3 of 50, 12.5 KB/s"
    QTimer* Timer1 = nullptr;
    QTimer* Timer2 = nullptr;
    QTimer* Timer3 = nullptr;
    QTimer* AccessTimer = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QMenu* Sortby1 = nullptr;
    QAction *Filename1 = nullptr, *Filetype1 = nullptr, *Filesize1 = nullptr,
            *Fileattribute1 = nullptr;

    // One action per command; a tool button and its menu twin share it.
    QAction *Back1 = nullptr, *Forward1 = nullptr, *Up1 = nullptr, *Find1 = nullptr,
            *Refresh2 = nullptr, *Restart1 = nullptr, *Copy2 = nullptr, *Paste2 = nullptr,
            *Upload1 = nullptr, *Download1 = nullptr, *ChangeAttr1 = nullptr, *NewDir1 = nullptr,
            *Delete2 = nullptr, *ToolButton3 = nullptr;
    // Menu items without a tool button twin of the same action.
    QAction *Copy1 = nullptr, *Paste1 = nullptr;

    TForm3* Form3 = nullptr;
    TAboutBox* AboutBox = nullptr;

    QString panelText(int panel) const { return Panels.at(panel)->text(); }
    void setPanelText(int panel, const QString& text);
    QString display(std::string_view phoneText) const;

    QString AppDir;
    QString TempDir;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    int32_t accessHintShown_ = 0;  // the device sighting last explained
    // True when the key is used up here (Back or Forward ran).
    bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers);
    void createControls();
    void connectHandlers();
    void createActions();
    QAction* commandAction(const QString& name, const QString& hint, const QString& text = {});
    void applyLayout();
    void FormActivate();

    // Workers of the long operations.
    void DownloadWorker();
    void UploadWorker();
    void DeleteWorker();
    void AttributeWorker(tovren::AttributeBoxes boxes);
    // Tree nodes (and list entries, in the directory shown) for directories
    // that an upload made, given by their AllDirs names, parents first.
    QTreeWidgetItem* enterUploadedDirs(const std::vector<std::string>& dirNames);
    void updateEstimate();

    // Browsing helpers.
    void RefreshThread();
    void addListEntry(const tovren::ListEntry& entry);
    QTreeWidgetItem* addTreeNode(const QString& text, QTreeWidgetItem* parent,
                                 const std::string& rawText);
    QTreeWidgetItem* findNodeByHistoryName(const std::string& name) const;
    // A node added among its siblings in their order.
    QTreeWidgetItem* addSortedNode(QTreeWidgetItem* parent, const std::string& rawText);
    // The node of an AllDirs name ("a:\mobile"), or null.
    QTreeWidgetItem* nodeOfDir(const std::string& dirName) const;
    void clearCatalogue();

    // Worker bookkeeping: one operation at a time, ended cleanly at close.
    // Every worker starts through startWorker and ends with finishWorker on
    // the user-interface thread.
    template <typename F>
    void startWorker(WorkerThread& thread, F&& body);
    void finishWorker();
    void endWorkers();
    // Whether a command may start now: no operation runs or waits in a
    // dialog, and no worker is on its way.
    bool idle() const;
    // The views and every command are off from the moment a worker is
    // started, not only once it first reaches this thread: a key or click
    // already queued must not start a second operation in between.
    void holdViewsForWorker();
    // A worker about to read files from the phone: "Downloading...", the
    // busy animation, the estimate reset and Escape armed.
    void beginReading();
    // Whether the phone this operation started with is still attached (no
    // attach or removal report since); safe from any thread.
    bool samePhone(uint64_t generation) const { return generation == phoneGeneration_.load(); }
    // A dialog that comes before a worker: while it is open a refresh waits,
    // and an operation whose phone changed meanwhile is abandoned.
    // beginDialog gives the phone to pass to endDialog, which tells whether
    // it is still the same one.
    uint64_t beginDialog();
    bool endDialog(uint64_t phone);
    // A worker's panel text, left out once the worker's phone is gone.
    void workerPanelText(uint64_t phone, int panel, const QString& text);

    WorkerThread RefreshThreadHandle, DeleteThreadHandle, UploadThreadHandle, DownloadThreadHandle,
        AttribThreadHandle;
    bool workerActive_ = false;
    bool refreshPending_ = false;
    bool freeSpacePending_ = false;  // shown when the pending refresh starts
    std::atomic<bool> stopRequested_{false};
    std::atomic<uint64_t> phoneGeneration_{0};  // counts attach and removal reports
    int dialogsOpen_ = 0;
    uint64_t workerGeneration_ = 0;  // phoneGeneration_ when the worker started
    tovren::CatalogueUse catalogueUse_;

    // The key press handled last, where and when, so that on its way up
    // to the window it is not handled again.
    const QEvent* handledKey_ = nullptr;
    QPointer<QWidget> handledKeyAt_;
    quint64 handledKeyTime_ = 0;

    QSoundEffect* startSound_ = nullptr;
    std::atomic<int64_t> bandShownAtMs_{0};  // when the busy band last showed
    bool activatedOnce_ = false;
    // The window's place and size in the normal state, kept while it is
    // maximised or minimised, for the settings file.
    void rememberNormalGeometry();
    bool inNormalState() const;  // neither maximised, minimised nor full screen
    QRect normalRect_;
    bool keepNormalRect_ = false;  // normalRect_ set before a maximise
};

// The library's status callback: carries each report to the window on the
// user-interface thread and returns once the window has handled it.
void StatusCallback(int32_t status);

template <typename F>
void TForm1::startWorker(WorkerThread& thread, F&& body) {
    workerActive_ = true;
    stopRequested_ = false;
    // The phone the operation starts with: a removal already reported but
    // not yet handled when the worker first reaches this thread must still
    // count as a removal during the operation.
    workerGeneration_ = phoneGeneration_;
    catalogueUse_ = catalogue.Use();
    // The busy band's bar starts empty; a download (or an opening) counts
    // bytes, the other operations count files.
    DoneBytes = 0;
    FilesDone = 0;
    FilesTotal = 0;
    ProgressByBytes = CurrentOperation.load() == opDownload;
    holdViewsForWorker();
    thread.start(std::forward<F>(body));
}
