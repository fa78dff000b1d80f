// The program's name towards the desktop, and where it keeps its settings
// file and its temporary copies.
#pragma once

#include <QString>

struct AppDirs {
    QString settingsDir;  // holds tovren.ini
    QString tempDir;      // holds the copies of opened phone files; private (0700)
    QString notice;       // for the user: portable use was asked for but is not possible
};

// Name of the file that, beside the executable, asks for portable use.
inline constexpr char kPortableMarker[] = "tovren.portable";

// Portable use, when the file kPortableMarker lies beside the executable:
// the settings file in the executable's folder and the copies in its temp/.
// Otherwise the per-user XDG folders: $XDG_CONFIG_HOME/tovren for the
// settings and $XDG_CACHE_HOME/tovren/temp for the copies (a variable that
// is unset or not an absolute path stands for ~/.config or ~/.cache).
// Both folders are created; the temporary one is made private (0700). A
// marker beside a program whose folder (or temp/) cannot be written falls
// back to the XDG folders, with a notice for the user.
AppDirs ResolveAppDirs(const QString& executableDir);

// Where the first folder chooser of a run opens: the user's XDG download
// folder when it exists, else the home folder.
QString InitialDownloadDir();

// Names the application (its folders and its desktop entry follow the name).
void ConfigureApplication();
