// Transfers and file operations through the window: download, upload by
// drop, delete, new directory and attributes.
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>

#include "attributes_dialog.h"
#include "gui_harness.h"

namespace guitest {
namespace {

// Drives the main window against a simulated phone and checks what reaches the computer's disk,
// the phone's store and the window's own lists and panels. A fixture fills the store, opens and
// attaches the window, and its helpers select entries, start a download or play a drop, then wait
// until the window is idle. Dialog answers are queued before an operation starts; messages, opened
// files and panel texts are read after it. To act at an exact moment, tests replace the phone's
// handler for command 0x4A, look at byte 3 of the request and mostly pass it on to the store.
// Scoped guards lower process limits to make resources run out.
QByteArray readAll(const QString& path) {
    QFile f(path);
    // A file that can't be opened gives a marker instead of an empty array, so a missing file and
    // an empty one never compare equal.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Returns void because ASSERT_TRUE leaves the function with a plain return; a failed open is
// recorded as a failure but does not stop the calling test. The file is flushed and closed when f
// goes out of scope, so the window sees all bytes once this returns.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class Transfers : public WindowStory {
  protected:
    void SetUp() override {
        WindowStory::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // its folder on the computer.
        ASSERT_TRUE(pc_.isValid());
        // The files go in before the window attaches, so they are in its first listing; tests that
        // add files later trigger Refresh2 before they select them. Sizes and fill characters all
        // differ, so bytes that land in the wrong file show up in a comparison.
        store->addFile("/a/mobile/picture/p1.jpg", std::string(3000, '1'));
        store->addFile("/a/mobile/picture/p2.jpg", std::string(10, '2'));
        store->addFile("/a/mobile/picture/p3.jpg", std::string(20, '3'));
        store->addFile("/a/mobile/picture/empty.gif", std::string());
        store->addFile("/a/mobile/picture/sub/deep.jpg", std::string(5, 'd'));
        openWindow();
        attach();
        // The same folder has three spellings: "a:/mobile/picture" in the tree,
        // "/a/mobile/picture" on the phone and "a:\mobile\picture" in the catalogue. The list must
        // show this folder before select() can find captions in it.
        form->TreeView1->setCurrentItem(node("a:/mobile/picture"));
        // Forgets whatever opening and attaching reported, so messages[0] is the first message of
        // the test itself.
        messages.clear();
    }

    QString pc(const QString& name) const { return QDir(pc_.path()).filePath(name); }
    QString pcDir() const { return pc_.path(); }

    // Replaces the selection instead of adding to it. A caption that is not listed fails the test
    // and ends the helper, leaving the entries before it selected.
    void select(const QStringList& captions) {
        form->ListView1->clearSelection();
        for (const QString& c : captions) {
            ListRow item = listItem(c);
            ASSERT_NE(item, nullptr) << c.toStdString();
            item->setSelected(true);
        }
    }

    // Returns once the window is idle, so answers to overwrite questions must be queued before the
    // call. The folder question is answered from folderAnswer, which is why that is set before the
    // action is triggered.
    void download(const QStringList& captions) {
        select(captions);
        folderAnswer = pcDir();
        form->Download1->trigger();
        ASSERT_TRUE(waitIdle());
    }

    // Plays the events of a real drag in their order, enter, move, drop, and sends them to the
    // viewport because that is the widget of an item view that receives them. sendEvent delivers
    // at once and takes no ownership, so the events and the mime data can live on the stack.
    void drop(const QStringList& paths) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
        mime.setUrls(urls);
        const QPoint at = form->ListView1->viewport()->rect().center();
        QWidget* target = form->ListView1->viewport();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &move);
        QDropEvent event(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &event);
        ASSERT_TRUE(waitIdle());
    }

    // Each test gets its own folder, which is removed with its contents when the fixture is
    // destroyed.
    QTemporaryDir pc_;
};

TEST_F(Transfers, DownloadWritesSelectedFilesAndAsksBeforeReplacing) {
    writeFile(pc("p2.jpg"), "old2");
    writeFile(pc("p3.jpg"), "old3");
    // Answers are used up in the order of the questions. p1.jpg is new and raises none, so Yes
    // goes to p2.jpg and No to p3.jpg.
    answers = {QMessageBox::Yes, QMessageBox::No};
    download({"p1.jpg", "p2.jpg", "p3.jpg"});
    EXPECT_EQ(readAll(pc("p1.jpg")), QByteArray(3000, '1'));
    EXPECT_EQ(readAll(pc("p2.jpg")), QByteArray(10, '2'));  // Yes
    EXPECT_EQ(readAll(pc("p3.jpg")), QByteArray("old3"));   // No
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "File 'p2.jpg' already exists. Overwrite?");
    EXPECT_EQ(messages[0].caption, "Warning");
    EXPECT_EQ(form->panelText(2), "Done");
    // 3000 + 10 + 20: the file refused with No counts in the total and also as done, so the two
    // figures still meet at the end.
    EXPECT_EQ(form->DoneBytes.load(), 3030);
    EXPECT_EQ(form->TotalBytes.load(), 3030);
    EXPECT_TRUE(form->Download1->isEnabled());
    // Being idle again must not enable Back by itself; the test that needs it enabled visits
    // another folder first.
    EXPECT_FALSE(form->Back1->isEnabled());
    EXPECT_TRUE(form->ListView1->isEnabled());
}

TEST_F(Transfers, CancelAnswerStopsTheDownload) {
    writeFile(pc("p1.jpg"), "old1");
    // Cancel reaches further than No: p2.jpg has no conflict and would raise no question, yet it
    // must not be fetched either.
    answers = {QMessageBox::Cancel};
    download({"p1.jpg", "p2.jpg"});
    EXPECT_EQ(readAll(pc("p1.jpg")), QByteArray("old1"));
    EXPECT_FALSE(QFile::exists(pc("p2.jpg")));
    EXPECT_EQ(form->panelText(2), "Cancelled");
}

TEST_F(Transfers, EscapeStopsAfterTheFileInHandWhetherItWasReadOrFailed) {
    struct Case {
        const char* label;
        // -1 injects no fault, 0 makes the very first read come back short, so the file in hand
        // fails.
        long shortChunkAt;
    };
    for (const Case& c : {Case{"read whole", -1}, Case{"read failed", 0}}) {
        SCOPED_TRACE(c.label);
        // Escape arrives while the first file is being read: the phone's
        // first read request presses it.
        phone->setHandler(
            0x4A, [this, inner = store, pressed = false](std::span<const uint8_t> d) mutable {
                // Byte 3 tells the kind of a 0x4A request: in these tests 0 opens a file, 1 reads
                // a piece, 5 deletes and 8 lists. The size is tested first so that a short request
                // is never indexed past its end.
                if (d.size() >= 4 && d[3] == 1 && !pressed) form->CancelRequested = pressed = true;
                return inner->handle(d);
            });
        store->setFaults({.shortChunkAt = c.shortChunkAt});
        // The log is emptied in each round, otherwise the opens of the first case would be counted
        // again in the second.
        phone->clearLog();
        download({"p1.jpg", "p2.jpg"});
        // Holds in both cases: a cancel that arrives during the read keeps even a file that was
        // read whole from being put in place.
        EXPECT_FALSE(QFile::exists(pc("p1.jpg")));
        EXPECT_FALSE(QFile::exists(pc("p2.jpg")));
        EXPECT_EQ(form->panelText(2), "Cancelled");
        int opens = 0;
        for (const auto& sent : phone->commands())
            opens += sent.command == 0x4A && sent.data.size() > 3 && sent.data[3] == 0;
        EXPECT_EQ(opens, 1);  // p2.jpg was never read
    }
}

TEST_F(Transfers, AFailedReadLeavesNoFileAndTheOldOneIntact) {
    writeFile(pc("p1.jpg"), "keep me");
    store->setFaults({.shortChunkAt = 1});
    download({"p1.jpg", "p2.jpg"});
    // The old bytes can survive only if the new ones are collected elsewhere until the read has
    // succeeded; writing straight into p1.jpg would have truncated it before the failure was
    // known.
    EXPECT_EQ(readAll(pc("p1.jpg")), QByteArray("keep me"));
    EXPECT_EQ(readAll(pc("p2.jpg")), QByteArray(10, '2'));
    EXPECT_EQ(form->panelText(2), "Done with errors");
    const QStringList left = QDir(pcDir()).entryList(QDir::Files);
    EXPECT_EQ(left, QStringList({"p1.jpg", "p2.jpg"}));  // no temporary file left
}

// The busy band's bar counts bytes and names the file in hand during a
// download, counts files during a delete, and is gone with the band.
TEST_F(Transfers, TheBusyBandShowsProgressByBytesOrByFiles) {
    struct Case {
        const char* label;
        uint8_t subcommand;  // the request during which the progress is read
        int nth;             // its nth time
        // Rounded down: when p2.jpg is opened, 3000 of 3010 bytes are done, which is 99.67 percent
        // and must show as 99, not 100. For the delete, one of two files gives 50.
        int percent;
        const char* text;
    };
    // p1.jpg holds 3,000 of the 3,010 bytes; its read is the first, p2.jpg's
    // open comes after it. Delete by files: the second delete comes after
    // one of two files.
    for (const Case& c : {Case{"download, first read", 1, 1, 0, "File 1 of 2"},
                          Case{"download, second file", 0, 2, 99, "File 2 of 2"},
                          Case{"delete", 5, 2, 50, "File 2 of 2"}}) {
        SCOPED_TRACE(c.label);
        // Stays empty if the awaited request never comes, which the test can then tell apart from
        // a progress of 0 percent.
        std::optional<tovren::ProgressView> seen;
        int count = 0;  // the phone calls a copy of its handler each time
        phone->setHandler(0x4A,
                          [this, c, &seen, &count, inner = store](std::span<const uint8_t> d) {
                              // The increment stands last in the condition, so only requests of
                              // the wanted kind are counted; a download's reads do not advance the
                              // count of its opens.
                              if (d.size() >= 4 && d[3] == c.subcommand && ++count == c.nth)
                                  seen = form->progressView();
                              return inner->handle(d);
                          });
        if (c.subcommand == 5) {
            // The delete case has to stay the last of the three, because it removes from the store
            // the two files that the download cases fetch.
            select({"p1.jpg", "p2.jpg"});
            answers = {QMessageBox::Ok};
            form->Delete2->trigger();
            ASSERT_TRUE(waitIdle());
        } else {
            download({"p1.jpg", "p2.jpg"});
        }
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(seen->percent, c.percent);
        // The speed shows only after half a second.
        EXPECT_EQ(QString::fromStdString(seen->text).section(',', 0, 0), c.text);
        // Lets events that are still queued run before the visibility of the band is read.
        QCoreApplication::processEvents();
        EXPECT_FALSE(form->ProgressBar1->isVisible());
        EXPECT_FALSE(form->Label2->isVisible());
    }
}

// Files are put in place behind the reading of the next one; one that
// cannot be put in place (a folder holds its name) still fails alone, with
// its error, and the files around it arrive whole.
TEST_F(Transfers, AFileThatCannotBePutInPlaceFailsAloneAndIsReported) {
    // The folder's name is enough to raise the overwrite question, so a Yes is queued for it; the
    // failure comes only when the finished file is to take that name.
    ASSERT_TRUE(QDir(pcDir()).mkdir("p2.jpg"));
    answers = {QMessageBox::Yes};  // replace "p2.jpg"
    download({"p1.jpg", "p2.jpg", "p3.jpg"});
    EXPECT_EQ(readAll(pc("p1.jpg")), QByteArray(3000, '1'));
    EXPECT_TRUE(QFileInfo(pc("p2.jpg")).isDir());
    EXPECT_EQ(readAll(pc("p3.jpg")), QByteArray(20, '3'));
    EXPECT_EQ(form->panelText(2), "Done with errors");
    // Hidden is included so that a leftover temporary file with a leading dot would show; Files
    // alone leaves out the folder p2.jpg, which is still there.
    EXPECT_EQ(QDir(pcDir()).entryList(QDir::Files | QDir::Hidden),
              QStringList({"p1.jpg", "p3.jpg"}));  // no temporary file left
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang reports its sanitizers through __has_feature. The call sits in an #if of its own because a
// preprocessor without __has_feature could not parse it, even behind a defined() test on the same
// line.
#define TOVREN_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC defines these macros instead. Should both branches apply, defining the macro again with the
// same value is allowed.
#define TOVREN_TEST_SANITIZED 1
#endif

// While it lives, the process may take at most 1 GiB more address space
// than it holds: an allocation by a size that a phone merely lists fails.
// (The sanitizers reserve far more than that beforehand; under them the cap
// is left out.)
class AddressSpaceCap {
  public:
    // Each early return leaves capped_ false; the process then runs without the cap and the
    // destructor changes nothing.
    AddressSpaceCap() {
#ifndef TOVREN_TEST_SANITIZED
        std::FILE* status = std::fopen("/proc/self/status", "r");
        if (!status) return;
        char line[256];
        unsigned long long kib = 0;
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "VmSize: %llu kB", &kib) == 1) break;
        std::fclose(status);
        // kib is still 0 when no VmSize line was found; a cap worked out from it would lie below
        // what the process may already hold.
        if (kib == 0 || getrlimit(RLIMIT_AS, &saved_) != 0) return;
        // Starting from the saved limits keeps the hard limit as it is. Only the soft one is
        // lowered, and a process without privileges may raise that again up to the hard limit.
        rlimit cap = saved_;
        // VmSize is in KiB and the limit in bytes: 500,000 KiB held gives 512,000,000 +
        // 1,073,741,824 = 1,585,741,824.
        cap.rlim_cur = static_cast<rlim_t>(kib * 1024 + (1ull << 30));
        // A limit that is already tighter stays, since setting the cap would loosen it.
        if (saved_.rlim_cur != RLIM_INFINITY && saved_.rlim_cur < cap.rlim_cur) return;
        capped_ = setrlimit(RLIMIT_AS, &cap) == 0;
#endif
    }
    ~AddressSpaceCap() {
        if (capped_) setrlimit(RLIMIT_AS, &saved_);
    }
    // A copy would put the old limit back when it is destroyed, while the first object still
    // counts on the cap.
    AddressSpaceCap(const AddressSpaceCap&) = delete;
    AddressSpaceCap& operator=(const AddressSpaceCap&) = delete;

  private:
    rlimit saved_{};
    bool capped_ = false;
};

// The phone lists the file with this size, whatever it holds.
void listSizeAs(phonesim::PhoneCore& phone, std::shared_ptr<phonesim::FileStore> store,
                const std::string& name, uint32_t listed) {
    // The store and the name are captured by value because the handler outlives this call. The
    // store answers first and only its reply is altered, so the file's real content and length
    // stay as they were.
    phone.setHandler(0x4A, [store, name, listed](std::span<const uint8_t> d) {
        phonesim::Reply reply = store->handle(d);
        constexpr size_t kRecord = 268;
        if (d.size() >= 4 && d[3] == 8 && reply.data.size() >= 4) {
            // Records of 268 bytes follow a 4-byte head; the bound admits only whole records, so a
            // cut-off one at the end is left alone.
            for (size_t at = 4; at + kRecord <= reply.data.size(); at += kRecord) {
                uint8_t* record = reply.data.data() + at;
                // The name stands at the start of the record and ends at its first zero byte,
                // which is where the string stops.
                if (std::string(reinterpret_cast<const char*>(record)) != name) continue;
                // The size fills the last four bytes, highest byte first: 0x7FFFFFF0 is written as
                // 7F, FF, FF, F0 with shifts of 24, 16, 8 and 0.
                for (int i = 0; i < 4; ++i)
                    record[kRecord - 4 + i] = static_cast<uint8_t>(listed >> (24 - 8 * i));
            }
        }
        return reply;
    });
}

TEST_F(Transfers, AFileListedLargerThanMemoryFailsAloneAndTakesNoMemoryForIt) {
    // Both sizes exceed the 1 GiB that the cap leaves. The first, 4,026,531,840, would be negative
    // in a signed 32-bit number; the second, 2,147,483,632, is 16 below 2^31 and stays positive
    // there.
    for (const uint32_t listed : {0xF0000000u, 0x7FFFFFF0u}) {
        SCOPED_TRACE(listed);
        listSizeAs(*phone, store, "/a/mobile/picture/p2.jpg", listed);
        // The false size takes effect only through a new listing, and the folder is then selected
        // again so that the list shows it.
        form->Refresh2->trigger();
        ASSERT_TRUE(waitIdle());
        form->TreeView1->setCurrentItem(node("a:/mobile/picture"));
        // Proves that the listed size reached the window, and as an unsigned number, before the
        // download relies on it.
        ASSERT_EQ(listItem("p2.jpg")->text(1), QString::number(listed));
        // Removes the copy of the previous round, so that p3.jpg raises no overwrite question and
        // its presence afterwards proves that this round wrote it.
        QFile::remove(pc("p3.jpg"));

        // Set only after the refresh, so the allowance is measured from the address space in use
        // by then. It lasts to the end of the round and covers the opening below as well as the
        // download.
        AddressSpaceCap cap;
        download({"p2.jpg", "p3.jpg"});
        EXPECT_EQ(form->panelText(2), "Done with errors");
        EXPECT_FALSE(QFile::exists(pc("p2.jpg")));
        EXPECT_EQ(readAll(pc("p3.jpg")), QByteArray(20, '3'));
        EXPECT_EQ(QDir(pcDir()).entryList(QDir::Files | QDir::Hidden), QStringList({"p3.jpg"}));

        select({"p2.jpg"});
        messages.clear();
        opened.clear();
        // Opening the file meets the same listed size by another route: it must end in an error
        // message and hand no file to a program.
        form->ListView1Click();
        ASSERT_TRUE(waitIdle());
        EXPECT_TRUE(opened.empty());
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back().text, "Error!");
    }
}

// While it lives, no file of the process may grow past `bytes`: a write
// beyond fails as on a full disk (the signal that would end the process is
// ignored meanwhile).
class FileSizeCap {
  public:
    explicit FileSizeCap(rlim_t bytes) {
        // The signal is ignored before the limit is lowered; in the other order a write in between
        // could end the process. With the signal ignored, such a write returns an error.
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        if (getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
        rlimit cap = saved_;
        cap.rlim_cur = bytes;
        capped_ = setrlimit(RLIMIT_FSIZE, &cap) == 0;
    }
    ~FileSizeCap() {
        // Undone in reverse: the limit goes back first, while the signal is still ignored. The
        // handler is put back even if no cap was set, because the constructor replaces it in every
        // case.
        if (capped_) setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeCap(const FileSizeCap&) = delete;
    FileSizeCap& operator=(const FileSizeCap&) = delete;
    // Lets a test insist on the cap, since without it the write would succeed and the test would
    // prove nothing.
    bool capped() const { return capped_; }

  private:
    rlimit saved_{};
    bool capped_ = false;
    void (*oldHandler_)(int) = SIG_DFL;
};

TEST_F(Transfers, APcWriteFailingMidwayLeavesTheOldFileWholeAndNoTemporaryFile) {
    const QByteArray big(200 * 1024, 'B');  // several pieces of a read
    store->addFile("/a/mobile/picture/big.jpg", big.toStdString());
    form->Refresh2->trigger();
    ASSERT_TRUE(waitIdle());
    form->TreeView1->setCurrentItem(node("a:/mobile/picture"));
    const QByteArray old = "the old big.jpg, kept byte for byte";
    writeFile(pc("big.jpg"), old);
    writeFile(pc("p2.jpg"), "old p2");
    {
        // big.jpg has 204,800 bytes against a limit of 102,400, so its writing breaks off about
        // halfway, while the 10 bytes of p2.jpg fit easily. The cap ends with this block, before
        // the download that has to succeed.
        FileSizeCap cap(100 * 1024);
        ASSERT_TRUE(cap.capped());
        answers = {QMessageBox::Yes, QMessageBox::Yes};
        download({"big.jpg", "p2.jpg"});
    }
    EXPECT_EQ(form->panelText(2), "Done with errors");
    EXPECT_EQ(readAll(pc("big.jpg")), old);
    EXPECT_EQ(readAll(pc("p2.jpg")), QByteArray(10, '2'));  // the next file goes on
    EXPECT_EQ(QDir(pcDir()).entryList(QDir::Files | QDir::Hidden),
              QStringList({"big.jpg", "p2.jpg"}));
    // The same file downloads whole once the disk has room.
    answers = {QMessageBox::Yes};
    download({"big.jpg"});
    EXPECT_EQ(form->panelText(2), "Done");
    EXPECT_EQ(readAll(pc("big.jpg")), big);
}

// Opening a file reads it as a download does: in the background, with the
// busy state, and the window's commands and history as they were after it.
// A download's bar counts bytes: within a file of several pieces it moves
// as the pieces arrive, as an opening's does, not only when the file is
// complete. Read at each request of the file's reads, it passes the half.
TEST_F(Transfers, TheBarMovesWithinAFileOfManyPieces) {
    // Four times 64 KiB, 262,144 bytes, so that the file takes several reads and the bar has steps
    // to show in between.
    store->addFile("/a/mobile/picture/big.jpg", std::string(4 * 64 * 1024, 'B'));
    form->Refresh2->trigger();
    ASSERT_TRUE(waitIdle());
    form->TreeView1->setCurrentItem(node("a:/mobile/picture"));
    struct Case {
        const char* label;
        // Starts the operation without waiting for it; the loop below resets the measurement and
        // sets the handler before it calls this.
        std::function<void()> start;
    };
    for (const Case& c : {Case{"download",
                               [this] {
                                   select({"big.jpg"});
                                   folderAnswer = pcDir();
                                   form->Download1->trigger();
                               }},
                          Case{"opening", [this] {
                                   select({"big.jpg"});
                                   form->ListView1Click();
                               }}}) {
        SCOPED_TRACE(c.label);
        int most = 0;
        phone->setHandler(0x4A, [this, &most, inner = store](std::span<const uint8_t> d) {
            // Taken before the request is answered, so the file is never complete at this point: a
            // bar that jumped only at the end would leave the maximum at 0.
            if (d.size() >= 4 && d[3] == 1) most = std::max(most, form->progressView().percent);
            return inner->handle(d);
        });
        c.start();
        ASSERT_TRUE(waitIdle());
        EXPECT_GE(most, 50);
    }
}

// While it lives, the process may hold at most `more` open files beyond
// those it holds now.
class OpenFileCap {
  public:
    // Counts the entries of /proc/self/fd, one for each open descriptor, and allows `more` on top:
    // 30 open and 16 more give a limit of 46. System is needed because links to sockets and pipes
    // lead to no ordinary file and would otherwise be left out.
    explicit OpenFileCap(rlim_t more) {
        const auto open = static_cast<rlim_t>(
            QDir("/proc/self/fd")
                .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                .size());
        if (open == 0 || getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
        rlimit cap = saved_;
        cap.rlim_cur = open + more;
        // Only ever lowers the limit. If the old one is not above the new value, nothing is set
        // and capped() returns false.
        capped_ = cap.rlim_cur < saved_.rlim_cur && setrlimit(RLIMIT_NOFILE, &cap) == 0;
    }
    ~OpenFileCap() {
        if (capped_) setrlimit(RLIMIT_NOFILE, &saved_);
    }
    OpenFileCap(const OpenFileCap&) = delete;
    OpenFileCap& operator=(const OpenFileCap&) = delete;
    bool capped() const { return capped_; }

  private:
    rlimit saved_{};
    bool capped_ = false;
};

// Files waiting to be put in place must not pile up open: a download of
// many small files from a phone that reads faster than the disk flushes
// holds a few files at a time, as one file by one did, and every file
// arrives.
TEST_F(Transfers, ADownloadOfManyFilesHoldsFewFilesOpen) {
    // Far more files than the 16 extra descriptors allowed below, so holding one open for each
    // file would fail early on.
    constexpr int kFiles = 400;
    for (int i = 0; i < kFiles; ++i)
        store->addFile("/a/mobile/many/f" + std::to_string(i) + ".txt", std::string(100, 'm'));
    form->Refresh2->trigger();
    ASSERT_TRUE(waitIdle());
    form->TreeView1->setCurrentItem(node("a:/mobile/many"));
    form->ListView1->selectAll();
    folderAnswer = pcDir();
    {
        // Set after the refresh, so that only the download runs under it.
        OpenFileCap cap(16);
        ASSERT_TRUE(cap.capped());
        form->Download1->trigger();
        ASSERT_TRUE(waitIdle());
    }
    EXPECT_EQ(form->panelText(2), "Done");
    // A file left out would make this smaller than 400, and a temporary file left behind would
    // make it larger.
    EXPECT_EQ(QDir(pcDir()).entryList(QDir::Files | QDir::Hidden).size(), kFiles);
}

TEST_F(Transfers, OpeningReadsInTheBackgroundAndGivesTheWindowBackAsItWas) {
    // Going to the parent and back gives the window a history, so Back is enabled and the end of
    // the test can check that it is so again.
    form->TreeView1->setCurrentItem(node("a:/mobile"));
    form->TreeView1->setCurrentItem(node("a:/mobile/picture"));
    ASSERT_TRUE(form->Back1->isEnabled());
    // Both flags are atomic because the handler runs on another thread than the test: held reports
    // that the read has begun, release lets it finish.
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    phone->setHandler(0x4A, [inner = store, &held, &release](std::span<const uint8_t> d) {
        if (d.size() >= 4 && d[3] == 1 && !release) {
            held = true;
            // Held until the test lets go (the limit only guards against a
            // hang of a window that waits for the phone itself).
            for (int i = 0; i < 5000 && !release; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return inner->handle(d);
    });
    select({"p1.jpg"});
    form->ListView1Click();
    // The click has returned while the phone still holds the read.
    EXPECT_FALSE(release.load());
    // The operation is already marked when the click returns, before the phone has answered
    // anything.
    EXPECT_EQ(form->CurrentOperation.load(), opDownload);
    // Once the read is held the operation can't finish, so the busy state below can be checked
    // without a race.
    ASSERT_TRUE(waitUntil([&] { return held.load(); }));
    EXPECT_EQ(form->panelText(2), "Downloading /a/mobile/picture/p1.jpg");
    EXPECT_FALSE(form->ListView1->isEnabled());
    EXPECT_FALSE(form->Download1->isEnabled());
    EXPECT_FALSE(form->close());
    // Has to come before waitIdle(), which otherwise would wait for a read that is itself waiting
    // for the test.
    release = true;
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(opened.size(), 1u);
    // The path handed to the opening program must already lead to the complete copy, not to one
    // still being written.
    EXPECT_EQ(readAll(opened[0]), QByteArray(3000, '1'));
    EXPECT_EQ(form->panelText(2), "Done");
    EXPECT_TRUE(form->ListView1->isEnabled());
    EXPECT_TRUE(form->Back1->isEnabled());
    EXPECT_TRUE(form->Download1->isEnabled());
    EXPECT_TRUE(form->Refresh2->isEnabled());
}

TEST_F(Transfers, EscapeStopsOpeningAFileBetweenTwoPieces) {
    store->addFile("/a/mobile/picture/clip.3gp", std::string(300 * 1024, 'c'));
    form->Refresh2->trigger();
    ASSERT_TRUE(waitIdle());
    form->TreeView1->setCurrentItem(node("a:/mobile/picture"));
    phone->setHandler(0x4A, [this, inner = store](std::span<const uint8_t> d) {
        // Asks for the cancel on the first read already; the further 300 KiB of the file are there
        // so that there is something left to skip.
        if (d.size() >= 4 && d[3] == 1) form->CancelRequested = 1;
        return inner->handle(d);
    });
    select({"clip.3gp"});
    // Emptied here so that the reads counted below belong to this opening alone.
    phone->clearLog();
    messages.clear();
    form->ListView1Click();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(form->panelText(2), "Cancelled");
    EXPECT_TRUE(opened.empty());
    // A cancel is the user's own wish and is told in the panel only, without a message box.
    EXPECT_TRUE(messages.empty());
    // The copy for opening goes to tempDir, so a cancelled one must leave nothing there, hidden
    // files included.
    EXPECT_TRUE(QDir(tempDir).entryList(QDir::Files | QDir::Hidden).isEmpty());
    size_t reads = 0;
    for (const auto& c : phone->commands())
        reads += c.command == 0x4A && c.data.size() > 3 && c.data[3] == 1;
    EXPECT_LT(reads, 300u);  // stopped before the end of the file
    // Stopping early must still close the file on the phone.
    EXPECT_FALSE(store->fileOpen());
}

TEST_F(Transfers, ACopyThatNoProgramOpensIsReported) {
    // The hook's false stands for a computer on which no program takes the file; the copy itself
    // succeeds.
    dialogs::hooks().openFile = [](const QString&) { return false; };
    select({"p2.jpg"});
    form->ListView1Click();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(form->panelText(2), "No program opens p2.jpg");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Information");
    EXPECT_TRUE(messages[0].text.startsWith("No program on this computer opens 'p2.jpg'"));
    EXPECT_EQ(readAll(QDir(tempDir).filePath("p2.jpg")), QByteArray(10, '2'));  // kept
}

TEST_F(Transfers, AnEmptyPhoneFileDownloadsAsAnEmptyFile) {
    // There are no bytes to read, yet the file must be created, and a total of 0 bytes must still
    // end as Done.
    download({"empty.gif"});
    EXPECT_TRUE(QFile::exists(pc("empty.gif")));
    EXPECT_EQ(readAll(pc("empty.gif")), QByteArray());
    EXPECT_EQ(form->panelText(2), "Done");
}

TEST_F(Transfers, UnplugDuringADownloadEndsDisconnected) {
    phone->setFaults({.unplugAtTransfer = 10});
    std::thread gone;
    phone->setHandler(0x4A, [this, inner = store, &gone](std::span<const uint8_t> d) {
        // The notice is sent from a thread of its own because this handler is still answering a
        // request. joinable() keeps it to one thread: assigning to a std::thread that is still
        // joinable ends the program.
        if (d.size() >= 4 && d[3] == 1 && !gone.joinable())
            gone = std::thread([] { ::StatusCallback(0); });
        return inner->handle(d);
    });
    download({"p1.jpg", "p2.jpg", "p3.jpg"});
    ASSERT_TRUE(waitUntil([&] { return form->panelText(0) == "Not Connected"; }));
    ASSERT_TRUE(waitIdle());
    // The thread must be joined before it goes out of scope, as destroying a joinable std::thread
    // ends the program.
    gone.join();
    EXPECT_FALSE(QFile::exists(pc("p1.jpg")));
    EXPECT_FALSE(form->Download1->isEnabled());
    EXPECT_FALSE(form->Refresh2->isEnabled());
    EXPECT_FALSE(form->ListView1->isEnabled());
    // A disconnect empties the tree and the catalogue, so nothing of the absent phone can be
    // chosen any more.
    EXPECT_EQ(form->TreeView1->topLevelItemCount(), 0);
    EXPECT_TRUE(form->catalogue.AllFiles().empty());
}

TEST_F(Transfers, DropUploadsInTheDesktopsOrderAfterItsQuestions) {
    writeFile(pc("a.jpg"), "AAA");
    writeFile(pc("p2.jpg"), "new p2");
    writeFile(pc("c.txt"), "CCCCC");
    // The three files hold 3 + 6 + 5 = 14 bytes against 4 reported free, which raises the space
    // question. The override does not stop the writing, so after Ok the uploads still succeed.
    store->setFreeSpaceOverride(4);
    answers = {QMessageBox::Ok, QMessageBox::Yes};  // questions in reverse order
    phone->clearLog();
    drop({pc("a.jpg"), pc("p2.jpg"), pc("c.txt")});
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "Total size of files is larger than free space. Continue?");
    EXPECT_EQ(messages[1].text, "File 'p2.jpg' already exists. Overwrite?");
    EXPECT_EQ(store->content("/a/mobile/picture/a.jpg"), std::vector<uint8_t>({'A', 'A', 'A'}));
    const auto p2 = store->content("/a/mobile/picture/p2.jpg");
    ASSERT_TRUE(p2);
    EXPECT_EQ(std::string(p2->begin(), p2->end()), "new p2");
    EXPECT_EQ(form->panelText(2), "Done");
    // p2.jpg's entry was updated in place, the others added and selected.
    EXPECT_EQ(listCaptions().count("p2.jpg"), 1);
    EXPECT_EQ(listItem("p2.jpg")->text(1), "6");
    EXPECT_TRUE(listItem("a.jpg")->isSelected());
    EXPECT_TRUE(listItem("c.txt")->isSelected());
    // Replacing the file must update its record in the catalogue; a second one under the same name
    // would be counted here.
    int p2Records = 0;
    for (const auto& item : form->catalogue.AllFiles())
        p2Records += item.name() == "/a/mobile/picture/p2.jpg";
    EXPECT_EQ(p2Records, 1);
    // Uploads went in the desktop's order.
    std::vector<std::string> openedOnPhone;
    // An open request carries the phone's path from byte 8 on, so only longer requests have a name
    // to collect.
    for (const auto& c : phone->commands())
        if (c.command == 0x4A && c.data.size() > 8 && c.data[3] == 0)
            openedOnPhone.emplace_back(c.data.begin() + 8, c.data.end());
    EXPECT_EQ(openedOnPhone,
              (std::vector<std::string>{"/a/mobile/picture/a.jpg", "/a/mobile/picture/p2.jpg",
                                        "/a/mobile/picture/c.txt"}));
}

// After an upload the list shows what a refresh of the phone shows: a file
// whose caption equals a directory entry's (or differs from a file's only
// in case) is an entry of its own, and the directory entry stays one.
TEST_F(Transfers, AnUploadedFileListsAsARefreshWouldListIt) {
    for (const char* name : {"sub", "P2.JPG"}) {
        SCOPED_TRACE(name);
        form->TreeView1->setCurrentItem(node("a:/mobile/picture"));
        writeFile(pc(name), "new");
        answers = {QMessageBox::Yes};
        drop({pc(name)});
        ASSERT_EQ(form->panelText(2), "Done");
        // Brings the rows into a fixed order, because the upload added its entry to a list that
        // was already there.
        form->SortBy(tovren::sortByName);
        QStringList shown;
        // Each row becomes its caption, size and attribute text, so the comparison covers order,
        // count and all three columns at once.
        for (int i = 0; i < form->ListView1->entryCount(); ++i)
            shown << listCaptions()[i] + " " + ListRow{form->ListView1, i}.text(1) + " " +
                         ListRow{form->ListView1, i}.text(2);
        form->Refresh2->trigger();
        ASSERT_TRUE(waitIdle());
        form->TreeView1->setCurrentItem(node("a:/mobile/picture"));
        QStringList listed;
        for (int i = 0; i < form->ListView1->entryCount(); ++i)
            listed << listCaptions()[i] + " " + ListRow{form->ListView1, i}.text(1) + " " +
                          ListRow{form->ListView1, i}.text(2);
        EXPECT_EQ(shown.join(" | ").toStdString(), listed.join(" | ").toStdString());
    }
}

TEST_F(Transfers, CancelAtAQuestionUploadsNothing) {
    writeFile(pc("a.jpg"), "AAA");
    // The 3 bytes of a.jpg do not fit into 1 free byte, so the space question comes up and takes
    // the Cancel.
    store->setFreeSpaceOverride(1);
    answers = {QMessageBox::Cancel};
    // A folder is dropped along with the file, so the paths are not all files.
    drop({pc("a.jpg"), QDir(pcDir()).path()});
    EXPECT_FALSE(store->entry("/a/mobile/picture/a.jpg"));
    EXPECT_EQ(form->CurrentOperation.load(), opNone);
}

TEST_F(Transfers, AFailedWriteRemovesTheRecordAndReportsErrors) {
    writeFile(pc("big.jpg"), QByteArray(2000, 'b'));
    // The phone refuses the write for lack of room, after the upload has begun.
    store->setFaults({.full = true});
    drop({pc("big.jpg")});
    EXPECT_EQ(form->panelText(2), "Done with errors");
    // Neither the list nor the catalogue may go on showing a file that the phone does not hold
    // whole.
    EXPECT_EQ(listItem("big.jpg"), nullptr);
    for (const auto& item : form->catalogue.AllFiles())
        EXPECT_NE(item.name(), "/a/mobile/picture/big.jpg");
}

TEST_F(Transfers, DeleteRemovesFilesLeavesDirectoriesAndKeepsRefusedOnes) {
    answers = {QMessageBox::Ok};
    // One file that can be deleted, one that the handler below refuses and one directory, which
    // the delete must pass over.
    select({"p2.jpg", "p3.jpg", "sub"});
    phone->setHandler(0x4A, [inner = store](std::span<const uint8_t> d) {
        const std::string name(d.begin() + 4, d.end());
        // A delete request carries the path from byte 4 on. The refusal is answered here without
        // asking the store, so p3.jpg is still in it afterwards.
        if (d.size() > 4 && d[3] == 5 && name == "/a/mobile/picture/p3.jpg")
            return phonesim::Reply{8, {1, 0}};
        return inner->handle(d);
    });
    form->Delete2->trigger();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(messages[0].text, "Are you sure about delete selected files?");
    EXPECT_FALSE(store->entry("/a/mobile/picture/p2.jpg"));
    EXPECT_TRUE(store->entry("/a/mobile/picture/p3.jpg"));
    EXPECT_EQ(listItem("p2.jpg"), nullptr);
    ASSERT_NE(listItem("p3.jpg"), nullptr);  // refused: still shown
    ASSERT_NE(listItem("sub"), nullptr);
    EXPECT_FALSE(listItem("sub")->isSelected());
    EXPECT_EQ(form->panelText(2), "Done with errors");
    EXPECT_TRUE(form->catalogue.FindFile("a:\\mobile\\picture\\p3.jpg") != nullptr);
}

TEST_F(Transfers, CancelledDeleteChangesNothing) {
    answers = {QMessageBox::Cancel};
    select({"p2.jpg"});
    form->Delete2->trigger();
    // Needs no waiting: after Cancel no operation has been started by the time the trigger
    // returns.
    EXPECT_EQ(form->CurrentOperation.load(), opNone);
    EXPECT_TRUE(store->entry("/a/mobile/picture/p2.jpg"));
}

TEST_F(Transfers, NewDirectoryAddsNodeEntryAndDirWithoutTalkingToThePhone) {
    phone->clearLog();
    form->NewDir1->trigger();
    ASSERT_NE(node("a:/mobile/picture/NewDir"), nullptr);
    ASSERT_NE(listItem("NewDir"), nullptr);
    EXPECT_EQ(listItem("NewDir")->text(1), "0");
    EXPECT_EQ(listItem("NewDir")->text(2), "DIR");
    EXPECT_TRUE(form->catalogue.HasDir("a:\\mobile\\picture\\NewDir"));
    // The new directory exists in the tree, the list and the catalogue only; the phone has been
    // sent nothing for it.
    EXPECT_TRUE(phone->commands().empty());

    form->NewDir1->trigger();  // taken
    EXPECT_EQ(messages.back().text, "Directory already exists");
    inputAnswer = QString("newdir");  // differs in case: accepted
    form->NewDir1->trigger();
    EXPECT_NE(node("a:/mobile/picture/newdir"), nullptr);
    // An empty name is dropped without a word, so the number of messages must stay the same.
    const size_t before = messages.size();
    inputAnswer = QString("");
    form->NewDir1->trigger();
    EXPECT_EQ(messages.size(), before);
}

TEST_F(Transfers, AttributesDialogOpensWithTheSelectionsStatesAndWritesBytes) {
    store->addFile("/a/mobile/picture/ro.jpg", std::string("r"), 0x21);
    form->Refresh2->trigger();
    ASSERT_TRUE(waitIdle());
    form->TreeView1->setCurrentItem(node("a:/mobile/picture"));
    select({"ro.jpg", "p2.jpg"});
    tovren::AttributeAccumulator acc;
    // The third column shows the attributes as hexadecimal digits, hence the base 16.
    acc.add(listItem("ro.jpg")->text(2).toUInt(nullptr, 16));
    acc.add(listItem("p2.jpg")->text(2).toUInt(nullptr, 16));
    form->Form3->Open(acc.boxes());
    // ro.jpg was stored with 0x21 and p2.jpg without it, so a box on which the two differ opens
    // half checked, and one that neither has set opens unchecked.
    EXPECT_EQ(form->Form3->CheckBox1->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(form->Form3->CheckBox2->checkState(), Qt::Unchecked);
    EXPECT_EQ(form->Form3->CheckBox4->checkState(), Qt::PartiallyChecked);

    // Starts the change directly with the three states instead of pressing the dialog's button.
    form->startAttributes({tovren::kUnchecked, tovren::kGrayed, tovren::kGrayed});
    ASSERT_TRUE(waitIdle());
    // The low byte goes from 0x21 to 0x00 although two of the boxes were passed as grayed: a
    // grayed box sets nothing here.
    EXPECT_EQ(store->entry("/a/mobile/picture/ro.jpg")->attrLow, 0x00);
    EXPECT_EQ(listItem("ro.jpg")->text(2), "00000000");
    EXPECT_EQ(form->panelText(2), "Done");
    EXPECT_TRUE(form->ChangeAttr1->isEnabled());
}

TEST_F(Transfers, ClosingDuringAnOperationIsRefused) {
    std::atomic<bool> release{false};
    phone->setHandler(0x4A, [inner = store, &release](std::span<const uint8_t> d) {
        // Holds every read until release is set, without a time limit, so the test must set it
        // before it waits for the window to be idle.
        if (d.size() >= 4 && d[3] == 1)
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return inner->handle(d);
    });
    select({"p2.jpg"});
    folderAnswer = pcDir();
    form->Download1->trigger();
    // Waits until the download shows in the panel, so that close() is sure to fall into the
    // running operation.
    ASSERT_TRUE(waitUntil([&] { return form->panelText(2).startsWith("Downloading"); }));
    EXPECT_FALSE(form->close());
    EXPECT_EQ(messages.back().text, "Closing window in this state isn't allowed!");
    release = true;
    ASSERT_TRUE(waitIdle());
}

}  // namespace
}  // namespace guitest
