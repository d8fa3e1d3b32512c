#pragma once
// A read-only data set over a select statement whose field definitions map
// the SQL types to field types (see FieldTypeOf). Columns without a field
// type (arrays) and "IBX_INTERNAL_DBKEY" get no field definition.
#include <string>
#include <vector>

#include "IBSQL.h"

namespace tandor {

enum class TFieldType {
  ftUnknown,
  ftString,
  ftFloat,
  ftInteger,
  ftBCD,
  ftSmallint,
  ftLargeint,
  ftDateTime,
  ftDate,
  ftTime,
  ftMemo,
  ftBlob,
};

struct TFieldDef {
  std::string Name;
  int FieldNo = 0;  // column position counted from 1
  TFieldType DataType = TFieldType::ftUnknown;
  int Size = 0;
  int Precision = 0;
};

// Field type, size and precision of a result column.
TFieldDef FieldDefOf(const TColumnInfo& column, int fieldNo);

class TDataSetField {
 public:
  TDataSetField(const TFieldDef& def, TIBField field) : def_(&def), field_(field) {}
  const TFieldDef& Def() const { return *def_; }
  TFieldType DataType() const { return def_->DataType; }
  const std::string& FieldName() const { return def_->Name; }
  bool IsNull() const { return field_.IsNull(); }
  Variant Value() const { return field_.AsVariant(); }
  std::string AsString() const { return field_.AsString(); }
  const TColumnInfo& Column() const { return field_.Info(); }

 private:
  const TFieldDef* def_;
  TIBField field_;
};

class TIBDataSet2 {
 public:
  TIBDataSet2(TIBDatabase* db = nullptr, TIBTransaction* tr = nullptr) : query_(db, tr) {}
  TIBDataSet2(TIBDataSet2&&) noexcept = default;
  TIBDataSet2& operator=(TIBDataSet2&&) noexcept = default;
  TIBDataSet2(const TIBDataSet2&) = delete;
  TIBDataSet2& operator=(const TIBDataSet2&) = delete;

  TIBSQL& Query() { return query_; }
  const std::string& SelectSQL() const { return query_.SQL(); }
  void SetSelectSQL(std::string sql) { query_.SetSQL(std::move(sql)); }
  TIBParam& ParamByName(const std::string& name) { return query_.ParamByName(name); }

  void Prepare();
  bool Prepared() const { return query_.Prepared(); }
  void Open();
  void Next() { query_.Next(); }
  bool Eof() const { return query_.Eof(); }
  bool Active() const { return query_.Open(); }
  void Close() { query_.Close(); }

  const std::vector<TFieldDef>& FieldDefs() const { return defs_; }
  size_t FieldCount() const { return defs_.size(); }
  TDataSetField Fields(size_t i) const;
  TDataSetField FieldByName(const std::string& name) const;
  int FieldIndex(const std::string& name) const;

 private:
  void BuildFieldDefs();
  TIBSQL query_;
  std::vector<TFieldDef> defs_;
  std::vector<size_t> column_;  // field -> result column
};

}  // namespace tandor
