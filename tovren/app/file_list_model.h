// The file list's rows: the entries of the directory shown, in the list's
// order. The view asks for the text and icon of the rows it paints only, so
// choosing a directory of 50,000 entries costs the listing and its sort, not
// one object per entry.
#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <cstdint>
#include <string_view>
#include <vector>

#include "file_list.h"

class FileListModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    // Roles beside the display texts, all in column 0.
    static constexpr int kDataRole = Qt::UserRole;         // data word: 1 directory, 0 file
    static constexpr int kCaptionRole = Qt::UserRole + 1;  // caption: the phone's bytes
    static constexpr int kSizeRole = Qt::UserRole + 2;     // size as a number

    enum Column : int { colName = 0, colSize = 1, colAttrs = 2, kColumns = 3 };

    explicit FileListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    int count() const { return static_cast<int>(rows_.size()); }
    const tovren::ListEntry& entry(int row) const {
        return entries_[rows_.at(static_cast<size_t>(row))];
    }
    // The "Filename" column's text of a row: its caption as Windows-1252.
    QString displayName(int row) const;

    // Replaces every row (the view's selection goes with them): the entries
    // in the given order (order[i]: the entry of row i; every entry once),
    // or as they come.
    void setEntries(std::vector<tovren::ListEntry> entries, std::vector<std::uint32_t> order);
    void setEntries(std::vector<tovren::ListEntry> entries);
    void clear() { setEntries({}); }
    // Adds a row at the end; gives its row.
    int append(tovren::ListEntry entry);
    // Changes a row's size and "Attrs" text (and whatever else differs).
    void replace(int row, tovren::ListEntry entry);
    // Removes these rows (any order, duplicates allowed).
    void removeRowsAt(std::vector<int> rows);
    // Puts the rows in the order of the sort mode, stable for equal
    // entries. Indexes that the view keeps (current row, persistent
    // indexes) follow their entries. Gives each old row's new row.
    std::vector<int> sortBy(std::int32_t sortMode);

    // Changes whenever rows appear, go or move: a row number taken at one
    // version names the same entry while the version stays.
    std::uint64_t version() const { return version_; }

  private:
    // The entries stay where they were listed; rows_ names the entry of
    // each row, so sorting moves numbers, not entries.
    std::vector<tovren::ListEntry> entries_;
    std::vector<std::uint32_t> rows_;
    std::uint64_t version_ = 0;
};
