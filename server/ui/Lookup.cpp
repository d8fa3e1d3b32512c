/*
 * Builds and runs the id lookups of the task dialog. MakeLookup picks one of four statements by
 * control name, puts the filters from the typed SchemaId and GroupId texts into it, and passes it
 * through ReplacePrefixMarkers so every marked table becomes its quoted, prefixed name. RunLookup
 * executes that statement on the engine's configuration database and reads ID plus one NAME_i
 * column per caption after the first. JoinIds turns the checked ids back into edit text. Each
 * statement's NAME_ aliases must match its Captions in count, because RunLookup derives the
 * columns it reads from Captions.
 */
#include "Lookup.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>

#include "IBDatabase.h"
#include "IBSQL.h"
#include "IBTransaction.h"
#include "TaskSettings.h"

namespace tandor::ui {

std::string ReplacePrefixMarkers(const std::string& Sql, const std::string& Prefix, int Dialect) {
  static const std::string marker = "/*PREFIX*/";
  std::string out;
  size_t pos = 0;
  while (true) {
    const size_t m = Sql.find(marker, pos);
    if (m == std::string::npos) break;
    out += Sql.substr(pos, m - pos);
    size_t end = m + marker.size();
    while (end < Sql.size() && static_cast<unsigned char>(Sql[end]) > ' ') ++end;
    out += TTandor::QuoteIdent(Dialect,
                               Prefix + Sql.substr(m + marker.size(), end - m - marker.size()));
    pos = end;
  }
  return out + Sql.substr(pos);
}

// The joins are written flat: the nested form "A JOIN B JOIN C ON b-c ON
// a-b" names A inside the inner join, which Firebird 3 refuses.
TLookup MakeLookup(const std::string& Control, const std::string& SchemaIds,
                   const std::string& GroupIds, int ReplType, const std::string& Prefix,
                   int Dialect) {
  // The schema and group filters are built from the typed id lists and go into the %s slots of the
  // statements below.
  const std::string schemas =
      TTandor::IdCondition(ParseIntList(SchemaIds), "S.SCHEMAID", " AND ", "");
  const std::string groups =
      TTandor::IdCondition(ParseIntList(GroupIds), "SD.GROUPID", " AND ", "");
  TLookup l;
  std::string sql;
  // Any control other than the three named here, "TgtDBId" among them, takes the last branch.
  if (Control == "SchemaId") {
    sql = "SELECT S.SCHEMAID AS ID,S.NAME AS NAME_0 FROM /*PREFIX*/SCHEMATA S ORDER BY S.SCHEMAID";
    l.Captions = {"SchemaId", "Schema"};
    // Task type 4 allows only one schema to be picked.
    l.MultiSelect = ReplType != 4;
  } else if (Control == "GroupId") {
    // The schema filter goes in before WHERE, right after the last ON condition.
    sql = fmt::sprintf(
        "SELECT SD.GROUPID AS ID,S.SCHEMAID AS NAME_0,S.NAME AS NAME_1, COUNT(*) AS NAME_2 FROM "
        "/*PREFIX*/SCHEMADB SD INNER JOIN /*PREFIX*/SCHEMATA S ON SD.SCHEMAID=S.SCHEMAID "
        "INNER JOIN /*PREFIX*/DATABASES D ON SD.DBID=D.DBID %s WHERE SD.GROUPID<>0 GROUP BY "
        "SD.GROUPID,S.SCHEMAID,S.NAME ORDER BY S.SCHEMAID",
        schemas);
    l.Captions = {"GroupId", "SchemaId", "Schema", "DB count"};
  } else if (Control == "SrcDBId") {
    // Source databases are the rows with group 0, and only one can be picked.
    sql = fmt::sprintf(
        "SELECT D.DBID AS ID,D.NAME AS NAME_0,S.SCHEMAID AS NAME_1,S.NAME AS NAME_2 FROM "
        "/*PREFIX*/SCHEMADB SD INNER JOIN /*PREFIX*/SCHEMATA S ON SD.SCHEMAID=S.SCHEMAID "
        "INNER JOIN /*PREFIX*/DATABASES D ON SD.DBID=D.DBID WHERE SD.GROUPID=0 %s ORDER BY "
        "S.SCHEMAID,D.DBID",
        schemas);
    l.Captions = {"DBId", "DB", "SchemaId", "Schema"};
    l.MultiSelect = false;
  } else {
    // Target databases are the rows with a non-zero group, filtered by both the schema ids and the
    // group ids.
    sql = fmt::sprintf(
        "SELECT D.DBID AS ID,D.NAME AS NAME_0,S.SCHEMAID AS NAME_1,S.NAME AS NAME_2,SD.GROUPID AS "
        "NAME_3 FROM /*PREFIX*/SCHEMADB SD INNER JOIN /*PREFIX*/SCHEMATA S ON "
        "SD.SCHEMAID=S.SCHEMAID "
        "INNER JOIN /*PREFIX*/DATABASES D ON SD.DBID=D.DBID WHERE SD.GROUPID<>0 "
        "%s %s ORDER BY S.SCHEMAID,D.DBID",
        schemas, groups);
    l.Captions = {"DBId", "DB", "SchemaId", "Schema", "GroupId"};
  }
  l.Sql = ReplacePrefixMarkers(sql, Prefix, Dialect);
  return l;
}

// The statement is always read in a transaction that is rolled back afterwards, because nothing is
// written.
std::vector<TLookupRow> RunLookup(TTandor& Engine, const TLookup& Lookup) {
  TIBDatabase* db = Engine.ConfigDatabase();
  if (!db) throw ETandorError("No configuration database", ekPlain);
  const bool wasConnected = db->Connected();
  if (!wasConnected) db->Open();
  // Restore is built only after a successful Open, so a failed Open leaves nothing to close. On
  // any exit, including a throw, it closes a connection this call opened, and falls back to
  // ForceClose if Close throws.
  struct Restore {
    TIBDatabase* db;
    bool connected;
    ~Restore() {
      if (!connected) {
        try {
          db->Close();
        } catch (...) {
          db->ForceClose();
        }
      }
    }
  } restore{db, wasConnected};
  TIBTransaction tr(db, {"read", "read_committed"});
  Engine.StartTrans(tr);
  std::vector<TLookupRow> rows;
  try {
    TIBSQL q(db, &tr);
    q.SetSQL(Lookup.Sql);
    Engine.RunQuery(q);
    for (; !q.Eof(); Engine.NextQuery(q)) {
      TLookupRow r;
      r.Id = q.FieldByName("ID").AsInteger();
      // Captions includes the id caption, so four captions read NAME_0 to NAME_2. A NULL name
      // becomes an empty string.
      for (size_t i = 0; i + 1 < Lookup.Captions.size(); ++i) {
        const TIBField f = q.FieldByName("NAME_" + std::to_string(i));
        r.Names.push_back(f.IsNull() ? std::string() : f.AsString());
      }
      rows.push_back(std::move(r));
    }
    Engine.CloseQuery(q, true);
  } catch (...) {
    // The transaction is rolled back before the exception goes on; Restore then closes the
    // connection if needed.
    Engine.RollbackTrans(tr, false, true);
    throw;
  }
  Engine.RollbackTrans(tr, false, true);
  return rows;
}

// Only the first occurrence of each id is kept, so {3,1,3,2} gives "3,1,2", and an empty list
// gives "".
std::string JoinIds(const std::vector<int32_t>& Ids) {
  std::vector<int32_t> seen;
  std::string out;
  for (int32_t id : Ids) {
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    out += (out.empty() ? "" : ",") + std::to_string(id);
  }
  return out;
}

}  // namespace tandor::ui
