// The program's name towards the desktop, and where it keeps its settings
// file and its temporary copies.
#pragma once

#include <QString>

struct AppDirs {
    QString settingsDir;  // holds tovren.ini
    QString tempDir;      // holds the copies of opened phone files
};

// The executable's folder when it is writable (portable use); otherwise the
// per-user XDG config folder for the settings and a private (0700) per-user
// cache folder for the temporary copies.
AppDirs ResolveAppDirs(const QString& executableDir);

// Names the application (its folders and its desktop entry follow the name).
void ConfigureApplication();
