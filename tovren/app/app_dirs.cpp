#include "app_dirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>

namespace {

bool isWritableDir(const QString& dir) {
    QFile probe(QDir(dir).filePath(".tovren-write-test"));
    if (!probe.open(QIODevice::WriteOnly)) return false;
    probe.close();
    probe.remove();
    return true;
}

}  // namespace

AppDirs ResolveAppDirs(const QString& executableDir) {
    if (!executableDir.isEmpty() && isWritableDir(executableDir))
        return {executableDir, QDir(executableDir).filePath("temp")};

    QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    config = QDir(config).filePath("tovren");
    cache = QDir(cache).filePath("tovren");
    QDir().mkpath(config);
    QDir().mkpath(cache);
    QFile::setPermissions(cache,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return {config, QDir(cache).filePath("temp")};
}

void ConfigureApplication() {
    QCoreApplication::setApplicationName("tovren");
    // No display name: the platform would append it to every window title.
    QGuiApplication::setDesktopFileName("tovren");
}
