/*
 * Maps SQL column types to field-type ordinals and reads field values in two ways.
 * TReplLogField_IBSQL reads its column of the statement's current row on every call.
 * TReplLogField_Value copies a single column once, when it is built, so the value stays after the
 * statement moves on. Both turn BLOB, memo and large-integer values into text. LogDataType picks
 * the DATATYPE letter a value is logged under, and the WriteValue overloads encode a field's
 * variant and type into a stream.
 */
#include "apply/ReplLogField.h"

#include "IBSQL.h"
#include "encoding/PackageValue.h"

namespace tandor {

// Integer columns with a nonzero scale are fixed-point. A LONG with scale -2 gives BCD, one with
// scale -5 gives float, and one with scale 0 gives integer. BLOB sub-type 1 is memo and any other
// sub-type is a plain BLOB.
uint8_t DataTypeOfColumn(unsigned sqlType, int scale, int subType) {
  switch (sqlType) {
    case kSqlVarying:
    case kSqlText:
      return fdString;
    case kSqlDouble:
    case kSqlFloat:
      return fdFloat;
    case kSqlLong:
    case kSqlInt64:
      if (scale == 0) return sqlType == kSqlLong ? fdInteger : fdLargeint;
      return scale < -4 ? fdFloat : fdBCD;
    case kSqlShort:
      return scale != 0 ? fdBCD : fdSmallint;
    case kSqlTimestamp:
      return fdDateTime;
    case kSqlBlob:
      return subType == 1 ? fdMemo : fdBlob;
    case kSqlTypeTime:
      return fdTime;
    case kSqlTypeDate:
      return fdDate;
    default:
      return fdUnknown;
  }
}

uint8_t TReplLogField_IBSQL::DataType() const {
  if (!HasColumn()) return fdUnknown;
  const TColumnInfo& c = query_->Columns().at(static_cast<size_t>(column_));
  // blobAs overrides only BLOB columns. A DATA_B column read with fdString reports string, while
  // non-BLOB columns keep their own type.
  if (blobAs_ != fdUnknown && c.SQLType == kSqlBlob) return blobAs_;
  return DataTypeOfColumn(c.SQLType, c.Scale, c.SubType);
}

Variant TReplLogField_IBSQL::Raw() const {
  if (!HasColumn()) return Variant();
  return query_->Fields(static_cast<size_t>(column_)).AsVariant();
}

std::string TReplLogField_IBSQL::GetAsString() const {
  if (!HasColumn()) return {};
  return Raw().AsString();
}

Variant TReplLogField_IBSQL::GetAsVariant() const {
  if (!HasColumn()) return Variant();
  Variant v = Raw();
  if (v.IsEmpty()) return v;
  // BLOB and memo values are handed out as text as well, so every caller gets a string for the
  // three types listed.
  switch (DataType()) {
    case fdBlob:
    case fdMemo:
    case fdLargeint:
      // 64-bit integers travel as text so no floating step can round them.
      return Variant(v.AsString());
    default:
      return v;
  }
}

// Without a column these accessors give zero or an empty date instead of raising.
int64_t TReplLogField_IBSQL::AsInt64() const { return HasColumn() ? Raw().AsInt64() : 0; }
double TReplLogField_IBSQL::AsFloat() const { return HasColumn() ? Raw().AsDouble() : 0; }
int32_t TReplLogField_IBSQL::AsInteger() const { return HasColumn() ? Raw().AsInteger() : 0; }
TDateTime TReplLogField_IBSQL::AsDateTime() const {
  return HasColumn() ? Raw().AsDateTime() : TDateTime{};
}

bool TReplLogField_IBSQL::IsNull() const {
  return !HasColumn() || query_->Fields(static_cast<size_t>(column_)).IsNull();
}

// A temporary live reader with the same blobAs works out the type, so a copied value reports
// exactly the type the live reader would. The null flag and raw value are then taken from the
// current row at once.
TReplLogField_Value::TReplLogField_Value(const TIBSQL& query, int column, uint8_t blobAs) {
  if (column < 0) return;
  TReplLogField_IBSQL field;
  field.SetColumn(&query, column, blobAs);
  has_ = true;
  type_ = field.DataType();
  const TIBField f = query.Fields(static_cast<size_t>(column));
  null_ = f.IsNull();
  raw_ = f.AsVariant();
}

std::string TReplLogField_Value::GetAsString() const {
  return has_ ? raw_.AsString() : std::string();
}

Variant TReplLogField_Value::GetAsVariant() const {
  // An absent value gives an empty Variant, and a present but empty raw value is returned as it
  // stands.
  if (!has_ || raw_.IsEmpty()) return has_ ? raw_ : Variant();
  switch (type_) {
    case fdBlob:
    case fdMemo:
    case fdLargeint:
      return Variant(raw_.AsString());
    default:
      return raw_;
  }
}

int64_t TReplLogField_Value::AsInt64() const { return has_ ? raw_.AsInt64() : 0; }
double TReplLogField_Value::AsFloat() const { return has_ ? raw_.AsDouble() : 0; }
int32_t TReplLogField_Value::AsInteger() const { return has_ ? raw_.AsInteger() : 0; }
TDateTime TReplLogField_Value::AsDateTime() const { return has_ ? raw_.AsDateTime() : TDateTime{}; }

char LogDataType(const TReplLogField& field) {
  // NULL is checked before the type, so a null value of any type is logged as 'N'.
  if (field.IsNull()) return 'N';
  switch (field.DataType()) {
    case fdSmallint:
    case fdInteger:
      return 'I';
    case fdBCD:
    case fdFloat:
      return 'D';
    case fdDate:
    case fdTime:
    case fdDateTime:
      return 'T';
    case fdBlob:
      return 'B';
    case fdMemo:
      return 'M';
    default:
      return 'S';
  }
}

void WriteValue(TStream& stream, const TReplLogField* field) {
  // A missing field is written as the absent value with unknown type.
  if (!field) return WriteAbsentValue(stream, fdUnknown);
  WriteValue(stream, field->GetAsVariant(), field->DataType());
}

void WriteValue(TStream& stream, const TIBSQL& query, int column) {
  // No blobAs is passed here, so a BLOB column keeps its own sub-type's type.
  const TReplLogField_IBSQL field(&query, column);
  WriteValue(stream, &field);
}

}  // namespace tandor
