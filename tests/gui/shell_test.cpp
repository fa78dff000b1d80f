// The window's shell: start-up, connection state, commands, layout, close.
#include <QFile>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>

#include "app_dirs.h"
#include "attributes_dialog.h"

#include "gui_harness.h"

namespace guitest {
namespace {

using Shell = WindowStory;

// The thirteen commands that are off without a phone. ToolButton3 is left out because it stays
// enabled, and the menu twins Copy1 and Paste1 are checked on their own in the mask test.
QList<QAction*> commandActions(TForm1& f) {
    return {f.Back1,  f.Forward1, f.Up1,       f.Find1,   f.Refresh2, f.Restart1,   f.Copy2,
            f.Paste2, f.Upload1,  f.Download1, f.Delete2, f.NewDir1,  f.ChangeAttr1};
}

TEST_F(Shell, StartsDisconnectedAfterTheNotice) {
    openWindow();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0].text, "This program uses ORVANE. Thanks to Drumlin =)!");
    EXPECT_EQ(messages[0].caption, QStringLiteral("Marquel® Software Notice"));
    EXPECT_EQ(messages[0].icon, QMessageBox::Information);
    EXPECT_EQ(form->panelText(0), "Not Connected");
    EXPECT_EQ(form->panelText(1), "Not Available");
    EXPECT_EQ(form->panelText(2), "Not Available");
    EXPECT_FALSE(form->TreeView1->isEnabled());
    EXPECT_FALSE(form->ListView1->isEnabled());
    for (QAction* a : commandActions(*form))
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    EXPECT_TRUE(form->ToolButton3->isEnabled());
    const std::pair<QAction*, const char*> hints[] = {{form->Back1, "Back"},
                                                      {form->Forward1, "Forward"},
                                                      {form->Up1, "Up"},
                                                      {form->Find1, "Find files"},
                                                      {form->Refresh2, "Refresh list"},
                                                      {form->Restart1, "Restart phone"},
                                                      {form->Copy2, "Copy"},
                                                      {form->Paste2, "Paste"},
                                                      {form->Upload1, "Upload files"},
                                                      {form->Download1, "Download files"},
                                                      {form->ChangeAttr1, "Change Attributes"},
                                                      {form->NewDir1, "New Directory"},
                                                      {form->Delete2, "Delete files"},
                                                      {form->ToolButton3, "About"}};
    for (const auto& [action, hint] : hints)
        EXPECT_EQ(action->toolTip().toStdString(), hint) << action->objectName().toStdString();
    EXPECT_TRUE(QDir(tempDir).exists());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Marquel® Tovren"));
    // Both centres are rounded to whole pixels, so an offset of up to 4 pixels, across and down
    // added together, still counts as centred.
    const QPoint offCentre =
        form->frameGeometry().center() - form->screen()->availableGeometry().center();
    EXPECT_LE(offCentre.manhattanLength(), 4) << offCentre.x() << "," << offCentre.y();
}

TEST_F(Shell, WindowTitlesGetNothingAppended) {
    // The platform appends an application display name, once one is set, to
    // every window title.
    const QString name = QCoreApplication::applicationName();
    ConfigureApplication();
    // While no display name is set, Qt answers with the application name, so the two differ as
    // soon as a different display name is set.
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
    // The application name belongs to the whole process, so it is put back for the tests that run
    // later.
    QCoreApplication::setApplicationName(name);
}

TEST_F(Shell, AttachShowsConnectionAndFreeSpaceAndUnplugEmptiesTheWindow) {
    // The panel counts in units of 1024 bytes: 1,572,864 / 1024 gives the 1536 KB expected below.
    store->setFreeSpaceOverride(1'572'864);
    store->addFile("/a/mobile/picture/p.jpg", std::string("jpeg"));
    openWindow();
    attach();
    EXPECT_EQ(form->panelText(0), "Connected");
    EXPECT_EQ(form->panelText(1), "a: Free 1536 KB");
    EXPECT_EQ(form->panelText(2), "Done");
    EXPECT_TRUE(form->TreeView1->isEnabled());
    EXPECT_GT(form->TreeView1->topLevelItemCount(), 0);
    EXPECT_TRUE(form->Find1->isEnabled());
    EXPECT_TRUE(form->Refresh2->isEnabled());
    EXPECT_TRUE(form->Restart1->isEnabled());
    // No file has been selected yet, so a connected phone alone must not switch this command on.
    EXPECT_FALSE(form->Download1->isEnabled());

    detach();
    EXPECT_EQ(form->panelText(0), "Not Connected");
    EXPECT_EQ(form->panelText(1), "Not Available");
    EXPECT_EQ(form->panelText(2), "Not Available");
    EXPECT_EQ(form->TreeView1->topLevelItemCount(), 0);
    EXPECT_EQ(form->ListView1->entryCount(), 0);
    EXPECT_TRUE(form->catalogue.AllFiles().empty());
    for (QAction* a : commandActions(*form)) EXPECT_FALSE(a->isEnabled());
}

TEST_F(Shell, CommandMasksSwitchButtonsAndTheirMenuTwins) {
    openWindow();
    // 0x0038 has bits 3, 4 and 5 set, which are the places of Find1, Refresh2 and Restart1 in
    // commandActions, counted from 0.
    form->EnableCommands(0x0038);
    EXPECT_TRUE(form->Find1->isEnabled());
    EXPECT_TRUE(form->Refresh2->isEnabled());
    EXPECT_TRUE(form->Restart1->isEnabled());
    EXPECT_FALSE(form->Copy1->isEnabled());
    // A mask of zero means every command and not none, here as in DisableCommands below, and it
    // reaches the menu twins too.
    form->EnableCommands(0);
    for (QAction* a : commandActions(*form)) EXPECT_TRUE(a->isEnabled());
    EXPECT_TRUE(form->Copy1->isEnabled());
    EXPECT_TRUE(form->Paste1->isEnabled());
    form->DisableCommands(cmdBack);
    EXPECT_EQ(form->Back1->toolTip(), "Back");
    form->DisableCommands(0);
    for (QAction* a : commandActions(*form)) EXPECT_FALSE(a->isEnabled());
    EXPECT_FALSE(form->Copy1->isEnabled());
    EXPECT_EQ(form->Forward1->toolTip(), "Forward");
}

TEST_F(Shell, LayoutFollowsTheWindowAndKeepsItsMinimum) {
    openWindow();
    form->resize(100, 100);
    QCoreApplication::processEvents();
    EXPECT_EQ(form->width(), 485);
    EXPECT_EQ(form->height(), 475);
    form->resize(800, 600);
    QCoreApplication::processEvents();
    // At 800 by 600 both panes are 600 - 74 = 526 high and end 26 pixels above the bottom. The
    // tree ends at 8 + 209 = 217, eight pixels before the list, which is 568 wide and ends at 793.
    EXPECT_EQ(form->TreeView1->geometry(), QRect(8, 48, 209, 600 - 74));
    EXPECT_EQ(form->ListView1->geometry(), QRect(225, 48, 800 - 232, 600 - 74));
    EXPECT_EQ(form->Animate1->y(), (600 - form->Animate1->height()) / 2);
    EXPECT_EQ(form->Animate1->width(), 800);
    EXPECT_EQ(form->Label1->y(), form->Animate1->y() + form->Animate1->height());
}

TEST_F(Shell, CloseIsRefusedWhileAnOperationRunsAndWritesSettingsOtherwise) {
    openWindow();
    messages.clear();
    // Setting the field is enough to make the window refuse, so the test needs neither a phone nor
    // a running worker.
    form->CurrentOperation = opDownload;
    EXPECT_FALSE(form->close());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Closing window in this state isn't allowed!");
    EXPECT_EQ(messages[0].caption, "Cancelled");
    EXPECT_EQ(messages[0].icon, QMessageBox::NoIcon);
    EXPECT_TRUE(form->isVisible());
    form->CurrentOperation = opNone;
    EXPECT_TRUE(form->close());
    QFile ini(QDir(appDir).filePath("tovren.ini"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray text = ini.readAll();
    // The position depends on the screen, so this check stops at XPos= and the next one takes up
    // the text again at XSize.
    EXPECT_TRUE(text.startsWith("State=0\r\nXPos="));
    EXPECT_TRUE(text.contains(
        "\r\nXSize=485\r\nYSize=475\r\nSort=1\r\nCol1=100\r\nCol2=50\r\nCol3=70\r\n"));
    form.reset();
}

TEST_F(Shell, ReportsRacingTheWindowsEndNeverReachAFreedWindow) {
    // The monitor reports all the while windows come and go; the race is
    // the monitor taking the window just before it goes (ASan tells a use
    // of a freed window).
    std::atomic<bool> stop{false};
    // Counted so that the last check can tell a passed race from a monitor thread that never got
    // to report.
    std::atomic<int> reports{0};
    std::thread monitor([&] {
        while (!stop) {
            ::StatusCallback(0);
            ++reports;
        }
    });
    for (int i = 0; i < 40; ++i) {
        openWindow();
        form.reset();
    }
    // The monitor's loop ends on this flag alone, so it must be set before the join. The last
    // window is already gone, so no report has to wait for this thread to handle it.
    stop = true;
    monitor.join();
    EXPECT_GT(reports.load(), 0);
}

TEST_F(Shell, RestartShowsItsTextsAndSendsTheCommand) {
    phone->setHandler(0x22, [](std::span<const uint8_t>) { return phonesim::Reply{6, {}}; });
    openWindow();
    attach();
    // Attaching sends commands of its own; with the log emptied, the count of one below covers the
    // restart alone.
    phone->clearLog();
    form->Restart1->trigger();
    // Nothing is waited for here: the command must have been sent and the panel set by the time
    // trigger returns.
    EXPECT_EQ(form->panelText(2), "Done");
    ASSERT_EQ(phone->commands().size(), 1u);
    EXPECT_EQ(phone->commands()[0].command, 0x22);
}

}  // namespace
}  // namespace guitest

namespace guitest {
namespace {

// The phone goes away, or away and back, while a question that comes before
// a worker is open.
class PhoneChangesDuringADialog : public WindowStory {
  protected:
    // The file goes into the store before the phone is attached, so the first listing holds it,
    // and the folder is chosen before the file because the list shows the current folder. Clearing
    // the messages drops the start-up notice, so a test sees its own questions only.
    void SetUp() override {
        WindowStory::SetUp();
        ASSERT_TRUE(pc_.isValid());
        store->addFile("/a/mobile/picture/p1.jpg", std::string(30, '1'), 0x01);
        openWindow();
        attach();
        form->TreeView1->setCurrentItem(node("a:/mobile/picture"));
        listItem("p1.jpg")->setSelected(true);
        messages.clear();
    }

    // The phone is plugged in again and reported, without waiting for the
    // refresh that the report asks for.
    void reattach() {
        // The report comes last, so that the link, the status and the per-phone state already
        // belong to the returned phone when the window handles it.
        phone->plug();
        orvane::setDeviceHandle(std::make_shared<phonesim::InProcessLink>(phone));
        orvane::phoneStatus() = 1;
        orvane::resetPerPhoneState();
        report(1);
    }

    QString pcDir() const { return pc_.path(); }

    // Made with the fixture and not in SetUp, so cases that call SetUp again share one folder and
    // see what earlier cases left there.
    QTemporaryDir pc_;
};

TEST_F(PhoneChangesDuringADialog, RemovalAbandonsTheOperation) {
    // The starts capture the fixture and look up form when they run, so they work on the window
    // that the SetUp before each case has made.
    struct Case {
        const char* name;
        std::function<void()> start;
    };
    const Case cases[] = {
        {"download folder",
         [this] {
             // The hook takes the phone away and still returns a usable folder. The answer itself
             // would let the download go on, so only the removal can stop it; the two questions
             // below are answered in the same way.
             dialogs::hooks().folder = [this](const QString&, const QString&) {
                 detach();
                 return std::optional<QString>(pcDir());
             };
             form->Download1->trigger();
         }},
        {"delete question",
         [this] {
             dialogs::hooks().message = [this](const dialogs::Message&) {
                 detach();
                 return QMessageBox::Ok;
             };
             form->Delete2->trigger();
         }},
        {"overwrite question of a drop",
         [this] {
             // The PC file lies in a subfolder because the last check of each case wants no p1.jpg
             // in pcDir itself, and a source file there would make it fail.
             ASSERT_TRUE(QDir(pcDir()).mkpath("src"));
             // The name equals that of the file on the phone, which is what brings up the
             // overwrite question.
             const QString path = QDir(pcDir()).filePath("src/p1.jpg");
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("new");
             f.close();
             dialogs::hooks().message = [this](const dialogs::Message&) {
                 detach();
                 return QMessageBox::Yes;
             };
             form->ListViewDropFiles({path});
         }},
        {"attributes dialog",
         [this] {
             // The timer is set before the trigger because the trigger does not return while the
             // dialog is open; it fires in the dialog's own event loop. ReadOnly is clicked so
             // that accepting has a change to make, and an unchanged attrLow then shows that the
             // change was dropped.
             QTimer::singleShot(0, form.get(), [this] {
                 detach();
                 form->Form3->Click(tovren::AttributeDialogState::ReadOnly);
                 form->Form3->accept();
             });
             form->ChangeAttr1->trigger();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.start();
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(form->panelText(0), "Not Connected");
        EXPECT_EQ(form->panelText(1), "Not Available");
        EXPECT_EQ(form->panelText(2), "Not Available");
        EXPECT_FALSE(form->ListView1->isEnabled());
        for (QAction* a : commandActions(*form))
            EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
        // The entry is asserted first because the next line dereferences it. The attribute 0x01
        // and the thirty bytes are those from SetUp, so a delete, an overwrite or an attribute
        // change that got through would show here.
        ASSERT_TRUE(store->entry("/a/mobile/picture/p1.jpg"));
        EXPECT_EQ(store->entry("/a/mobile/picture/p1.jpg")->attrLow, 0x01);
        EXPECT_EQ(store->content("/a/mobile/picture/p1.jpg"), std::vector<uint8_t>(30, '1'));
        EXPECT_FALSE(QFile::exists(QDir(pcDir()).filePath("p1.jpg")));
    }
}

TEST_F(PhoneChangesDuringADialog, APhoneBackDuringTheDeleteQuestionIsRefreshedAfterIt) {
    bool refreshedDuringQuestion = false;
    dialogs::hooks().message = [&](const dialogs::Message&) {
        detach();
        // The log is emptied between the removal and the return, so the loop below judges only
        // commands sent since the phone came back.
        phone->clearLog();
        reattach();
        // A refresh started now would have listed the files by the time the
        // tree is back.
        waitUntil([&] { return form->TreeView1->topLevelItemCount() > 0; }, 300);
        // A refresh is known by its listing request, command 0x4A with 7 as the fourth byte. The
        // size is tested first because shorter requests have no such byte.
        for (const auto& c : phone->commands())
            refreshedDuringQuestion |= c.command == 0x4A && c.data.size() >= 4 && c.data[3] == 7;
        return QMessageBox::Ok;
    };
    form->Delete2->trigger();
    // The removal left this panel at Not Available, so waiting for Done lets the postponed refresh
    // start and end. Waiting for idle alone could succeed before the refresh has begun.
    ASSERT_TRUE(waitUntil([&] { return form->panelText(2) == "Done"; }));
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(refreshedDuringQuestion);
    EXPECT_TRUE(store->entry("/a/mobile/picture/p1.jpg"));  // abandoned
    EXPECT_EQ(form->panelText(0), "Connected");
    EXPECT_EQ(form->panelText(2), "Done");
    EXPECT_NE(node("a:/mobile/picture"), nullptr);
    EXPECT_TRUE(form->Refresh2->isEnabled());
    EXPECT_FALSE(form->Delete2->isEnabled());
}

TEST_F(PhoneChangesDuringADialog, ARefreshStillWaitingWhenTheWindowClosesIsNotStarted) {
    dialogs::hooks().message = [&](const dialogs::Message&) {
        detach();
        reattach();
        return QMessageBox::Ok;
    };
    form->Delete2->trigger();
    // Dropping the commands sent while the phone came back leaves the log to whatever a refresh
    // would send. No events are handled between the trigger and the close, so the refresh is still
    // waiting when the window closes.
    phone->clearLog();
    EXPECT_TRUE(form->close());
    // One event pass gives a start that is still queued its chance to run; without it the two
    // checks below would pass too easily.
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->workerRunning());
    EXPECT_TRUE(phone->commands().empty());
}

}  // namespace
}  // namespace guitest

namespace guitest {
namespace {

// The phone is reported gone, or gone and back, while a worker is inside
// the library.
class PhoneChangesDuringAWorker : public WindowStory {
  protected:
    // Three files are selected so that work is left over after the first one, which lets a test
    // see whether the worker went on after the report.
    void SetUp() override {
        WindowStory::SetUp();
        ASSERT_TRUE(pc_.isValid());
        store->addFile("/a/mobile/picture/p1.jpg", std::string(30, '1'));
        store->addFile("/a/mobile/picture/p2.jpg", std::string(20, '2'));
        store->addFile("/a/mobile/picture/p3.jpg", std::string(10, '3'));
        openWindow();
        attach();
        form->TreeView1->setCurrentItem(node("a:/mobile/picture"));
        for (const char* name : {"p1.jpg", "p2.jpg", "p3.jpg"}) listItem(name)->setSelected(true);
        messages.clear();
    }
    // The window goes first, because a report may be waiting for it, and a join before that could
    // wait for good. The join itself is needed because destroying a std::thread that is still
    // joinable ends the program.
    void TearDown() override {
        WindowStory::TearDown();
        if (reporter_.joinable()) reporter_.join();
    }

    // The first file-system request with this subcommand runs `reports` on
    // a monitor-like thread and waits until the window has handled them.
    // Notes whether the window's thread entered the library while a worker
    // was running.
    void onFirst(uint8_t subcommand, std::function<void()> reports) {
        // The test calls this on the window's own thread, so the id taken here tells that thread
        // from a worker when the handler runs later.
        const std::thread::id ui = std::this_thread::get_id();
        phone->setHandler(0x4A,
                          [this, ui, subcommand, reports, inner = store,
                           fired = std::make_shared<bool>(false)](std::span<const uint8_t> d) {
                              if (std::this_thread::get_id() == ui && form->workerRunning())
                                  uiEnteredDuringWorker = true;
                              if (d.size() >= 4 && d[3] == subcommand && !*fired) {
                                  *fired = true;
                                  // Shared between handler and reporter, since the handler may
                                  // give up waiting while the reporter still has to set the flag.
                                  auto done = std::make_shared<std::atomic<bool>>(false);
                                  reporter_ = std::thread([reports, done] {
                                      reports();
                                      *done = true;
                                  });
                                  // At most 5000 waits of a millisecond or more, about five
                                  // seconds, so a stuck report does not hold up the worker for
                                  // ever.
                                  for (int i = 0; i < 5000 && !*done; ++i)
                                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
                              }
                              // The request is answered only after the reports, so the worker
                              // carries on from inside the library with a phone that has already
                              // been reported gone.
                              return inner->handle(d);
                          });
    }

    // An open request has 0 as its fourth byte and the file name from byte 8 to the end. For
    // /a/mobile/picture/p1.jpg, which has 24 characters, the request is 32 bytes long. The list
    // keeps the order in which the files were opened.
    std::vector<std::string> opened() const {
        std::vector<std::string> names;
        for (const auto& c : phone->commands())
            if (c.command == 0x4A && c.data.size() > 8 && c.data[3] == 0)
                names.emplace_back(c.data.begin() + 8, c.data.end());
        return names;
    }

    QString pcDir() const { return pc_.path(); }
    // Gathered into one vector so that a failed comparison prints all three texts together.
    std::vector<std::string> panels() const {
        return {form->panelText(0).toStdString(), form->panelText(1).toStdString(),
                form->panelText(2).toStdString()};
    }

    // A plain bool is enough although handlers run on several threads: it is set only on the
    // window's thread, which also reads it.
    bool uiEnteredDuringWorker = false;
    // Started at most once for each onFirst. It must be joined before another thread is assigned
    // to it, as assigning to a joinable std::thread ends the program.
    std::thread reporter_;
    QTemporaryDir pc_;
};

TEST_F(PhoneChangesDuringAWorker, APhoneBackDuringADownloadWaitsForTheWorkerToLeaveTheLibrary) {
    // Both reports arrive during the first read, so p1.jpg is already open on the phone when it
    // goes and comes back.
    onFirst(1, [] {
        ::StatusCallback(0);
        ::StatusCallback(1);
    });
    // Attaching has already listed the files once. Without this, the wait below would find that
    // old listing and end before the new refresh.
    phone->clearLog();
    folderAnswer = pcDir();
    form->Download1->trigger();
    // The refresh asked for by the attach report lists the files (and runs
    // from then until it is idle).
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& c : phone->commands())
            if (c.command == 0x4A && c.data.size() >= 4 && c.data[3] == 7) return true;
        return false;
    }));
    // This wait comes second because the window may be idle for a moment between the end of the
    // download and the start of the refresh.
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(uiEnteredDuringWorker);
    // The worker stopped with the file in hand; the refresh came after it.
    EXPECT_EQ(opened(), std::vector<std::string>{"/a/mobile/picture/p1.jpg"});
    EXPECT_FALSE(QFile::exists(QDir(pcDir()).filePath("p2.jpg")));
    EXPECT_EQ(form->panelText(0), "Connected");
    // Only the start is compared, since the amount of free space is not fixed by this test.
    EXPECT_TRUE(form->panelText(1).startsWith("a: Free ")) << form->panelText(1).toStdString();
    EXPECT_NE(node("a:/mobile/picture"), nullptr);
}

TEST_F(PhoneChangesDuringAWorker, RemovalLeavesThePanelsDisconnected) {
    // The subcommand is the request at which the phone goes, picked so that each operation is
    // caught in its own work: a read for the download, a write for the upload, a listing for the
    // refresh.
    struct Case {
        const char* name;
        uint8_t subcommand;
        std::function<void()> start;
    };
    const Case cases[] = {
        {"download", 1,
         [this] {
             folderAnswer = pcDir();
             form->Download1->trigger();
         }},
        {"delete", 5,
         [this] {
             answers = {QMessageBox::Ok};
             form->Delete2->trigger();
         }},
        {"attributes", 0,
         [this] {
             // Called directly, so no dialog opens and the removal falls into the worker and not
             // into a question before it.
             form->startAttributes({tovren::kChecked, tovren::kGrayed, tovren::kGrayed});
         }},
        {"upload", 2,
         [this] {
             // Neither name exists on the phone, so no overwrite question comes up, and the second
             // file is still to be sent when the first write loses the phone.
             for (const char* name : {"u1.txt", "u2.txt"}) {
                 QFile f(QDir(pcDir()).filePath(name));
                 ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                 f.write("upload");
             }
             form->ListViewDropFiles(
                 {QDir(pcDir()).filePath("u1.txt"), QDir(pcDir()).filePath("u2.txt")});
         }},
        {"refresh", 7, [this] { form->Refresh2->trigger(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        onFirst(c.subcommand, [this] {
            // Unplugged before the report, so the request in hand meets a dead link as well as a
            // window that knows of the removal.
            phone->unplug();
            ::StatusCallback(0);
        });
        c.start();
        ASSERT_TRUE(waitIdle());
        // The window can be idle while the reporter thread is still finishing. Joining it first
        // makes sure that the panels are read after the last report, and that a late text from the
        // worker has not replaced the disconnected ones.
        if (reporter_.joinable()) reporter_.join();
        EXPECT_EQ(panels(),
                  (std::vector<std::string>{"Not Connected", "Not Available", "Not Available"}));
        EXPECT_FALSE(form->Refresh2->isEnabled());
        EXPECT_FALSE(form->TreeView1->isEnabled());
    }
}

}  // namespace
}  // namespace guitest
