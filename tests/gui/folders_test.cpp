// Whole folders through the window: a directory entry downloaded with the
// tree beneath it, and a PC folder dropped on the list uploaded into the
// matching phone directories.
#include <QDirIterator>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include <map>
#include <set>
#include <string>

#include "gui_harness.h"

namespace guitest {
namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Every file beneath a folder (temporary files and links included), by its
// path relative to it, with its bytes.
std::map<QString, QByteArray> filesBelow(const QString& root) {
    std::map<QString, QByteArray> out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out[QDir(root).relativeFilePath(path)] = readAll(path);
    }
    return out;
}

// The phone's volume varies: the tree's root node and every phone name
// follow it.
class Folders : public WindowStory, public ::testing::WithParamInterface<const char*> {
  protected:
    void SetUp() override {
        WindowStory::SetUp();
        ASSERT_TRUE(pc_.isValid());
        volume = GetParam();
        store = phonesim::FileStore::inMemory({volume});
        phonesim::installFileSystem(*phone, store);
        root = QString::fromStdString(volume.substr(1)) + ":";
        for (const auto& [name, bytes] : phoneTree()) ASSERT_TRUE(store->addFile(name, bytes));
        openWindow();
        attach();
        messages.clear();
    }

    // The phone's files: a directory three levels deep beside another.
    std::map<std::string, std::string> phoneTree() const {
        return {{volume + "/mobile/picture/p1.jpg", std::string(3000, '1')},
                {volume + "/mobile/picture/sub/deep.jpg", "deep"},
                {volume + "/mobile/picture/sub/x/y/z.jpg", std::string(70 * 1024, 'z')},
                {volume + "/mobile/picture/sub/x/w.gif", "w"},
                {volume + "/mobile/audio/s.mid", "mid"}};
    }

    // What the download of "picture" makes in the chosen folder.
    std::map<QString, QByteArray> pictureTree() const {
        return {{"picture/p1.jpg", QByteArray(3000, '1')},
                {"picture/sub/deep.jpg", "deep"},
                {"picture/sub/x/y/z.jpg", QByteArray(70 * 1024, 'z')},
                {"picture/sub/x/w.gif", "w"}};
    }

    QString pc(const QString& name) const { return QDir(pc_.path()).filePath(name); }

    void downloadEntries(const QString& dir, const QStringList& captions) {
        form->TreeView1->setCurrentItem(node(dir));
        form->ListView1->clearSelection();
        for (const QString& c : captions) {
            ListRow item = listItem(c);
            ASSERT_NE(item, nullptr) << c.toStdString();
            item->setSelected(true);
        }
        ASSERT_TRUE(form->Download1->isEnabled());
        folderAnswer = pc("");
        form->Download1->trigger();
        ASSERT_TRUE(waitIdle());
    }

    void drop(const QStringList& paths) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
        mime.setUrls(urls);
        QWidget* target = form->ListView1->viewport();
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QDropEvent event(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &event);
        ASSERT_TRUE(waitIdle());
    }

    std::string volume;
    QString root;
    QTemporaryDir pc_;
};

TEST_P(Folders, DownloadOfADirectoryKeepsItsTreeAndAsksForEachExistingFile) {
    struct Case {
        const char* label;
        QMessageBox::StandardButton answer;  // for picture/sub/deep.jpg, already there
        const char* end;
        std::set<QString> replaced;  // files of pictureTree() that must not be written
    };
    // The catalogue's order: p1.jpg, sub/deep.jpg, sub/x/y/z.jpg, sub/x/w.gif.
    for (const Case& c :
         {Case{"Yes", QMessageBox::Yes, "Done", {}},
          Case{"No keeps it and goes on", QMessageBox::No, "Done", {"picture/sub/deep.jpg"}},
          Case{"Cancel keeps it and ends",
               QMessageBox::Cancel,
               "Cancelled",
               {"picture/sub/deep.jpg", "picture/sub/x/y/z.jpg", "picture/sub/x/w.gif"}}}) {
        SCOPED_TRACE(c.label);
        QDir(pc("")).removeRecursively();
        writeFile(pc("picture/sub/deep.jpg"), "old deep");
        messages.clear();
        answers = {c.answer};
        downloadEntries(root + "/mobile", {"picture"});
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, "File 'deep.jpg' already exists. Overwrite?");
        EXPECT_EQ(form->panelText(2), c.end);
        std::map<QString, QByteArray> expected;
        for (const auto& [path, bytes] : pictureTree())
            if (!c.replaced.count(path)) expected[path] = bytes;
        if (c.answer != QMessageBox::Yes) expected["picture/sub/deep.jpg"] = "old deep";
        EXPECT_EQ(filesBelow(pc("")), expected);  // no temporary file left
        EXPECT_EQ(form->TotalBytes.load(), 3000 + 4 + 70 * 1024 + 1);
    }
}

TEST_P(Folders, ADirectoryAndAFileSelectedTogetherAreDownloadedTogether) {
    downloadEntries(root + "/mobile/picture", {"sub", "p1.jpg"});
    EXPECT_EQ(form->panelText(2), "Done");
    EXPECT_EQ(filesBelow(pc("")), (std::map<QString, QByteArray>{
                                      {"p1.jpg", QByteArray(3000, '1')},
                                      {"sub/deep.jpg", "deep"},
                                      {"sub/x/y/z.jpg", QByteArray(70 * 1024, 'z')},
                                      {"sub/x/w.gif", "w"},
                                  }));
}

// Escape while a file of the folder is read: that file is read to its end
// and not written, nothing after it is read, and no part of a file is left.
TEST_P(Folders, EscapeMidFolderLeavesNoPartialFile) {
    int opens = 0;
    phone->setHandler(0x4A, [this, inner = store, &opens](std::span<const uint8_t> d) {
        // The third file opened is z.jpg, of several pieces.
        if (d.size() >= 4 && d[3] == 0 && ++opens == 3) form->CancelRequested = 1;
        return inner->handle(d);
    });
    downloadEntries(root + "/mobile", {"picture"});
    EXPECT_EQ(form->panelText(2), "Cancelled");
    EXPECT_EQ(opens, 3);  // nothing after z.jpg was read
    EXPECT_EQ(filesBelow(pc("")), (std::map<QString, QByteArray>{
                                      {"picture/p1.jpg", QByteArray(3000, '1')},
                                      {"picture/sub/deep.jpg", "deep"},
                                  }));
}

// The phone goes while a folder is downloaded: no part of a file is left,
// and once it is back the same download brings the whole folder.
TEST_P(Folders, UnplugMidFolderThenTheSameDownloadSucceeds) {
    std::thread gone;
    int opens = 0;
    phone->setHandler(0x4A, [this, inner = store, &gone, &opens](std::span<const uint8_t> d) {
        if (d.size() >= 4 && d[3] == 0 && ++opens == 3) {
            phone->unplug();  // as z.jpg is opened
            gone = std::thread([] { ::StatusCallback(0); });
        }
        return inner->handle(d);
    });
    downloadEntries(root + "/mobile", {"picture"});
    ASSERT_TRUE(waitUntil([&] { return form->panelText(0) == "Not Connected"; }));
    ASSERT_TRUE(waitIdle());
    gone.join();
    const std::map<QString, QByteArray> whole = pictureTree();
    const std::map<QString, QByteArray> left = filesBelow(pc(""));
    EXPECT_FALSE(left.count("picture/sub/x/y/z.jpg"));
    for (const auto& [path, bytes] : left)
        EXPECT_EQ(bytes, whole.at(path)) << path.toStdString();  // whole or absent

    phonesim::installFileSystem(*phone, store);
    phone->plug();
    attach();
    answers = {QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Yes};
    downloadEntries(root + "/mobile", {"picture"});
    EXPECT_EQ(form->panelText(2), "Done");
    EXPECT_EQ(filesBelow(pc("")), whole);
}

// A directory whose name would climb out of the chosen folder fails each
// of its files; names that only look odd are kept as they are.
TEST_P(Folders, ADirectoryNamedToLeaveTheFolderFailsItsFiles) {
    ASSERT_TRUE(store->addFile(volume + "/../up.txt", "up"));
    ASSERT_TRUE(store->addFile(volume + "/-rf $(x)/a.txt", "odd"));
    form->Refresh2->trigger();
    ASSERT_TRUE(waitIdle());
    QTemporaryDir sandbox;
    ASSERT_TRUE(QDir(sandbox.path()).mkpath("chosen"));
    form->TreeView1->setCurrentItem(node(root));
    form->ListView1->clearSelection();
    for (const QString& c : {QString(".."), QString("-rf $(x)")}) {
        ListRow item = listItem(c);
        ASSERT_NE(item, nullptr) << c.toStdString();
        item->setSelected(true);
    }
    folderAnswer = QDir(sandbox.path()).filePath("chosen");
    form->Download1->trigger();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(form->panelText(2), "Done with errors");
    EXPECT_EQ(filesBelow(sandbox.path()),
              (std::map<QString, QByteArray>{{"chosen/-rf $(x)/a.txt", "odd"}}));
}

// A folder dropped on the list: its files go into phone directories of its
// structure, new ones appear in the tree as their files arrive, a link out
// of the folder is not followed, the questions of a drop come per file and
// the free-space question once.
TEST_P(Folders, ADroppedFolderIsUploadedWithItsStructure) {
    QTemporaryDir outside;
    writeFile(QDir(outside.path()).filePath("secret.txt"), "secret");
    const QString album = pc("album");
    writeFile(album + "/a.jpg", "AAAA");
    writeFile(album + "/sub/b.jpg", "BB");
    writeFile(album + "/sub/deeper/c.jpg", "C");
    writeFile(album + "/sub/deeper/d.jpg", "DDDDD");
    ASSERT_TRUE(QFile::link(QDir(outside.path()).filePath("secret.txt"), album + "/out.txt"));
    ASSERT_TRUE(QFile::link(album + "/a.jpg", album + "/sub/inside.jpg"));  // followed
    // Already on the phone: the question comes for it alone.
    ASSERT_TRUE(store->addFile(volume + "/mobile/picture/album/sub/b.jpg", "old b"));
    form->Refresh2->trigger();
    ASSERT_TRUE(waitIdle());
    form->TreeView1->setCurrentItem(node(root + "/mobile/picture"));
    store->setFreeSpaceOverride(6);
    messages.clear();
    answers = {QMessageBox::Ok, QMessageBox::No};  // in the order asked: last file first
    drop({album});

    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "Total size of files is larger than free space. Continue?");
    EXPECT_EQ(messages[1].text, "File 'b.jpg' already exists. Overwrite?");
    EXPECT_EQ(form->panelText(2), "Done");
    const std::string at = volume + "/mobile/picture/album/";
    std::map<std::string, std::string> phoneNow;
    for (const phonesim::FileEntry& e : store->entries()) {
        if (!e.name.starts_with(at)) continue;
        const auto bytes = store->content(e.name);
        phoneNow[e.name.substr(at.size())] = std::string(bytes->begin(), bytes->end());
    }
    EXPECT_EQ(phoneNow, (std::map<std::string, std::string>{{"a.jpg", "AAAA"},
                                                            {"sub/b.jpg", "old b"},
                                                            {"sub/inside.jpg", "AAAA"},
                                                            {"sub/deeper/c.jpg", "C"},
                                                            {"sub/deeper/d.jpg", "DDDDD"}}));
    // The new directories are in the tree and the catalogue; the list shows
    // the folder, selected.
    ASSERT_NE(node(root + "/mobile/picture/album/sub/deeper"), nullptr);
    EXPECT_TRUE(
        form->catalogue.HasDir(root.toStdString() + "\\mobile\\picture\\album\\sub\\deeper"));
    ASSERT_NE(listItem("album"), nullptr);
    EXPECT_EQ(listItem("album")->text(2), "DIR");
    EXPECT_EQ(listItem("album")->text(1), "4");  // a.jpg lies directly in it
    EXPECT_TRUE(listItem("album")->isSelected());
    EXPECT_EQ(listCaptions().count("album"), 1);
    form->TreeView1->setCurrentItem(node(root + "/mobile/picture/album/sub/deeper"));
    EXPECT_EQ(listCaptions(), QStringList({"c.jpg", "d.jpg"}));
}

// A dropped folder's file that cannot go to the phone because of a folder
// on its way: the box names that folder, not the file's own good name.
TEST_P(Folders, ADroppedFolderWithABadFolderNameNamesThatFolder) {
    const QString tree = pc("tree");
    writeFile(tree + "/bad:dir/x.jpg", "X");
    writeFile(tree + "/ok/y.jpg", "Y");
    form->TreeView1->setCurrentItem(node(root + "/mobile/picture"));
    messages.clear();
    drop({tree});
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].text.indexOf("bad:dir"), -1) << messages[0].text.toStdString();
    EXPECT_EQ(form->panelText(2), "Done with errors");
    EXPECT_TRUE(store->content(volume + "/mobile/picture/tree/ok/y.jpg").has_value());
}

INSTANTIATE_TEST_SUITE_P(Volumes, Folders, ::testing::Values("/a", "/c"));

// A phone whose names carry no directories cannot take a folder: a dropped
// folder is passed over without a question, its files beside it go.
TEST_F(WindowStory, AFolderDroppedOnAPhoneWithoutDirectoriesIsPassedOver) {
    ASSERT_TRUE(store->addFile("x.jpg", "x"));
    openWindow();
    attach();
    form->TreeView1->setCurrentItem(form->TreeView1->topLevelItem(0));
    ASSERT_FALSE(form->catalogue.PhoneHasDirs());
    QTemporaryDir pc;
    writeFile(pc.path() + "/album/a.jpg", "AAAA");
    writeFile(pc.path() + "/b.jpg", "BB");
    store->setFreeSpaceOverride(1);
    messages.clear();
    answers = {QMessageBox::Ok};
    QMimeData mime;
    mime.setUrls(
        {QUrl::fromLocalFile(pc.path() + "/album"), QUrl::fromLocalFile(pc.path() + "/b.jpg")});
    QWidget* target = form->ListView1->viewport();
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent event(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(messages.size(), 1u);  // the space question, for b.jpg
    std::set<std::string> names;
    for (const phonesim::FileEntry& e : store->entries()) names.insert(e.name);
    EXPECT_EQ(names, (std::set<std::string>{"x.jpg", "b.jpg"}));
    EXPECT_EQ(form->panelText(2), "Done");
}

}  // namespace
}  // namespace guitest
