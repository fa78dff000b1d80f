// Sweeps over every operation of the window: for each control transfer an
// operation makes, the phone is unplugged at that transfer; for each command
// it sends, the phone misbehaves on that command. The operation's transfers
// and commands are counted first on a well-behaved phone, so the sweep
// follows the operation as it is.
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include <string>
#include <thread>
#include <vector>

#include "gui_harness.h"

namespace guitest {
namespace {

enum class Op { Refresh, Download, Upload, Delete, Attributes, Open, FreeSpace, Restart };

const char* nameOf(Op op) {
    constexpr const char* kNames[] = {"refresh",    "download", "upload",     "delete",
                                      "attributes", "open",     "free space", "restart"};
    return kNames[static_cast<int>(op)];
}

// The name as a key of the test's recorded properties.
std::string keyOf(Op op) {
    std::string key = nameOf(op);
    for (char& c : key)
        if (c == ' ') c = '_';
    return key;
}

constexpr Op kAllOps[] = {Op::Refresh,    Op::Download, Op::Upload,    Op::Delete,
                          Op::Attributes, Op::Open,     Op::FreeSpace, Op::Restart};

// Phone files (two read chunks and one), and PC files to drop.
struct FixtureFile {
    const char* name;
    std::string content;
};
const FixtureFile kPhoneFiles[] = {{"p1.jpg", std::string(1500, '1')},
                                   {"p2.jpg", std::string(10, '2')}};
const FixtureFile kDropFiles[] = {{"u1.jpg", std::string(1500, 'u')},
                                  {"u2.txt", std::string(10, 'v')}};
constexpr char kDir[] = "/a/mobile/";

// File-system sub-commands, as the fourth byte of a 0x4A request.
constexpr uint8_t kOpen = 0, kRead = 1, kWrite = 2, kClose = 4, kDelete = 5;

// One command as the phone received it: its number and sub-command.
struct SentCommand {
    uint16_t command;
    uint8_t sub;
    std::string name;  // the file an open or delete names
};

QList<QAction*> commandActions(TForm1& f) {
    return {f.Back1,    f.Forward1, f.Up1,         f.Find1,   f.Refresh2,
            f.Restart1, f.Copy2,    f.Paste2,      f.Upload1, f.Download1,
            f.Delete2,  f.NewDir1,  f.ChangeAttr1, f.Copy1,   f.Paste1};
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class Sweep : public WindowStory {
  protected:
    void SetUp() override {
        WindowStory::SetUp();
        ASSERT_TRUE(pc_.isValid());
        ASSERT_TRUE(dropped_.isValid());
        for (const FixtureFile& f : kDropFiles) {
            QFile out(QDir(dropped_.path()).filePath(f.name));
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(f.content.data(), static_cast<qint64>(f.content.size()));
        }
    }

    void TearDown() override {
        stopWatching();
        WindowStory::TearDown();
    }

    // Attaches the phone as the monitor does, but leaves the library's
    // phone status at 0: the library's own monitor thread runs beside these
    // tests and would take a status of 1 for a phone it found, report it,
    // find it gone and drop the handle.
    void attachPhone() {
        orvane::setDeviceHandle(std::make_shared<phonesim::InProcessLink>(phone));
        orvane::resetPerPhoneState();
        report(1);
        ASSERT_TRUE(waitIdle());
    }

    // A new window on a new phone that holds the fixture, browsing a:\mobile,
    // with empty download and temp folders.
    void freshStart() {
        stopWatching();
        closeWindowAndDetach();
        phone = std::make_shared<phonesim::PhoneCore>();
        store = phonesim::FileStore::inMemory();
        phonesim::installFileSystem(*phone, store);
        phone->setHandler(0x22, [](std::span<const uint8_t>) { return phonesim::Reply{6, {}}; });
        for (const FixtureFile& f : kPhoneFiles)
            ASSERT_TRUE(store->addFile(std::string(kDir) + f.name, f.content));
        // Never selected: the folder outlives a delete of every selected file.
        ASSERT_TRUE(store->addFile(std::string(kDir) + "keep.txt", std::string("keep")));
        for (const QString& folder : {pc_.path(), tempDir}) {
            QDir dir(folder);
            for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) dir.remove(name);
        }
        messages.clear();
        answers.clear();
        opened.clear();
        openWindow();
        attachPhone();
        ASSERT_NE(node("a:/mobile"), nullptr);
        form->TreeView1->setCurrentItem(node("a:/mobile"));
        ASSERT_TRUE(waitIdle());
        phone->setFaults({});
        phone->clearLog();
        messages.clear();
    }

    void selectPhoneFiles(int count) {
        form->ListView1->clearSelection();
        for (int i = 0; i < count; ++i) {
            ListRow item = listItem(kPhoneFiles[i].name);
            ASSERT_NE(item, nullptr);
            item->setSelected(true);
        }
    }

    void drop() {
        QMimeData mime;
        QList<QUrl> urls;
        for (const FixtureFile& f : kDropFiles)
            urls << QUrl::fromLocalFile(QDir(dropped_.path()).filePath(f.name));
        mime.setUrls(urls);
        QWidget* target = form->ListView1->viewport();
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QDropEvent event(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &event);
    }

    // Runs the operation as the user starts it and waits until the window
    // is idle again.
    void run(Op op) {
        switch (op) {
            case Op::Refresh:
                form->Refresh2->trigger();
                break;
            case Op::Download:
                selectPhoneFiles(2);
                folderAnswer = pc_.path();
                form->Download1->trigger();
                break;
            case Op::Upload:
                drop();
                break;
            case Op::Delete:
                selectPhoneFiles(2);
                answers = {QMessageBox::Ok};
                form->Delete2->trigger();
                break;
            case Op::Attributes:
                selectPhoneFiles(2);
                form->startAttributes({tovren::kChecked, tovren::kGrayed, tovren::kGrayed});
                break;
            case Op::Open:
                selectPhoneFiles(1);
                form->ListView1Click();
                break;
            case Op::FreeSpace:
                freeSpace_ = form->ShowFreeSpace();
                break;
            case Op::Restart:
                form->Restart1->trigger();
                break;
        }
        ASSERT_TRUE(waitIdle()) << nameOf(op);
    }

    // Stands in for the library's monitor: once the phone has gone, it
    // reports 0 from its own thread and waits for the window, as the
    // monitor does.
    void watchForRemoval() {
        stopWatching();
        stopWatch_ = false;
        watchDone_ = false;
        removalReported_ = false;
        watcher_ = std::thread([this, watched = phone] {
            while (!stopWatch_ && watched->plugged())
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (!watched->plugged()) {
                ::StatusCallback(0);
                removalReported_ = true;
            }
            watchDone_ = true;
        });
    }

    void stopWatching() {
        if (!watcher_.joinable()) return;
        stopWatch_ = true;
        // The report waits for this thread: keep handling events meanwhile.
        EXPECT_TRUE(waitUntil([this] { return watchDone_.load(); }));
        watcher_.join();
    }

    // What the operation sends to a phone that behaves: its transfers and
    // its commands.
    struct Measure {
        size_t transfers = 0;
        std::vector<SentCommand> commands;
    };
    Measure measure(Op op) {
        freshStart();
        run(op);
        Measure m;
        m.transfers = phone->transfers().size();
        for (const auto& c : phone->commands()) {
            SentCommand sent{c.command, c.data.size() >= 4 ? c.data[3] : uint8_t{0xFF}, {}};
            const size_t nameAt = sent.sub == kOpen ? 8 : 4;
            if ((sent.sub == kOpen || sent.sub == kDelete) && c.data.size() > nameAt)
                sent.name.assign(c.data.begin() + static_cast<std::ptrdiff_t>(nameAt),
                                 c.data.end());
            m.commands.push_back(std::move(sent));
        }
        return m;
    }

    // Every PC file in the folder is a whole copy of the phone file it is
    // named after (temporary copies carry no extra suffix for .jpg).
    void expectOnlyWholeCopies(const QString& folder) {
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
            const auto content = store->content(std::string(kDir) + name.toStdString());
            ASSERT_TRUE(content) << "stray file " << name.toStdString();
            EXPECT_EQ(readAll(QDir(folder).filePath(name)),
                      QByteArray(reinterpret_cast<const char*>(content->data()),
                                 static_cast<qsizetype>(content->size())))
                << "damaged " << name.toStdString();
        }
    }

    void expectDisconnected() {
        EXPECT_EQ(form->panelText(0), "Not Connected");
        for (QAction* a : commandActions(*form))
            EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
        EXPECT_FALSE(form->TreeView1->isEnabled());
        EXPECT_FALSE(form->ListView1->isEnabled());
        EXPECT_EQ(form->TreeView1->topLevelItemCount(), 0);
        EXPECT_EQ(form->ListView1->entryCount(), 0);
        EXPECT_TRUE(form->catalogue.AllFiles().empty());
        EXPECT_TRUE(form->catalogue.AllDirs().empty());
        EXPECT_FALSE(form->catalogue.ClearPending());
    }

    // After the operation the window browses the phone again: a refresh
    // lists the fixture.
    void expectUsable(const char* what) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(form->Refresh2->isEnabled());
        EXPECT_TRUE(form->TreeView1->isEnabled());
        EXPECT_TRUE(form->ListView1->isEnabled());
        form->Refresh2->trigger();
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(form->panelText(2), "Done");
        // A failed free-space reading leaves the volume name empty (the
        // library clears the buffer first), and the tree then names the
        // drive "a" instead of "a:" until the next good reading.
        EXPECT_TRUE(node("a:/mobile") || node("a/mobile"));
    }

    // The phone holds the fixture again, the PC folders are empty, and the
    // same operation, run once more, does its whole work: nothing the fault
    // left behind (a file still open on the phone, a stale temporary file, a
    // command left off) stands in its way.
    void expectRepeatSucceeds(Op op, const char* what) {
        SCOPED_TRACE(std::string(what) + ": " + nameOf(op) + " once more");
        phone->setFaults({});
        store->setFaults({});
        phonesim::installFileSystem(*phone, store);
        for (const FixtureFile& f : kPhoneFiles)
            ASSERT_TRUE(store->addFile(std::string(kDir) + f.name, f.content));
        for (const FixtureFile& f : kDropFiles) store->removeFile(std::string(kDir) + f.name);
        for (const QString& folder : {pc_.path(), tempDir}) {
            QDir dir(folder);
            for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) dir.remove(name);
        }
        ASSERT_TRUE(form->Refresh2->isEnabled());
        form->Refresh2->trigger();
        ASSERT_TRUE(waitIdle());
        // After a failed free-space reading the drive is "a" (see above).
        QTreeWidgetItem* mobile = node("a:/mobile") ? node("a:/mobile") : node("a/mobile");
        ASSERT_NE(mobile, nullptr);
        form->TreeView1->setCurrentItem(mobile);
        messages.clear();
        opened.clear();
        freeSpace_ = -1;
        run(op);
        if (op != Op::FreeSpace) {
            EXPECT_EQ(form->panelText(2), "Done");
        }
        EXPECT_TRUE(messages.size() == (op == Op::Delete ? 1u : 0u)) << messages.size();
        for (const FixtureFile& f : kPhoneFiles) {
            const std::string phoneName = std::string(kDir) + f.name;
            const QByteArray whole(f.content.data(), static_cast<qsizetype>(f.content.size()));
            switch (op) {
                case Op::Download:
                    EXPECT_EQ(readAll(QDir(pc_.path()).filePath(f.name)), whole) << f.name;
                    break;
                case Op::Delete:
                    EXPECT_FALSE(store->entry(phoneName)) << f.name;
                    break;
                case Op::Attributes:
                    ASSERT_TRUE(store->entry(phoneName));
                    EXPECT_EQ(store->entry(phoneName)->attrLow & 0x01, 0x01) << f.name;
                    break;
                default:
                    break;
            }
        }
        switch (op) {
            case Op::Upload:
                for (const FixtureFile& f : kDropFiles)
                    EXPECT_EQ(store->content(std::string(kDir) + f.name),
                              std::vector<uint8_t>(f.content.begin(), f.content.end()))
                        << f.name;
                break;
            case Op::Open:
                ASSERT_EQ(opened.size(), 1u);
                EXPECT_EQ(readAll(opened[0]),
                          QByteArray(kPhoneFiles[0].content.data(),
                                     static_cast<qsizetype>(kPhoneFiles[0].content.size())));
                break;
            case Op::FreeSpace:
                EXPECT_GE(freeSpace_, 0);
                break;
            case Op::Refresh:
                EXPECT_TRUE(node("a:/mobile") || node("a/mobile"));
                break;
            default:
                break;
        }
        EXPECT_FALSE(store->fileOpen());
        EXPECT_EQ(form->panelText(0), "Connected");
    }

    QTemporaryDir pc_;
    QTemporaryDir dropped_;
    int32_t freeSpace_ = 0;
    std::thread watcher_;
    std::atomic<bool> stopWatch_{false};
    std::atomic<bool> watchDone_{true};
    std::atomic<bool> removalReported_{false};
};

TEST_F(Sweep, UnplugAtEveryTransferOfEveryOperation) {
    for (const Op op : kAllOps) {
        const size_t transfers = measure(op).transfers;
        ASSERT_GT(transfers, 0u) << nameOf(op);
        RecordProperty(std::string("transfers_") + keyOf(op), static_cast<int>(transfers));
        for (size_t k = 0; k < transfers; ++k) {
            SCOPED_TRACE(std::string(nameOf(op)) + ", unplugged at transfer " + std::to_string(k) +
                         " of " + std::to_string(transfers));
            freshStart();
            phone->setFaults({.unplugAtTransfer = static_cast<long>(k)});
            watchForRemoval();
            run(op);
            ASSERT_TRUE(waitUntil([this] { return removalReported_.load(); }));
            stopWatching();
            ASSERT_TRUE(waitIdle());
            expectDisconnected();
            expectOnlyWholeCopies(pc_.path());
            expectOnlyWholeCopies(tempDir);
            if (HasFailure()) return;

            // Plugged in again, the window works with the phone.
            phone->plug();
            attachPhone();
            EXPECT_EQ(form->panelText(0), "Connected");
            EXPECT_NE(node("a:/mobile"), nullptr);
            expectRepeatSucceeds(op, "after unplug and replug");
            if (HasFailure()) return;
        }
    }
}

// How a phone misbehaves on one command.
enum class Fault { Refused, WrongSequence, Silent };

const char* nameOf(Fault f) {
    return f == Fault::Refused         ? "refused"
           : f == Fault::WrongSequence ? "wrong sequence"
                                       : "silent";
}

// Whether the operation must end with its error text when the command sent
// at `k` fails: a file whose open, read, write or delete failed is not done.
// A failed close harms no file: the next open goes through all the same.
bool failsAFile(Op op, const std::vector<SentCommand>& commands, size_t k) {
    if (op != Op::Download && op != Op::Upload && op != Op::Delete) return false;
    const uint8_t sub = commands[k].sub;
    return sub == kOpen || sub == kRead || sub == kWrite || sub == kDelete;
}

TEST_F(Sweep, AMisbehavingCommandEndsWithErrorTextsAndLeavesTheWindowUsable) {
    for (const Op op : kAllOps) {
        const Measure m = measure(op);
        RecordProperty(std::string("commands_") + keyOf(op), static_cast<int>(m.commands.size()));
        for (const Fault fault : {Fault::Refused, Fault::WrongSequence, Fault::Silent}) {
            for (size_t k = 0; k < m.commands.size(); ++k) {
                SCOPED_TRACE(std::string(nameOf(op)) + ": command " + std::to_string(k) + " of " +
                             std::to_string(m.commands.size()) + " " + nameOf(fault));
                freshStart();
                // The fault holds for command k alone: switched on as the
                // phone takes it, off again with the next one.
                auto seen = std::make_shared<std::atomic<size_t>>(0);
                phonesim::Faults faults;
                faults.refuseStatus = fault == Fault::Refused ? 0xE : 0;
                faults.wrongSequence = fault == Fault::WrongSequence;
                faults.silent = fault == Fault::Silent;
                for (const uint16_t command : {uint16_t{0x4A}, uint16_t{0x22}}) {
                    phone->setHandler(command, [inner = store, device = phone.get(), seen, faults,
                                                k, command](std::span<const uint8_t> d) {
                        const size_t index = (*seen)++;
                        if (index == k) device->setFaults(faults);
                        if (index == k + 1) device->setFaults({});
                        if (command == 0x22) return phonesim::Reply{6, {}};
                        return inner->handle(d);
                    });
                }
                run(op);
                const QString end = form->panelText(2);
                const bool errors = failsAFile(op, m.commands, k);
                switch (op) {
                    case Op::Download:
                    case Op::Upload:
                    case Op::Delete:
                        EXPECT_EQ(end, errors ? "Done with errors" : "Done");
                        break;
                    case Op::Refresh:
                        EXPECT_TRUE(end == "Done" || end == "Done with errors")
                            << end.toStdString();
                        break;
                    case Op::Open: {
                        const uint8_t sub = m.commands[k].sub;
                        const bool failed = sub == kOpen || sub == kRead;
                        EXPECT_EQ(opened.size(), failed ? 0u : 1u);
                        EXPECT_EQ(!messages.empty() && messages.back().text == "Error!", failed);
                        EXPECT_EQ(end, "Done");
                        break;
                    }
                    case Op::FreeSpace:
                        EXPECT_EQ(freeSpace_, -1);
                        break;
                    case Op::Attributes:
                    case Op::Restart:
                        EXPECT_EQ(end, "Done");
                        break;
                }
                // What the window shows as done is done: downloads whole,
                // uploads complete on the phone, deleted files gone.
                expectOnlyWholeCopies(pc_.path());
                expectOnlyWholeCopies(tempDir);
                for (const FixtureFile& f : kPhoneFiles) {
                    const std::string phoneName = std::string(kDir) + f.name;
                    if (op == Op::Download && end == "Done") {
                        EXPECT_TRUE(QFile::exists(QDir(pc_.path()).filePath(f.name))) << f.name;
                    }
                    if (op == Op::Delete && !listItem(f.name)) {
                        EXPECT_FALSE(store->entry(phoneName)) << f.name;
                    }
                }
                for (const FixtureFile& f : kDropFiles) {
                    if (op == Op::Upload && listItem(f.name)) {
                        EXPECT_EQ(store->content(std::string(kDir) + f.name),
                                  std::vector<uint8_t>(f.content.begin(), f.content.end()));
                    }
                }
                phone->setFaults({});
                phonesim::installFileSystem(*phone, store);
                expectUsable("after the fault");
                expectRepeatSucceeds(op, "after the fault");
                if (HasFailure()) return;
            }
        }
    }
}

TEST_F(Sweep, AShortChunkAtEveryReadFailsThatFileAlone) {
    for (const Op op : {Op::Download, Op::Open}) {
        const Measure m = measure(op);
        size_t reads = 0;
        for (const SentCommand& c : m.commands) reads += c.sub == kRead;
        ASSERT_GT(reads, 0u);
        for (size_t r = 0; r < reads; ++r) {
            SCOPED_TRACE(std::string(nameOf(op)) + ": short read " + std::to_string(r));
            freshStart();
            store->setFaults({.shortChunkAt = static_cast<long>(r)});
            run(op);
            expectOnlyWholeCopies(pc_.path());
            expectOnlyWholeCopies(tempDir);
            if (op == Op::Download) {
                EXPECT_EQ(form->panelText(2), "Done with errors");
                // p1.jpg takes the first two reads, p2.jpg the third.
                const char* spoiled = r < 2 ? "p1.jpg" : "p2.jpg";
                const char* whole = r < 2 ? "p2.jpg" : "p1.jpg";
                EXPECT_FALSE(QFile::exists(QDir(pc_.path()).filePath(spoiled)));
                EXPECT_TRUE(QFile::exists(QDir(pc_.path()).filePath(whole)));
            } else {
                EXPECT_TRUE(opened.empty());
                ASSERT_FALSE(messages.empty());
                EXPECT_EQ(messages.back().text, "Error!");
            }
            store->setFaults({});
            expectUsable("after the short read");
            expectRepeatSucceeds(op, "after the short read");
            if (HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace guitest
