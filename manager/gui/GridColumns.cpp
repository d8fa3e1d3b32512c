/*
 * Holds the column tables of the editor grids and turns cell values into the icons and texts the
 * grids draw. GridColumns picks a table by its TEditorSet index. StateIcon maps a value to one of
 * a set of glyphs that are built once, on first use. CellText formats counts and field options as
 * text. Integer reads go through Int, which yields -1 for values that cannot be read as integers.
 */
#include "GridColumns.h"

#include <QPainter>
#include <QPixmap>

namespace tandor::manager {

namespace {

using K = TIconKind;

// Small flat glyphs: a coloured rounded square with a letter.
QIcon Glyph(const QColor& colour, const QString& letter) {
  // A transparent 16x16 pixmap, so only the rounded square and its letter are drawn.
  QPixmap p(16, 16);
  p.fill(Qt::transparent);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  g.setBrush(colour);
  g.setPen(colour.darker(140));
  // The half-pixel offset places the one-pixel antialiased border on pixel centres, keeping it
  // sharp.
  g.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
  g.setPen(Qt::white);
  QFont f = g.font();
  f.setPixelSize(11);
  f.setBold(true);
  g.setFont(f);
  g.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, letter);
  return QIcon(p);
}

// Returns -1 when AsInteger throws. DbType, SchemaType and FieldType then match none of their
// cases and show no icon.
int Int(const Variant& v) {
  try {
    return v.AsInteger();
  } catch (...) {
    return -1;
  }
}

}  // namespace

const std::vector<TGridColumn>& GridColumns(TEditorSet set) {
  // The tables are indexed by the numeric TEditorSet value, and their order must follow that enum.
  // An empty Title means the header is the field name. The list is built once, on the first call.
  static const std::vector<std::vector<TGridColumn>> all = {
      {{"DBID", "", 3}, {"NAME", "", 20}, {"DBTYPE", "", 2, K::DbType}},
      {{"SCHEMAID", "", 3},
       {"NAME", "", 18},
       {"SCHEMATYPE", "", 2, K::SchemaType},
       {"SRCNAME", "", 20},
       {"REPLUSER", "", 10},
       {"DISABLED", "", 2, K::Disabled}},
      {{"GROUPID", "", 3}, {"COUNT", "", 25}},
      {{"DBID", "", 3},
       {"NAME", "", 20},
       {"DISABLED", "", 2, K::Disabled},
       {"DBTYPE", "", 2, K::DbType},
       {"REPLUSER", "", 10}},
      {{"RELATIONID", "", 3},
       {"RELATIONNAME", "", 20},
       {"TARGETNAME", "", 20},
       {"TARGETTYPE", "", 2, K::TargetType},
       {"DISABLED", "", 2, K::RelDisabled},
       {"SYNCACTIONS", "", 2, K::SyncActions}},
      {{"FIELDID", "", 3},
       {"FIELDNAME", "", 20},
       {"FIELDTYPE", "", 2, K::FieldType},
       {"TARGETNAME", "", 20},
       {"OPTIONS", "", 2, K::FieldOptions}},
      {{"SCHEMAID", "SchemaID", 5},
       {"NAME", "Schema", 20},
       {"S_INSERT", "INSERT #", 9},
       {"S_UPDATE", "UPDATE #", 9},
       {"S_DELETE", "DELETE #", 9},
       {"S_CONFLICT", "Conflict #", 9},
       {"S_ERROR", "Error #", 9},
       {"S_MSEC", "Time [msec]", 10}},
      {{"GROUPID", "GroupID", 5}, {"COUNT", "Target DB", 25}},
      {{"RELATIONID", "RelationID", 3},
       {"RELATIONNAME", "Relation name", 25},
       {"TARGETNAME", "Target name", 25},
       {"TARGETTYPE", "Type", 4},
       {"S_INSERT", "INSERT #", 9},
       {"S_UPDATE", "UPDATE #", 9},
       {"S_DELETE", "DELETE #", 9},
       {"S_CONFLICT", "Conflict #", 9},
       {"S_ERROR", "Error #", 9},
       {"S_MSEC", "Time [msec]", 10}},
  };
  // at throws std::out_of_range for a set beyond the nine tables.
  return all.at(set);
}

QIcon StateIcon(TIconKind kind, const Variant& value, const Variant& fieldType) {
  // NULL yields no icon, except for SyncActions, where NULL means no actions and gets the noSync
  // glyph.
  if (value.IsEmpty() && kind != K::SyncActions) return {};
  // These glyphs are function-local statics painted into QPixmaps on the first call, so that call
  // needs the GUI application to exist already.
  static const QIcon database = Glyph(QColor(0x2e, 0x6d, 0xb4), "D");
  static const QIcon textFile = Glyph(QColor(0x7a, 0x7a, 0x7a), "T");
  static const QIcon replication = Glyph(QColor(0x2f, 0x8f, 0x4e), "R");
  static const QIcon history = Glyph(QColor(0x8a, 0x5a, 0xb5), "H");
  static const QIcon enabled = Glyph(QColor(0x2f, 0x8f, 0x4e), "+");
  static const QIcon disabled = Glyph(QColor(0xc0, 0x39, 0x2b), "-");
  static const QIcon relEnabled = Glyph(QColor(0x27, 0xae, 0x60), "\u2713");
  static const QIcon relDisabled = Glyph(QColor(0xe6, 0x7e, 0x22), "\u2715");
  static const QIcon table = Glyph(QColor(0x2e, 0x6d, 0xb4), "T");
  static const QIcon procedure = Glyph(QColor(0xb3, 0x6b, 0x00), "P");
  static const QIcon noSync = Glyph(QColor(0xbd, 0xbd, 0xbd), "\u00b7");
  static const QIcon sync = Glyph(QColor(0x16, 0xa0, 0x85), "S");
  static const QIcon key = Glyph(QColor(0xd4, 0xac, 0x0d), "K");
  static const QIcon required = Glyph(QColor(0x2e, 0x6d, 0xb4), "F");
  static const QIcon common = Glyph(QColor(0x95, 0xa5, 0xa6), "C");
  static const QIcon optBoth = Glyph(QColor(0xc0, 0x39, 0x2b), "2");
  static const QIcon optOne = Glyph(QColor(0xe6, 0x7e, 0x22), "1");
  static const QIcon optNone = Glyph(QColor(0xbd, 0xbd, 0xbd), "0");
  switch (kind) {
    case K::None:
      return {};
    case K::DbType:
      // Only 0 and 1 have glyphs; any other value, including -1 from Int, gets none.
      return Int(value) == 0 ? database : Int(value) == 1 ? textFile : QIcon();
    case K::SchemaType:
      return Int(value) == 0 ? replication : Int(value) == 1 ? history : QIcon();
    case K::Disabled:
      // Only "Y" counts as disabled; "N" or any other text shows the enabled glyph.
      return value.AsString() == "Y" ? disabled : enabled;
    case K::RelDisabled:
      return value.AsString() == "Y" ? relDisabled : relEnabled;
    case K::TargetType:
      // Only "T" is a table; any other non-null value shows the procedure glyph.
      return value.AsString() == "T" ? table : procedure;
    case K::SyncActions: {
      std::string t = value.IsEmpty() ? "" : value.AsString();
      // Whitespace-only text counts as no actions: " \r\n" gives noSync, while any other character
      // gives sync.
      return t.find_first_not_of(" \t\r\n") == std::string::npos ? noSync : sync;
    }
    case K::FieldType:
      switch (Int(value)) {
        case 1:
          return key;
        case 2:
          return required;
        case 3:
          return common;
        default:
          return {};
      }
    case K::FieldOptions: {
      const int o = Int(value);
      // Both low bits set gives optBoth and one of them gives optOne. Example: 5 has bits 1, so
      // optOne. 4 has bits 0 and falls through to the last line.
      const int bits = o & 3;
      if (bits == 3) return optBoth;
      if (bits != 0) return optOne;
      // With neither low bit set, FIELDTYPE 1 or options 0 gives optNone. Otherwise, for example
      // options 4 on FIELDTYPE 2, the result is optOne.
      return Int(fieldType) == 1 || o == 0 ? optNone : optOne;
    }
  }
  return {};
}

QString CellText(TEditorSet set, const QString& field, const Variant& value) {
  // NULL shows as empty text in every column.
  if (value.IsEmpty()) return {};
  // COUNT is formatted the same in every set, for example 3 becomes "3 database(s)".
  if (field == "COUNT") return QString("%1 database(s)").arg(Int(value));
  // Only bit 2 of a field's OPTIONS is shown: 6 gives "Y" and 5 gives "N".
  if (set == dsFields && field == "OPTIONS") return (Int(value) & 2) ? "Y" : "N";
  return QString::fromStdString(value.AsString());
}

}  // namespace tandor::manager
