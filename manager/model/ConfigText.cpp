/*
 * Exports the five configuration tables and the environment as sectioned text, and imports such
 * text back as a set of row changes. TConfigTables reads each table's columns from the server's
 * catalogue and its rows in key order. Export writes one section per row, leaving out NULLs, keys
 * and counters, and scrambles passwords. Import reads the text with TTextReader, which checks each
 * value and fills left-out NOT NULL columns with new-record defaults; CheckRows then checks the
 * rows against each other. The differences from the stored rows become the TConfigImport listing,
 * and TWriter applies them through the record editors under a savepoint that is released only when
 * dryRun is false.
 */
#include "ConfigText.h"

#include <fmt/format.h>

#include <charconv>
#include <map>
#include <memory>
#include <set>

#include "ConfigChecks.h"
#include "ConfigTextFormat.h"
#include "IBDatabase.h"
#include "IBSQL.h"
#include "IBTransaction.h"
#include "RecordDialogs.h"
#include "RowSet.h"
#include "Savepoint.h"
#include "core/Tandor.h"
#include "text/Environment.h"
#include "text/Scramble.h"

namespace tandor::manager {

namespace {

using TKey = std::vector<int64_t>;
using TValue = std::optional<std::string>;

// The order runs from parent to child. Writes walk it forwards and removals walk it backwards.
enum TTableIndex { tDatabases, tSchemata, tSchemaDB, tRelations, tFields, tCount };

struct TTableLayout {
  const char* Name;
  std::vector<std::string> Keys;
  const char* Label;  // the column that names a row in messages
};

// Indexed by TTableIndex. Keys are a section's header numbers in this order: the last part is the
// row's own id, and the parts before it are its parent's key. SCHEMADB has no label, so its rows
// are named by key alone.
const TTableLayout kLayouts[tCount] = {
    {"DATABASES", {"DBID"}, "NAME"},
    {"SCHEMATA", {"SCHEMAID"}, "NAME"},
    {"SCHEMADB", {"SCHEMAID", "GROUPID", "DBID"}, ""},
    {"RELATIONS", {"SCHEMAID", "GROUPID", "RELATIONID"}, "RELATIONNAME"},
    {"FIELDS", {"SCHEMAID", "GROUPID", "RELATIONID", "FIELDID"}, "FIELDNAME"},
};

const char* const kHeader =
    "# Tandor configuration: \"tandor config export\" writes it, \"tandor config import\"\n"
    "# reads it back. A section is one row, named by its table and key:\n"
    "#   [DATABASES DBID] [SCHEMATA SCHEMAID] [SCHEMADB SCHEMAID GROUPID DBID]\n"
    "#   [RELATIONS SCHEMAID GROUPID RELATIONID] [FIELDS SCHEMAID GROUPID RELATIONID FIELDID]\n"
    "# A column left out is NULL. Passwords are scrambled; statistics are left out.\n";

// Replication statistics: kept by the runs, not part of the text.
bool IsCounter(const std::string& column) {
  static const std::set<std::string> counters = {"S_INSERT",   "S_UPDATE", "S_DELETE",
                                                 "S_CONFLICT", "S_ERROR",  "S_MSEC"};
  return counters.count(column) != 0;
}

struct TColumn {
  std::string Name;
  int Type = 0;
  int CharLength = 0;
  bool NotNull = false;
  // Only these type codes are read and compared as whole numbers. Any other type is checked as
  // text against its character length.
  bool IsInteger() const { return Type == 7 || Type == 8 || Type == 16; }
  // Values of this type have their trailing blanks trimmed when read.
  bool IsChar() const { return Type == 14; }
};

struct TTable {
  const TTableLayout* Layout = nullptr;
  std::vector<TColumn> Columns;  // table order; keys and counters left out
  std::vector<std::string> AllNames;
  // Linear search. A key part, a counter or an unknown name gives null.
  const TColumn* Find(const std::string& name) const {
    for (const auto& c : Columns)
      if (c.Name == name) return &c;
    return nullptr;
  }
};

struct TRow {
  TKey Key;
  std::map<std::string, TValue> Values;  // every column of TTable::Columns
  int Line = 0;                          // rows of the text: the section header
};
using TRows = std::map<TKey, TRow>;

struct TEnvEntry {
  std::string Name;  // as stored or written
  std::string Value;
  int Line = 0;
};
using TEnv = std::map<std::string, TEnvEntry>;  // by upper-cased name

// Changes ASCII letters only. Other bytes, UTF-8 ones included, pass unchanged.
std::string Upper(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string KeyText(const TKey& key) {
  std::string out;
  // Key {1,0,5} gives "1 0 5".
  for (const int64_t k : key) out += (out.empty() ? "" : " ") + std::to_string(k);
  return out;
}

// Gives e.g. "[SCHEMADB 1 0 5]", the same as a section header. TTextReader::Read also uses it to
// find duplicate rows.
std::string RowName(const TTableLayout& layout, const TKey& key) {
  return fmt::format("[{} {}]", layout.Name, KeyText(key));
}

// The password as it is written and stored: scrambled. A stored clear one
// gets a key of its own text, so that the same configuration always gives
// the same file.
std::string ScrambledForText(const std::string& value) {
  // Empty and already-scrambled values are kept as they are. Example: "abc" sums to 97+98+99 =
  // 294, and 294 % 62 = 46 is the key given to Scramble, so every export of the same clear value
  // writes the same text.
  if (value.empty() || text::IsScrambled(value)) return value;
  unsigned sum = 0;
  for (const char c : value) sum += static_cast<unsigned char>(c);
  return text::Scramble(value, static_cast<int>(sum % 62));
}

// Used only to compare: a clear password and a scrambled one are equal when they read back the
// same.
std::string PlainPassword(const std::string& value) {
  return text::IsScrambled(value) ? text::Unscramble(value) : value;
}

// Code points of UTF-8 text, bytes of any other.
size_t TextLength(const std::string& s, bool utf8) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), e.g. a two-byte character
  // counts once.
  if (!utf8) return s.size();
  size_t n = 0;
  for (const char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::optional<int64_t> WholeNumber(const std::string& text) {
  int64_t v = 0;
  // The whole string must be the number: "12" and "-3" pass, while " 12", "12x", "", "+5" and
  // values beyond int64 fail.
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

// The configuration tables of one database, read in one transaction.
class TConfigTables {
 public:
  TConfigTables(TIBDatabase& db, TIBTransaction& tr, const std::string& prefix)
      : db_(db), tr_(tr), prefix_(prefix) {
    // Uses a running transaction or starts one. Every read here and every later write goes through
    // this same transaction.
    if (!tr_.InTransaction()) tr_.StartTransaction();
    // The column layout of each table is read once here. A missing table throws from ReadColumns.
    for (int t = 0; t < tCount; ++t) tables_[t] = ReadTable(kLayouts[t]);
    const auto env = ReadColumns("ENVIRONMENT");
    for (const auto& c : env)
      if (c.Name == "VAL") envLength_ = c.CharLength;
    // Lengths are counted in characters when the connection's lc_ctype starts with UTF8 in any
    // case, otherwise in bytes.
    utf8_ = Upper(db_.ParamValue("lc_ctype")).rfind("UTF8", 0) == 0;
  }

  const TTable& Table(int t) const { return tables_[t]; }
  std::string Quoted(const std::string& base) const {
    return TTandor::QuoteIdent(db_.SQLDialect, prefix_ + base);
  }
  bool Utf8() const { return utf8_; }
  int EnvLength() const { return envLength_; }

  // Rows of a table (where: a condition or empty), in key order.
  TRows ReadRows(int t, const std::string& where) const {
    const TTable& table = tables_[t];
    std::string names;
    // The key columns come first, unquoted, and also form the ORDER BY. The quoted value columns
    // follow, so field keys+c holds column c.
    for (const auto& k : table.Layout->Keys) names += (names.empty() ? "" : ",") + k;
    std::string order = names;
    for (const auto& c : table.Columns) names += "," + TTandor::QuoteIdent(db_.SQLDialect, c.Name);
    TIBSQL q(&db_, &tr_);
    q.SetSQL(fmt::format("SELECT {} FROM {}{} ORDER BY {}", names, Quoted(table.Layout->Name),
                         where.empty() ? "" : " WHERE " + where, order));
    TRows rows;
    const size_t keys = table.Layout->Keys.size();
    for (q.ExecQuery(); !q.Eof(); q.Next()) {
      TRow row;
      for (size_t k = 0; k < keys; ++k) row.Key.push_back(q.Fields(k).AsInt64());
      for (size_t c = 0; c < table.Columns.size(); ++c) {
        const auto& f = q.Fields(keys + c);
        std::string v = f.IsNull() ? std::string() : f.AsString();
        // CHAR values come padded to their length in bytes, which a
        // multi-byte character set makes longer: the blanks mean nothing.
        if (table.Columns[c].IsChar())
          while (!v.empty() && v.back() == ' ') v.pop_back();
        // A NULL stays an empty optional, which is not the same as an empty string.
        row.Values[table.Columns[c].Name] = f.IsNull() ? TValue() : TValue(v);
      }
      // Stored by the key just read, and the map keeps key order.
      rows[row.Key] = std::move(row);
    }
    return rows;
  }

  // The variables of the environment; system entries left out.
  TEnv ReadEnvironment() const {
    TIBSQL q(&db_, &tr_);
    q.SetSQL(fmt::format("SELECT NAME, VAL FROM {} ORDER BY NAME", Quoted("ENVIRONMENT")));
    TEnv env;
    for (q.ExecQuery(); !q.Eof(); q.Next()) {
      const std::string name = q.Fields(0).AsString();
      // System entries and NULL values are skipped, so they are neither exported nor compared on
      // import.
      if (text::IsSystemEnvironmentName(name) || q.Fields(1).IsNull()) continue;
      // The stored spelling is kept for writing, and the upper-cased name is the map key, so names
      // that differ only in case collide.
      env[Upper(name)] = {name, q.Fields(1).AsString(), 0};
    }
    return env;
  }

  std::set<std::string> CharacterSets() const {
    TIBSQL q(&db_, &tr_);
    q.SetSQL("SELECT TRIM(RDB$CHARACTER_SET_NAME) FROM RDB$CHARACTER_SETS");
    std::set<std::string> out;
    // Upper-cased so that CHARSET values are matched without regard to case.
    for (q.ExecQuery(); !q.Eof(); q.Next()) out.insert(Upper(q.Fields(0).AsString()));
    return out;
  }

 private:
  std::vector<TColumn> ReadColumns(const std::string& base) const {
    // The catalogue holds the normalized name, so the prefixed base name is normalized for the
    // dialect and then quoted as a string literal.
    const std::string name = TTandor::NormalizeIdent(db_.SQLDialect, prefix_ + base);
    TIBSQL q(&db_, &tr_);
    // Computed columns are left out. NOT NULL comes from the column's flag, then the domain's, and
    // is 0 when both are NULL.
    q.SetSQL(fmt::format(
        "SELECT TRIM(RF.RDB$FIELD_NAME), F.RDB$FIELD_TYPE, COALESCE(F.RDB$CHARACTER_LENGTH, 0), "
        "COALESCE(RF.RDB$NULL_FLAG, F.RDB$NULL_FLAG, 0) FROM RDB$RELATION_FIELDS RF JOIN "
        "RDB$FIELDS F ON RF.RDB$FIELD_SOURCE=F.RDB$FIELD_NAME WHERE RF.RDB$RELATION_NAME='{}' "
        "AND F.RDB$COMPUTED_SOURCE IS NULL ORDER BY RF.RDB$FIELD_POSITION",
        TTandor::QuoteSQLString(name)));
    std::vector<TColumn> columns;
    for (q.ExecQuery(); !q.Eof(); q.Next())
      columns.push_back({q.Fields(0).AsString(), q.Fields(1).AsInteger(), q.Fields(2).AsInteger(),
                         q.Fields(3).AsInteger() != 0});
    if (columns.empty())
      throw std::runtime_error(
          fmt::format("Table \"{}\" not found in the configuration database", name));
    return columns;
  }

  TTable ReadTable(const TTableLayout& layout) const {
    TTable t;
    t.Layout = &layout;
    for (auto& c : ReadColumns(layout.Name)) {
      t.AllNames.push_back(c.Name);
      const bool key =
          std::find(layout.Keys.begin(), layout.Keys.end(), c.Name) != layout.Keys.end();
      // Keys and counters are kept out of Columns, so nothing reads, writes or compares them as
      // values.
      if (!key && !IsCounter(c.Name)) t.Columns.push_back(std::move(c));
    }
    return t;
  }

  TIBDatabase& db_;
  TIBTransaction& tr_;
  const std::string prefix_;
  TTable tables_[tCount];
  int envLength_ = 0;
  bool utf8_ = false;
};

// The rows of a scope: everything, or one schema with the databases its
// members use.
std::string ScopeCondition(const TConfigTables& c, int t, std::optional<int32_t> schema) {
  // No schema means every row. For schema 3, member tables get SCHEMAID=3, and DATABASES gets the
  // rows used as DBID or OFFDBID by a SCHEMADB row of schema 3.
  if (!schema) return {};
  if (t == tDatabases)
    return fmt::format(
        "DBID IN (SELECT DBID FROM {0} WHERE SCHEMAID={1}) OR DBID IN (SELECT OFFDBID FROM {0} "
        "WHERE SCHEMAID={1})",
        c.Quoted("SCHEMADB"), *schema);
  return fmt::format("SCHEMAID={}", *schema);
}

// ------------------------------------------------------------ reading the text

struct TContent {
  std::optional<int32_t> Schema;  // SCOPE SCHEMA n
  TRows Rows[tCount];
  TEnv Env;
  // The line of [TANDOR], used for errors about the text as a whole.
  int HeaderLine = 0;
};

class TTextReader {
 public:
  TTextReader(TIBDatabase& db, TIBTransaction& tr, const std::string& prefix,
              const TConfigTables& tables, const std::string& file)
      : db_(db), tr_(tr), prefix_(prefix), tables_(tables), file_(file) {}

  TContent Read(const std::string& text) {
    TContent content;
    // A text that does not parse throws from ParseConfigText before any check here.
    const auto sections = ParseConfigText(text, file_);
    if (sections.empty() || sections[0].Name != "TANDOR")
      throw EConfigText(file_, sections.empty() ? 0 : sections[0].Line,
                        "the text begins with the section [TANDOR] (VERSION and SCOPE)");
    ReadHeader(sections[0], content);
    // Each row name with the line where it first appeared, to report duplicates.
    std::map<std::string, int> seen;
    bool env = false;
    for (size_t i = 1; i < sections.size(); ++i) {
      const TTextSection& s = sections[i];
      if (s.Name == "ENVIRONMENT") {
        if (env) Fail(s.Line, "[ENVIRONMENT] is given twice");
        // SCOPE was read from [TANDOR] before the loop, so this rule holds wherever [ENVIRONMENT]
        // appears.
        if (content.Schema) Fail(s.Line, "a text of one schema has no [ENVIRONMENT]");
        env = true;
        ReadEnvironment(s, content.Env);
        continue;
      }
      // Finds the table whose name matches the section; tCount means none does.
      int t = 0;
      while (t < tCount && s.Name != kLayouts[t].Name) ++t;
      if (t == tCount) {
        // A second [TANDOR] is not a table, so it ends up here and gets its own message.
        if (s.Name == "TANDOR") Fail(s.Line, "[TANDOR] is given twice");
        Fail(s.Line, fmt::format("unknown section [{}]; the sections are [TANDOR], [DATABASES], "
                                 "[SCHEMATA], [SCHEMADB], [RELATIONS], [FIELDS] and "
                                 "[ENVIRONMENT]",
                                 s.Name));
      }
      TRow row = ReadRow(t, s, content.Schema);
      const std::string name = RowName(kLayouts[t], row.Key);
      if (const auto it = seen.find(name); it != seen.end())
        Fail(s.Line, fmt::format("{} is given twice (first in line {})", name, it->second));
      seen[name] = s.Line;
      content.Rows[t][row.Key] = std::move(row);
    }
    return content;
  }

  // Each reading error leaves as EConfigText carrying the file and line.
  [[noreturn]] void Fail(int line, const std::string& message) const {
    throw EConfigText(file_, line, message);
  }

 private:
  void ReadHeader(const TTextSection& s, TContent& content) {
    content.HeaderLine = s.Line;
    if (!s.Keys.empty()) Fail(s.Line, "[TANDOR] has no numbers in its header");
    bool version = false, scope = false;
    for (const auto& e : s.Entries) {
      if (e.Key == "VERSION") {
        // The version must match the program's as text, exactly.
        if (e.Value != kTandorVersion)
          Fail(e.Line, fmt::format("the text is of configuration version {}, this program reads "
                                   "version {}",
                                   e.Value, kTandorVersion));
        version = true;
      } else if (e.Key == "SCOPE") {
        if (e.Value != "ALL") {
          // Only "SCHEMA " followed by a whole number from 1 to INT32_MAX is accepted: "SCHEMA 7"
          // gives 7, while "SCHEMA  7", "schema 7" and "SCHEMA 0" fail.
          const auto schema = e.Value.rfind("SCHEMA ", 0) == 0 ? WholeNumber(e.Value.substr(7))
                                                               : std::optional<int64_t>();
          if (!schema || *schema < 1 || *schema > INT32_MAX)
            Fail(e.Line,
                 fmt::format("SCOPE is ALL or SCHEMA and a schema id, not \"{}\"", e.Value));
          content.Schema = static_cast<int32_t>(*schema);
        }
        scope = true;
      } else {
        Fail(e.Line, fmt::format("unknown entry \"{}\" in [TANDOR] (VERSION, SCOPE)", e.Key));
      }
    }
    // Both entries are required.
    if (!version || !scope) Fail(s.Line, "[TANDOR] needs VERSION and SCOPE");
  }

  void ReadEnvironment(const TTextSection& s, TEnv& env) {
    if (!s.Keys.empty()) Fail(s.Line, "[ENVIRONMENT] has no numbers in its header");
    for (const auto& e : s.Entries) {
      if (e.Key.find('=') != std::string::npos || e.Key.front() == ' ' || e.Key.back() == ' ')
        Fail(e.Line, fmt::format("\"{}\" is no environment name", e.Key));
      if (text::IsSystemEnvironmentName(e.Key))
        Fail(e.Line, fmt::format("\"{}\" is a system entry, which is never imported", e.Key));
      // The 50 here counts bytes, while values are counted in characters on a UTF-8 connection.
      if (e.Key.size() > 50) Fail(e.Line, fmt::format("\"{}\" is longer than 50", e.Key));
      if (tables_.EnvLength() > 0 &&
          TextLength(e.Value, tables_.Utf8()) > static_cast<size_t>(tables_.EnvLength()))
        Fail(e.Line, fmt::format("the value of {} is longer than {}", e.Key, tables_.EnvLength()));
      // Names must be unique regardless of case.
      const std::string key = Upper(e.Key);
      if (const auto it = env.find(key); it != env.end())
        Fail(e.Line, fmt::format("{} is given twice (first in line {})", e.Key, it->second.Line));
      env[key] = {e.Key, e.Value, e.Line};
    }
  }

  TRow ReadRow(int t, const TTextSection& s, std::optional<int32_t> scope) {
    const TTableLayout& layout = kLayouts[t];
    const TTable& table = tables_.Table(t);
    TRow row;
    row.Line = s.Line;
    // The header must hold exactly one number for each key column, e.g. three for SCHEMADB.
    if (s.Keys.size() != layout.Keys.size()) {
      std::string keys;
      for (const auto& k : layout.Keys) keys += " " + k;
      Fail(s.Line, fmt::format("[{}] needs{} in its header", layout.Name, keys));
    }
    for (size_t k = 0; k < layout.Keys.size(); ++k) {
      const int64_t v = s.Keys[k];
      // GROUPID may be 0, which is the source group; every other key part starts at 1. All parts
      // must fit in int32.
      const int64_t min = layout.Keys[k] == "GROUPID" ? 0 : 1;
      if (v < min || v > INT32_MAX)
        Fail(s.Line, fmt::format("{} in the header of [{}] must be {} or above", layout.Keys[k],
                                 layout.Name, min));
      row.Key.push_back(v);
    }
    const std::string name = RowName(layout, row.Key);
    // In a one-schema text, every row except a database row must have that schema as its first key
    // part.
    if (scope && t != tDatabases && row.Key[0] != *scope)
      Fail(s.Line, fmt::format("{} is not of schema {}, the scope of the text", name, *scope));

    std::map<std::string, int> given;
    for (const auto& e : s.Entries) {
      const std::string column = e.Key;
      if (given.count(column))
        Fail(e.Line, fmt::format("{} is given twice in {} (first in line {})", column, name,
                                 given[column]));
      given[column] = e.Line;
      const TColumn* c = table.Find(column);
      // A name not in Columns is explained: it is a key part, a counter, or else unknown, and then
      // the message lists the allowed names.
      if (!c) {
        if (std::find(layout.Keys.begin(), layout.Keys.end(), column) != layout.Keys.end())
          Fail(e.Line, fmt::format("{} is part of the key in the header of {}", column, name));
        if (IsCounter(column))
          Fail(e.Line, fmt::format("{} is a statistics counter, which is never imported", column));
        std::string known;
        for (const auto& k : table.Columns) known += (known.empty() ? "" : ", ") + k.Name;
        Fail(e.Line, fmt::format("unknown column \"{}\" in {} ({} has {})", column, name,
                                 layout.Name, known));
      }
      CheckValue(t, *c, e.Value, e.Line, name, row.Key);
      // The text is stored as given, so an empty entry is an empty string, not NULL.
      row.Values[column] = e.Value;
    }
    // Columns left out: NULL, or for NOT NULL ones the default of a new
    // record in the dialog.
    for (const auto& c : table.Columns) {
      if (given.count(c.Name)) continue;
      TValue v;
      if (c.NotNull) {
        // A target is a SCHEMADB row with a group above 0. Its DBMASK never gets a default, so a
        // target without DBMASK fails at the next check.
        const bool target = t == tSchemaDB && row.Key[1] > 0;
        if (!(target && c.Name == "DBMASK")) v = Default(t, target, c.Name);
        // A NOT NULL column with no new-record default has to be given.
        if (!v) Fail(s.Line, fmt::format("{} needs {}", name, c.Name));
      }
      row.Values[c.Name] = v;
    }
    return row;
  }

  void CheckValue(int t, const TColumn& c, const std::string& value, int line,
                  const std::string& row, const TKey& key) {
    const std::string& table = kLayouts[t].Name;
    // The number must fit in int32. A password is shown as *** so the message never repeats it.
    if (c.IsInteger()) {
      const auto v = WholeNumber(value);
      if (!v || *v < INT32_MIN || *v > INT32_MAX)
        Fail(line, fmt::format("{} of {} needs a whole number, not \"{}\"", c.Name, row,
                               IsPasswordColumn(table, c.Name) ? "***" : value));
      // A target's mask must be one of the 32 single bits the target dialog offers.
      if (t == tSchemaDB && c.Name == "DBMASK" && key[1] > 0 && !IsSingleBit(*v))
        Fail(line, fmt::format("DBMASK of the target {} must be one bit ($00000001 to "
                               "$80000000), not {}",
                               row, value));
    } else if (c.CharLength > 0 && TextLength(value, tables_.Utf8()) > size_t(c.CharLength)) {
      Fail(line, fmt::format("{} of {} is longer than {}", c.Name, row, c.CharLength));
    }
    // The per-column rules of the dialogs run after the type and length checks.
    if (const std::string why = RefusedValue(table, c.Name, value); !why.empty())
      Fail(line, fmt::format("{}: {}", row, why));
    if (t == tDatabases && c.Name == "CHARSET" && !value.empty()) {
      // The server's character sets are read once, at the first non-empty CHARSET, and kept for
      // the rest of the text.
      if (charsets_.empty()) charsets_ = tables_.CharacterSets();
      if (!charsets_.count(Upper(value)))
        Fail(line,
             fmt::format("{}: CHARSET \"{}\" is not a character set of the server", row, value));
    }
  }

  // What a new record of the table gets in its dialog.
  TValue Default(int t, bool target, const std::string& column) {
    // Each table has two slots, source and target, e.g. SCHEMADB (2) gives 4 for the source and 5
    // for a target. Each slot's defaults are built only once.
    const int slot = t * 2 + (target ? 1 : 0);
    auto it = defaults_.find(slot);
    if (it == defaults_.end()) it = defaults_.emplace(slot, NewRecordValues(t, target)).first;
    const auto v = it->second.find(column);
    return v == it->second.end() ? TValue() : v->second;
  }

  std::map<std::string, TValue> NewRecordValues(int t, bool target) {
    TDataSetDef def;
    def.Name = "ImportParent";
    // A one-row parent with SCHEMAID 1, GROUPID 0 or 1 and RELATIONID 1, so the child editors see
    // a source or target group when they build the new record.
    def.Select = {"SELECT 1 AS SCHEMAID, " + std::to_string(target ? 1 : 0) +
                  " AS GROUPID, 1 AS RELATIONID FROM RDB$DATABASE"};
    TRowSet parent(def, db_, tr_);
    parent.Open();
    std::unique_ptr<TRecordEditor> e;
    switch (t) {
      case tDatabases:
        e = std::make_unique<TDatabaseRecord>(db_, tr_, prefix_);
        break;
      case tSchemata:
        e = std::make_unique<TSchemaRecord>(db_, tr_, prefix_);
        break;
      case tSchemaDB:
        if (target)
          e = std::make_unique<TTargetRecord>(db_, tr_, prefix_);
        else
          e = std::make_unique<TSourceRecord>(db_, tr_, prefix_);
        break;
      case tRelations:
        e = std::make_unique<TRelationRecord>(db_, tr_, prefix_);
        break;
      default:
        e = std::make_unique<TFieldRecord>(db_, tr_, prefix_);
        break;
    }
    // Databases and schemata take no parent.
    e->InsertRecord(t == tDatabases || t == tSchemata ? nullptr : &parent);
    std::map<std::string, TValue> out;
    for (const auto& c : e->Columns()) {
      const Variant v = e->Get(c.Name);
      // Empty values are left out, which means the column has no default; the others are kept as
      // text.
      if (!v.IsEmpty()) out[c.Name] = v.AsString();
    }
    return out;
  }

  TIBDatabase& db_;
  TIBTransaction& tr_;
  const std::string prefix_;
  const TConfigTables& tables_;
  const std::string file_;
  std::set<std::string> charsets_;
  std::map<int, std::map<std::string, TValue>> defaults_;
};

// ------------------------------------------------------------ checks across rows

void CheckRows(const TTextReader& reader, const TContent& text, const TRows& databases) {
  const TRows& members = text.Rows[tSchemaDB];
  // A one-schema text must hold its own SCHEMATA row.
  if (text.Schema && !text.Rows[tSchemata].count({*text.Schema}))
    reader.Fail(text.HeaderLine, fmt::format("a text of schema {} holds its row [SCHEMATA {}]",
                                             *text.Schema, *text.Schema));
  std::map<int64_t, const TRow*> sources;
  // Masks are grouped by schema and group and then by mask value, to find duplicates within a
  // group.
  std::map<std::pair<int64_t, int64_t>, std::map<int64_t, const TRow*>> masks;
  for (const auto& [key, row] : members) {
    const std::string name = RowName(kLayouts[tSchemaDB], key);
    const auto schema = text.Rows[tSchemata].find({key[0]});
    if (schema == text.Rows[tSchemata].end())
      reader.Fail(row.Line, fmt::format("{}: schema {} is not in the text", name, key[0]));
    const auto db = databases.find({key[2]});
    if (db == databases.end())
      reader.Fail(row.Line,
                  fmt::format("{}: database {} is not in the configuration", name, key[2]));
    // An alternate database, when given, must also be one the members may use.
    if (const auto& off = row.Values.at("OFFDBID"); off && !databases.count({std::stoll(*off)}))
      reader.Fail(row.Line,
                  fmt::format("{}: OFFDBID {} is not a database of the configuration", name, *off));
    // Group 0 is the source: there is one per schema, and its database must be of type 0. A
    // missing DBTYPE counts as 0.
    if (key[1] == 0) {
      if (sources.count(key[0]))
        reader.Fail(row.Line,
                    fmt::format("{}: schema {} has its source database (group 0) in line {} "
                                "already",
                                name, key[0], sources[key[0]]->Line));
      sources[key[0]] = &row;
      if (db->second.Values.at("DBTYPE").value_or("0") != "0")
        reader.Fail(row.Line,
                    fmt::format("{}: \"Database\" type of source database is required", name));
    } else {
      // A schema of type 1 takes no target members.
      if (schema->second.Values.at("SCHEMATYPE").value_or("0") == "1")
        reader.Fail(row.Line, fmt::format("{}: Not available for record history", name));
      // Masks are compared as numbers, so two spellings of the same value collide.
      const int64_t mask = std::stoll(*row.Values.at("DBMASK"));
      auto& group = masks[{key[0], key[1]}];
      if (const auto it = group.find(mask); it != group.end())
        reader.Fail(row.Line, fmt::format("{}: DBMASK is not unique in group (line {} has it)",
                                          name, it->second->Line));
      group[mask] = &row;
    }
  }
  // Each relation needs a member row in its schema and group, and each field needs its relation in
  // the text.
  std::set<std::pair<int64_t, int64_t>> groups;
  for (const auto& [key, row] : members) groups.insert({key[0], key[1]});
  for (const auto& [key, row] : text.Rows[tRelations])
    if (!groups.count({key[0], key[1]}))
      reader.Fail(row.Line, fmt::format("{}: group {} of schema {} has no database",
                                        RowName(kLayouts[tRelations], key), key[1], key[0]));
  for (const auto& [key, row] : text.Rows[tFields])
    if (!text.Rows[tRelations].count({key[0], key[1], key[2]}))
      reader.Fail(row.Line, fmt::format("{}: relation {} of schema {}, group {} is not in the text",
                                        RowName(kLayouts[tFields], key), key[2], key[0], key[1]));
}

// ------------------------------------------------------------ the plan

bool SameValue(const TTableLayout& layout, const TColumn& c, const TValue& a, const TValue& b) {
  // Two NULLs are equal; a NULL and a value are not. Integers compare as numbers, so "05" equals
  // "5". Passwords compare unscrambled, so a clear text equals its stored scrambled form.
  if (!a || !b) return !a && !b;
  if (c.IsInteger()) return WholeNumber(*a) == WholeNumber(*b);
  if (IsPasswordColumn(layout.Name, c.Name)) return PlainPassword(*a) == PlainPassword(*b);
  return *a == *b;
}

std::string Labelled(const TTableLayout& layout, const TRow& row) {
  std::string out = std::string(layout.Name) + " " + KeyText(row.Key);
  // The label is added only when the layout has one and the row's value is not NULL, e.g.
  // "RELATIONS 1 2 3 (name)".
  if (*layout.Label) {
    const auto it = row.Values.find(layout.Label);
    if (it != row.Values.end() && it->second) out += " (" + *it->second + ")";
  }
  return out;
}

struct TRowChange {
  int Table;
  const TRow* Row;  // the text's row (Add, Change) or the database's (Remove)
  std::vector<std::string> Columns;
};

// ------------------------------------------------------------ writing

class TWriter {
 public:
  TWriter(TIBDatabase& db, TIBTransaction& tr, const std::string& prefix,
          const TConfigTables& tables)
      : db_(db), tr_(tr), prefix_(prefix), tables_(tables) {}

  // Deletes one row by its full key, e.g. SCHEMAID=1 AND GROUPID=0 AND DBID=5.
  void Remove(int t, const TKey& key) {
    const auto& keys = kLayouts[t].Keys;
    std::string where;
    for (size_t i = 0; i < keys.size(); ++i)
      where += fmt::format("{}{}={}", i ? " AND " : "", keys[i], key[i]);
    Exec(fmt::format("DELETE FROM {} WHERE {}", tables_.Quoted(kLayouts[t].Name), where));
  }

  // Through the record editor of the table, so that its checks run.
  void Write(int t, const TRow& row, bool insert, const std::vector<std::string>& columns) {
    const TTableLayout& layout = kLayouts[t];
    const TTable& table = tables_.Table(t);
    // A member of group 0 is the source and needs the source editor.
    const bool source = t == tSchemaDB && row.Key[1] == 0;
    std::unique_ptr<TRecordEditor> e;
    TSourceRecord* src = nullptr;
    switch (t) {
      case tDatabases:
        e = std::make_unique<TDatabaseRecord>(db_, tr_, prefix_);
        break;
      case tSchemata:
        e = std::make_unique<TSchemaRecord>(db_, tr_, prefix_);
        break;
      case tSchemaDB:
        if (source) {
          auto s = std::make_unique<TSourceRecord>(db_, tr_, prefix_);
          src = s.get();
          e = std::move(s);
        } else {
          e = std::make_unique<TTargetRecord>(db_, tr_, prefix_);
        }
        break;
      case tRelations:
        e = std::make_unique<TRelationRecord>(db_, tr_, prefix_);
        break;
      default:
        e = std::make_unique<TFieldRecord>(db_, tr_, prefix_);
        break;
    }
    if (insert) {
      // A new row's parent key is every key part except the last, served as a one-row set. A table
      // with a single key column has no parent.
      const auto parent =
          layout.Keys.size() > 1
              ? KeyRow(std::vector<std::string>(layout.Keys.begin(), layout.Keys.end() - 1),
                       row.Key)
              : nullptr;
      e->InsertRecord(parent.get());
      // A source's database goes through ChooseDatabase, which runs that editor's own check. Any
      // other row sets its last key part as an int32.
      if (src)
        src->ChooseDatabase(static_cast<int32_t>(row.Key.back()));
      else
        e->Set(layout.Keys.back(), Variant(static_cast<int32_t>(row.Key.back())));
    } else {
      // An edited row is located by its full key.
      e->EditRecord(*KeyRow(layout.Keys, row.Key));
    }
    for (const auto& c : table.Columns) {
      const TValue& v = row.Values.at(c.Name);
      // An insert sets every column. An edit sets only the changed ones and leaves the rest as the
      // editor loaded them.
      if (!insert && std::find(columns.begin(), columns.end(), c.Name) == columns.end()) {
        // An unchanged password takes the text's scrambled form: saving the
        // row would otherwise scramble one stored in clear with a new key,
        // and the next export would differ from the text.
        if (v && IsPasswordColumn(layout.Name, c.Name) && text::IsScrambled(*v))
          e->Set(c.Name, Variant(*v));
        continue;
      }
      // NULL stays NULL, integers go in as int32, and a clear password is scrambled before it is
      // set.
      if (!v)
        e->Set(c.Name, Variant::MakeNull());
      else if (c.IsInteger())
        e->Set(c.Name, Variant(static_cast<int32_t>(std::stoll(*v))));
      else if (IsPasswordColumn(layout.Name, c.Name) && !text::IsScrambled(*v))
        e->Set(c.Name, Variant(text::Scramble(*v)));
      else
        e->Set(c.Name, Variant(*v));
    }
    // Post saves through the editor. A throw from it reaches the import's wrapper, which adds the
    // row name and line.
    e->Post();
  }

  // Compares by upper-cased name. Removed names are deleted, names whose value differs are
  // updated, and the stored spelling names the row in both cases.
  void WriteEnvironment(const TEnv& before, const TEnv& after) {
    const std::string table = tables_.Quoted("ENVIRONMENT");
    for (const auto& [key, old] : before) {
      const auto it = after.find(key);
      if (it == after.end()) {
        EnvStatement("DELETE FROM " + table + " WHERE NAME=:NAME", old.Name, nullptr);
      } else if (it->second.Value != old.Value) {
        EnvStatement("UPDATE " + table + " SET VAL=:VAL WHERE NAME=:NAME", old.Name,
                     &it->second.Value);
      }
    }
    // New names are inserted upper-cased.
    for (const auto& [key, e] : after)
      if (!before.count(key))
        EnvStatement("INSERT INTO " + table + " (NAME,VAL) VALUES (:NAME,:VAL)", Upper(e.Name),
                     &e.Value);
  }

 private:
  std::unique_ptr<TRowSet> KeyRow(const std::vector<std::string>& names, const TKey& key) {
    TDataSetDef def;
    def.Name = "ImportKey";
    std::string select;
    // Each key part becomes CAST(n AS INTEGER) AS name, e.g. key {1,0} gives CAST(1 AS INTEGER) AS
    // SCHEMAID,CAST(0 AS INTEGER) AS GROUPID.
    for (size_t i = 0; i < names.size(); ++i)
      select += fmt::format("{}CAST({} AS INTEGER) AS {}", i ? "," : "", key[i], names[i]);
    def.Select = {"SELECT " + select + " FROM RDB$DATABASE"};
    def.KeyFields = names;
    auto r = std::make_unique<TRowSet>(def, db_, tr_);
    r->Open();
    return r;
  }

  void Exec(const std::string& sql) {
    TIBSQL q(&db_, &tr_);
    q.SetSQL(sql);
    q.ExecQuery();
  }

  void EnvStatement(const std::string& sql, const std::string& name, const std::string* value) {
    TIBSQL q(&db_, &tr_);
    q.SetSQL(sql);
    q.ParamByName("NAME").SetString(name);
    if (value) {
      q.ParamByName("VAL").SetString(*value);
      q.ParamByName("VAL").SetSecret(true);
    }
    q.ExecQuery();
  }

  TIBDatabase& db_;
  TIBTransaction& tr_;
  const std::string prefix_;
  const TConfigTables& tables_;
};

}  // namespace

// ------------------------------------------------------------ export

std::string ExportConfigText(TIBDatabase& db, TIBTransaction& tr, const std::string& prefix,
                             std::optional<int32_t> schemaId) {
  const TConfigTables tables(db, tr, prefix);
  std::string out = kHeader;
  // [TANDOR] always comes first, because the reader refuses any other start.
  out += "\n[TANDOR]\n" + FormatEntry("VERSION", kTandorVersion) +
         FormatEntry("SCOPE", schemaId ? fmt::format("SCHEMA {}", *schemaId) : "ALL");
  for (int t = 0; t < tCount; ++t) {
    const TTable& table = tables.Table(t);
    // Tables are written from parent to child, and each table's rows in key order.
    for (const auto& [key, row] : tables.ReadRows(t, ScopeCondition(tables, t, schemaId))) {
      out += "\n" + RowName(kLayouts[t], key) + "\n";
      for (const auto& c : table.Columns) {
        const TValue& v = row.Values.at(c.Name);
        // NULLs are left out, matching the reader's rule that a left-out column is NULL.
        if (!v) continue;
        out += FormatEntry(c.Name,
                           IsPasswordColumn(kLayouts[t].Name, c.Name) ? ScrambledForText(*v) : *v);
      }
    }
  }
  // The environment is written only for the whole configuration, since a one-schema text may not
  // hold it.
  if (!schemaId) {
    out += "\n[ENVIRONMENT]\n";
    for (const auto& [key, e] : tables.ReadEnvironment()) out += FormatEntry(e.Name, e.Value);
  }
  return out;
}

// ------------------------------------------------------------ import

int TConfigImport::Count(TConfigChange::TKind kind) const {
  int n = 0;
  // Each match adds 1.
  for (const auto& c : Changes) n += c.Kind == kind;
  return n;
}

std::vector<std::string> TConfigImport::Lines() const {
  std::vector<std::string> lines;
  for (const auto& c : Changes) {
    switch (c.Kind) {
      case TConfigChange::TKind::Add:
        lines.push_back("add " + c.Row);
        break;
      case TConfigChange::TKind::Remove:
        lines.push_back("remove " + c.Row);
        break;
      case TConfigChange::TKind::Change: {
        std::string columns;
        for (const auto& col : c.Columns) columns += (columns.empty() ? "" : ", ") + col;
        lines.push_back("change " + c.Row + ": " + columns);
        break;
      }
    }
  }
  return lines;
}

std::string TConfigImport::Summary() const {
  using K = TConfigChange::TKind;
  return fmt::format("{} to add, {} to change, {} to remove", Count(K::Add), Count(K::Change),
                     Count(K::Remove));
}

TConfigImport ImportConfigText(TIBDatabase& db, TIBTransaction& tr, const std::string& prefix,
                               const std::string& text, const std::string& file, bool dryRun) {
  const TConfigTables tables(db, tr, prefix);
  // Every write below happens after this savepoint, which is released only at the end and only for
  // a real run.
  TSavepoint savepoint(db, tr, "TANDOR_IMPORT");
  TTextReader reader(db, tr, prefix, tables, file);
  const TContent content = reader.Read(text);
  const std::optional<int32_t> scope = content.Schema;

  TRows existing[tCount];
  // Databases are always read whole, because a one-schema text may point members at any database
  // of the configuration. The other tables are read only within the scope.
  for (int t = 0; t < tCount; ++t)
    existing[t] = tables.ReadRows(t, t == tDatabases ? "" : ScopeCondition(tables, t, scope));
  // The databases the members may use: the text's, and for one schema also
  // the others of the configuration.
  TRows databases = content.Rows[tDatabases];
  // The text's rows win, because emplace leaves a key that is already there untouched.
  if (scope)
    for (const auto& [key, row] : existing[tDatabases]) databases.emplace(key, row);
  CheckRows(reader, content, databases);

  TConfigImport result;
  std::vector<TRowChange> removed, added, changed;
  using K = TConfigChange::TKind;
  // Rows in the database but not in the text are removed, rows only in the text are added, and
  // rows in both are changed when any column differs under SameValue.
  for (int t = 0; t < tCount; ++t) {
    const TTableLayout& layout = kLayouts[t];
    const TTable& table = tables.Table(t);
    // One schema's text never removes databases: others may use them.
    if (!(scope && t == tDatabases))
      for (const auto& [key, row] : existing[t])
        if (!content.Rows[t].count(key)) removed.push_back({t, &row, {}});
    for (const auto& [key, row] : content.Rows[t]) {
      const auto old = existing[t].find(key);
      if (old == existing[t].end()) {
        added.push_back({t, &row, {}});
        continue;
      }
      std::vector<std::string> columns;
      for (const auto& c : table.Columns)
        if (!SameValue(layout, c, row.Values.at(c.Name), old->second.Values.at(c.Name)))
          columns.push_back(c.Name);
      if (!columns.empty()) changed.push_back({t, &row, columns});
    }
  }
  for (const auto& r : removed)
    result.Changes.push_back({K::Remove, Labelled(kLayouts[r.Table], *r.Row), {}});
  for (const auto& r : added)
    result.Changes.push_back({K::Add, Labelled(kLayouts[r.Table], *r.Row), {}});
  for (const auto& r : changed)
    result.Changes.push_back({K::Change, Labelled(kLayouts[r.Table], *r.Row), r.Columns});
  // The environment is read and compared only for a whole-configuration text.
  const TEnv env = scope ? TEnv() : tables.ReadEnvironment();
  if (!scope) {
    for (const auto& [key, e] : env)
      if (!content.Env.count(key))
        result.Changes.push_back({K::Remove, "ENVIRONMENT " + e.Name, {}});
    for (const auto& [key, e] : content.Env) {
      const auto old = env.find(key);
      if (old == env.end())
        result.Changes.push_back({K::Add, "ENVIRONMENT " + Upper(e.Name), {}});
      else if (old->second.Value != e.Value)
        result.Changes.push_back({K::Change, "ENVIRONMENT " + old->second.Name, {"VAL"}});
    }
  }

  // Children go first, parents last; a member whose row changes is written
  // anew after the others have gone, so that two targets may swap masks.
  TWriter writer(db, tr, prefix, tables);
  // Runs one step; a plain error is rethrown as EConfigText naming the row and its section line,
  // while EConfigText passes through unchanged.
  const auto at = [&](const TRowChange& r, auto&& step) {
    try {
      step();
    } catch (const EConfigText&) {
      throw;
    } catch (const std::exception& e) {
      throw EConfigText(file, r.Row->Line,
                        fmt::format("{}: {}", RowName(kLayouts[r.Table], r.Row->Key), e.what()));
    }
  };
  // Removals run from FIELDS back to DATABASES, so no child outlives its parent. Changed members
  // are deleted here too, before any member is written.
  for (int t = tCount - 1; t >= 0; --t) {
    for (const auto& r : removed)
      if (r.Table == t) at(r, [&] { writer.Remove(t, r.Row->Key); });
    if (t == tSchemaDB)
      for (const auto& r : changed)
        if (r.Table == t) at(r, [&] { writer.Remove(t, r.Row->Key); });
  }
  // Writes run from DATABASES to FIELDS, so parents exist first. Changed members were deleted
  // above, so they are inserted again with every column (insert is true for SCHEMADB).
  for (int t = 0; t < tCount; ++t) {
    for (const auto& r : added)
      if (r.Table == t) at(r, [&] { writer.Write(t, *r.Row, true, {}); });
    for (const auto& r : changed)
      if (r.Table == t) at(r, [&] { writer.Write(t, *r.Row, t == tSchemaDB, r.Columns); });
  }
  if (!scope) {
    try {
      writer.WriteEnvironment(env, content.Env);
    } catch (const std::exception& e) {
      throw EConfigText(file, 0, fmt::format("[ENVIRONMENT]: {}", e.what()));
    }
  }
  // A dry run still performs every write and check, and returns the same listing.
  if (!dryRun) savepoint.Release();
  return result;
}

}  // namespace tandor::manager
