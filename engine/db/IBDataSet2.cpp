/*
 * Wraps a TIBSQL and rebuilds, after every Prepare or Open, a list of field definitions from the
 * statement's result columns, plus a map from each field to its column. Fields and FieldByName
 * pair a definition with the query's live TIBField, so values always come from the row fetched
 * last. A TDataSetField points into the definition list, so it is valid only until the next
 * Prepare or Open rebuilds that list.
 */
#include "IBDataSet2.h"

#include <cctype>

#include "IBError.h"
#include "text/Case.h"

namespace tandor {

TFieldDef FieldDefOf(const TColumnInfo& c, int fieldNo) {
  TFieldDef d;
  d.Name = c.Name;
  d.FieldNo = fieldNo;
  switch (c.SQLType) {
    case kSqlVarying:
    case kSqlText:
      d.DataType = TFieldType::ftString;
      d.Size = static_cast<int>(c.Length);
      break;
    case kSqlDouble:
    case kSqlFloat:
      d.DataType = TFieldType::ftFloat;
      break;
    case kSqlLong:
      // A scaled integer with at most four decimals becomes BCD, with a precision set by its
      // storage width: a long with scale -2 gives ftBCD of precision 9, and the same long with
      // scale -6 gives ftFloat.
      if (c.Scale == 0) {
        d.DataType = TFieldType::ftInteger;
      } else if (c.Scale >= -4) {
        d.DataType = TFieldType::ftBCD;
        d.Precision = 9;
      } else {
        d.DataType = TFieldType::ftFloat;
      }
      break;
    case kSqlShort:
      if (c.Scale == 0) {
        d.DataType = TFieldType::ftSmallint;
      } else {
        d.DataType = TFieldType::ftBCD;
        d.Precision = 4;
      }
      break;
    case kSqlInt64:
      if (c.Scale == 0) {
        d.DataType = TFieldType::ftLargeint;
      } else if (c.Scale >= -4) {
        d.DataType = TFieldType::ftBCD;
        d.Precision = 18;
      } else {
        d.DataType = TFieldType::ftFloat;
      }
      break;
    case kSqlTimestamp:
      d.DataType = TFieldType::ftDateTime;
      break;
    case kSqlTypeDate:
      d.DataType = TFieldType::ftDate;
      break;
    case kSqlTypeTime:
      d.DataType = TFieldType::ftTime;
      break;
    case kSqlBlob:
      // Subtype 1 gives ftMemo and any other subtype gives ftBlob.
      d.DataType = c.SubType == 1 ? TFieldType::ftMemo : TFieldType::ftBlob;
      d.Size = 8;
      break;
    default:
      d.DataType = TFieldType::ftUnknown;
      break;
  }
  return d;
}

void TIBDataSet2::Prepare() {
  query_.Prepare();
  BuildFieldDefs();
}

void TIBDataSet2::Open() {
  query_.ExecQuery();
  BuildFieldDefs();
}

void TIBDataSet2::BuildFieldDefs() {
  defs_.clear();
  column_.clear();
  const auto& cols = query_.Columns();
  for (size_t i = 0; i < cols.size(); ++i) {
    // FieldNo keeps the result column's position even when an earlier column is skipped. For
    // columns A, IBX_INTERNAL_DBKEY and B the definitions are A (1) and B (3), and column_ is {0,
    // 2}.
    TFieldDef d = FieldDefOf(cols[i], static_cast<int>(i + 1));
    if (d.DataType == TFieldType::ftUnknown || cols[i].Name == "IBX_INTERNAL_DBKEY") continue;
    defs_.push_back(std::move(d));
    column_.push_back(i);
  }
}

TDataSetField TIBDataSet2::Fields(size_t i) const {
  if (i >= defs_.size()) throw EIBError("Field index " + std::to_string(i) + " out of range");
  return TDataSetField(defs_[i], query_.Fields(column_[i]));
}

// Names compare case-insensitively, the first match wins, and -1 means no match.
int TIBDataSet2::FieldIndex(const std::string& name) const {
  const std::string want = text::Upper(name);
  for (size_t i = 0; i < defs_.size(); ++i)
    if (text::Upper(defs_[i].Name) == want) return static_cast<int>(i);
  return -1;
}

TDataSetField TIBDataSet2::FieldByName(const std::string& name) const {
  const int i = FieldIndex(name);
  if (i < 0) throw EIBError("Field \"" + name + "\" not found in \"" + query_.SQL() + "\"");
  return Fields(static_cast<size_t>(i));
}

}  // namespace tandor
