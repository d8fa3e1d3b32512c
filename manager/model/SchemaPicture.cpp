/*
 * Builds the data behind a schema's picture in two steps. ReadSchemaPicture reads the schema and
 * its SCHEMADB rows from the configuration database. CountPendingChanges then fills in each
 * target's count of waiting changes from the source database's LOG table. The second step needs
 * the Source node found by the first, and it fills in either every count or none.
 */
#include "SchemaPicture.h"

#include <fmt/format.h>

#include "FieldValue.h"
#include "IBDatabase.h"
#include "IBSQL.h"
#include "IBTransaction.h"
#include "core/Tandor.h"

namespace tandor::manager {

TSchemaPicture ReadSchemaPicture(TIBDatabase& cfg, TIBTransaction& tr, const std::string& prefix,
                                 int32_t schemaId) {
  // Uses the caller's transaction, so edits that are not yet committed appear in the picture.
  if (!tr.InTransaction()) tr.StartTransaction();
  const auto table = [&](const char* base) {
    return TTandor::QuoteIdent(cfg.SQLDialect, prefix + base);
  };
  TSchemaPicture p;
  p.SchemaId = schemaId;
  {
    TIBSQL q(&cfg, &tr);
    q.SetSQL(fmt::format("SELECT NAME, SCHEMATYPE FROM {} WHERE SCHEMAID={}", table("SCHEMATA"),
                         schemaId));
    q.ExecQuery();
    // An unknown schema id throws before any SCHEMADB row is read.
    if (q.Eof()) throw std::runtime_error(fmt::format("Schema {} not defined", schemaId));
    p.Name = q.Fields(0).AsString();
    p.SchemaType = q.Fields(1).AsInteger();
  }
  TIBSQL q(&cfg, &tr);
  // The LEFT JOIN keeps member rows whose database row is missing, and ordering by GROUPID keeps
  // the rows of each group together.
  q.SetSQL(fmt::format(
      "SELECT SD.GROUPID, SD.DBID, D.NAME, D.DBTYPE, SD.DBMASK, SD.DISABLED, SD.OFFTRANSFER "
      "FROM {} SD LEFT JOIN {} D ON SD.DBID=D.DBID WHERE SD.SCHEMAID={} ORDER BY SD.GROUPID, "
      "SD.DBID",
      table("SCHEMADB"), table("DATABASES"), schemaId));
  for (q.ExecQuery(); !q.Eof(); q.Next()) {
    TPictureNode n;
    const int32_t group = q.Fields(0).AsInteger();
    n.DBId = q.Fields(1).AsInteger();
    n.Name = q.Fields(2).IsNull() ? fmt::format("<database {}>", n.DBId) : q.Fields(2).AsString();
    n.DbType = q.Fields(3).IsNull() ? 0 : q.Fields(3).AsInteger();
    n.Mask = q.Fields(4).AsInteger();
    n.Disabled = FieldValue(q.Fields(5)).AsString() == "Y";
    const std::string transfer = q.Fields(6).IsNull() ? "" : q.Fields(6).AsString();
    // Any non-space character in OFFTRANSFER marks the node offline; a null, empty or all-blank
    // value does not.
    n.Offline = transfer.find_first_not_of(' ') != std::string::npos;
    // GROUPID 0 is the source row; if there were more than one, a later row would replace an
    // earlier one.
    if (group == 0) {
      p.Source = n;
      continue;
    }
    // A new group starts whenever GROUPID changes, which relies on the ORDER BY.
    if (p.Groups.empty() || p.Groups.back().GroupId != group) p.Groups.push_back({group, {}});
    p.Groups.back().Targets.push_back(n);
  }
  return p;
}

void CountPendingChanges(TTandor& engine, TSchemaPicture& picture) {
  if (!picture.Source) {
    picture.PendingError = "The schema has no source database";
    return;
  }
  try {
    auto c = engine.ConnectAdmin(picture.Source->DBId);
    // An unknown database id is turned into an exception so that the catch below handles it.
    if (!c) throw std::runtime_error(fmt::format("Database {} not defined", picture.Source->DBId));
    const std::string log = TTandor::QuoteIdent(c->db()->SQLDialect, c->Props.ObjPrefix + "LOG");
    if (!c->Transaction->InTransaction()) c->Transaction->StartTransaction();
    for (auto& g : picture.Groups) {
      for (auto& t : g.Targets) {
        TIBSQL q(c->db(), c->Transaction.get());
        q.SetSQL(
            fmt::format("SELECT COUNT(*) FROM {} WHERE SCHEMAID={} AND GROUPID={} AND "
                        "BIN_AND(DBMASK,{})<>0",
                        log, picture.SchemaId, g.GroupId, t.Mask));
        q.ExecQuery();
        t.Pending = q.Fields(0).AsInt64();
      }
    }
    c->Transaction->Commit();
    picture.PendingError.clear();
  } catch (const std::exception& e) {
    // Any failure resets every count to -1, including those already read, and keeps the message.
    for (auto& g : picture.Groups)
      for (auto& t : g.Targets) t.Pending = -1;
    picture.PendingError = e.what();
  }
}

}  // namespace tandor::manager
