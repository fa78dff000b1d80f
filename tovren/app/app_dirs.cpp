#include "app_dirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>

namespace {

// An XDG base folder: the variable when it holds an absolute path (the base
// folder rules ignore relative ones), else the default below home.
QString xdgBase(const char* variable, const char* defaultBelowHome) {
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) return QDir::cleanPath(value);
    return QDir(QDir::homePath()).filePath(defaultBelowHome);
}

constexpr QFileDevice::Permissions kOwnerOnly =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Creates the folder when missing and takes every right of others away,
// also from a folder an earlier version left open.
void makePrivateDir(const QString& dir) {
    QDir().mkpath(dir);
    QFile::setPermissions(dir, kOwnerOnly);
}

}  // namespace

AppDirs ResolveAppDirs(const QString& executableDir) {
    QString notice;
    if (!executableDir.isEmpty() &&
        QFileInfo(QDir(executableDir).filePath(kPortableMarker)).isFile()) {
        const QString temp = QDir(executableDir).filePath("temp");
        makePrivateDir(temp);
        // Portable use needs the program's folder and its temp/ writable;
        // otherwise the settings would be lost without a word.
        if (QFileInfo(executableDir).isWritable() && QFileInfo(temp).isDir() &&
            QFileInfo(temp).isWritable())
            return {executableDir, temp, {}};
        notice = QStringLiteral(
                     "The file %1 asks for portable use, but %2 cannot be written. "
                     "Settings and copies are kept in your own folders instead.")
                     .arg(QDir(executableDir).filePath(kPortableMarker), executableDir);
    }

    const QString config = QDir(xdgBase("XDG_CONFIG_HOME", ".config")).filePath("tovren");
    const QString cache = QDir(xdgBase("XDG_CACHE_HOME", ".cache")).filePath("tovren");
    QDir().mkpath(config);
    makePrivateDir(cache);
    const QString temp = QDir(cache).filePath("temp");
    makePrivateDir(temp);
    return {config, temp, notice};
}

QString InitialDownloadDir() {
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QFileInfo(downloads).isDir()) return downloads;
    return QDir::homePath();
}

void ConfigureApplication() {
    QCoreApplication::setApplicationName("tovren");
    // No display name: the platform would append it to every window title.
    QGuiApplication::setDesktopFileName("org.example.tovren");
}
