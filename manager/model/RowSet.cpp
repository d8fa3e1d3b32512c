/*
 * Keeps an in-memory copy of a query's rows with a current row, and chains row sets into
 * master-detail trees. Each detail registers with its master and takes its query parameters from
 * the master's current row. Notify reopens each detail, or closes it, whenever the master's rows
 * or current row change. Open fills the rows and calculated fields, Locate and LocateKey move the
 * cursor, and Delete runs the delete statement for the current row and drops the row locally.
 * generation_ is bumped on each change of the row contents.
 */
#include "RowSet.h"

#include <algorithm>
#include <cctype>

#include "FieldValue.h"
#include "IBDatabase.h"
#include "IBSQL.h"
#include "IBTransaction.h"
#include "SqlParams.h"

namespace tandor::manager {

namespace {

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Numbers compare by value whatever their width; texts by content.
bool SameValue(const Variant& a, const Variant& b) {
  // Two NULLs are equal, while NULL and a value are not. An int32 5 equals an int64 5.
  if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() && b.IsEmpty();
  const bool an = a.Is<int32_t>() || a.Is<int64_t>();
  const bool bn = b.Is<int32_t>() || b.Is<int64_t>();
  if (an && bn) return a.AsInt64() == b.AsInt64();
  return a.AsString() == b.AsString();
}

}  // namespace

// Compares byte by byte, ignoring case, and an empty prefix matches any text.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (prefix.size() > text.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

TRowSet::TRowSet(TDataSetDef def, TIBDatabase& db, TIBTransaction& tr)
    : def_(std::move(def)), db_(db), tr_(tr) {}

// Detaching from the old master first keeps a row set in at most one master's detail list.
void TRowSet::SetMaster(TRowSet* master) {
  if (master_) master_->RemoveDetail(this);
  master_ = master;
  if (master_) master_->AddDetail(this);
}

void TRowSet::RemoveDetail(TRowSet* d) {
  details_.erase(std::remove(details_.begin(), details_.end(), d), details_.end());
}

void TRowSet::Open() {
  // OnPrepare, when set, supplies the statements instead of the definition's Select, Delete and
  // Modify.
  statements_ = OnPrepare ? OnPrepare(*this)
                          : PrepareStatements(def_.Select, def_.Delete, def_.Modify, 3, "", "", "");
  if (!tr_.InTransaction()) tr_.StartTransaction();
  TIBSQL q(&db_, &tr_);
  q.SetSQL(statements_.Select);
  for (const auto& name : ParseNamedParams(statements_.Select).Names) {
    if (name.empty()) continue;
    // Parameters that the master lacks, or every parameter when there is no master, are bound as
    // NULL.
    const Variant v =
        master_ && master_->HasField(name) ? master_->Value(name) : Variant::MakeNull();
    q.ParamByName(name).SetValue(v);
  }
  q.ExecQuery();
  fields_.clear();
  for (size_t i = 0; i < q.FieldCount(); ++i) fields_.push_back(q.Fields(i).Name());
  for (const auto& c : def_.CalcFields) fields_.push_back(c);
  rows_.clear();
  for (; !q.Eof(); q.Next()) {
    TRow row;
    row.reserve(fields_.size());
    for (size_t i = 0; i < q.FieldCount(); ++i) row.push_back(FieldValue(q.Fields(i)));
    // Calculated field slots start as NULL, and OnCalcFields fills them row by row.
    row.resize(fields_.size(), Variant::MakeNull());
    if (OnCalcFields) OnCalcFields(*this, row);
    rows_.push_back(std::move(row));
  }
  q.Close();
  active_ = true;
  ++generation_;
  // current_ is -1 exactly when the query returned no rows.
  current_ = rows_.empty() ? -1 : 0;
  Notify();
}

void TRowSet::Close() {
  if (!active_) return;
  active_ = false;
  ++generation_;
  rows_.clear();
  current_ = -1;
  Notify();
}

void TRowSet::Refresh() {
  const auto key = CurrentKey();
  // Without a previous current row, or when the old key is gone, the cursor stays on the first row
  // after reopening.
  const bool had = current_ >= 0;
  active_ = false;  // reopen without telling the details twice
  Open();
  if (had) LocateKey(key);
}

void TRowSet::MoveTo(int row) {
  if (rows_.empty()) return;
  // Row numbers out of range snap to the first or last row. Moving to the row already current
  // notifies nobody.
  row = std::clamp(row, 0, static_cast<int>(rows_.size()) - 1);
  if (row == current_) return;
  current_ = row;
  Notify();
}

int TRowSet::FieldIndex(const std::string& name) const {
  const std::string want = Upper(name);
  for (size_t i = 0; i < fields_.size(); ++i)
    if (Upper(fields_[i]) == want) return static_cast<int>(i);
  return -1;
}

Variant TRowSet::Value(const std::string& name) const {
  const int f = FieldIndex(name);
  if (f < 0) throw std::invalid_argument(def_.Name + ": field \"" + name + "\" not found");
  // An unknown name throws even on an empty set, while a known one reads as NULL when there is no
  // current row.
  if (current_ < 0) return Variant::MakeNull();
  return rows_[current_][f];
}

Variant TRowSet::Value(int row, int field) const { return rows_.at(row).at(field); }

bool TRowSet::Locate(const std::string& field, const Variant& value, bool partial) {
  const int f = FieldIndex(field);
  if (f < 0) return false;
  for (size_t r = 0; r < rows_.size(); ++r) {
    const Variant& v = rows_[r][f];
    // Partial matching compares text forms as a case-insensitive prefix and skips NULLs. Exact
    // matching uses SameValue, and the first matching row wins.
    const bool match = partial ? !v.IsEmpty() && StartsWithNoCase(v.AsString(), value.AsString())
                               : SameValue(v, value);
    if (match) {
      MoveTo(static_cast<int>(r));
      return true;
    }
  }
  return false;
}

std::vector<Variant> TRowSet::CurrentKey() const {
  std::vector<Variant> key;
  for (const auto& k : def_.KeyFields)
    key.push_back(current_ >= 0 ? Value(k) : Variant::MakeNull());
  return key;
}

bool TRowSet::LocateKey(const std::vector<Variant>& key) {
  std::vector<int> idx;
  for (const auto& k : def_.KeyFields) idx.push_back(FieldIndex(k));
  for (size_t r = 0; r < rows_.size(); ++r) {
    bool all = true;
    for (size_t i = 0; i < idx.size() && all; ++i)
      all = idx[i] >= 0 && i < key.size() && SameValue(rows_[r][idx[i]], key[i]);
    if (all) {
      MoveTo(static_cast<int>(r));
      return true;
    }
  }
  return false;
}

void TRowSet::Delete() {
  if (current_ < 0) return;
  if (statements_.Delete.empty())
    throw std::runtime_error(def_.Name + ": rows of this list cannot be deleted");
  if (BeforeDelete) BeforeDelete(*this);
  const std::string sql = JoinLines(statements_.Delete);
  TIBSQL q(&db_, &tr_);
  q.SetSQL(sql);
  for (const auto& name : ParseNamedParams(sql).Names)
    if (!name.empty()) q.ParamByName(name).SetValue(Value(name));
  q.ExecQuery();
  rows_.erase(rows_.begin() + current_);
  ++generation_;
  // The cursor stays at the same index, which now holds the next row, or falls back to the last
  // row. It becomes -1 once the last row is gone.
  current_ = std::min(current_, static_cast<int>(rows_.size()) - 1);
  Notify();
}

// The loop ends either when the rows run out or on the first exception, for example when the set
// has no delete statement.
void TRowSet::DeleteAllRows() {
  if (!active_) Open();
  First();
  while (!rows_.empty()) Delete();
}

void TRowSet::Notify() {
  // Details reread their rows on every notification, including a plain cursor move, so they always
  // follow the master's current row.
  for (TRowSet* d : details_) {
    if (active_)
      d->Open();
    else
      d->Close();
  }
  if (OnDataChange) OnDataChange(*this);
}

}  // namespace tandor::manager
