/*
 * Serves a directory's entries to Qt views as a flat table of three columns. A row number is first
 * looked up in rows_, which gives the entry's place in entries_; filling, adding, removing and
 * sorting keep these two in step. Changes to the rows are made between the begin and end signals
 * Qt requires, with version_ raised before the closing signal, so that listeners already see the
 * new version.
 */
#include "file_list_model.h"

#include <algorithm>
#include <numeric>

#include "codepage.h"
#include "icons.h"

FileListModel::FileListModel(QObject* parent) : QAbstractTableModel(parent) {}

int FileListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent means a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : count();
}

int FileListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QString FileListModel::displayName(int row) const {
    return QString::fromStdString(tovren::Windows1252ToUtf8(entry(row).caption));
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count()) return {};
    const tovren::ListEntry& e = entry(index.row());
    switch (index.column()) {
        case colName:
            switch (role) {
                case Qt::DisplayRole:
                    return displayName(index.row());
                case Qt::DecorationRole:
                    return icons::listImage(e.image);
                case kDataRole:
                    return e.dataWord;
                case kCaptionRole:
                    // Copies the bytes with their length, undecoded, so the caption can be matched
                    // exactly, unlike the converted display text.
                    return QByteArray(e.caption.data(), static_cast<qsizetype>(e.caption.size()));
                case kSizeRole:
                    return static_cast<qlonglong>(e.size);
                default:
                    return {};
            }
        case colSize:
            if (role == Qt::DisplayRole) return QString::number(e.size);
            if (role == Qt::TextAlignmentRole)
                return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
            return {};
        case colAttrs:
            if (role == Qt::DisplayRole) return QString::fromStdString(e.attrs);
            return {};
        default:
            return {};
    }
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case colName:
            return QStringLiteral("Filename");
        case colSize:
            return QStringLiteral("Size");
        case colAttrs:
            return QStringLiteral("Attrs");
        default:
            return {};
    }
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

// The values in order must be valid places in entries; they are not checked here, and a bad one
// would make entry() read outside the vector.
void FileListModel::setEntries(std::vector<tovren::ListEntry> entries,
                               std::vector<std::uint32_t> order) {
    beginResetModel();
    entries_ = std::move(entries);
    rows_ = std::move(order);
    ++version_;
    endResetModel();
}

void FileListModel::setEntries(std::vector<tovren::ListEntry> entries) {
    // The size has to be read before entries is moved away below. Three entries give the order 0,
    // 1, 2.
    std::vector<std::uint32_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0u);
    setEntries(std::move(entries), std::move(order));
}

int FileListModel::append(tovren::ListEntry entry) {
    const int row = count();
    beginInsertRows({}, row, row);
    // The new entry's place is the size of entries_, not the row: after 2 of 5 entries were
    // removed, the new row is 3 but names entry 5. Hence the number is pushed before the entry.
    rows_.push_back(static_cast<std::uint32_t>(entries_.size()));
    entries_.push_back(std::move(entry));
    ++version_;
    endInsertRows();
    return row;
}

void FileListModel::replace(int row, tovren::ListEntry entry) {
    // A row out of range makes at() throw before anything changes. The version stays, as no row
    // moves; the list is not sorted again either.
    entries_[rows_.at(static_cast<size_t>(row))] = std::move(entry);
    emit dataChanged(index(row, 0), index(row, kColumns - 1));
}

void FileListModel::removeRowsAt(std::vector<int> rows) {
    // Sorting comes first because unique() drops only neighbouring duplicates and the loop below
    // needs ascending rows. With 8 rows, {7, 3, 2, 3, -1} becomes {2, 3, 7}, removed as 7 and then
    // 2 to 3.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    rows.erase(
        std::remove_if(rows.begin(), rows.end(), [this](int r) { return r < 0 || r >= count(); }),
        rows.end());
    // From the end, a run of neighbouring rows at a time, so the rows still
    // to remove keep their numbers. The entries stay in entries_ unnamed
    // until the list is filled anew.
    for (size_t end = rows.size(); end > 0;) {
        size_t first = end - 1;
        while (first > 0 && rows[first - 1] == rows[first] - 1) --first;
        const int top = rows[first];
        const int bottom = rows[end - 1];
        beginRemoveRows({}, top, bottom);
        // Qt's bottom row is inclusive while erase() stops before its end, hence the + 1.
        rows_.erase(rows_.begin() + top, rows_.begin() + bottom + 1);
        ++version_;
        endRemoveRows();
        end = first;
    }
}

std::vector<int> FileListModel::sortBy(std::int32_t sortMode) {
    std::vector<std::uint32_t> order = tovren::SortedOrder(entries_, rows_, sortMode);
    // The new row of each entry, then of each old row.
    std::vector<int> rowOfEntry(entries_.size(), -1);
    for (size_t i = 0; i < order.size(); ++i) rowOfEntry[order[i]] = static_cast<int>(i);
    std::vector<int> newRow(rows_.size());
    // Must be done while rows_ still holds the old order. With rows_ {0, 1, 2} and order {2, 0,
    // 1}, rowOfEntry is {1, 2, 0}, and so is newRow: old row 0 is now row 1.
    for (size_t row = 0; row < rows_.size(); ++row) newRow[row] = rowOfEntry[rows_[row]];

    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    rows_ = std::move(order);
    ++version_;
    // Read after the signal above, since views may create persistent indexes in answer to it.
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    // Both lists must match item for item, so an index without a row gets an invalid partner
    // instead of being skipped.
    for (const QModelIndex& old : from)
        to.append(old.isValid() && old.row() < count()
                      ? index(newRow[static_cast<size_t>(old.row())], old.column())
                      : QModelIndex());
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    return newRow;
}
