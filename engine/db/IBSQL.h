#pragma once
// A prepared SQL statement on one database and transaction, with named
// parameters (":NAME") and access to the columns of the current row.
// Select statements and selectable procedures are read through a cursor;
// EXECUTE PROCEDURE returns its single output row. Owned by one thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FbClient.h"
#include "Variant.h"

namespace tandor {

class TIBDatabase;
class TIBTransaction;
class TIBSQL;

// SQL type codes as the client library reports them (nullability bit removed).
enum : unsigned {
  kSqlText = 452,
  kSqlVarying = 448,
  kSqlShort = 500,
  kSqlLong = 496,
  kSqlFloat = 482,
  kSqlDouble = 480,
  kSqlDFloat = 530,
  kSqlTimestamp = 510,
  kSqlBlob = 520,
  kSqlArray = 540,
  kSqlQuad = 550,
  kSqlTypeTime = 560,
  kSqlTypeDate = 570,
  kSqlInt64 = 580,
  kSqlBoolean = 32764,
  kSqlNull = 32766,
};

struct TColumnInfo {
  std::string Name;       // alias (column label)
  std::string FieldName;  // name of the column in its relation
  std::string Relation;
  unsigned SQLType = 0;
  int Scale = 0;
  int SubType = 0;
  unsigned Length = 0;  // bytes
  unsigned CharSet = 0;
  bool Nullable = true;
  unsigned Offset = 0, NullOffset = 0;
};

// One result column of the current row.
class TIBField {
 public:
  TIBField(const TIBSQL* owner, size_t index) : owner_(owner), index_(index) {}
  const TColumnInfo& Info() const;
  const std::string& Name() const { return Info().Name; }
  bool IsNull() const;
  // BLOBs are read as strings; NULL gives a Null variant.
  Variant AsVariant() const;
  std::string AsString() const { return AsVariant().AsString(); }
  int32_t AsInteger() const { return AsVariant().AsInteger(); }
  int64_t AsInt64() const { return AsVariant().AsInt64(); }
  double AsDouble() const { return AsVariant().AsDouble(); }
  TDateTime AsDateTime() const { return AsVariant().AsDateTime(); }

 private:
  const TIBSQL* owner_;
  size_t index_;
};

// One named parameter; every occurrence of its name in the SQL text takes
// its value.
class TIBParam {
 public:
  explicit TIBParam(std::string name) : name_(std::move(name)) {}
  const std::string& Name() const { return name_; }
  const TColumnInfo& Info() const { return info_; }
  const Variant& Value() const { return value_; }
  bool IsNull() const { return value_.IsEmpty(); }
  // A secret (a password, or a value that may hold one) is never shown by
  // logs or traces; its name alone marks it (see IsSecretName) or the code
  // that sets it does.
  bool Secret() const { return secret_ || IsSecretName(name_); }
  void SetSecret(bool secret) { secret_ = secret; }
  // Names such as PASSWORD, ADMINPSW, REPLPSW, PWD or SECRET.
  static bool IsSecretName(const std::string& name);
  void Clear() { value_ = Variant::MakeNull(); }
  void SetValue(Variant v) { value_ = std::move(v); }
  void SetString(std::string s) { value_ = Variant(std::move(s)); }
  void SetInteger(int32_t i) { value_ = Variant(i); }
  void SetInt64(int64_t i) { value_ = Variant(i); }
  void SetDouble(double d) { value_ = Variant(d); }
  void SetDateTime(TDateTime d) { value_ = Variant(d); }
  std::string AsString() const { return value_.AsString(); }

 private:
  friend class TIBSQL;
  std::string name_;
  TColumnInfo info_;
  Variant value_ = Variant::MakeNull();
  bool secret_ = false;
};

// Owns its statement and cursor handles. Move-only: the moved-to statement
// takes the other's place in its transaction (a moved-to statement first
// frees its own); fields read from the old object do not follow.
class TIBSQL {
 public:
  TIBSQL(TIBDatabase* db = nullptr, TIBTransaction* tr = nullptr);
  ~TIBSQL();
  TIBSQL(TIBSQL&& other) noexcept;
  TIBSQL& operator=(TIBSQL&& other) noexcept;
  TIBSQL(const TIBSQL&) = delete;
  TIBSQL& operator=(const TIBSQL&) = delete;

  TIBDatabase* Database() const { return db_; }
  TIBTransaction* Transaction() const { return tr_; }
  void SetDatabase(TIBDatabase* db);
  void SetTransaction(TIBTransaction* tr);

  const std::string& SQL() const { return sql_; }
  void SetSQL(std::string sql);
  // When off, ":NAME" is left in the text (PSQL bodies use it for variables).
  bool ParamCheck = true;

  void Prepare();
  bool Prepared() const { return stmt_ != nullptr; }
  void Unprepare();
  // Runs the statement; a select opens its cursor on the first row.
  void ExecQuery();
  bool Eof() const { return eof_; }
  bool Open() const { return cursor_ != nullptr || hasRow_; }
  void Next();
  void Close();
  // Rows changed by the last executed statement. Asked of the server on the
  // first call after an execution (one round trip over a network), so
  // statements whose count nobody reads cost nothing extra.
  int64_t RowsAffected() const;
  unsigned StatementType() const { return stmtType_; }

  size_t ParamCount() const { return params_.size(); }
  TIBParam& Params(size_t i) { return params_.at(i); }
  const TIBParam& Params(size_t i) const { return params_.at(i); }
  TIBParam& ParamByName(const std::string& name);
  TIBParam* FindParam(const std::string& name);

  size_t FieldCount() const { return columns_.size(); }
  TIBField Fields(size_t i) const;
  TIBField FieldByName(const std::string& name) const;
  int FieldIndex(const std::string& name) const;  // -1 when absent
  const std::vector<TColumnInfo>& Columns() const { return columns_; }

  // Called by the transaction.
  void TransactionEnded();
  void DetachTransaction();
  void TransactionMoved(TIBTransaction* to) { tr_ = to; }

 private:
  friend class TIBField;
  void CheckReady() const;
  void ExecuteTraced();
  void BuildInput();
  void ReadColumns(Firebird::IMessageMetadata* meta);
  std::string ReadBlob(const unsigned char* idPtr) const;
  void WriteBlob(const std::string& data, unsigned char* idPtr);
  std::string Context() const;

  TIBDatabase* db_ = nullptr;
  TIBTransaction* tr_ = nullptr;
  std::string sql_;
  fb::Ref<Firebird::IStatement> stmt_;
  fb::Ref<Firebird::IResultSet> cursor_;
  fb::Ref<Firebird::IMessageMetadata> outMeta_;
  std::vector<unsigned char> outBuf_;
  std::vector<TColumnInfo> columns_;
  std::vector<TIBParam> params_;
  std::vector<size_t> positionParam_;   // "?" position -> index into params_
  std::vector<TColumnInfo> inputInfo_;  // prepared input metadata per position
  // Input message built for the current parameter types.
  fb::Ref<Firebird::IMessageMetadata> inMeta_;
  std::vector<unsigned> inSignature_;
  std::vector<unsigned char> inBuf_;
  unsigned stmtType_ = 0;
  bool eof_ = true;
  bool hasRow_ = false;
  mutable int64_t rowsAffected_ = 0;
  mutable bool rowsPending_ = false;  // executed, count not yet asked
};

}  // namespace tandor
