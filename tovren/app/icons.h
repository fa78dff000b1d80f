// The program's pictures: the 11 tree and list images, the tool bar images
// and the program icon. Each comes from the desktop's icon theme where one
// fits, with a drawn picture in its place when the theme has none.
#pragma once

#include <QIcon>
#include <QString>

namespace icons {

// Images of the tree and the list, by index.
enum ListImage {
    kFolder = 0,
    kFolderOpen = 1,
    kVolume = 2,
    kPictureFolder = 3,
    kAudioFolder = 4,
    kTempFolder = 5,
    kVideoFolder = 6,
    kPictureFile = 7,
    kAudioFile = 8,
    kVideoFile = 9,
    kOtherFile = 10,
};
constexpr int kListImageCount = 11;

QIcon listImage(int index);

// Tool bar pictures by the command's name ("Back1", "Refresh2", ...).
QIcon toolImage(const QString& command);

QIcon programIcon();

}  // namespace icons
