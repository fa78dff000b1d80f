// Browsing the phone through the window: refresh, tree, list, history,
// sorting, keys and opening a file.
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>

#include "gui_harness.h"

namespace guitest {
namespace {

// Every test here starts from the same state: five files on the phone, the window open and the
// phone attached, with the first listing already in the catalogue and the tree. The helpers then
// act on the real widgets, and the tests read back the tree, the list, the commands and the
// recorded messages and opened files.
class Browse : public WindowStory {
  protected:
    void SetUp() override {
        WindowStory::SetUp();
        // The picture files go in on both sides of the audio file, so an alphabetical tree cannot
        // come from arrival order alone. The sizes matter too: picture holds 100 + 30 + 6 = 136
        // bytes and audio 250. Files are added before attach() so that the first listing finds
        // them.
        store->addFile("/a/mobile/picture/p1.jpg", std::string(100, 'x'));
        store->addFile("/a/mobile/audio/s1.mid", std::string(250, 'm'));
        store->addFile("/a/mobile/picture/p2.jpg", std::string(30, 'y'));
        store->addFile("/a/readme.txt", std::string("hello"));
        store->addFile("/a/mobile/picture/Logo.EMP", std::string("GIF89a"));
        openWindow();
        attach();
    }

    // Makes the node current, which sends the same change signal as a user's choice. Choosing the
    // node that is already current sends none, so a test that needs the list filled again must go
    // to another node first. A failed ASSERT leaves this helper but not the calling test.
    void choose(const QString& path) {
        QTreeWidgetItem* n = node(path);
        ASSERT_NE(n, nullptr) << path.toStdString();
        form->TreeView1->setCurrentItem(n);
    }

    // Sends the press straight to the list. sendEvent returns after the handlers have run, so the
    // caller can check the outcome at once, unless the key starts background work; then waitIdle()
    // is needed.
    void key(int k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        form->ListView1->setFocus();
        QKeyEvent press(QEvent::KeyPress, k, m);
        QCoreApplication::sendEvent(form->ListView1, &press);
    }
};

TEST_F(Browse, RefreshBuildsTheSortedTreeWithTheRootExpanded) {
    ASSERT_EQ(form->TreeView1->topLevelItemCount(), 1);
    QTreeWidgetItem* root = form->TreeView1->topLevelItem(0);
    EXPECT_EQ(root->text(0), "a:");
    EXPECT_TRUE(root->isExpanded());
    // The root holds mobile and readme.txt, but the tree has nodes for directories alone, so one
    // child is right.
    ASSERT_EQ(root->childCount(), 1);
    QTreeWidgetItem* mobile = root->child(0);
    ASSERT_EQ(mobile->childCount(), 2);
    EXPECT_EQ(mobile->child(0)->text(0), "audio");
    EXPECT_EQ(mobile->child(1)->text(0), "picture");
    EXPECT_EQ(form->catalogue.AllFiles().size(), 5u);
    EXPECT_EQ(form->ListView1->entryCount(), 0);  // nothing chosen yet
}

TEST_F(Browse, ChoosingANodeListsDirectoriesWithSummedSizesThenFiles) {
    choose("a:/mobile");
    EXPECT_EQ(listCaptions(), QStringList({"audio", "picture"}));
    EXPECT_EQ(listItem("audio")->text(1), "250");
    // The sum over p1.jpg, p2.jpg and Logo.EMP: 100 + 30 + 6.
    EXPECT_EQ(listItem("picture")->text(1), "136");
    EXPECT_EQ(listItem("picture")->text(2), "DIR");
    EXPECT_TRUE(form->Up1->isEnabled());
    EXPECT_EQ(form->Up1->toolTip(), "Up to a:");
    EXPECT_TRUE(form->Upload1->isEnabled());
    EXPECT_TRUE(form->NewDir1->isEnabled());

    choose("a:");
    EXPECT_EQ(listCaptions(), QStringList({"mobile", "readme.txt"}));
    // The volume has no parent, so Up goes off and its tip returns to the general text instead of
    // naming a target.
    EXPECT_FALSE(form->Up1->isEnabled());
    EXPECT_EQ(form->Up1->toolTip(), "Up one level");
    EXPECT_EQ(listItem("readme.txt")->text(2), "00000000");
}

TEST_F(Browse, SortMenuMovesTheCheckMarkAndSortsAtOnce) {
    choose("a:/mobile/picture");
    EXPECT_EQ(listCaptions(), QStringList({"Logo.EMP", "p1.jpg", "p2.jpg"}));  // by type
    // Both rows are picked before the sort, and p1.jpg then moves from the second row to the
    // third. A selection kept by row number would end up on p2.jpg.
    listItem("Logo.EMP")->setSelected(true);
    listItem("p1.jpg")->setSelected(true);
    form->Filesize1->trigger();
    EXPECT_TRUE(form->Filesize1->isChecked());
    EXPECT_FALSE(form->Filetype1->isChecked());
    EXPECT_EQ(form->SortMode, 2);
    // Ascending by size: 6, 30, 100.
    EXPECT_EQ(listCaptions(), QStringList({"Logo.EMP", "p2.jpg", "p1.jpg"}));
    // The selection stays with its entries.
    QStringList selected = selectedCaptions();
    // The check is about which entries are selected, not about the order in which they are
    // reported.
    selected.sort();
    EXPECT_EQ(selected, QStringList({"Logo.EMP", "p1.jpg"}));
    EXPECT_TRUE(form->Download1->isEnabled());
}

TEST_F(Browse, HistoryKeepsVisitsAndBackForwardFindTheirNodes) {
    choose("a:");
    choose("a:/mobile");
    choose("a:/mobile/picture");
    EXPECT_TRUE(form->Back1->isEnabled());
    EXPECT_FALSE(form->Forward1->isEnabled());
    // Going back changes the tree's current node as a choice does, yet it must not count as a new
    // visit; otherwise the forward entry would be lost and Forward1 would stay off.
    form->Back1->trigger();
    EXPECT_EQ(form->TreeView1->currentItem(), node("a:/mobile"));
    EXPECT_TRUE(form->Forward1->isEnabled());
    EXPECT_EQ(form->Forward1->toolTip(), "Forward To a:\\mobile\\picture\\");
    form->Back1->trigger();
    EXPECT_FALSE(form->Back1->isEnabled());
    // A new choice after going back drops what lay ahead. The history was a:, mobile, picture with
    // a: current; now it is a:, audio, hence the size of 2 below.
    choose("a:/mobile/audio");
    EXPECT_FALSE(form->Forward1->isEnabled());
    EXPECT_TRUE(form->Back1->isEnabled());
    EXPECT_EQ(form->Back1->toolTip(), "Back To a:\\");
    EXPECT_EQ(form->history.History().size(), 2u);

    key(Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(form->TreeView1->currentItem(), node("a:"));
    key(Qt::Key_Right, Qt::AltModifier);
    EXPECT_EQ(form->TreeView1->currentItem(), node("a:/mobile/audio"));
    // Backspace goes up, not back: the visit before audio was a:, while its parent is mobile.
    key(Qt::Key_Backspace);
    EXPECT_EQ(form->TreeView1->currentItem(), node("a:/mobile"));
}

TEST_F(Browse, AltArrowsInTheTreeOnlyMoveThroughTheHistory) {
    choose("a:");
    choose("a:/mobile");
    choose("a:/mobile/picture");
    const auto treeKey = [this](int k) {
        form->TreeView1->setFocus();
        QKeyEvent press(QEvent::KeyPress, k, Qt::AltModifier);
        QCoreApplication::sendEvent(form->TreeView1, &press);
    };
    // The tree's own Left would go on from mobile (collapsed) to a:, its own
    // Right from mobile (expanded) to audio.
    node("a:/mobile")->setExpanded(false);
    treeKey(Qt::Key_Left);
    // Had the tree also acted on the key, the current node would now be a:, one step too far.
    EXPECT_EQ(form->TreeView1->currentItem(), node("a:/mobile"));
    EXPECT_TRUE(form->Forward1->isEnabled());
    treeKey(Qt::Key_Left);
    EXPECT_EQ(form->TreeView1->currentItem(), node("a:"));
    node("a:")->setExpanded(true);
    node("a:/mobile")->setExpanded(true);
    treeKey(Qt::Key_Right);
    EXPECT_EQ(form->TreeView1->currentItem(), node("a:/mobile"));
    // picture still lies ahead, so the key moved exactly one step forward.
    EXPECT_EQ(form->Forward1->toolTip(), "Forward To a:\\mobile\\picture\\");
}

TEST_F(Browse, AKeyWhoseQuestionTakesTheFocusActsOnce) {
    // An open message box holds the focus; the key then travels on to the
    // window with nothing in it focused.
    dialogs::hooks().message = [this](const dialogs::Message& m) {
        // This hook takes the place of the one set before, so it has to record the message itself
        // for the count below.
        messages.push_back(m);
        if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
        // Cancel keeps p1.jpg on the phone and selected for the second key.
        return QMessageBox::Cancel;
    };
    choose("a:/mobile/picture");
    listItem("p1.jpg")->setSelected(true);
    for (const auto& [k, m] :
         {std::pair{Qt::Key_Delete, Qt::NoModifier}, std::pair{Qt::Key_F, Qt::ControlModifier}}) {
        SCOPED_TRACE(k);
        messages.clear();
        key(k, m);
        // Two messages would mean that the list and the window had both handled the same key
        // press.
        EXPECT_EQ(messages.size(), 1u);
    }
}

TEST_F(Browse, KeysFindAndRefresh) {
    key(Qt::Key_F, Qt::ControlModifier);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().text, "Not ready.");
    EXPECT_EQ(messages.back().caption, "Tovren");
    messages.clear();
    key(Qt::Key_F);  // without Ctrl: nothing
    EXPECT_TRUE(messages.empty());
    key(Qt::Key_Escape);
    EXPECT_EQ(form->CancelRequested.load(), 1);

    // The file appears on the phone after the listing, so the catalogue can go from 5 to 6 files
    // only if F5 reads the phone again.
    store->addFile("/a/new.txt", std::string("n"));
    key(Qt::Key_F5);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(form->catalogue.AllFiles().size(), 6u);
    EXPECT_EQ(form->history.History().size(), 0u);
    EXPECT_FALSE(form->Back1->isEnabled());
}

TEST_F(Browse, SelectingAFileSwitchesTheFileCommands) {
    choose("a:/mobile/picture");
    listItem("p1.jpg")->setSelected(true);
    EXPECT_TRUE(form->Download1->isEnabled());
    EXPECT_TRUE(form->Delete2->isEnabled());
    EXPECT_TRUE(form->ChangeAttr1->isEnabled());
    EXPECT_TRUE(form->Copy2->isEnabled());
    listItem("p1.jpg")->setSelected(false);
    EXPECT_FALSE(form->Download1->isEnabled());
    // A directory entry is downloaded with the files beneath it: it
    // switches Download alone.
    choose("a:/mobile");
    listItem("audio")->setSelected(true);
    EXPECT_TRUE(form->Download1->isEnabled());
    EXPECT_FALSE(form->Delete2->isEnabled());
    EXPECT_FALSE(form->ChangeAttr1->isEnabled());
    EXPECT_FALSE(form->Copy2->isEnabled());
    listItem("audio")->setSelected(false);
    EXPECT_FALSE(form->Download1->isEnabled());
}

// A sort keeps the selection as the user made it: a Shift+click after it
// extends from the last Ctrl+click and keeps what Ctrl+clicks selected
// before, as it does without the sort.
TEST_F(Browse, ShiftClickAfterASortKeepsWhatCtrlClicksSelected) {
    // Real mouse events are needed here: setSelected() would not go through the Ctrl and Shift
    // handling that decides where a range starts. The position is in viewport coordinates, as the
    // row's rectangle is.
    const auto click = [this](const QString& caption, Qt::KeyboardModifiers modifiers) {
        const ListRow row = listItem(caption);
        ASSERT_TRUE(row) << caption.toStdString();
        QTest::mouseClick(form->ListView1->viewport(), Qt::LeftButton, modifiers,
                          row.rect().center());
    };
    for (const bool sorted : {false, true}) {
        SCOPED_TRACE(sorted ? "sorted between" : "not sorted");
        // The second pass starts with picture current, so this detour makes the list fill again
        // and drops the earlier selection.
        choose("a:/mobile");
        choose("a:/mobile/picture");
        ASSERT_EQ(listCaptions(), QStringList({"Logo.EMP", "p1.jpg", "p2.jpg"}));
        click("Logo.EMP", Qt::ControlModifier);
        click("p1.jpg", Qt::ControlModifier);
        // The rows are already in this order, so none moves, and any difference between the two
        // passes comes from how the sort treats the selection.
        if (sorted) form->SortBy(tovren::sortByType);  // the same order
        // The range runs from p1.jpg to p2.jpg; Logo.EMP lies outside it and must stay selected
        // from its own Ctrl+click.
        click("p2.jpg", Qt::ShiftModifier);
        EXPECT_EQ(selectedCaptions(), QStringList({"Logo.EMP", "p1.jpg", "p2.jpg"}));
    }
}

TEST_F(Browse, ClickingAFileWritesItsCopyAndOpensIt) {
    choose("a:/mobile/picture");
    listItem("Logo.EMP")->setSelected(true);
    form->ListView1Click();
    ASSERT_TRUE(waitIdle());
    // The content starts with the GIF signature, and the copy carries .gif after the phone's full
    // name, .EMP included.
    const QString copy = QDir(tempDir).filePath("Logo.EMP.gif");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], copy);
    QFile f(copy);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("GIF89a"));
    EXPECT_EQ(form->panelText(2), "Done");
}

TEST_F(Browse, ClickingADirectoryEntryOpensItsNode) {
    choose("a:/mobile");
    listItem("picture")->setSelected(true);
    form->ListView1Click();
    EXPECT_EQ(form->TreeView1->currentItem(), node("a:/mobile/picture"));
    EXPECT_TRUE(opened.empty());
}

// The first click on a directory can refill the list under a pointer that has not moved. If the
// rest of the double click acted on the new row there, the first case would end in audio instead
// of mobile, and the second would open p1.jpg.
TEST_F(Browse, ADoubleClickActsOnce) {
    struct Case {
        const char* dir;
        const char* entry;
        const char* nodeAfter;
        size_t opens;
    };
    const Case cases[] = {
        {"a:", "mobile", "a:/mobile", 0},                  // new row 0 would be audio
        {"a:/mobile", "picture", "a:/mobile/picture", 0},  // new row 1 would be p1.jpg
        {"a:/mobile/picture", "p1.jpg", "a:/mobile/picture", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        opened.clear();
        choose(c.dir);
        QWidget* viewport = form->ListView1->viewport();
        // Taken once, before the first event, because the row may be gone by the time the later
        // events arrive.
        const QPoint at = listItem(c.entry).rect().center();
        // The events a double click delivers: press, release, double click,
        // release.
        const std::pair<QEvent::Type, Qt::MouseButtons> events[] = {
            {QEvent::MouseButtonPress, Qt::LeftButton},
            {QEvent::MouseButtonRelease, Qt::NoButton},
            {QEvent::MouseButtonDblClick, Qt::LeftButton},
            {QEvent::MouseButtonRelease, Qt::NoButton}};
        for (const auto& [type, buttons] : events) {
            QMouseEvent e(type, QPointF(at), viewport->mapToGlobal(QPointF(at)), Qt::LeftButton,
                          buttons, Qt::NoModifier);
            QCoreApplication::sendEvent(viewport, &e);
        }
        ASSERT_TRUE(waitIdle());  // a file is opened by a worker
        EXPECT_EQ(form->TreeView1->currentItem(), node(c.nodeAfter));
        EXPECT_EQ(opened.size(), c.opens);
    }
}

// A file being opened is one operation: a key or click already queued when
// the copy starts finds every command off, so nothing else runs beside it.
TEST_F(Browse, NothingElseStartsWhileAFileIsBeingOpened) {
    choose("a:/mobile/picture");
    listItem("p1.jpg")->setSelected(true);
    // The copy is now under way and nothing waits for it yet, so the calls below arrive in the
    // middle of it.
    form->ListView1Click();
    answers.push_back(QMessageBox::Ok);  // were the delete question asked
    form->Delete2->trigger();
    // Calling the handlers directly gets past the disabled actions, so they too must refuse to
    // start.
    form->Delete2Click();
    form->Download1Click();
    ASSERT_TRUE(waitIdle());
    for (const auto& m : messages) EXPECT_NE(m.text, "Are you sure about delete selected files?");
    // With an Ok waiting in the answers, a delete that got as far as its question would have
    // removed this entry.
    EXPECT_TRUE(store->entry("/a/mobile/picture/p1.jpg"));
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(Browse, AFailedReadShowsErrorAndWritesNoCopy) {
    choose("a:/mobile/picture");
    listItem("p1.jpg")->setSelected(true);
    // Set after SetUp has attached the phone, so the listing succeeds and the fault meets the file
    // read.
    store->setFaults({.shortChunkAt = 0});
    form->ListView1Click();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(messages.back().text, "Error!");
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(QFile::exists(QDir(tempDir).filePath("p1.jpg")));
}

}  // namespace
}  // namespace guitest

namespace guitest {
namespace {

using FlatPhone = WindowStory;

// The names carry neither a volume nor a directory, yet the files must still be reachable under a:
// in the tree.
TEST_F(FlatPhone, APhoneWithoutDirectoriesListsEverythingUnderItsVolume) {
    store->addFile("p1.jpg", std::string("1"));
    store->addFile("s1.mid", std::string("22"));
    openWindow();
    attach();
    EXPECT_FALSE(form->catalogue.PhoneHasDirs());
    ASSERT_EQ(form->TreeView1->topLevelItemCount(), 1);
    EXPECT_EQ(form->TreeView1->topLevelItem(0)->text(0), "a:");
    EXPECT_EQ(form->TreeView1->topLevelItem(0)->childCount(), 0);
    form->TreeView1->setCurrentItem(form->TreeView1->topLevelItem(0));
    EXPECT_EQ(listCaptions(), QStringList({"p1.jpg", "s1.mid"}));  // by type: .jpg before .mid
}

TEST_F(FlatPhone, RefreshingTwiceGivesTheSameCatalogueAndTree) {
    store->addFile("/a/x/1.jpg", std::string("1"));
    // Audio and audio differ in case alone and must stay two directories.
    store->addFile("/a/Audio/2.mid", std::string("2"));
    store->addFile("/a/audio/3.mid", std::string("3"));
    openWindow();
    attach();
    // Takes file names, directory names and tree captions in their current order, so a changed
    // order or a doubled entry shows up as well as a missing one.
    auto snapshot = [this] {
        QStringList out;
        for (const auto& item : form->catalogue.AllFiles())
            out << QString::fromStdString(item.name());
        for (const auto& item : form->catalogue.AllDirs())
            out << QString::fromStdString(item.name());
        for (QTreeWidgetItemIterator it(form->TreeView1); *it; ++it) out << (*it)->text(0);
        return out;
    };
    const QStringList first = snapshot();
    EXPECT_TRUE(first.contains("Audio"));
    EXPECT_TRUE(first.contains("audio"));
    // The second refresh runs over a filled catalogue and tree; adding to them instead of
    // replacing would double the entries.
    form->Refresh2->trigger();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(snapshot(), first);
}

TEST_F(FlatPhone, APhoneThatListsNoFilesStillShowsItsVolume) {
    openWindow();
    attach();
    ASSERT_EQ(form->TreeView1->topLevelItemCount(), 1);
    EXPECT_EQ(form->TreeView1->topLevelItem(0)->text(0), "a:");
    EXPECT_EQ(form->panelText(2), "Done");
    form->TreeView1->setCurrentItem(form->TreeView1->topLevelItem(0));
    // Uploading has to work on an empty volume, or such a phone could never get its first file
    // from this window.
    EXPECT_TRUE(form->Upload1->isEnabled());
}

}  // namespace
}  // namespace guitest
