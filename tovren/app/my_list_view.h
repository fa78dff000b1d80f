// The file list: a report view that hands local files dropped on it to its
// drop handler and reports single left clicks.
#pragma once

#include <QStringList>
#include <QTreeWidget>

#include <functional>

class TMyListView : public QTreeWidget {
    Q_OBJECT
  public:
    using DropHandlerFn = std::function<void(const QStringList& paths)>;

    explicit TMyListView(QWidget* parent = nullptr);

    // Called with the dropped files' local paths in the order the desktop
    // listed them; drops are ignored while it is not set.
    DropHandlerFn DropHandler;
    // Starts taking drops of local files.
    void HookDrops();

    // Data word of an entry: 1 for a directory entry, 0 for a file entry.
    static constexpr int kDataRole = Qt::UserRole;

  signals:
    // A left click without Ctrl or Shift (those only change the selection);
    // a double click is one click.
    void clicked();

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    static QStringList localPaths(const QMimeData* mime);

    bool endsDoubleClick_ = false;  // the next release ends a double click
};
