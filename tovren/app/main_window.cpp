// The main window's construction, layout, close rule and commands.
#include "main_window.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScreen>
#include <QToolButton>

#include "about_box.h"
#include "attributes_dialog.h"
#include "dialogs.h"
#include "icons.h"
#include "orvane/orvane.h"
#include "progress.h"
#include "ui_call.h"

#include <QSoundEffect>

#include <mutex>

namespace {

// The window's design numbers are those of a framed window whose frame
// takes 16 pixels of width and 39 of height; the layout works on the inner
// area, so it subtracts the design numbers less that frame.
constexpr int kTreeLeft = 8;
constexpr int kTreeTop = 48;
constexpr int kTreeWidth = 209;
constexpr int kTreeHeightLoss = 113 - 39;  // window height less tree height
constexpr int kListLeft = kTreeLeft + kTreeWidth + 8;
constexpr int kListWidthLoss = kListLeft + 7;  // window width less list width
constexpr int kMinWidth = 485;
constexpr int kMinHeight = 475;
constexpr int kAnimationHeight = 60;
constexpr int kLabelHeight = 24;

// The window that the library's reports go to, handed over under a lock:
// the monitor thread counts itself in before it reaches the window, and the
// window, as it goes, waits until no report is on its way to it.
std::mutex g_formLock;
TForm1* g_form = nullptr;
int g_reportsUnderWay = 0;

void setReportWindow(TForm1* form) {
    const std::lock_guard lock(g_formLock);
    g_form = form;
}

bool isReportWindow(const TForm1* form) {
    const std::lock_guard lock(g_formLock);
    return g_form == form;
}

bool reportsUnderWay() {
    const std::lock_guard lock(g_formLock);
    return g_reportsUnderWay > 0;
}

}  // namespace

void StatusCallback(int32_t status) {
    TForm1* form = nullptr;
    {
        const std::lock_guard lock(g_formLock);
        form = g_form;
        if (!form) return;
        ++g_reportsUnderWay;
    }
    // Blocks the monitor thread until the window has handled the report, so
    // reports are handled in order, one complete before the next. A window
    // on its way out lets the report pass unhandled.
    QMetaObject::invokeMethod(
        form,
        [form, status] {
            if (isReportWindow(form)) form->StatusCallback(status);
        },
        Qt::BlockingQueuedConnection);
    const std::lock_guard lock(g_formLock);
    --g_reportsUnderWay;
}

// The window's resources live in a static library, which the linker does
// not register on its own.
static void initResources() {
    Q_INIT_RESOURCE(tovren);
}

TForm1::TForm1(const QString& appDir, const QString& tempDir) : AppDir(appDir), TempDir(tempDir) {
    initResources();
    setWindowTitle(QStringLiteral("Marquel® Tovren"));
    setWindowIcon(icons::programIcon());
    setMinimumSize(kMinWidth, kMinHeight);
    resize(kMinWidth, kMinHeight);
    // Centred on the screen when first shown (its frame is not known yet).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    createControls();
    setReportWindow(this);

    // From here on the library's monitor may report the phone at any time.
    P2K_Init(&::StatusCallback);
    DroppedFiles = {};
    std::fill_n(VolumeName.begin(), 128, ' ');

    dialogs::message(this, {"This program uses ORVANE. Thanks to Drumlin =)!",
                            QStringLiteral("Marquel® Software Notice"), QMessageBox::Information,
                            QMessageBox::Ok});
    QDir().mkpath(TempDir);

    AccessTimer = new QTimer(this);
    AccessTimer->setInterval(1000);
    connect(AccessTimer, &QTimer::timeout, this, &TForm1::CheckDeviceAccess);
    AccessTimer->start();

    Form3 = new TForm3(this);
    AboutBox = new TAboutBox(this);
}

TForm1::~TForm1() {
    setReportWindow(nullptr);
    // A report already on its way to this window finds it gone and returns.
    while (reportsUnderWay()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    endWorkers();
}

void TForm1::connectHandlers() {
    connect(Back1, &QAction::triggered, this, &TForm1::Back1Click);
    connect(Forward1, &QAction::triggered, this, &TForm1::Forward1Click);
    connect(Up1, &QAction::triggered, this, &TForm1::Up1Click);
    connect(Find1, &QAction::triggered, this, &TForm1::Find1Click);
    connect(Refresh2, &QAction::triggered, this, &TForm1::Refresh2Click);
    connect(Restart1, &QAction::triggered, this, &TForm1::Restart1Click);
    connect(Download1, &QAction::triggered, this, &TForm1::Download1Click);
    connect(Delete2, &QAction::triggered, this, &TForm1::Delete2Click);
    connect(NewDir1, &QAction::triggered, this, &TForm1::NewDir1Click);
    connect(ChangeAttr1, &QAction::triggered, this, &TForm1::ChangeAttr1Click);
    connect(ToolButton3, &QAction::triggered, this, &TForm1::ToolButton3Click);
    connect(Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
    connect(Filename1, &QAction::triggered, this, [this] { SortBy(0); });
    connect(Filetype1, &QAction::triggered, this, [this] { SortBy(1); });
    connect(Filesize1, &QAction::triggered, this, [this] { SortBy(2); });
    connect(Fileattribute1, &QAction::triggered, this, [this] { SortBy(3); });
    connect(TreeView1, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* node) { TreeView1Change(node); });
    connect(ListView1, &TMyListView::clicked, this, &TForm1::ListView1Click);
    connect(ListView1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TForm1::ListView1SelectionChanged);
    ListView1->DropHandler = [this](const QStringList& paths) { ListViewDropFiles(paths); };
    ListView1->HookDrops();
    qApp->installEventFilter(this);

    startSound_ = new QSoundEffect(this);
    startSound_->setSource(QUrl("qrc:/SOUND_START.wav"));
}

bool TForm1::idle() const {
    return CurrentOperation.load() == opNone && !workerActive_ && dialogsOpen_ == 0;
}

void TForm1::holdViewsForWorker() {
    TreeView1->setEnabled(false);
    ListView1->setEnabled(false);
    DisableCommands(kAllCommands);
}

void TForm1::beginReading() {
    CancelRequested = 0;
    SecondsLeft = 99;
    Label1->setText("Downloading...");
    Timer1->start();
}

void TForm1::finishWorker() {
    workerActive_ = false;
    // A removal reported while the worker ran cleared the catalogue only now
    // that no worker holds its records.
    catalogueUse_.Release();
    if (refreshPending_ && !stopRequested_) {
        refreshPending_ = false;
        // Started once the ending worker has returned from this call.
        QMetaObject::invokeMethod(this, &TForm1::StartRefresh, Qt::QueuedConnection);
    }
}

void TForm1::endWorkers() {
    // A worker may be waiting for this thread to carry out a window change:
    // keep handling events until it has left, then collect the threads.
    stopRequested_ = true;
    while (workerActive_) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    for (WorkerThread* t : {&RefreshThreadHandle, &DeleteThreadHandle, &UploadThreadHandle,
                            &DownloadThreadHandle, &AttribThreadHandle})
        t->join();
}

void TForm1::clearCatalogue() {
    catalogue.ClearOrDefer();
}

uint64_t TForm1::beginDialog() {
    ++dialogsOpen_;
    return phoneGeneration_.load();
}

bool TForm1::endDialog(uint64_t phone) {
    --dialogsOpen_;
    if (refreshPending_ && dialogsOpen_ == 0 && !workerActive_) {
        refreshPending_ = false;
        // Started once the caller has abandoned its operation or started its
        // worker (the refresh then waits for that one).
        QMetaObject::invokeMethod(this, &TForm1::StartRefresh, Qt::QueuedConnection);
    }
    return samePhone(phone);
}

int32_t TForm1::ShowFreeSpace() {
    return ShowFreeSpace(phoneGeneration_.load());
}

int32_t TForm1::ShowFreeSpace(uint64_t phone) {
    // The library call runs on the calling thread (a worker's, or this one);
    // the panel is written on the user-interface thread.
    if (!samePhone(phone)) return -1;
    const int32_t free = File_VolInfo(catalogue.VolumeBuffer());
    onUiThread(this, [this, free, phone] {
        if (samePhone(phone))
            setPanelText(1, display(tovren::FreeSpaceText(catalogue.VolumeName(), free)));
    });
    return free;
}

void TForm1::workerPanelText(uint64_t phone, int panel, const QString& text) {
    // Posted, not waited for: a worker does not stop for the window to
    // show a text. Texts and the worker's later calls reach the window in
    // the order they were made.
    const auto show = [this, phone, panel, text] {
        if (samePhone(phone)) setPanelText(panel, text);
    };
    if (QThread::currentThread() == thread())
        show();
    else
        QMetaObject::invokeMethod(this, show, Qt::QueuedConnection);
}

QAction* TForm1::commandAction(const QString& name, const QString& hint, const QString& text) {
    auto* action = new QAction(icons::toolImage(name), text.isEmpty() ? hint : text, this);
    action->setObjectName(name);
    action->setToolTip(hint);
    action->setEnabled(false);
    action->setIconVisibleInMenu(false);
    return action;
}

void TForm1::createActions() {
    Back1 = commandAction("Back1", "Back");
    Forward1 = commandAction("Forward1", "Forward");
    Up1 = commandAction("Up1", "Up");
    Find1 = commandAction("Find1", "Find files", "Find");
    Refresh2 = commandAction("Refresh2", "Refresh list", "Refresh");
    Restart1 = commandAction("Restart1", "Restart phone");
    Copy2 = commandAction("Copy2", "Copy");
    Paste2 = commandAction("Paste2", "Paste");
    Upload1 = commandAction("Upload1", "Upload files", "Upload");
    Download1 = commandAction("Download1", "Download files", "Download");
    ChangeAttr1 = commandAction("ChangeAttr1", "Change Attributes", "Attributes");
    NewDir1 = commandAction("NewDir1", "New Directory");
    Delete2 = commandAction("Delete2", "Delete files", "Delete");
    ToolButton3 = commandAction("ToolButton3", "About");
    ToolButton3->setEnabled(true);
    // Copy and Paste of the menu switch with their buttons but are items of
    // their own.
    Copy1 = new QAction("Copy", this);
    Copy1->setEnabled(false);
    Paste1 = new QAction("Paste", this);
    Paste1->setEnabled(false);
}

void TForm1::createControls() {
    createActions();

    ToolBar1 = new QToolBar(this);
    ToolBar1->setIconSize(QSize(24, 24));
    ToolBar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
    const QList<QList<QAction*>> groups = {{Back1, Forward1, Up1},
                                           {Find1, Refresh2, Restart1},
                                           {Copy2, Paste2},
                                           {Upload1, Download1, ChangeAttr1, NewDir1, Delete2},
                                           {ToolButton3}};
    for (int g = 0; g < groups.size(); ++g) {
        if (g > 0) ToolBar1->addSeparator();
        for (QAction* action : groups[g]) {
            ToolBar1->addAction(action);
            if (auto* button = qobject_cast<QToolButton*>(ToolBar1->widgetForAction(action)))
                button->setFixedSize(31, 36);
        }
    }

    TreeView1 = new QTreeWidget(this);
    TreeView1->setObjectName("TreeView1");
    TreeView1->setHeaderHidden(true);
    TreeView1->setIndentation(19);
    TreeView1->setRootIsDecorated(true);
    TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TreeView1->setEnabled(false);
    TreeView1->setSortingEnabled(false);

    ListView1 = new TMyListView(this);
    ListView1->setObjectName("ListView1");
    ListView1->setEnabled(false);
    ListView1->setColumnWidth(0, 100);
    ListView1->setColumnWidth(1, 50);
    ListView1->setColumnWidth(2, 70);
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    ListView1->lower();  // the busy animation and its text show on top of it

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setSizeGripEnabled(true);
    const char* const texts[3] = {"Not Connected", "Not Available", "Not Available"};
    for (int i = 0; i < 3; ++i) {
        Panels[i] = new QLabel(texts[i], StatusBar1);
        Panels[i]->setObjectName(QString("Panel%1").arg(i));
        if (i == 0) Panels[i]->setFixedWidth(100);
        if (i == 1) Panels[i]->setFixedWidth(150);
        StatusBar1->addWidget(Panels[i], i == 2 ? 1 : 0);
    }

    Animate1 = new BusyAnimation(this);
    Animate1->setObjectName("Animate1");
    Animate1->hide();
    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setAutoFillBackground(true);
    Label1->setPalette(Animate1->palette());
    Label1->hide();
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setRange(0, 100);
    ProgressBar1->hide();
    Label2 = new QLabel(this);
    Label2->setObjectName("Label2");
    Label2->setAlignment(Qt::AlignCenter);
    Label2->setAutoFillBackground(true);
    Label2->setPalette(Animate1->palette());
    Label2->hide();

    Timer1 = new QTimer(this);
    Timer1->setInterval(1);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    Timer2 = new QTimer(this);
    Timer2->setInterval(1000);
    Timer3 = new QTimer(this);
    Timer3->setInterval(250);
    connect(Timer3, &QTimer::timeout, this, &TForm1::Timer3Timer);

    PopupMenu1 = new QMenu(this);
    Sortby1 = PopupMenu1->addMenu("Sort by");
    auto* sortGroup = new QActionGroup(this);
    const char* const sortNames[4] = {"File name", "File type", "File size", "File attribute"};
    QAction** sortItems[4] = {&Filename1, &Filetype1, &Filesize1, &Fileattribute1};
    for (int mode = 0; mode < 4; ++mode) {
        QAction* item = Sortby1->addAction(sortNames[mode]);
        item->setCheckable(true);
        sortGroup->addAction(item);
        *sortItems[mode] = item;
    }
    Filetype1->setChecked(true);
    PopupMenu1->addAction(Refresh2);
    PopupMenu1->addSeparator();
    PopupMenu1->addAction(Copy1);
    PopupMenu1->addAction(Paste1);
    PopupMenu1->addAction(Delete2);
    PopupMenu1->addSeparator();
    PopupMenu1->addAction(Download1);
    PopupMenu1->addAction(ChangeAttr1);
    connect(ListView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        PopupMenu1->popup(ListView1->viewport()->mapToGlobal(at));
    });

    connectHandlers();
    applyLayout();
}

void TForm1::setPanelText(int panel, const QString& text) {
    Panels.at(panel)->setText(text);
    Panels.at(panel)->repaint();
}

void TForm1::applyLayout() {
    const int w = width();
    const int h = height();
    ToolBar1->setGeometry(0, 0, w, 44);
    TreeView1->setGeometry(kTreeLeft, kTreeTop, kTreeWidth, h - kTreeHeightLoss);
    ListView1->setGeometry(kListLeft, kTreeTop, w - kListWidthLoss, h - kTreeHeightLoss);
    const int statusHeight = StatusBar1->sizeHint().height();
    StatusBar1->setGeometry(0, h - statusHeight, w, statusHeight);
    Animate1->setGeometry(0, (h - kAnimationHeight) / 2, w, kAnimationHeight);
    Label1->setGeometry(0, Animate1->y() + kAnimationHeight, w, kLabelHeight);
    const int barWidth = std::min(w - 40, 360);
    ProgressBar1->setGeometry((w - barWidth) / 2, Label1->y() + kLabelHeight + 4, barWidth, 18);
    Label2->setGeometry(0, ProgressBar1->y() + 22, w, kLabelHeight);
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyLayout();
    rememberNormalGeometry();
}

void TForm1::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    rememberNormalGeometry();
}

bool TForm1::inNormalState() const {
    return !(windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen));
}

void TForm1::rememberNormalGeometry() {
    if (!keepNormalRect_ && inNormalState()) normalRect_ = geometry();
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!activatedOnce_) {
        // The settings are applied once the window is on the screen.
        QMetaObject::invokeMethod(this, &TForm1::FormActivate, Qt::QueuedConnection);
    }
}

void TForm1::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
    // Restored to the normal state: its place and size are tracked again.
    if (event->type() == QEvent::WindowStateChange && inNormalState()) keepNormalRect_ = false;
}

void TForm1::FormActivate() {
    if (activatedOnce_) return;
    activatedOnce_ = true;
    LoadSettings("tovren.ini");
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (CurrentOperation.load() != opNone) {
        event->ignore();
        dialogs::message(this,
                         {"Closing window in this state isn't allowed!", "Cancelled",
                          QMessageBox::NoIcon, QMessageBox::Ok},
                         true);
        return;
    }
    endWorkers();
    SaveSettings("tovren.ini");
    event->accept();
}

void TForm1::ToolButton3Click() {
    AboutBox->exec();
}

// --- connection, busy state and commands

void TForm1::StatusCallback(int32_t status) {
    // Whatever ran or was being asked for belongs to the phone before.
    ++phoneGeneration_;
    if (status != 0) {
        setPanelText(0, "Connected");
        // A running worker may be inside the library: the free space is read
        // when the refresh starts, after it.
        if (workerActive_)
            freeSpacePending_ = true;
        else
            ShowFreeSpace();
        StartRefresh();
        return;
    }
    TreeView1->clear();
    ListView1->clear();
    TreeView1->setEnabled(false);
    ListView1->setEnabled(false);
    DisableCommands(0);
    clearCatalogue();
    refreshPending_ = false;  // there is no phone to refresh
    freeSpacePending_ = false;
    setPanelText(0, "Not Connected");
    setPanelText(1, "Not Available");
    setPanelText(2, "Not Available");
}

void TForm1::EnableCommands(uint32_t mask) {
    mask = tovren::EffectiveMask(mask);
    if (mask & cmdBack) {
        Back1->setEnabled(true);
        Back1->setToolTip(display(history.BackHint()));
    }
    if (mask & cmdForward) {
        Forward1->setEnabled(true);
        Forward1->setToolTip(display(history.ForwardHint()));
    }
    if (mask & cmdUp) Up1->setEnabled(true);
    if (mask & cmdFind) Find1->setEnabled(true);
    if (mask & cmdRefresh) Refresh2->setEnabled(true);
    if (mask & cmdRestart) Restart1->setEnabled(true);
    if (mask & cmdCopy) {
        Copy2->setEnabled(true);
        Copy1->setEnabled(true);
    }
    if (mask & cmdPaste) {
        Paste2->setEnabled(true);
        Paste1->setEnabled(true);
    }
    if (mask & cmdUpload) Upload1->setEnabled(true);
    if (mask & cmdDownload) Download1->setEnabled(true);
    if (mask & cmdDelete) Delete2->setEnabled(true);
    if (mask & cmdNewDir) NewDir1->setEnabled(true);
    if (mask & cmdChangeAttr) ChangeAttr1->setEnabled(true);
}

void TForm1::DisableCommands(uint32_t mask) {
    if (mask == 0) {
        history.Clear();
        mask = kAllCommands;
    }
    if (mask & cmdBack) {
        Back1->setEnabled(false);
        Back1->setToolTip("Back");
    }
    if (mask & cmdForward) {
        Forward1->setEnabled(false);
        Forward1->setToolTip("Forward");
    }
    if (mask & cmdUp) Up1->setEnabled(false);
    if (mask & cmdFind) Find1->setEnabled(false);
    if (mask & cmdRefresh) Refresh2->setEnabled(false);
    if (mask & cmdRestart) Restart1->setEnabled(false);
    if (mask & cmdCopy) {
        Copy2->setEnabled(false);
        Copy1->setEnabled(false);
    }
    if (mask & cmdPaste) {
        Paste2->setEnabled(false);
        Paste1->setEnabled(false);
    }
    if (mask & cmdUpload) Upload1->setEnabled(false);
    if (mask & cmdDownload) Download1->setEnabled(false);
    if (mask & cmdDelete) Delete2->setEnabled(false);
    if (mask & cmdNewDir) NewDir1->setEnabled(false);
    if (mask & cmdChangeAttr) ChangeAttr1->setEnabled(false);
}

void TForm1::Timer1Timer() {
    const int32_t op = CurrentOperation.load();
    if (op == opNone) {
        Animate1->stop();
        Animate1->hide();
        Label1->hide();
        ProgressBar1->hide();
        Label2->hide();
        Timer1->stop();
        Timer2->stop();
        Timer3->stop();
        return;
    }
    if (Animate1->isVisible()) return;
    Animate1->show();
    Label1->show();
    Animate1->raise();
    Label1->raise();
    Timer2->start();
    // A refresh has no files to count.
    if (op != opRefresh) {
        bandShownAtMs_ = QDateTime::currentMSecsSinceEpoch();
        Timer3Timer();
        ProgressBar1->show();
        Label2->show();
        ProgressBar1->raise();
        Label2->raise();
        Timer3->start();
    }
    switch (op) {
        case opDownload:
        case opUpload:
            Animate1->play(BusyAnimation::Kind::Copy);
            break;
        case opDelete:
            Animate1->play(BusyAnimation::Kind::Delete);
            break;
        case opAttributes:
            Animate1->play(BusyAnimation::Kind::Attributes);
            break;
        default:
            Animate1->play(BusyAnimation::Kind::Refresh);
            break;
    }
}

tovren::ProgressView TForm1::progressView() const {
    const int64_t elapsed = QDateTime::currentMSecsSinceEpoch() - bandShownAtMs_.load();
    return tovren::TransferProgress(ProgressByBytes.load(), DoneBytes.load(), TotalBytes.load(),
                                    FilesDone.load(), FilesTotal.load(),
                                    static_cast<uint32_t>(std::clamp<int64_t>(
                                        elapsed, 0, std::numeric_limits<uint32_t>::max())));
}

void TForm1::Timer3Timer() {
    const tovren::ProgressView view = progressView();
    ProgressBar1->setValue(view.percent);
    Label2->setText(QString::fromStdString(view.text));
}

void TForm1::Restart1Click() {
    setPanelText(2, "Restarting phone...");
    P2K_Restart();
    setPanelText(2, "Done");
}
