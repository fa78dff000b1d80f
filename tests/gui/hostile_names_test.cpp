// Phone file names that a PC cannot take as they are, or that would mean
// something else there: downloads, opened copies and deletions must stay
// inside their folders, start nothing through a shell, and fail one file
// with a clear error where its name cannot be used.
#include <QDirIterator>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gui_harness.h"

namespace guitest {
namespace {

// A phone file, where the window lists it, and the PC names it gets.
struct HostileName {
    const char* label;
    std::string phoneName;
    QString node;                   // tree node listing it ("a:/h")
    QString caption;                // its list entry's text
    std::optional<QString> pcName;  // download name; none: refused
    std::optional<QString> tempName;
};

std::string repeat(char c, size_t n) {
    return std::string(n, c);
}

const QString kLongHigh = QString(200, QChar(0xE9));  // 400 bytes in UTF-8

const std::vector<HostileName>& hostileNames() {
    static const std::vector<HostileName> names = {
        {"dot dot", "/a/h/..", "a:/h", "..", std::nullopt, std::nullopt},
        {"dot", "/a/h/.", "a:/h", ".", std::nullopt, std::nullopt},
        {"empty", "/a/h/", "a:/h", "", std::nullopt, std::nullopt},
        {"backslash", "/a/h/x\\y.jpg", "a:/h/x", "y.jpg", "y.jpg", "y.jpg"},
        {"control characters", "/a/h/a\tb\x01\x1b.txt", "a:/h", "a\tb\x01\x1b.txt",
         "a\tb\x01\x1b.txt", "a\tb\x01\x1b.txt"},
        {"bytes above 0x7F", "/a/h/caf\xe9 \x80.emp", "a:/h", QString::fromUtf8("café €.emp"),
         QString::fromUtf8("café €.emp"), QString::fromUtf8("café €.emp.gif")},
        {"too long in UTF-8", "/a/h/" + repeat('\xe9', 200), "a:/h", kLongHigh, std::nullopt,
         std::nullopt},
        {"260 bytes, no terminator, 257-byte caption", "/a/" + repeat('n', 257),
         "a:", QString(257, 'n'), std::nullopt, std::nullopt},
        {"260 bytes, no terminator, 255-byte caption", "/a/h/" + repeat('m', 251) + ".txt", "a:/h",
         QString(251, 'm') + ".txt", QString(251, 'm') + ".txt", QString(251, 'm') + ".txt"},
        {"260 bytes, .bas grows past the limit", "/a/h/" + repeat('b', 251) + ".bas", "a:/h",
         QString(251, 'b') + ".bas", QString(251, 'b') + ".bas", std::nullopt},
        {"leading dash", "/a/h/-rf", "a:/h", "-rf", "-rf", "-rf"},
        {"option-like", "/a/h/--help.txt", "a:/h", "--help.txt", "--help.txt", "--help.txt"},
        {"shell metacharacters", "/a/h/$(touch pwned);`id`|&>*?'\".txt", "a:/h",
         "$(touch pwned);`id`|&>*?'\".txt", "$(touch pwned);`id`|&>*?'\".txt",
         "$(touch pwned);`id`|&>*?'\".txt"},
        {"home and variables", "/a/h/~$HOME%PATH%#x.txt", "a:/h", "~$HOME%PATH%#x.txt",
         "~$HOME%PATH%#x.txt", "~$HOME%PATH%#x.txt"},
    };
    return names;
}

// Every file below a folder, as paths relative to it.
std::set<QString> filesBelow(const QString& root) {
    std::set<QString> out;
    QDirIterator it(root,
                    QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) out.insert(QDir(root).relativeFilePath(it.next()));
    return out;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class QuietPhone : public WindowStory {
  protected:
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
};

class HostileNames : public QuietPhone {
  protected:
    void SetUp() override {
        WindowStory::SetUp();
        ASSERT_TRUE(sandbox_.isValid());
        // The chosen folder sits in a sandbox, so that a name that climbs
        // out of it would land where the test sees it.
        ASSERT_TRUE(QDir(sandbox_.path()).mkpath("chosen/deeper"));
        chosen_ = QDir(sandbox_.path()).filePath("chosen/deeper");
        store->addFile("/a/h/plain.txt", std::string("plain"));
        for (const HostileName& n : hostileNames())
            ASSERT_TRUE(store->addFile(n.phoneName, content(n))) << n.label;
        openWindow();
        attachPhone();
        appBefore_ = filesBelow(appDir);
        messages.clear();
    }

    static std::string content(const HostileName& n) { return "content of " + n.phoneName; }

    // Shows the name's folder and selects its entry alone.
    ListRow selectEntry(const HostileName& n) {
        QTreeWidgetItem* folder = node(n.node);
        EXPECT_NE(folder, nullptr) << n.node.toStdString();
        if (!folder) return {};
        form->TreeView1->setCurrentItem(folder);
        form->ListView1->clearSelection();
        ListRow entry = listItem(n.caption);
        EXPECT_NE(entry, nullptr) << "no entry " << n.caption.toStdString();
        if (entry) entry->setSelected(true);
        return entry;
    }

    // Nothing appeared outside the chosen folder and the temp folder.
    void expectNothingOutside() {
        for (const QString& f : filesBelow(sandbox_.path()))
            EXPECT_TRUE(f == "chosen" || f.startsWith("chosen/deeper")) << f.toStdString();
        for (const QString& f : filesBelow(appDir))
            EXPECT_TRUE(appBefore_.count(f) || f.startsWith("temp/")) << f.toStdString();
        EXPECT_FALSE(QFile::exists("pwned"));
        EXPECT_FALSE(QFile::exists(QDir(chosen_).filePath("pwned")));
    }

    QTemporaryDir sandbox_;
    QString chosen_;
    std::set<QString> appBefore_;
};

TEST_F(HostileNames, DownloadKeepsEveryFileInTheChosenFolderOrFailsIt) {
    for (const HostileName& n : hostileNames()) {
        SCOPED_TRACE(n.label);
        if (!selectEntry(n)) continue;
        // The second time replaces the first copy: a name as long as the
        // PC allows has no room for a longer temporary name beside it.
        for (const char* round : {"new", "replaced"}) {
            SCOPED_TRACE(round);
            messages.clear();
            folderAnswer = chosen_;
            answers = {QMessageBox::Yes};
            const auto before = filesBelow(chosen_);
            form->Download1->trigger();
            ASSERT_TRUE(waitIdle());
            if (n.pcName) {
                EXPECT_EQ(form->panelText(2), "Done");
                EXPECT_EQ(readAll(QDir(chosen_).filePath(*n.pcName)),
                          QByteArray::fromStdString(content(n)));
                auto expected = before;
                expected.insert(*n.pcName);
                EXPECT_EQ(filesBelow(chosen_), expected);  // no temporary file left
            } else {
                EXPECT_EQ(form->panelText(2), "Done with errors");
                EXPECT_EQ(filesBelow(chosen_), before);
            }
            expectNothingOutside();
        }
        if (n.pcName) {
            EXPECT_EQ(messages.size(), 1u);  // the overwrite question
        }
    }
}

// "..", "." and "" are refused by the window itself, before the phone is
// asked for the file: nothing is left to the PC's refusal to make a file of
// such a name.
TEST_F(HostileNames, DotNamesAreRefusedBeforeAnythingIsRead) {
    for (const HostileName& n : hostileNames()) {
        if (n.caption != ".." && n.caption != "." && !n.caption.isEmpty()) continue;
        SCOPED_TRACE(n.label);
        if (!selectEntry(n)) continue;
        folderAnswer = chosen_;
        phone->clearLog();
        form->Download1->trigger();
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(form->panelText(2), "Done with errors");
        for (const auto& c : phone->commands())
            EXPECT_FALSE(c.command == 0x4A && c.data.size() > 3 && c.data[3] == 0)
                << "opened on the phone";
        EXPECT_TRUE(filesBelow(chosen_).empty());
    }
}

TEST_F(HostileNames, OpeningWritesTheCopyInTheTempFolderOrSaysError) {
    for (const HostileName& n : hostileNames()) {
        SCOPED_TRACE(n.label);
        if (!selectEntry(n)) continue;
        // Opened twice: the second copy replaces the first.
        for (const char* round : {"new", "replaced"}) {
            SCOPED_TRACE(round);
            messages.clear();
            opened.clear();
            form->ListView1Click();
            ASSERT_TRUE(waitIdle());
            if (n.tempName) {
                ASSERT_EQ(opened.size(), 1u);
                const QString expected = QDir(tempDir).filePath(*n.tempName);
                EXPECT_EQ(opened[0], expected);
                // Handed over as a file URL that names exactly this file:
                // nothing in the name is read as a command or an option.
                EXPECT_TRUE(QDir::isAbsolutePath(opened[0]));
                EXPECT_EQ(QUrl::fromLocalFile(opened[0]).toLocalFile(), opened[0]);
                EXPECT_EQ(readAll(expected), QByteArray::fromStdString(content(n)));
                EXPECT_EQ(form->panelText(2), "Done");
            } else {
                EXPECT_TRUE(opened.empty());
                ASSERT_FALSE(messages.empty());
                EXPECT_EQ(messages.back().text, "Error!");
                EXPECT_TRUE(form->panelText(2).startsWith("Error while opening "))
                    << form->panelText(2).toStdString();
            }
            expectNothingOutside();
        }
    }
}

TEST_F(HostileNames, DeleteRemovesExactlyTheNamedPhoneFile) {
    for (const HostileName& n : hostileNames()) {
        SCOPED_TRACE(n.label);
        if (!selectEntry(n)) continue;
        const size_t before = store->entries().size();
        answers = {QMessageBox::Ok};
        form->Delete2->trigger();
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(form->panelText(2), "Done");
        EXPECT_FALSE(store->entry(n.phoneName));
        EXPECT_EQ(store->entries().size(), before - 1);
        EXPECT_TRUE(store->entry("/a/h/plain.txt"));
    }
    expectNothingOutside();
}

// A colon inside a name ends the tree's directory part there: the file is
// listed by no folder, so no command reaches it, and the refresh goes on.
TEST_F(HostileNames, AColonInsideANameHidesItFromTheLists) {
    store->addFile("/a/h/c:d.txt", std::string("colon"));
    form->Refresh2->trigger();
    ASSERT_TRUE(waitIdle());
    form->TreeView1->setCurrentItem(node("a:/h"));
    EXPECT_EQ(form->panelText(2), "Done");
    for (const QString& caption : listCaptions()) EXPECT_FALSE(caption.contains("d.txt"));
    EXPECT_TRUE(form->catalogue.FindFileNamed("/a/h/c:d.txt"));
}

// PC files dropped on a:\h and the phone file each must become; none: the
// phone cannot hold the name as it is, and that file fails with the reason.
struct DroppedName {
    const char* label;
    QString pcName;
    std::optional<std::string> phoneName;
};

const std::vector<DroppedName>& droppedNames() {
    static const std::vector<DroppedName> names = {
        {"backslash names another phone file", "x\\y.jpg", std::nullopt},
        {"backslash names a subfolder", "sub\\deep.jpg", std::nullopt},
        {"colon hides the file from every list", "x:y.jpg", std::nullopt},
        {"no Windows-1252 byte", QString::fromUtf8("\u65e5\u672c.txt"), std::nullopt},
        {"bytes above 0x7F", QString::fromUtf8("na\u00efve \u20ac.txt"), "/a/h/na\xefve \x80.txt"},
        {"control characters", "u\tv\x01.txt", "/a/h/u\tv\x01.txt"},
        {"leading dash", "-rf.up", "/a/h/-rf.up"},
        {"shell metacharacters", "$(touch pwned);`id`|&>*?'\".up",
         "/a/h/$(touch pwned);`id`|&>*?'\".up"},
        {"255 bytes", QString(251, 'u') + ".txt", "/a/h/" + repeat('u', 251) + ".txt"},
    };
    return names;
}

std::map<std::string, std::vector<uint8_t>> phoneFiles(const phonesim::FileStore& store) {
    std::map<std::string, std::vector<uint8_t>> out;
    for (const phonesim::FileEntry& e : store.entries()) out[e.name] = *store.content(e.name);
    return out;
}

TEST_F(HostileNames, UploadTakesTheNameWholeOrFailsThatFile) {
    // Where the backslash would lead: a phone file of its own.
    ASSERT_TRUE(store->addFile("/a/h/sub/deep.jpg", std::string("deep")));
    form->Refresh2->trigger();
    ASSERT_TRUE(waitIdle());
    for (const DroppedName& n : droppedNames()) {
        SCOPED_TRACE(n.label);
        const QString pcPath = QDir(sandbox_.path()).filePath(n.pcName);
        {
            QFile f(pcPath);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("uploaded " + n.pcName.toUtf8());
        }
        const auto before = phoneFiles(*store);
        form->TreeView1->setCurrentItem(node("a:/h"));
        messages.clear();
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(pcPath)});
        QWidget* target = form->ListView1->viewport();
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
        ASSERT_TRUE(waitIdle());

        auto after = phoneFiles(*store);
        if (n.phoneName) {
            EXPECT_EQ(form->panelText(2), "Done");
            EXPECT_TRUE(messages.empty());
            const QByteArray expected = "uploaded " + n.pcName.toUtf8();
            EXPECT_EQ(after[*n.phoneName], std::vector<uint8_t>(expected.begin(), expected.end()));
            after.erase(*n.phoneName);
            EXPECT_EQ(after, before);  // no other phone file touched
            // Listed where it was dropped, now and after a refresh.
            EXPECT_NE(listItem(n.pcName), nullptr);
            form->Refresh2->trigger();
            ASSERT_TRUE(waitIdle());
            form->TreeView1->setCurrentItem(node("a:/h"));
            EXPECT_NE(listItem(n.pcName), nullptr);
        } else {
            EXPECT_EQ(form->panelText(2), "Done with errors");
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].text, "'" + n.pcName + "' cannot be a file name on the phone");
            EXPECT_EQ(after, before);
            EXPECT_EQ(listItem(n.pcName), nullptr);
        }
    }
}

// Two names with one tree form (the second spells the separator "\"), and
// two that differ only in letter case.
class LookalikeNames : public HostileNames {
  protected:
    void SetUp() override {
        WindowStory::SetUp();
        ASSERT_TRUE(sandbox_.isValid());
        chosen_ = sandbox_.path();
        for (const char* name : {"/a/h/dup.txt", "/a/h\\dup.txt", "/a/h/Case.txt", "/a/h/case.txt"})
            ASSERT_TRUE(store->addFile(name, std::string("content of ") + name));
        openWindow();
        attachPhone();
        form->TreeView1->setCurrentItem(node("a:/h"));
        appBefore_ = filesBelow(appDir);
        messages.clear();
    }

    void selectAll() {
        for (int i = 0; i < form->ListView1->entryCount(); ++i)
            form->ListView1->setRowSelected(i, true);
    }
};

TEST_F(LookalikeNames, DownloadTakesTheFirstOfEqualTreeFormsAndKeepsCasesApart) {
    ASSERT_EQ(listCaptions().count("dup.txt"), 2);
    selectAll();
    folderAnswer = chosen_;
    answers = {QMessageBox::Yes};
    form->Download1->trigger();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(form->panelText(2), "Done");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "File 'dup.txt' already exists. Overwrite?");
    EXPECT_EQ(readAll(QDir(chosen_).filePath("dup.txt")), "content of /a/h/dup.txt");
    EXPECT_EQ(readAll(QDir(chosen_).filePath("Case.txt")), "content of /a/h/Case.txt");
    EXPECT_EQ(readAll(QDir(chosen_).filePath("case.txt")), "content of /a/h/case.txt");
    EXPECT_EQ(QDir(chosen_).entryList(QDir::Files).size(), 3);
}

TEST_F(LookalikeNames, DeleteOfOneCaseLeavesTheOther) {
    form->ListView1->clearSelection();
    listItem("case.txt")->setSelected(true);
    answers = {QMessageBox::Ok};
    form->Delete2->trigger();
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(store->entry("/a/h/case.txt"));
    EXPECT_TRUE(store->entry("/a/h/Case.txt"));
    EXPECT_NE(listItem("Case.txt"), nullptr);
}

// A phone with 44-byte list records: a name filling its 36 bytes arrives
// without a terminator and is still the whole name.
using ShortRecords = QuietPhone;

TEST_F(ShortRecords, AThirtySixByteNameWithoutTerminatorIsUsedWhole) {
    QTemporaryDir pc;
    ASSERT_TRUE(pc.isValid());
    ASSERT_TRUE(store->setRecordSize(44));
    const std::string name = "/a/" + repeat('k', 29) + ".bas";
    ASSERT_EQ(name.size(), 36u);
    ASSERT_TRUE(store->addFile(name, std::string("tune")));
    openWindow();
    attachPhone();
    form->TreeView1->setCurrentItem(node("a:"));
    const QString caption = QString(29, 'k') + ".bas";
    ASSERT_NE(listItem(caption), nullptr);
    listItem(caption)->setSelected(true);
    folderAnswer = pc.path();
    form->Download1->trigger();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(readAll(QDir(pc.path()).filePath(caption)), "tune");
    form->ListView1Click();
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QDir(tempDir).filePath(caption + ".mid"));
}

}  // namespace
}  // namespace guitest
