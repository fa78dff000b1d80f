// The window's shell: start-up, connection state, commands, layout, close.
#include <QFile>
#include <QResizeEvent>

#include "gui_harness.h"

namespace guitest {
namespace {

using Shell = WindowStory;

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
    EXPECT_TRUE(QDir(tempDir).exists());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Marquel® Tovren"));
}

TEST_F(Shell, AttachShowsConnectionAndFreeSpaceAndUnplugEmptiesTheWindow) {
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
    EXPECT_FALSE(form->Download1->isEnabled());

    detach();
    EXPECT_EQ(form->panelText(0), "Not Connected");
    EXPECT_EQ(form->panelText(1), "Not Available");
    EXPECT_EQ(form->panelText(2), "Not Available");
    EXPECT_EQ(form->TreeView1->topLevelItemCount(), 0);
    EXPECT_EQ(form->ListView1->topLevelItemCount(), 0);
    EXPECT_TRUE(form->catalogue.AllFiles().empty());
    for (QAction* a : commandActions(*form)) EXPECT_FALSE(a->isEnabled());
}

TEST_F(Shell, CommandMasksSwitchButtonsAndTheirMenuTwins) {
    openWindow();
    form->EnableCommands(0x0038);
    EXPECT_TRUE(form->Find1->isEnabled());
    EXPECT_TRUE(form->Refresh2->isEnabled());
    EXPECT_TRUE(form->Restart1->isEnabled());
    EXPECT_FALSE(form->Copy1->isEnabled());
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
    EXPECT_EQ(form->TreeView1->geometry(), QRect(8, 48, 209, 600 - 74));
    EXPECT_EQ(form->ListView1->geometry(), QRect(225, 48, 800 - 232, 600 - 74));
    EXPECT_EQ(form->Animate1->y(), (600 - form->Animate1->height()) / 2);
    EXPECT_EQ(form->Animate1->width(), 800);
    EXPECT_EQ(form->Label1->y(), form->Animate1->y() + form->Animate1->height());
}

TEST_F(Shell, CloseIsRefusedWhileAnOperationRunsAndWritesSettingsOtherwise) {
    openWindow();
    messages.clear();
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
    EXPECT_TRUE(text.startsWith("State=0\r\nXPos="));
    EXPECT_TRUE(text.contains(
        "\r\nXSize=485\r\nYSize=475\r\nSort=1\r\nCol1=100\r\nCol2=50\r\nCol3=70\r\n"));
    form.reset();
}

TEST_F(Shell, RestartShowsItsTextsAndSendsTheCommand) {
    phone->setHandler(0x22, [](std::span<const uint8_t>) { return phonesim::Reply{6, {}}; });
    openWindow();
    attach();
    phone->clearLog();
    form->Restart1->trigger();
    EXPECT_EQ(form->panelText(2), "Done");
    ASSERT_EQ(phone->commands().size(), 1u);
    EXPECT_EQ(phone->commands()[0].command, 0x22);
}

}  // namespace
}  // namespace guitest
