#pragma once
// One data set of the schema editor: the rows of a select statement read
// forward once and buffered, a current row, detail sets that follow the
// current row (their select parameters come from it by name), deleting the
// current row through the set's delete statement, and relocation by key
// after reopening.
//
// Not thread-safe; used on the main thread. The database and transaction
// belong to the owner and must outlive the set.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DataSetStatements.h"
#include "Variant.h"

namespace tandor {
class TIBDatabase;
class TIBTransaction;
}  // namespace tandor

namespace tandor::manager {

struct TDataSetDef {
  std::string Name;  // "DatabasesQuery"
  int Tag = 0;       // index into the sort table; 0 = not sortable
  TLines Select, Delete, Modify;
  std::vector<std::string> KeyFields;   // identify a row when relocating
  std::vector<std::string> CalcFields;  // computed by OnCalcFields, appended to the columns
};

using TRow = std::vector<Variant>;

class TRowSet {
 public:
  TRowSet(TDataSetDef def, TIBDatabase& db, TIBTransaction& tr);
  TRowSet(const TRowSet&) = delete;
  TRowSet& operator=(const TRowSet&) = delete;

  const TDataSetDef& Def() const { return def_; }
  const std::string& Name() const { return def_.Name; }

  // Statements of the next open (marker resolution and sort order).
  std::function<TPreparedStatements(const TRowSet&)> OnPrepare;
  // Fills the calculated fields of one row.
  std::function<void(const TRowSet&, TRow&)> OnCalcFields;
  // Runs before the current row is deleted (cascades); may throw to refuse.
  std::function<void(TRowSet&)> BeforeDelete;
  // After every open, close, scroll or delete.
  std::function<void(TRowSet&)> OnDataChange;

  void SetMaster(TRowSet* master);
  TRowSet* Master() const { return master_; }

  void Open();
  void Close();
  // Reopens and moves to the row with the same key values (or the first).
  void Refresh();
  bool Active() const { return active_; }
  // Changes whenever the rows change (open, close, delete), not on scrolling.
  uint64_t Generation() const { return generation_; }
  const TPreparedStatements& Statements() const { return statements_; }

  bool IsEmpty() const { return rows_.empty(); }
  size_t RecordCount() const { return rows_.size(); }
  // -1 when empty.
  int RecNo() const { return current_; }
  void MoveTo(int row);
  void First() { MoveTo(0); }
  void Last() { MoveTo(static_cast<int>(rows_.size()) - 1); }
  void Next() { MoveTo(current_ + 1); }
  void Prior() { MoveTo(current_ - 1); }

  const std::vector<std::string>& FieldNames() const { return fields_; }
  int FieldIndex(const std::string& name) const;  // -1 when absent
  bool HasField(const std::string& name) const { return FieldIndex(name) >= 0; }
  // Value in the current row; Null when the set is empty.
  Variant Value(const std::string& name) const;
  Variant Value(int row, int field) const;
  const TRow& Row(int row) const { return rows_.at(row); }

  // Moves to the first row whose field equals value (exact) or, with
  // partial, begins with it ignoring case. False when none matches (the
  // position stays).
  bool Locate(const std::string& field, const Variant& value, bool partial = false);
  bool LocateKey(const std::vector<Variant>& key);
  std::vector<Variant> CurrentKey() const;

  // Deletes the current row: BeforeDelete, then the delete statement with
  // the row's values as parameters; the row leaves the buffer.
  void Delete();
  // Deletes rows from the first until the set is empty.
  void DeleteAllRows();

 private:
  void Notify();
  void AddDetail(TRowSet* d) { details_.push_back(d); }
  void RemoveDetail(TRowSet* d);

  TDataSetDef def_;
  TIBDatabase& db_;
  TIBTransaction& tr_;
  TRowSet* master_ = nullptr;
  std::vector<TRowSet*> details_;
  TPreparedStatements statements_;
  std::vector<std::string> fields_;
  std::vector<TRow> rows_;
  int current_ = -1;
  bool active_ = false;
  uint64_t generation_ = 0;
};

// Case-insensitive "text begins with prefix".
bool StartsWithNoCase(const std::string& text, const std::string& prefix);

}  // namespace tandor::manager
