#include "access_hint.h"

#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "dialogs.h"
#include "main_window.h"
#include "orvane/orvane.h"

// The window's forms of the hint's pieces; the texts are the core's, which
// tovren-cli shows too.
QStringList UdevRuleDirs() {
    QStringList dirs;
    for (const std::string& dir : tovren::UdevRuleDirs()) dirs << QString::fromStdString(dir);
    return dirs;
}

QString FindInstalledUdevRule(const QStringList& ruleDirs) {
    std::vector<std::string> dirs;
    for (const QString& dir : ruleDirs) dirs.push_back(QFile::encodeName(dir).toStdString());
    return QFile::decodeName(QByteArray::fromStdString(tovren::FindInstalledUdevRule(dirs)));
}

QString BundledUdevRule() {
    const std::string_view rule = tovren::BundledUdevRule();
    return QString::fromUtf8(rule.data(), static_cast<qsizetype>(rule.size()));
}

QString AccessHintText(const QString& node, const QString& installedRule, const QString& ruleText) {
    return QString::fromStdString(tovren::AccessHintText(
        node.toStdString(), installedRule.toStdString(), ruleText.toStdString()));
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
