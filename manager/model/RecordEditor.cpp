/*
 * Loads a configuration table's non-computed columns and primary key from the system tables and
 * holds one row as Variants in column order. It writes the row back with generated INSERT or
 * UPDATE statements. EditRecord or InsertRecord must come first, because both call ReadStructure,
 * which resets the buffer that Get, Set and SetText work on. The last primary-key segment is the
 * identifier, and the earlier segments scope it. Post runs the subclass check, renumbers the
 * identifier within that scope, scrambles passwords and saves, with subclasses hooking in through
 * NewRecordDefaults, CheckBeforePost and IdChanged.
 */
#include "RecordEditor.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "FieldValue.h"
#include "IBDatabase.h"
#include "IBSQL.h"
#include "IBTransaction.h"
#include "RowSet.h"
#include "Savepoint.h"
#include "core/Tandor.h"

namespace tandor::manager {

namespace {

std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Blanks around the text are ignored, and a sign may precede "$" or "0x" hexadecimal. Decimal
// accepts -2147483648..2147483647, while hexadecimal accepts values up to FFFFFFFF.
int32_t StrToInt(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.front() == ' ') t.erase(0, 1);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  int base = 10;
  std::string digits = t;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.erase(0, 1);
  }
  if (!digits.empty() && digits[0] == '$') {
    base = 16;
    digits.erase(0, 1);
  } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.erase(0, 2);
  }
  int64_t value = 0;
  const auto* end = digits.data() + digits.size();
  const auto [p, ec] = std::from_chars(digits.data(), end, value, base);
  // The decimal limit 2147483648 lets "-2147483648" through; the unsigned form is rejected by the
  // next test.
  const int64_t limit = base == 16 ? 0xFFFFFFFFLL : 2147483648LL;
  if (digits.empty() || ec != std::errc() || p != end || value > limit ||
      (base == 10 && !negative && value > 2147483647LL))
    throw std::invalid_argument(fmt::format("'{}' is not a valid integer value", text));
  // Example: "$FFFFFFFF" reads 4294967295 and becomes 4294967295 - 4294967296 = -1.
  if (base == 16 && value > 0x7FFFFFFF) value -= 0x100000000LL;  // "$80000000" is the top bit
  return static_cast<int32_t>(negative ? -value : value);
}

TRecordEditor::TRecordEditor(TIBDatabase& db, TIBTransaction& tr, std::string prefix,
                             std::string table)
    : db_(db), tr_(tr), prefix_(std::move(prefix)), table_(std::move(table)) {}

int TRecordEditor::Dialect() const { return db_.SQLDialect; }

std::string TRecordEditor::Quote(const std::string& name) const {
  return TTandor::QuoteIdent(Dialect(), name);
}

std::string TRecordEditor::TableName(const std::string& base) const {
  return Quote(prefix_ + base);
}

void TRecordEditor::ReadStructure() {
  if (!tr_.InTransaction()) tr_.StartTransaction();
  // The name is normalised for the dialect so that it matches RDB$RELATION_NAME.
  const std::string rel = TTandor::NormalizeIdent(Dialect(), TrimRight(prefix_ + table_));
  columns_.clear();
  keyFields_.clear();
  {
    TIBSQL q(&db_, &tr_);
    q.SetSQL(
        fmt::format("SELECT RF.RDB$FIELD_NAME, RF.RDB$FIELD_POSITION, F.RDB$FIELD_TYPE\n"
                    "FROM RDB$RELATION_FIELDS RF INNER JOIN RDB$FIELDS F ON "
                    "RF.RDB$FIELD_SOURCE=F.RDB$FIELD_NAME\n"
                    "WHERE RF.RDB$RELATION_NAME='{}' AND F.RDB$COMPUTED_SOURCE IS NULL\n"
                    "ORDER BY RF.RDB$FIELD_POSITION",
                    rel));
    // Columns come in RDB$FIELD_POSITION order, and values_ and both statements follow that same
    // order by index.
    for (q.ExecQuery(); !q.Eof(); q.Next())
      columns_.push_back({TrimRight(q.Fields(0).AsString()), q.Fields(2).AsInteger()});
  }
  if (columns_.empty())
    throw std::runtime_error(
        fmt::format("Table \"{}\" not found in the configuration database", rel));
  {
    TIBSQL q(&db_, &tr_);
    q.SetSQL(fmt::format(
        "SELECT ISG.RDB$FIELD_NAME, ISG.RDB$FIELD_POSITION\n"
        "FROM RDB$RELATION_CONSTRAINTS RLC,RDB$INDICES ID,RDB$INDEX_SEGMENTS ISG\n"
        "WHERE RLC.RDB$CONSTRAINT_TYPE='PRIMARY KEY'\n"
        "AND RLC.RDB$INDEX_NAME=ID.RDB$INDEX_NAME AND ID.RDB$INDEX_NAME=ISG.RDB$INDEX_NAME AND "
        "ID.RDB$RELATION_NAME='{}'\n"
        "ORDER BY ISG.RDB$FIELD_POSITION",
        rel));
    for (q.ExecQuery(); !q.Eof(); q.Next()) keyFields_.push_back(TrimRight(q.Fields(0).AsString()));
  }
  if (keyFields_.empty())
    throw std::runtime_error(fmt::format("Table \"{}\" has no primary key", rel));
  // OtherKeyCondition and InsertRecord treat the key segments before the identifier as the parent
  // key.
  idField_ = keyFields_.back();

  std::string names, params, sets, where;
  for (const auto& c : columns_) {
    if (!names.empty()) {
      names += ',';
      params += ',';
      sets += ',';
    }
    names += Quote(c.Name);
    params += ':' + c.Name;
    sets += Quote(c.Name) + "=:" + c.Name;
  }
  // The UPDATE finds the row through :NEW_ parameters that Post binds from the current key values,
  // after SaveIdentifier has already moved the row to them.
  for (const auto& k : keyFields_)
    where += (where.empty() ? " WHERE " : " AND ") + Quote(k) + "=:NEW_" + k;
  insertSql_ = "INSERT INTO " + TableName(table_) + "(" + names + ") VALUES (" + params + ")";
  modifySql_ = "UPDATE " + TableName(table_) + " SET " + sets + where;
  // Every value starts as NULL, so rereading the structure discards anything typed.
  values_.assign(columns_.size(), Variant::MakeNull());
}

const TColumnDef* TRecordEditor::Column(const std::string& name) const {
  const std::string want = Upper(name);
  for (const auto& c : columns_)
    if (c.Name == want) return &c;
  return nullptr;
}

size_t TRecordEditor::IndexOf(const std::string& name) const {
  const std::string want = Upper(name);
  for (size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i].Name == want) return i;
  throw std::invalid_argument(fmt::format("Field \"{}\" not found in {}", name, table_));
}

Variant TRecordEditor::Get(const std::string& name) const { return values_.at(IndexOf(name)); }

void TRecordEditor::Set(const std::string& name, Variant value) {
  values_.at(IndexOf(name)) = std::move(value);
}

void TRecordEditor::SetText(const std::string& name, const std::string& text) {
  const auto& c = columns_.at(IndexOf(name));
  const bool password =
      std::find(PasswordColumns.begin(), PasswordColumns.end(), c.Name) != PasswordColumns.end();
  // A scrambled text that differs from the stored one cannot be unscrambled, so the column is
  // cleared. Retyping the stored scrambled text keeps it.
  if (password && TTandor::IsScrambled(text) && text != Text(name)) {
    Set(name, Variant::MakeNull());
  } else if (c.IsMemo()) {
    Set(name, Variant(text));
  } else if (text.empty()) {
    Set(name, Variant::MakeNull());
  } else if (c.IsInteger()) {
    // StrToInt throws on bad text before Set runs, so the previous value stays.
    Set(name, Variant(StrToInt(text)));
  } else {
    Set(name, Variant(text));
  }
}

void TRecordEditor::ScramblePassword(const std::string& name) {
  const Variant v = Get(name);
  // NULL and already scrambled values are left as they are, so repeated calls never scramble
  // twice.
  if (v.IsEmpty() || TTandor::IsScrambled(v.AsString())) return;
  Set(name, Variant(TTandor::ScramblePassword(v.AsString(), true)));
}

void TRecordEditor::EditRecord(const TRowSet& master) {
  ReadStructure();
  inserting_ = openedForInsert_ = false;
  std::string where, names;
  // Each key value is read from master as an integer; if no row matches them, the call throws
  // below.
  for (const auto& k : keyFields_)
    where += fmt::format("{}{}={}", where.empty() ? " WHERE " : " AND ", Quote(k),
                         master.Value(k).AsInteger());
  for (const auto& c : columns_) names += (names.empty() ? "" : ",") + Quote(c.Name);
  TIBSQL q(&db_, &tr_);
  q.SetSQL("SELECT " + names + " FROM " + TableName(table_) + where);
  q.ExecQuery();
  if (q.Eof())
    throw std::runtime_error(
        fmt::format("The record of {}{} no longer exists", prefix_ + table_, where));
  for (size_t i = 0; i < columns_.size(); ++i) values_[i] = FieldValue(q.Fields(i));
  oldId_ = Get(idField_).AsInteger();
}

void TRecordEditor::InsertRecord(const TRowSet* parent) {
  ReadStructure();
  inserting_ = openedForInsert_ = true;
  // With NoAutoId set, OldId stays kParkingId for the new record.
  oldId_ = kParkingId;
  std::string where;
  if (parent) {
    for (const auto& k : keyFields_) {
      // Only parent segments that the parent row set has are copied. They also scope the MAX, so
      // numbering restarts under each parent.
      if (k == idField_ || !parent->HasField(k)) continue;
      const Variant v = parent->Value(k);
      Set(k, v);
      where +=
          fmt::format("{}{}={}", where.empty() ? "\nWHERE " : " AND ", Quote(k), v.AsInteger());
    }
  }
  if (!NoAutoId) {
    const Variant max =
        Scalar(fmt::format("SELECT MAX({}) FROM {}{}", Quote(idField_), TableName(table_), where));
    // Example: a MAX of 4 under the parent proposes 5, and no rows give NULL and therefore 1.
    const int32_t id = max.IsEmpty() ? 1 : max.AsInteger() + 1;
    Set(idField_, Variant(id));
    oldId_ = id;
  }
  NewRecordDefaults();
}

std::string TRecordEditor::OtherKeyCondition() const {
  std::string c;
  for (const auto& k : keyFields_)
    if (k != idField_) c += fmt::format(" AND {}={}", Quote(k), Get(k).AsInteger());
  return c;
}

void TRecordEditor::SaveIdentifier() {
  const Variant v = Get(idField_);
  if (v.IsEmpty()) return;  // the database refuses the missing identifier
  const int32_t newId = v.AsInteger();
  if (newId == oldId_) return;
  const std::string k = Quote(idField_);
  const std::string t = TableName(table_);
  const std::string c = OtherKeyCondition();
  const auto move = [&](const std::string& set, int32_t where) {
    Exec(fmt::format("UPDATE {} SET {} WHERE {}={}{}", t, set, k, where, c));
  };
  // When the target identifier is free under the same parent, the row moves there in one step.
  if (Count(fmt::format("SELECT COUNT(*) FROM {} WHERE {}={}{}", t, k, newId, c)) < 1) {
    move(fmt::format("{}={}", k, newId), oldId_);
    IdChanged(oldId_, newId);
    return;
  }
  // Otherwise the row goes through kParkingId while the rows in between shift by one, unless
  // UniqueId refuses the change.
  if (UniqueId) TandorError("Target index (ID) already exists", ekConflict);
  const auto clearParking = [&] {
    Exec(fmt::format("DELETE FROM {} WHERE {}={}{}", t, k, kParkingId, c));
    IdChanged(kParkingId, -kParkingId);
  };
  // Any row left at the parking identifier is deleted first, so the parking move cannot collide.
  clearParking();
  move(fmt::format("{}={}", k, kParkingId), oldId_);
  IdChanged(oldId_, kParkingId);
  // Example: with rows 1..5 and 2 moved to 5, row 2 parks, rows 3, 4 and 5 become 2, 3 and 4, and
  // the parked row becomes 5. For a new record at MAX+1=6 moved to 3, rows 5, 4 and 3 become 6, 5
  // and 4, leaving 3 free for the INSERT.
  if (oldId_ < newId) {
    for (int32_t p = oldId_ + 1; p <= newId; ++p) {
      move(fmt::format("{0}={0}-1", k), p);
      IdChanged(p, p - 1);
    }
  } else {
    for (int32_t p = oldId_ - 1; p >= newId; --p) {
      move(fmt::format("{0}={0}+1", k), p);
      IdChanged(p, p + 1);
    }
  }
  move(fmt::format("{}={}", k, newId), kParkingId);
  IdChanged(kParkingId, newId);
  clearParking();
}

void TRecordEditor::Post() {
  // Every step up to Release runs inside this savepoint, the identifier shifts and IdChanged
  // statements included.
  TSavepoint savepoint(db_, tr_, "TANDOR_RECORD");
  CheckBeforePost();
  SaveIdentifier();
  // Passwords are never stored in clear: one typed without "*" is stored
  // scrambled as well.
  for (const auto& p : PasswordColumns) {
    const Variant v = Get(p);
    if (!v.IsEmpty() && !v.AsString().empty() && !TTandor::IsScrambled(v.AsString()))
      Set(p, Variant(TTandor::ScramblePassword(v.AsString(), true)));
  }
  TIBSQL q(&db_, &tr_);
  q.SetSQL(inserting_ ? insertSql_ : modifySql_);
  // Each parameter is named after its column; an UPDATE also binds the NEW_ key parameters.
  for (size_t i = 0; i < columns_.size(); ++i) q.ParamByName(columns_[i].Name).SetValue(values_[i]);
  if (!inserting_)
    for (const auto& k : keyFields_) q.ParamByName("NEW_" + k).SetValue(Get(k));
  q.ExecQuery();
  // Only an UPDATE is checked for a missing row; an INSERT that fails throws from ExecQuery.
  if (!inserting_ && q.RowsAffected() < 1)
    throw std::runtime_error(
        fmt::format("The record of {} was not found; nothing was saved", prefix_ + table_));
  savepoint.Release();
  // A second save of the same dialog edits the row just written.
  inserting_ = false;
  // A later save compares the identifier against the one just written.
  oldId_ = Get(idField_).AsInteger();
}

void TRecordEditor::Exec(const std::string& sql) {
  TIBSQL q(&db_, &tr_);
  q.SetSQL(sql);
  q.ExecQuery();
}

Variant TRecordEditor::Scalar(const std::string& sql) {
  TIBSQL q(&db_, &tr_);
  q.SetSQL(sql);
  q.ExecQuery();
  // A query with no row gives NULL. Count relies on COUNT(*) always returning one row.
  return q.Eof() ? Variant::MakeNull() : FieldValue(q.Fields(0));
}

int64_t TRecordEditor::Count(const std::string& sql) { return Scalar(sql).AsInt64(); }

}  // namespace tandor::manager
