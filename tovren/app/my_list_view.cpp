#include "my_list_view.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QItemSelection>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

#include <algorithm>
#include <utility>

TMyListView::TMyListView(QWidget* parent) : QTreeView(parent), model_(new FileListModel(this)) {
    setModel(model_);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(true);
    setAllColumnsShowFocus(true);
    setSortingEnabled(false);
    header()->setStretchLastSection(false);
    header()->setSectionsClickable(false);
}

void TMyListView::HookDrops() {
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
}

QStringList TMyListView::localPaths(const QMimeData* mime) {
    QStringList paths;
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    return paths;
}

void TMyListView::dragEnterEvent(QDragEnterEvent* event) {
    if (DropHandler && !localPaths(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TMyListView::dragMoveEvent(QDragMoveEvent* event) {
    if (DropHandler && !localPaths(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TMyListView::dropEvent(QDropEvent* event) {
    const QStringList paths = localPaths(event->mimeData());
    if (!DropHandler || paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    DropHandler(paths);
}

void TMyListView::mouseReleaseEvent(QMouseEvent* event) {
    QTreeView::mouseReleaseEvent(event);
    const bool endsDoubleClick = std::exchange(endsDoubleClick_, false);
    if (event->button() == Qt::LeftButton && !endsDoubleClick &&
        !(event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)))
        emit clicked();
}

void TMyListView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click: its first click has acted (and
    // may have filled the list anew), so this press selects nothing and its
    // release is no click.
    if (event->button() == Qt::LeftButton) {
        endsDoubleClick_ = true;
        event->accept();
        return;
    }
    QTreeView::mouseDoubleClickEvent(event);
}

void TMyListView::mouseMoveEvent(QMouseEvent* event) {
    QTreeView::mouseMoveEvent(event);
    viewport()->setCursor(indexAt(event->position().toPoint()).isValid() ? Qt::PointingHandCursor
                                                                         : Qt::ArrowCursor);
}

std::vector<int> TMyListView::selectedRows() const {
    std::vector<int> rows;
    for (const QItemSelectionRange& range : selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row) rows.push_back(row);
    // Ranges may overlap (a row selected once per column) and come in the
    // order they were made.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

bool TMyListView::isRowSelected(int row) const {
    return selectionModel()->isRowSelected(row, {});
}

void TMyListView::setRowSelected(int row, bool selected) {
    selectionModel()->select(model_->index(row, 0), (selected ? QItemSelectionModel::Select
                                                              : QItemSelectionModel::Deselect) |
                                                        QItemSelectionModel::Rows);
}

void TMyListView::selectOnly(const std::vector<int>& rows) {
    // One selection of ranges, given in one step: row by row it takes time
    // that grows with the square of their number.
    QItemSelection ranges;
    const int lastColumn = FileListModel::kColumns - 1;
    for (size_t first = 0; first < rows.size();) {
        size_t last = first;
        while (last + 1 < rows.size() && rows[last + 1] == rows[last] + 1) ++last;
        ranges.select(model_->index(rows[first], 0), model_->index(rows[last], lastColumn));
        first = last + 1;
    }
    selectionModel()->select(ranges, QItemSelectionModel::ClearAndSelect);
    // Settled, as the user's own Ctrl+clicks would be: a Shift+click later
    // replaces only what it adds itself, not this selection.
    selectionModel()->select(QItemSelection(), QItemSelectionModel::Select);
}

void TMyListView::sortEntries(std::int32_t sortMode) {
    const std::vector<int> selected = selectedRows();
    QItemSelectionModel* selection = selectionModel();
    // The selection is set aside while the rows move and comes back as
    // ranges: kept index by index, as the selection would keep it, 50,000
    // selected entries cost seconds. The same entries are selected after, so
    // nobody is told.
    const QSignalBlocker block(selection);
    selection->clearSelection();
    const std::vector<int> newRow = model_->sortBy(sortMode);
    std::vector<int> moved;
    moved.reserve(selected.size());
    for (const int row : selected) moved.push_back(newRow[static_cast<size_t>(row)]);
    std::sort(moved.begin(), moved.end());
    selectOnly(moved);
    viewport()->update();
}

QRect TMyListView::rowRect(int row) const {
    return visualRect(model_->index(row, 0));
}

void TMyListView::scrollToRow(int row) {
    scrollTo(model_->index(row, 0));
}
