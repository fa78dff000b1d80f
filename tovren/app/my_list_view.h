// The file list: a report view over the directory's entries that hands local
// files dropped on it to its drop handler and reports single left clicks.
#pragma once

#include <QStringList>
#include <QTreeView>

#include <cstdint>
#include <functional>
#include <vector>

#include "file_list_model.h"

class TMyListView : public QTreeView {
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
    static constexpr int kDataRole = FileListModel::kDataRole;

    FileListModel* entries() const { return model_; }
    int entryCount() const { return model_->count(); }
    void clear() { model_->clear(); }

    // The selected rows, in order.
    std::vector<int> selectedRows() const;
    bool isRowSelected(int row) const;
    void setRowSelected(int row, bool selected);
    // Selects exactly these rows (in order), a range per run of neighbours.
    void selectOnly(const std::vector<int>& rows);
    // The entries in the order of the sort mode; the selection and the
    // current row stay with their entries.
    void sortEntries(std::int32_t sortMode);
    QRect rowRect(int row) const;
    void scrollToRow(int row);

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

    FileListModel* model_;
    bool endsDoubleClick_ = false;  // the next release ends a double click
};
