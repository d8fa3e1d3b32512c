#pragma once
// The value of one field of a change, read live from a statement column
// (online runs) or from an offline package buffer (offline processing).
// Data types are field-type ordinals: 0 unknown, 1 string, 2 small integer,
// 3 integer, 6 float, 8 BCD, 9 date, 10 time, 11 date-time, 15 BLOB,
// 16 memo, 25 large integer.
#include <cstdint>
#include <string>

#include "Variant.h"
#include "encoding/FieldType.h"

class TStream;

namespace tandor {

class TIBSQL;

class TReplLogField {
 public:
  virtual ~TReplLogField() = default;
  virtual uint8_t DataType() const = 0;
  // Text of the value; empty for absent or NULL values.
  virtual std::string GetAsString() const = 0;
  virtual Variant GetAsVariant() const = 0;
  virtual int64_t AsInt64() const = 0;
  virtual double AsFloat() const = 0;
  virtual int32_t AsInteger() const = 0;
  virtual TDateTime AsDateTime() const = 0;
  // The value is NULL or not available.
  virtual bool IsNull() const = 0;
  bool IsBlob() const { return DataType() == fdBlob || DataType() == fdMemo; }
};

// Reads one result column of an open statement; no column means no value.
class TReplLogField_IBSQL : public TReplLogField {
 public:
  TReplLogField_IBSQL() = default;
  TReplLogField_IBSQL(const TIBSQL* query, int column) : query_(query), column_(column) {}
  // blobAs: the data type of a value that a BLOB column of sub-type 0
  // holds (the field procedure returns memo values, and strings too long for
  // its string column, in such a column); fdUnknown takes the column's own.
  void SetColumn(const TIBSQL* query, int column, uint8_t blobAs = fdUnknown) {
    query_ = query;
    column_ = column;
    blobAs_ = blobAs;
  }
  bool HasColumn() const { return query_ && column_ >= 0; }

  uint8_t DataType() const override;
  std::string GetAsString() const override;
  Variant GetAsVariant() const override;
  int64_t AsInt64() const override;
  double AsFloat() const override;
  int32_t AsInteger() const override;
  TDateTime AsDateTime() const override;
  bool IsNull() const override;

 private:
  Variant Raw() const;
  const TIBSQL* query_ = nullptr;
  int column_ = -1;
  uint8_t blobAs_ = fdUnknown;
};

// A value copied off a result column, read as TReplLogField_IBSQL reads it
// (a BLOB is read at once): it stays when the statement moves on.
class TReplLogField_Value : public TReplLogField {
 public:
  TReplLogField_Value() = default;
  // column -1 gives no value.
  TReplLogField_Value(const TIBSQL& query, int column, uint8_t blobAs = fdUnknown);

  uint8_t DataType() const override { return type_; }
  std::string GetAsString() const override;
  Variant GetAsVariant() const override;
  int64_t AsInt64() const override;
  double AsFloat() const override;
  int32_t AsInteger() const override;
  TDateTime AsDateTime() const override;
  bool IsNull() const override { return !has_ || null_; }

 private:
  bool has_ = false, null_ = true;
  uint8_t type_ = fdUnknown;
  Variant raw_;
};

// Field-type ordinal of a result column (SQL type, scale and sub-type).
uint8_t DataTypeOfColumn(unsigned sqlType, int scale, int subType);

// The DATATYPE letter under which a value is stored in a field log:
// 'N' NULL, 'I' small integer/integer, 'D' float and scaled numbers (the
// integer slot would drop their fraction), 'T' date/time/date-time,
// 'B' BLOB, 'M' memo, 'S' anything else (64-bit integers stay exact as text).
char LogDataType(const TReplLogField& field);

// The encoded value of a field in a package or conflict report (see
// encoding/PackageValue.h); a null field is the absent value.
void WriteValue(TStream& stream, const TReplLogField* field);
void WriteValue(TStream& stream, const TIBSQL& query, int column);

}  // namespace tandor
