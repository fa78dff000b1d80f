#include "my_list_view.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

#include <utility>

TMyListView::TMyListView(QWidget* parent) : QTreeWidget(parent) {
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
    QTreeWidget::mouseReleaseEvent(event);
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
    QTreeWidget::mouseDoubleClickEvent(event);
}

void TMyListView::mouseMoveEvent(QMouseEvent* event) {
    QTreeWidget::mouseMoveEvent(event);
    viewport()->setCursor(itemAt(event->position().toPoint()) ? Qt::PointingHandCursor
                                                              : Qt::ArrowCursor);
}
