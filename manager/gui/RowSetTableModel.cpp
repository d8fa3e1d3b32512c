/*
 * Presents one editor row set as a flat Qt table for a grid. Columns come from GridColumns for the
 * set, and cells come from the row set's records. Sync compares the row set's generation counter
 * with the last one seen. When it has moved, Sync resets the model and re-resolves each column's
 * field position, and data reads rows only through that cached index list.
 */
#include "RowSetTableModel.h"

namespace tandor::manager {

TRowSetTableModel::TRowSetTableModel(TRowSet& rows, TEditorSet set, QObject* parent)
    : QAbstractTableModel(parent), rows_(rows), set_(set), columns_(GridColumns(set)) {}

bool TRowSetTableModel::Sync() {
  // generation_ starts at ~0, so the first call always resets. After that, a reset happens only
  // when Generation differs, e.g. 7 seen before and 8 now.
  if (generation_ == rows_.Generation()) return false;
  beginResetModel();
  generation_ = rows_.Generation();
  fieldIndex_.clear();
  // A column whose field the row set lacks gets a negative index, which data turns into an empty
  // cell.
  for (const auto& c : columns_) fieldIndex_.push_back(rows_.FieldIndex(c.Field.toStdString()));
  endResetModel();
  return true;
}

int TRowSetTableModel::rowCount(const QModelIndex& parent) const {
  // An inactive row set reads as zero rows.
  return parent.isValid() || !rows_.Active() ? 0 : static_cast<int>(rows_.RecordCount());
}

int TRowSetTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant TRowSetTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.column() >= static_cast<int>(fieldIndex_.size())) return {};
  const int f = fieldIndex_[index.column()];
  if (f < 0 || index.row() >= static_cast<int>(rows_.RecordCount())) return {};
  const Variant& v = rows_.Row(index.row()).at(f);
  const auto& col = columns_[index.column()];
  switch (role) {
    case Qt::DisplayRole:
      // Icon columns show no text, except FieldOptions and TargetType columns, which show both
      // icon and text.
      if (col.Icon != TIconKind::None && col.Icon != TIconKind::FieldOptions &&
          col.Icon != TIconKind::TargetType)
        return {};  // the icon says it
      return CellText(set_, col.Field, v);
    case Qt::DecorationRole: {
      if (col.Icon == TIconKind::None) return {};
      const int ft = rows_.FieldIndex("FIELDTYPE");
      // The row's FIELDTYPE goes to StateIcon with the cell; Null is passed when the row set has
      // no such field.
      const Variant fieldType = ft >= 0 ? rows_.Row(index.row()).at(ft) : Variant::MakeNull();
      const QIcon icon = StateIcon(col.Icon, v, fieldType);
      return icon.isNull() ? QVariant() : QVariant(icon);
    }
    case Qt::ToolTipRole:
      // Tooltips carry the text even for icon-only columns.
      return CellText(set_, col.Field, v);
    case Qt::AccessibleTextRole:
      return CellText(set_, col.Field, v);
    default:
      return {};
  }
}

QVariant TRowSetTableModel::headerData(int section, Qt::Orientation o, int role) const {
  if (o != Qt::Horizontal || role != Qt::DisplayRole ||
      section >= static_cast<int>(columns_.size()))
    return QAbstractTableModel::headerData(section, o, role);
  const auto& c = columns_[section];
  // An empty title falls back to the field name.
  return c.Title.isEmpty() ? c.Field : c.Title;
}

}  // namespace tandor::manager
