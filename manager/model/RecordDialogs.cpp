/*
 * Specialises the generic record editor for the DATABASES, SCHEMATA, SCHEMADB, RELATIONS and
 * FIELDS tables. Each subclass sets its identifier rules and password columns in the constructor
 * and fills new-record defaults in NewRecordDefaults. Subclasses refuse saves in CheckBeforePost
 * by raising TandorError, and relations carry their field rows along in IdChanged. Free functions
 * serve the dialogs directly: the local-path warning, the scramble of a selected value and the
 * target name that follows the source name.
 */
#include "RecordDialogs.h"

#include <fmt/format.h>

#include "IBSQL.h"
#include "core/Tandor.h"
#include "core/TandorError.h"
#include "text/ConnectionString.h"
#include "text/Trim.h"

namespace tandor::manager {

namespace {

// Every column whose name starts with "S_" becomes 0, and then S_KEEP is overwritten with "N". The
// table needs an S_KEEP column, or Set throws.
void ZeroStatistics(TRecordEditor& r) {
  for (const auto& c : r.Columns())
    if (c.Name.rfind("S_", 0) == 0) r.Set(c.Name, Variant(int32_t{0}));
  r.Set("S_KEEP", Variant("N"));
}

}  // namespace

// Any byte below 32, '\n' included, is refused, so a selection spanning lines yields BadCharacter.
// Only Confirm carries the scrambled text in Replacement.
TScrambleSelection ScrambleSelection(const std::string& selected) {
  if (selected.empty())
    return {TScrambleSelection::NoSelection,
            "First select text to scramble. Part of line right to equation sign",
            {}};
  for (const char c : selected)
    if (static_cast<unsigned char>(c) < 32)
      return {TScrambleSelection::BadCharacter,
              "Selected text contains unallowed char in interval [#0..#32]. Do not select text in "
              "multiple lines.",
              {}};
  return {TScrambleSelection::Confirm, fmt::format("Encode text \"{}\" ?", selected),
          TTandor::ScramblePassword(selected, true)};
}

// Example: with previous "ORDERS" and new "ORDERS2", a target still named "ORDERS" becomes
// "ORDERS2", while a target "ARCHIVE" stays.
std::string FollowedTargetName(const std::string& previousSource, const std::string& newSource,
                               const std::string& target) {
  return target == previousSource ? newSource : target;
}

// ------------------------------------------------------------ DATABASES

TDatabaseRecord::TDatabaseRecord(TIBDatabase& db, TIBTransaction& tr, const std::string& prefix)
    : TRecordEditor(db, tr, prefix, "DATABASES") {
  UniqueId = true;
  PasswordColumns = {"ADMINPSW"};
}

void TDatabaseRecord::NewRecordDefaults() {
  Set("SQLDIALECT", Variant(int32_t{3}));
  Set("DBTYPE", Variant(int32_t{0}));
  Set("CHARSET", Variant("NONE"));
  Set("ADMINUSER", Variant("SYSDBA"));
  Set("OBJPREFIX", Variant("REPL$"));
}

// Refuses only an edit that changes DBID while SCHEMADB rows still reference the old value. Post
// runs this before SaveIdentifier moves the identifier, so nothing has been renumbered yet.
void TDatabaseRecord::CheckBeforePost() {
  const Variant id = Get("DBID");
  if (!Inserting() && !id.IsEmpty() && id.AsInteger() != OldId() &&
      Count(fmt::format("SELECT COUNT(*) FROM {} WHERE DBID={}", TableName("SCHEMADB"), OldId())) >
          0)
    TandorError("Database is used in schema", ekConflict);
}

std::vector<std::string> TDatabaseRecord::CharacterSets() {
  std::vector<std::string> out;
  TIBSQL q(&db_, &tr_);
  q.SetSQL(
      "SELECT CAST(RDB$CHARACTER_SET_NAME AS VARCHAR(20)) AS RDB$CHARACTER_SET_NAME\n"
      "FROM RDB$CHARACTER_SETS");
  // The system table names are blank-padded, so each one is trimmed.
  for (q.ExecQuery(); !q.Eof(); q.Next()) out.push_back(text::Trim(q.Fields(0).AsString()));
  return out;
}

std::optional<TLocalPathWarning> LocalDatabaseWarning(const std::string& typed, int dbType,
                                                      const TExpandFn& expand) {
  // Only type 0 with a nonempty name is checked at all.
  if (dbType != 0 || typed.empty()) return std::nullopt;
  std::string expanded = typed;
  try {
    if (expand) expanded = expand(typed);
  } catch (const std::exception&) {
    // an unknown macro: check the text as typed
  }
  // A remote connection string, or one with an empty path, gives no warning.
  const auto target = text::ParseConnectionString(expanded);
  if (target.protocol != text::ConnectionProtocol::Local || target.path.empty())
    return std::nullopt;
  // The advice names the path as typed, macros and all.
  const std::string path = text::ParseConnectionString(typed).path;
  return TLocalPathWarning{
      fmt::format("You have probably entered database name as Local server database. This is not "
                  "compatible to multi-threading. Use \"localhost:{}\" prefix to enable it.",
                  path),
      "localhost:" + path};
}

// ------------------------------------------------------------ SCHEMATA

TSchemaRecord::TSchemaRecord(TIBDatabase& db, TIBTransaction& tr, const std::string& prefix)
    : TRecordEditor(db, tr, prefix, "SCHEMATA") {
  UniqueId = true;
}

// An empty SCHEMATYPE or any type other than 0 disables the control.
bool TSchemaRecord::KeepStatisticEnabled() const {
  const Variant t = Get("SCHEMATYPE");
  return !t.IsEmpty() && t.AsInteger() == 0;
}

void TSchemaRecord::NewRecordDefaults() {
  Set("SCHEMATYPE", Variant(int32_t{0}));
  ZeroStatistics(*this);
}

// Same rule as for databases: SCHEMAID cannot change while SCHEMADB rows use the old value.
void TSchemaRecord::CheckBeforePost() {
  const Variant id = Get("SCHEMAID");
  if (!Inserting() && !id.IsEmpty() && id.AsInteger() != OldId() &&
      Count(fmt::format("SELECT COUNT(*) FROM {} WHERE SCHEMAID={}", TableName("SCHEMADB"),
                        OldId())) > 0)
    TandorError("Schema is used in SCHEMADB", ekConflict);
}

// ------------------------------------------------------------ SCHEMADB

TSchemaDBRecord::TSchemaDBRecord(TIBDatabase& db, TIBTransaction& tr, const std::string& prefix)
    : TRecordEditor(db, tr, prefix, "SCHEMADB") {
  UniqueId = true;
  PasswordColumns = {"REPLPSW"};
}

// Returns -1 for a NULL dbid, for a DBID with no row and for a NULL DBTYPE.
int TSchemaDBRecord::DatabaseType(const Variant& dbid) {
  if (dbid.IsEmpty()) return -1;
  const Variant t = Scalar(
      fmt::format("SELECT DBTYPE FROM {} WHERE DBID={}", TableName("DATABASES"), dbid.AsInteger()));
  return t.IsEmpty() ? -1 : t.AsInteger();
}

std::vector<std::pair<int32_t, std::string>> TSchemaDBRecord::DatabaseList() {
  std::vector<std::pair<int32_t, std::string>> out;
  TIBSQL q(&db_, &tr_);
  q.SetSQL("SELECT DBID, NAME FROM " + TableName("DATABASES") + " ORDER BY NAME");
  for (q.ExecQuery(); !q.Eof(); q.Next())
    out.emplace_back(q.Fields(0).AsInteger(), q.Fields(1).AsString());
  return out;
}

TSourceRecord::TSourceRecord(TIBDatabase& db, TIBTransaction& tr, const std::string& prefix)
    : TSchemaDBRecord(db, tr, prefix) {
  // InsertRecord proposes no identifier for sources, so OldId stays kParkingId until the first
  // Post.
  NoAutoId = true;
}

void TSourceRecord::NewRecordDefaults() {
  Set("DBID", Variant::MakeNull());
  Set("REPLUSER", Variant("REPL"));
  Set("SEPARATOR", Variant(int32_t{5}));
  Set("DISABLED", Variant("N"));
  Set("GROUPID", Variant(int32_t{0}));
  Set("DBMASK", Variant(int32_t{0}));
}

void TSourceRecord::ChooseDatabase(int32_t dbid) {
  // An unknown DBID (type -1) is refused just like any other non-zero type, and DBID is left
  // unchanged.
  if (DatabaseType(Variant(dbid)) != 0)
    TandorError("\"Database\" type of source database is required", ekConflict);
  Set("DBID", Variant(dbid));
}

TTargetRecord::TTargetRecord(TIBDatabase& db, TIBTransaction& tr, const std::string& prefix)
    : TSchemaDBRecord(db, tr, prefix) {}

void TTargetRecord::NewRecordDefaults() {
  Set("DBID", Variant::MakeNull());
  Set("DBMASK", Variant(int32_t{1}));
  // SCHEMAID was already copied from the parent by InsertRecord before NewRecordDefaults runs.
  const int32_t schema = Get("SCHEMAID").AsInteger();
  // Example: groups 0 to 2 in the schema give GROUPID 3, and no rows give NULL and so 1. Without
  // GroupEditable, GROUPID keeps the value copied from the parent.
  if (GroupEditable) {
    const Variant max = Scalar(fmt::format("SELECT MAX(GROUPID) FROM {} WHERE SCHEMAID={}",
                                           TableName("SCHEMADB"), schema));
    Set("GROUPID", Variant(max.IsEmpty() ? int32_t{1} : max.AsInteger() + 1));
  }
  // Must come after GROUPID is final, because FreeMask queries the current SCHEMAID and GROUPID.
  Set("DBMASK", Variant(FreeMask()));
  Set("REPLUSER", Variant("REPL"));
  Set("SEPARATOR", Variant(int32_t{5}));
  Set("DISABLED", Variant("N"));
}

// Example: masks 1, 2 and 8 in the group OR to 11, so bit 2 is the lowest free bit and 4 is
// returned. A free bit 31 comes back as a negative int32.
int32_t TTargetRecord::FreeMask() {
  uint32_t used = 0;
  TIBSQL q(&db_, &tr_);
  q.SetSQL(fmt::format("SELECT DBMASK FROM {} WHERE SCHEMAID={} AND GROUPID={}",
                       TableName("SCHEMADB"), Get("SCHEMAID").AsInteger(),
                       Get("GROUPID").AsInteger()));
  for (q.ExecQuery(); !q.Eof(); q.Next()) used |= static_cast<uint32_t>(q.Fields(0).AsInteger());
  for (int bit = 0; bit < 32; ++bit)
    if (!(used & (1u << bit))) return static_cast<int32_t>(1u << bit);
  return 1;
}

bool TTargetRecord::SeparatorEnabled(const Variant& dbid) { return DatabaseType(dbid) == 0; }
bool TTargetRecord::AlternateEnabled(const Variant& dbid) { return DatabaseType(dbid) > 0; }

void TTargetRecord::CheckBeforePost() {
  // An incomplete record is not checked here.
  if (Get("DBMASK").IsEmpty() || Get("SCHEMAID").IsEmpty() || Get("GROUPID").IsEmpty()) return;
  // The edited row is excluded by its old DBID, so a target may keep its own mask.
  if (Count(fmt::format(
          "SELECT COUNT(*) FROM {} WHERE SCHEMAID={} AND GROUPID={} AND DBID<>{} AND DBMASK={}",
          TableName("SCHEMADB"), Get("SCHEMAID").AsInteger(), Get("GROUPID").AsInteger(), OldId(),
          Get("DBMASK").AsInteger())) > 0)
    TandorError("DBMASK is not unique in group", ekConflict);
}

// ------------------------------------------------------------ RELATIONS, FIELDS

TRelationRecord::TRelationRecord(TIBDatabase& db, TIBTransaction& tr, const std::string& prefix)
    : TRecordEditor(db, tr, prefix, "RELATIONS") {}

void TRelationRecord::NewRecordDefaults() {
  Set("TARGETTYPE", Variant("T"));
  Set("DISABLED", Variant("N"));
  Set("OPTIONS", Variant(int32_t{0}));
  ZeroStatistics(*this);
}

// Moves FIELDS rows with their relation at every step of SaveIdentifier, scoped by the current
// SCHEMAID and GROUPID. A newId of -kParkingId marks the parking cleanup, which deletes the parked
// relation's fields instead of renumbering them.
void TRelationRecord::IdChanged(int32_t oldId, int32_t newId) {
  const std::string where =
      fmt::format("\nWHERE SCHEMAID={} AND GROUPID={} AND RELATIONID={}",
                  Get("SCHEMAID").AsInteger(), Get("GROUPID").AsInteger(), oldId);
  if (newId == -kParkingId)
    Exec("DELETE FROM " + TableName("FIELDS") + where);
  else
    Exec(fmt::format("UPDATE {} SET RELATIONID={}", TableName("FIELDS"), newId) + where);
}

TFieldRecord::TFieldRecord(TIBDatabase& db, TIBTransaction& tr, const std::string& prefix)
    : TRecordEditor(db, tr, prefix, "FIELDS") {}

void TFieldRecord::NewRecordDefaults() {
  Set("FIELDTYPE", Variant(int32_t{3}));
  Set("OPTIONS", Variant(int32_t{0}));
}

}  // namespace tandor::manager
