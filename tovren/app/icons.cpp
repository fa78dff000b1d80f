/*
 * Supplies icons for the tree and list, the tool bar and the program window. listImage() and
 * toolImage() look up a theme name and also draw a substitute, and themedOr() picks between the
 * two; programIcon() is always drawn. List icons are cached by index, tool icons are built anew on
 * each call. The drawing works on QPixmap, so it needs a running QApplication and belongs in the
 * GUI thread.
 */
#include "icons.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace icons {
namespace {

QPixmap canvas(int size) {
    QPixmap pm(size, size);
    // A new pixmap holds undefined pixels; without the fill they would show around the drawing.
    pm.fill(Qt::transparent);
    return pm;
}

// A folder with a coloured badge telling what it holds.
QPixmap drawFolder(int size, QColor badge, bool open) {
    QPixmap pm = canvas(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // All shapes below are given on a 16 x 16 grid and scaled to the wanted size, pen widths
    // included: at 32 pixels the factor is 2 and the 0.8 outline becomes 1.6 pixels wide.
    const qreal s = size / 16.0;
    p.scale(s, s);
    p.setPen(QPen(QColor(150, 110, 20), 0.8));
    p.setBrush(QColor(240, 200, 80));
    // The tab goes first, because the folder's body, starting at y = 5, has to cover its lower
    // edge.
    p.drawRoundedRect(QRectF(1, 3, 6, 3), 1, 1);
    p.setBrush(open ? QColor(250, 220, 120) : QColor(235, 190, 60));
    // An open folder gets a slanted front, its bottom edge shifted 2 units to the right; a closed
    // one is a plain rounded box.
    if (open) {
        QPainterPath path;
        path.moveTo(1, 5);
        path.lineTo(13, 5);
        path.lineTo(15, 13.5);
        path.lineTo(3, 13.5);
        path.closeSubpath();
        p.drawPath(path);
    } else {
        p.drawRoundedRect(QRectF(1, 5, 14, 8.5), 1, 1);
    }
    // A default-constructed QColor is invalid, so callers pass {} to get a folder without a badge.
    if (badge.isValid()) {
        p.setPen(Qt::NoPen);
        p.setBrush(badge);
        p.drawEllipse(QRectF(8.5, 7.5, 5, 5));
    }
    return pm;
}

QPixmap drawVolume(int size) {
    QPixmap pm = canvas(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 16.0, size / 16.0);
    p.setPen(QPen(QColor(60, 60, 70), 0.8));
    p.setBrush(QColor(90, 100, 120));
    p.drawRoundedRect(QRectF(4, 1, 8, 14), 1.5, 1.5);
    p.setBrush(QColor(170, 210, 240));
    p.drawRect(QRectF(5.5, 2.5, 5, 6));
    p.setBrush(QColor(200, 200, 210));
    // Two rows of three keys under the screen. The last key starts at 5.3 + 2 * 1.9 = 9.1 and ends
    // at 10.5, inside the body's right edge at 12.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) p.drawRect(QRectF(5.3 + c * 1.9, 10 + r * 2, 1.4, 1.2));
    return pm;
}

// A sheet of paper with a coloured mark for the file's type.
QPixmap drawFile(int size, QColor mark, int kind) {
    QPixmap pm = canvas(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 16.0, size / 16.0);
    p.setPen(QPen(QColor(110, 110, 110), 0.8));
    p.setBrush(Qt::white);
    // The outline cuts the top right corner from (10, 1) to (13, 4), like a folded sheet.
    QPainterPath sheet;
    sheet.moveTo(3, 1);
    sheet.lineTo(10, 1);
    sheet.lineTo(13, 4);
    sheet.lineTo(13, 15);
    sheet.lineTo(3, 15);
    sheet.closeSubpath();
    p.drawPath(sheet);
    p.setPen(Qt::NoPen);
    p.setBrush(mark);
    switch (kind) {
        case 0:  // picture: a hill under a sun
            // Later shapes cover earlier ones: the mark's colour is the sky, then come the sun and
            // the hill.
            p.drawRect(QRectF(4.5, 6, 7, 7));
            p.setBrush(QColor(255, 230, 90));
            p.drawEllipse(QRectF(8.5, 7, 2, 2));
            p.setBrush(QColor(60, 150, 60));
            p.drawPolygon(QPolygonF({QPointF(4.5, 13), QPointF(7.5, 9), QPointF(11.5, 13)}));
            break;
        case 1:  // audio: a note
            p.drawEllipse(QRectF(4.5, 10, 3.5, 3));
            p.drawRect(QRectF(7, 4.5, 1.2, 7));
            p.drawRect(QRectF(7, 4.5, 4, 1.5));
            break;
        case 2:  // video: a film strip
            p.drawRect(QRectF(4.5, 5.5, 7, 7));
            // White squares along both edges serve as the strip's holes, at heights 6.2, 8.4 and
            // 10.6.
            p.setBrush(Qt::white);
            for (int i = 0; i < 3; ++i) {
                p.drawRect(QRectF(5, 6.2 + i * 2.2, 1, 1));
                p.drawRect(QRectF(10, 6.2 + i * 2.2, 1, 1));
            }
            break;
        default:  // lines of text
            // Replaces the mark's colour, which is why the caller can pass an empty one for this
            // kind.
            p.setBrush(QColor(150, 150, 150));
            for (int i = 0; i < 4; ++i) p.drawRect(QRectF(5, 5 + i * 2.3, 6, 0.9));
    }
    return pm;
}

QPixmap drawListImage(int index, int size) {
    switch (index) {
        case kFolder:
            return drawFolder(size, {}, false);
        case kFolderOpen:
            return drawFolder(size, {}, true);
        case kVolume:
            return drawVolume(size);
        case kPictureFolder:
            return drawFolder(size, QColor(60, 150, 60), false);
        case kAudioFolder:
            return drawFolder(size, QColor(70, 90, 200), false);
        case kTempFolder:
            return drawFolder(size, QColor(150, 150, 150), false);
        case kVideoFolder:
            return drawFolder(size, QColor(190, 60, 60), false);
        case kPictureFile:
            return drawFile(size, QColor(120, 190, 240), 0);
        case kAudioFile:
            return drawFile(size, QColor(70, 90, 200), 1);
        case kVideoFile:
            return drawFile(size, QColor(60, 60, 60), 2);
        // Takes in kOtherFile and any index without a case of its own.
        default:
            return drawFile(size, {}, 3);
    }
}

const char* themeNameOfListImage(int index) {
    // The names stand in the order of the ListImage values, so a new image needs its name at the
    // same place. The index is not checked here; listImage() has already brought it into range.
    static const char* const names[kListImageCount] = {
        "folder",          "folder-open",     "drive-removable-media", "folder-pictures",
        "folder-music",    "folder-temp",     "folder-videos",         "image-x-generic",
        "audio-x-generic", "video-x-generic", "text-x-generic"};
    return names[index];
}

// Tool bar pictures, drawn as simple glyphs on 24 x 24.
QPixmap drawTool(const QString& command) {
    QPixmap pm = canvas(24);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(40, 80, 150);
    p.setPen(QPen(ink, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Draws a shaft and then two strokes from its tip, to, back to the wing points.
    auto arrow = [&](QPointF from, QPointF to, QPointF wing1, QPointF wing2) {
        p.drawLine(from, to);
        p.drawLine(to, wing1);
        p.drawLine(to, wing2);
    };
    if (command == "Back1") {
        arrow({19, 12}, {5, 12}, {11, 6}, {11, 18});
    } else if (command == "Forward1") {
        arrow({5, 12}, {19, 12}, {13, 6}, {13, 18});
    } else if (command == "Up1") {
        arrow({12, 20}, {12, 5}, {6, 11}, {18, 11});
    } else if (command == "Find1") {
        p.drawEllipse(QRectF(4, 4, 11, 11));
        p.drawLine(QPointF(13.5, 13.5), QPointF(20, 20));
    } else if (command == "Refresh2") {
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // This arc starts at 30 degrees and sweeps 280, which leaves a gap of 80 degrees on the
        // right; the two lines add the arrow head at its start.
        p.drawArc(QRectF(4, 4, 16, 16), 30 * 16, 280 * 16);
        p.drawLine(QPointF(19, 5), QPointF(19, 10));
        p.drawLine(QPointF(19, 10), QPointF(14, 10));
    } else if (command == "Restart1") {
        p.drawArc(QRectF(4, 5, 16, 16), 120 * 16, -240 * 16);
        p.drawLine(QPointF(12, 2), QPointF(12, 12));
    } else if (command == "Copy2" || command == "Paste2") {
        p.setPen(QPen(ink, 1.6));
        p.setBrush(Qt::white);
        if (command == "Copy2") {
            p.drawRect(QRectF(4, 3, 10, 13));
            // The white fill hides the part of the first sheet that lies behind this one.
            p.drawRect(QRectF(10, 8, 10, 13));
        } else {
            p.setBrush(QColor(200, 170, 110));
            p.drawRect(QRectF(4, 4, 14, 17));
            p.setBrush(Qt::white);
            p.drawRect(QRectF(10, 9, 10, 12));
        }
    } else if (command == "Upload1") {
        arrow({12, 19}, {12, 4}, {7, 9}, {17, 9});
        p.drawLine(QPointF(5, 21), QPointF(19, 21));
    } else if (command == "Download1") {
        arrow({12, 3}, {12, 17}, {7, 12}, {17, 12});
        p.drawLine(QPointF(5, 21), QPointF(19, 21));
    } else if (command == "ChangeAttr1") {
        p.setPen(QPen(ink, 1.6));
        // Three rows, 6 units apart, each a box of 4 units with a line beside it at half its
        // height; the tick afterwards goes over the first box only.
        for (int i = 0; i < 3; ++i) {
            p.drawRect(QRectF(4, 4 + i * 6, 4, 4));
            p.drawLine(QPointF(11, 6 + i * 6), QPointF(20, 6 + i * 6));
        }
        p.drawLine(QPointF(4.5, 6), QPointF(6, 7.5));
        p.drawLine(QPointF(6, 7.5), QPointF(8.5, 3.5));
    } else if (command == "NewDir1") {
        // The folder is drawn at 20 pixels and set 2 lower, and the green plus then goes over its
        // top right corner, so it has to be painted afterwards.
        p.drawPixmap(0, 2, drawFolder(20, {}, false));
        p.setPen(QPen(QColor(30, 140, 30), 2.4));
        p.drawLine(QPointF(18, 2), QPointF(18, 10));
        p.drawLine(QPointF(14, 6), QPointF(22, 6));
    } else if (command == "Delete2") {
        p.setPen(QPen(QColor(190, 40, 40), 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
    } else if (command == "ToolButton3") {
        p.setPen(QPen(ink, 1.8));
        p.drawEllipse(QRectF(3, 3, 18, 18));
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawEllipse(QRectF(10.8, 6, 2.4, 2.4));
        p.drawRect(QRectF(10.9, 10, 2.2, 8));
    }
    return pm;
}

const char* themeNameOfTool(const QString& command) {
    // Built once, on first use. The values point to string literals, so the returned pointer stays
    // valid; an unknown command gives an empty name, which themedOr() treats as having no theme
    // icon.
    static const QHash<QString, const char*> names = {{"Back1", "go-previous"},
                                                      {"Forward1", "go-next"},
                                                      {"Up1", "go-up"},
                                                      {"Find1", "edit-find"},
                                                      {"Refresh2", "view-refresh"},
                                                      {"Restart1", "system-reboot"},
                                                      {"Copy2", "edit-copy"},
                                                      {"Paste2", "edit-paste"},
                                                      {"Upload1", "document-send"},
                                                      {"Download1", "document-save"},
                                                      {"ChangeAttr1", "document-properties"},
                                                      {"NewDir1", "folder-new"},
                                                      {"Delete2", "edit-delete"},
                                                      {"ToolButton3", "help-about"}};
    return names.value(command, "");
}

QIcon themedOr(const char* themeName, const QPixmap& drawn) {
    // The name is tested for null and empty before the theme is asked. The drawn picture is an
    // argument and so has already been painted, even when the theme's icon wins.
    if (themeName && *themeName && QIcon::hasThemeIcon(themeName))
        return QIcon::fromTheme(themeName);
    return QIcon(drawn);
}

}  // namespace

QIcon listImage(int index) {
    // Keeps the index inside the name table: -1 or 11 turns into 10 and shares the cache entry of
    // kOtherFile.
    if (index < 0 || index >= kListImageCount) index = kOtherFile;
    static QHash<int, QIcon> cache;
    auto it = cache.find(index);
    if (it != cache.end()) return *it;
    // The choice between theme and drawing is made once per index and then kept. This spares the
    // busy animation a theme lookup and a drawing at each repaint. Drawn icons have 32 pixels;
    // smaller requests, such as its 24, are scaled down from that.
    QIcon icon = themedOr(themeNameOfListImage(index), drawListImage(index, 32));
    cache.insert(index, icon);
    return icon;
}

QIcon toolImage(const QString& command) {
    return themedOr(themeNameOfTool(command), drawTool(command));
}

QIcon programIcon() {
    QPixmap pm = canvas(64);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(30, 40, 60), 2));
    p.setBrush(QColor(50, 70, 110));
    p.drawRoundedRect(QRectF(16, 4, 32, 56), 6, 6);
    p.setBrush(QColor(150, 210, 250));
    p.drawRect(QRectF(21, 10, 22, 22));
    p.setBrush(QColor(235, 190, 60));
    p.setPen(QPen(QColor(150, 110, 20), 1.5));
    // A small folder centred on the screen: 16 x 11 at (24, 17) within the 22 x 22 field that
    // starts at (21, 10).
    p.drawRoundedRect(QRectF(24, 17, 16, 11), 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(210, 215, 225));
    // Nine keys, 7.5 apart across and 7 down; the last ends at x = 42 and y = 55.5, inside the
    // body, which reaches to 48 and 60.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            p.drawRoundedRect(QRectF(22 + c * 7.5, 37 + r * 7, 5, 4.5), 1, 1);
    return QIcon(pm);
}

}  // namespace icons
