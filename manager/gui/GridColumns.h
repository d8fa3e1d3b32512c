#pragma once
// What each editor grid shows: its visible columns with their widths (in
// characters), titles for the statistics grids, and which columns draw a
// state icon.
#include <QIcon>
#include <QString>
#include <vector>

#include "EditorDataSets.h"
#include "Variant.h"

namespace tandor::manager {

enum class TIconKind {
  None,
  DbType,
  SchemaType,
  Disabled,
  RelDisabled,
  TargetType,
  SyncActions,
  FieldType,
  FieldOptions
};

struct TGridColumn {
  QString Field;
  QString Title;  // empty: the field name
  int Width = 10;
  TIconKind Icon = TIconKind::None;
};

const std::vector<TGridColumn>& GridColumns(TEditorSet set);

// The icon of a cell; null for NULL values and unknown states. row gives the
// other fields a column needs (FIELDTYPE for OPTIONS).
QIcon StateIcon(TIconKind kind, const Variant& value, const Variant& fieldType);
// The text a cell shows ("%d database(s)", "Y"/"N" for field options).
QString CellText(TEditorSet set, const QString& field, const Variant& value);

}  // namespace tandor::manager
