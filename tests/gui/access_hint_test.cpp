// A Motorola phone on the bus that the user may not open: the connection
// panel says so, and a message explains the udev rule once per plug-in.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "access_hint.h"
#include "blocked.h"
#include "gui_harness.h"

namespace guitest {
namespace {

class AccessHint : public WindowStory {
  protected:
    void TearDown() override {
        orvane::publishBlockedDevice("");
        WindowStory::TearDown();
    }

    // One pass of the monitor that saw node, then the window's check.
    void sees(const std::string& node) {
        orvane::publishBlockedDevice(node);
        form->CheckDeviceAccess();
    }

    size_t hints() const {
        size_t n = 0;
        for (const auto& m : messages)
            if (m.text.contains("may not open it")) ++n;
        return n;
    }
};

TEST_F(AccessHint, PanelShowsTheBlockedPhoneAndTheHintComesOncePerPlugIn) {
    openWindow();
    messages.clear();
    sees("/dev/bus/usb/001/007");
    EXPECT_EQ(form->panelText(0), kNoAccessText);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Information");
    EXPECT_EQ(messages[0].icon, QMessageBox::Information);
    EXPECT_TRUE(messages[0].text.contains("(/dev/bus/usb/001/007)"));
    EXPECT_TRUE(messages[0].text.contains("sudo udevadm control --reload-rules"));

    // Later passes that see the same device add nothing.
    sees("/dev/bus/usb/001/007");
    form->CheckDeviceAccess();
    EXPECT_EQ(hints(), 1u);

    // Unplugged: back to the plain state; plugged in again: told again.
    sees("");
    EXPECT_EQ(form->panelText(0), "Not Connected");
    sees("/dev/bus/usb/001/008");
    EXPECT_EQ(form->panelText(0), kNoAccessText);
    EXPECT_EQ(hints(), 2u);
}

TEST_F(AccessHint, AnOpenPhoneKeepsItsPanel) {
    openWindow();
    attach();
    messages.clear();
    sees("/dev/bus/usb/001/009");  // another Motorola device beside it
    EXPECT_EQ(form->panelText(0), "Connected");
    EXPECT_EQ(hints(), 0u);
    detach();
    EXPECT_EQ(form->panelText(0), "Not Connected");
}

// The commands in the message are what the user pastes into a shell: run
// the one that writes the rule (without sudo tee) and compare its output
// with the rule that ships.
TEST(AccessHintText, CommandWritesExactlyTheShippedRule) {
    QFile shipped(QStringLiteral(TOVREN_SOURCE_DIR "/packaging/") + kUdevRuleName);
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    const QString rule = QString::fromUtf8(shipped.readAll());
    EXPECT_EQ(BundledUdevRule(), rule);

    const QString text = AccessHintText("/dev/ttyACM0", {}, rule);
    EXPECT_TRUE(text.contains("(/dev/ttyACM0)"));
    const qsizetype start = text.indexOf("printf ");
    const qsizetype pipe = text.indexOf(" | sudo tee /etc/udev/rules.d/" + QString(kUdevRuleName));
    ASSERT_GE(start, 0);
    ASSERT_GT(pipe, start);
    QProcess sh;
    sh.start("sh", {"-c", text.mid(start, pipe - start)});
    ASSERT_TRUE(sh.waitForFinished());
    QStringList expected;
    for (const QString& line : rule.split('\n'))
        if (!line.trimmed().isEmpty() && !line.startsWith('#')) expected << line;
    EXPECT_EQ(QString::fromUtf8(sh.readAllStandardOutput()), expected.join('\n') + '\n');
    EXPECT_TRUE(text.contains("sudo udevadm trigger --subsystem-match=usb --subsystem-match=tty"));
}

TEST(AccessHintText, InstalledRuleIsOnlyApplied) {
    QTemporaryDir root;
    const QString etc = QDir(root.path()).filePath("etc"), lib = QDir(root.path()).filePath("lib");
    QDir().mkpath(etc);
    QDir().mkpath(lib);
    EXPECT_EQ(FindInstalledUdevRule({etc, lib}), QString());
    QFile libRule(QDir(lib).filePath(kUdevRuleName));
    ASSERT_TRUE(libRule.open(QIODevice::WriteOnly));
    libRule.close();
    EXPECT_EQ(FindInstalledUdevRule({etc, lib}), libRule.fileName());
    QDir().mkpath(QDir(etc).filePath(kUdevRuleName));  // a folder of that name is no rule
    EXPECT_EQ(FindInstalledUdevRule({etc, lib}), libRule.fileName());

    const QString text = AccessHintText("/dev/bus/usb/002/003", libRule.fileName(), "ignored");
    EXPECT_TRUE(text.contains(libRule.fileName()));
    EXPECT_FALSE(text.contains("tee"));
    EXPECT_TRUE(text.contains("sudo udevadm control --reload-rules"));
}

}  // namespace
}  // namespace guitest
