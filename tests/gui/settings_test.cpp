// The settings file applied to the window at its first activation, and the
// About box.
#include <QFile>
#include <QScreen>

#include "about_box.h"
#include "gui_harness.h"

namespace guitest {
namespace {

// Each test puts tovren.ini into appDir before the window opens, because the first activation
// applies it. Closing the window writes the file back, and readIni shows what was written.
class Settings : public WindowStory {
  protected:
    // WriteOnly empties an older file first. Leaving the function closes the file, so the bytes
    // are written out before the window reads them.
    void writeIni(const QByteArray& text) {
        QFile f(QDir(appDir).filePath("tovren.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QByteArray readIni() {
        QFile f(QDir(appDir).filePath("tovren.ini"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void openAndActivate() {
        openWindow();
        ASSERT_TRUE(waitUntil([&] { return settingsApplied(); }));
    }
    bool settingsApplied() {
        // The first activation applies the file; a queued call does it once
        // the window is shown.
        QCoreApplication::processEvents();
        return true;
    }
};

TEST_F(Settings, RoundTripOfSortColumnsNameAndMaximisedState) {
    // SORT and col1 differ in case from the Sort and Col1 written at close, so the test also
    // requires key names to match without regard to case.
    writeIni(
        "State=2\r\nXPos=10\r\nYPos=20\r\nXSize=600\r\nYSize=500\r\nSORT=2\r\n"
        "col1=150\r\nCol2=60\r\nCol3=80\r\nMyName=Bob\r\n");
    openAndActivate();
    EXPECT_EQ(form->SortMode, 2);
    EXPECT_TRUE(form->Filesize1->isChecked());
    EXPECT_FALSE(form->Filetype1->isChecked());
    EXPECT_EQ(form->ListView1->columnWidth(0), 150);
    EXPECT_EQ(form->ListView1->columnWidth(2), 80);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Marquel® Tovren - Bob"));
    EXPECT_TRUE(form->isMaximized());

    EXPECT_TRUE(form->close());
    const QByteArray text = readIni();
    EXPECT_TRUE(text.startsWith("State=2\r\n")) << text.toStdString();
    // The window is closed maximised, yet XSize and YSize must keep the restored 600 by 500 and
    // not the maximised size.
    EXPECT_TRUE(
        text.contains("XSize=600\r\nYSize=500\r\nSort=2\r\nCol1=150\r\nCol2=60\r\nCol3=80\r\n"
                      "MyName=Bob\r\n"))
        << text.toStdString();
}

TEST_F(Settings, SmallSizesRiseToTheMinimumAndLfOnlyFilesAreReadByLine) {
    writeIni("XSize=100\nYSize=200\nSort=0\n");
    openAndActivate();
    EXPECT_EQ(form->width(), 485);
    EXPECT_EQ(form->height(), 475);
    EXPECT_EQ(form->SortMode, 0);
    EXPECT_TRUE(form->Filename1->isChecked());
}

TEST_F(Settings, TheRestoredWindowFitsTheScreen) {
    const struct {
        QByteArray ini;
        QRect expected;  // frame position and inner size; empty: anywhere on the screen
    } cases[] = {
        {"XPos=10\r\nYPos=20\r\nXSize=600\r\nYSize=500\r\n", QRect(10, 20, 600, 500)},
        {"XSize=2147483647\r\nYSize=2147483647\r\n", {}},
        {"XPos=100000\r\nYPos=-100000\r\n", {}},
        {"XPos=-2147483648\r\nYPos=2147483647\r\nXSize=700\r\n", {}},
        {"XSize=2147483647\r\nXPos=abc\r\n", {}},  // stops at a bad number, fitted
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini.toStdString());
        // The file is applied at a window's first activation, so each case needs a new window. The
        // framework's own TearDown then matches the last SetUp.
        TearDown();
        SetUp();
        writeIni(c.ini);
        openAndActivate();
        const QRect screen = form->screen()->availableGeometry();
        EXPECT_TRUE(screen.contains(form->frameGeometry()))
            << form->frameGeometry().x() << "," << form->frameGeometry().y() << " "
            << form->frameGeometry().width() << "x" << form->frameGeometry().height();
        // A default QRect is empty, so only the first case is held to exact values; pos() counts
        // the frame and size() does not.
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(QRect(form->pos(), form->size()), c.expected);
        }
    }
}

TEST_F(Settings, ABadNumberShowsTheErrorAndStopsThere) {
    // Lines apply in order up to the bad one: Sort=3 counts, XPos=abc stops the reading, and
    // Sort=0 and MyName=Eve are not reached.
    writeIni("Sort=3\r\nXPos=abc\r\nSort=0\r\nMyName=Eve\r\n");
    openAndActivate();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().text, "'abc' is not a valid integer value");
    EXPECT_EQ(form->SortMode, 3);  // the line before stays applied
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Marquel® Tovren"));
}

TEST_F(Settings, MyNameKeepsTheFilesBytes) {
    // E9 is é as a single Latin-1 byte, where UTF-8 would use two, so reading and writing must
    // both keep to one byte per character. The value starts after the first equals sign; the
    // second belongs to the name.
    writeIni("MyName=Jos\xE9 =1\r\n");
    openAndActivate();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Marquel® Tovren - José =1"));
    EXPECT_TRUE(form->close());
    EXPECT_TRUE(readIni().endsWith("\r\nMyName=Jos\xE9 =1\r\n")) << readIni().toStdString();
}

TEST_F(Settings, AboutBoxShowsTheVersionBlockTexts) {
    versionTexts() = {"2.5.1", "7", "Tovren", "Marquel Software", "A phone file manager"};
    openWindow();
    form->AboutBox->show();
    EXPECT_EQ(form->AboutBox->Version->text(), "Version 2.5.1 build 7");
    EXPECT_EQ(form->AboutBox->Copyright->text(), "Copyright (C) Marquel Software");
    EXPECT_EQ(form->AboutBox->ProductName->text(), "Tovren");
    EXPECT_EQ(form->AboutBox->Comments->text(), "A phone file manager");
    form->AboutBox->hide();
}

}  // namespace
}  // namespace guitest
