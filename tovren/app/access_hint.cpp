#include "access_hint.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "dialogs.h"
#include "main_window.h"
#include "orvane/orvane.h"

QStringList UdevRuleDirs() {
    return {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
}

QString FindInstalledUdevRule(const QStringList& ruleDirs) {
    for (const QString& dir : ruleDirs) {
        const QString rule = QDir(dir).filePath(kUdevRuleName);
        if (QFileInfo(rule).isFile()) return rule;
    }
    return {};
}

QString BundledUdevRule() {
    QFile rule(":/udev.rules");
    if (!rule.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(rule.readAll());
}

QString AccessHintText(const QString& node, const QString& installedRule, const QString& ruleText) {
    // Triggering both subsystems applies the rule to the phone's command
    // interface and to its modem port without a new plug-in.
    const QString apply =
        "sudo udevadm control --reload-rules\n"
        "sudo udevadm trigger --subsystem-match=usb --subsystem-match=tty";
    QString text =
        "A Motorola phone is attached (" + node + "), but this user may not open it.\n\n";
    if (!installedRule.isEmpty()) {
        return text +
               "The udev rule that gives the logged-in user access to Motorola phones is "
               "installed (" +
               installedRule +
               ") but does not apply to this phone yet. Apply it with these commands, or unplug "
               "the phone and plug it in again:\n\n" +
               apply;
    }
    // Each rule line goes into single quotes: the rule has none of its own.
    QString write = "printf '%s\\n'";
    for (const QString& line : ruleText.split('\n')) {
        const QString rule = line.trimmed();
        if (rule.isEmpty() || rule.startsWith('#') || rule.contains('\'')) continue;
        write += " '" + rule + "'";
    }
    write += QStringLiteral(" | sudo tee /etc/udev/rules.d/") + kUdevRuleName + " >/dev/null";
    return text +
           "A udev rule gives the logged-in user access to Motorola phones. Install it with these "
           "commands; the phone is then found within a few seconds:\n\n" +
           write + "\n" + apply;
}

void TForm1::CheckDeviceAccess() {
    char node[128] = {};
    const int32_t sighting = P2K_GetBlockedDevice(node, sizeof node);
    // An open phone speaks for itself.
    if (panelText(0) == "Connected") return;
    if (sighting <= 0) {
        if (panelText(0) == kNoAccessText) setPanelText(0, "Not Connected");
        return;
    }
    setPanelText(0, kNoAccessText);
    if (sighting == accessHintShown_) return;
    // Noted before the box shows: the checks go on while it is open.
    accessHintShown_ = sighting;
    dialogs::message(this, {AccessHintText(QString::fromLocal8Bit(node), FindInstalledUdevRule(),
                                           BundledUdevRule()),
                            "Information", QMessageBox::Information, QMessageBox::Ok});
}
