#pragma once
// A grid's view of one editor data set: its visible columns, the cell
// texts and state icons. The data set stays the owner of the rows; the
// window calls Sync after each change of the set.
#include <QAbstractTableModel>

#include "EditorDataSets.h"
#include "GridColumns.h"
#include "RowSet.h"

namespace tandor::manager {

class TRowSetTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  TRowSetTableModel(TRowSet& rows, TEditorSet set, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation o, int role) const override;

  // Resets the view when the rows changed; true when it did.
  bool Sync();
  const TGridColumn& ColumnAt(int column) const { return columns_.at(column); }
  TRowSet& Rows() { return rows_; }
  TEditorSet Set() const { return set_; }

 private:
  TRowSet& rows_;
  TEditorSet set_;
  std::vector<TGridColumn> columns_;
  std::vector<int> fieldIndex_;
  uint64_t generation_ = ~0ull;
};

}  // namespace tandor::manager
