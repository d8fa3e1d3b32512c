#pragma once
// The generic record editor behind the record dialogs: reads a
// configuration table's columns and primary key from the system tables,
// builds its insert and modify statements, holds one record being edited
// or inserted, proposes identifiers for new rows and keeps identifiers of
// one parent dense: saving a record under an identifier that is in use
// moves it there and shifts the rows in between (unless UniqueId refuses).
//
// All statements run in the caller's transaction (the editor window's), so
// nothing is committed here. Post runs under a savepoint: a refused or
// failing save leaves the tables as they were and the record as typed.
// Not thread-safe.
#include <cstdint>
#include <string>
#include <vector>

#include "Variant.h"

namespace tandor {
class TIBDatabase;
class TIBTransaction;
}  // namespace tandor

namespace tandor::manager {

class TRowSet;

inline constexpr int32_t kParkingId = 2147483647;

struct TColumnDef {
  std::string Name;
  int Type = 0;  // RDB$FIELD_TYPE: 7 short, 8 integer, 16 bigint, 261 blob, ...
  bool IsInteger() const { return Type == 7 || Type == 8 || Type == 16; }
  bool IsMemo() const { return Type == 261; }
};

// The integer of a text as the standard conversion reads it (decimal or
// "$" hexadecimal); raises "'%s' is not a valid integer value" otherwise.
int32_t StrToInt(const std::string& text);

class TRecordEditor {
 public:
  // table: base name without the configuration prefix ("RELATIONS").
  TRecordEditor(TIBDatabase& db, TIBTransaction& tr, std::string prefix, std::string table);
  virtual ~TRecordEditor() = default;
  TRecordEditor(const TRecordEditor&) = delete;
  TRecordEditor& operator=(const TRecordEditor&) = delete;

  bool UniqueId = false;
  bool NoAutoId = false;

  // Loads the row of master's current record (same-named key fields).
  void EditRecord(const TRowSet& master);
  // Starts a new record; key fields other than the identifier come from
  // parent's current record.
  void InsertRecord(const TRowSet* parent);

  // A new record not saved yet.
  bool Inserting() const { return inserting_; }
  // Opened by InsertRecord (also after the new record was saved).
  bool OpenedForInsert() const { return openedForInsert_; }
  int32_t OldId() const { return oldId_; }
  const std::string& IdField() const { return idField_; }
  const std::vector<std::string>& KeyFields() const { return keyFields_; }
  const std::vector<TColumnDef>& Columns() const { return columns_; }
  const TColumnDef* Column(const std::string& name) const;
  const std::string& InsertSQL() const { return insertSql_; }
  const std::string& ModifySQL() const { return modifySql_; }

  Variant Get(const std::string& name) const;
  std::string Text(const std::string& name) const { return Get(name).AsString(); }
  virtual void Set(const std::string& name, Variant value);
  // Typed text: empty is NULL; integer columns take the standard
  // conversion. A password typed in the scrambled form is not kept: only
  // ScramblePassword makes one.
  void SetText(const std::string& name, const std::string& text);
  // Scrambles the value of a password column in place.
  void ScramblePassword(const std::string& name);

  // Saves the record (descendant checks, identifier move, insert or update).
  // A password typed in clear is saved scrambled.
  void Post();

  // The quoted, prefixed name of a configuration table.
  std::string TableName(const std::string& base) const;

 protected:
  // Defaults of a new record, after the identifier was proposed.
  virtual void NewRecordDefaults() {}
  // Checks before the save; throw to refuse.
  virtual void CheckBeforePost() {}
  // After each step of an identifier change.
  virtual void IdChanged(int32_t oldId, int32_t newId) {}

  void Exec(const std::string& sql);
  int64_t Count(const std::string& sql);
  // Nullable integer of one value query.
  Variant Scalar(const std::string& sql);
  std::string Quote(const std::string& name) const;
  int Dialect() const;

  TIBDatabase& db_;
  TIBTransaction& tr_;
  std::string prefix_;
  std::vector<std::string> PasswordColumns;  // set by descendants

 private:
  void ReadStructure();
  void SaveIdentifier();
  std::string OtherKeyCondition() const;
  size_t IndexOf(const std::string& name) const;

  std::string table_;  // base name
  std::vector<TColumnDef> columns_;
  std::vector<std::string> keyFields_;
  std::string idField_;
  std::string insertSql_, modifySql_;
  std::vector<Variant> values_;
  bool inserting_ = false;
  bool openedForInsert_ = false;
  int32_t oldId_ = kParkingId;
};

}  // namespace tandor::manager
