// Replication objects in replicated databases: creating the shared objects
// and a schema group's rows, grants and snapshot rows; dropping them;
// clearing a target's share of the source log; extra log columns; target
// procedure skeletons; the database version.
#include <fmt/printf.h>

#include <set>

#include "core/Tandor.h"
#include "core/TransactionScope.h"
#include "deployment/ReplObjectText.h"
#include "deployment/TriggerText.h"
#include "encoding/PackageNames.h"
#include "text/Trim.h"

namespace tandor {

namespace {

// Names and texts of configuration rows, without padding and line ends.
std::string TrimRight(const std::string& s) { return text::TrimRight(s, text::kWhitespace); }
using text::Trim;

// Rows of a configuration query, read completely before anything else runs.
std::vector<VariantArray> ConfigRows(TTandor& e, const std::string& sql) {
  // Every field of every row is copied as a variant in SELECT order, so callers address columns by
  // position, for example r[0] for the first selected column. The query runs on the configuration
  // database inside the configuration transaction.
  TIBSQL q(e.ConfigDatabase(), &e.ConfigTransaction());
  q.SetSQL(sql);
  e.RunQuery(q);
  std::vector<VariantArray> rows;
  while (!q.Eof()) {
    VariantArray row;
    for (size_t i = 0; i < q.FieldCount(); ++i) row.push_back(q.Fields(i).AsVariant());
    rows.push_back(std::move(row));
    e.NextQuery(q);
  }
  e.CloseQuery(q, true);
  return rows;
}

// Relations that cannot be captured or carried, refused with their names
// before anything is created: capture trigger names over the identifier
// limit (at the source), and, in groups with an offline target, field names
// that a package cannot tell apart. groupId 0 checks every group.
void CheckDeployableRelations(TTandor& e, const std::string& P, int schemaId, int groupId,
                              bool isSource) {
  // Collects the enabled groups that have an offline transfer configured. Group 0 is left out.
  // Only the field-name clash check below looks at this set.
  std::set<int> offlineGroups;
  for (const auto& r : ConfigRows(
           e, fmt::sprintf("SELECT DISTINCT GROUPID FROM %s WHERE SCHEMAID=%d AND GROUPID<>0 AND "
                           "OFFTRANSFER IS NOT NULL AND DISABLED='N'",
                           e.ConfigTable("SCHEMADB"), schemaId)))
    offlineGroups.insert(r[0].AsInteger());
  // The LEFT JOIN keeps relations that have no fields, which then appear once with a null
  // FIELDNAME. The ORDER BY makes each relation's rows contiguous, which the grouping loop below
  // depends on. groupId is passed twice so that 0 matches every group.
  const auto rows = ConfigRows(
      e, fmt::sprintf("SELECT R.GROUPID,R.RELATIONID,R.RELATIONNAME,F.FIELDNAME FROM %s R LEFT "
                      "JOIN %s F ON R.SCHEMAID=F.SCHEMAID AND R.GROUPID=F.GROUPID AND "
                      "R.RELATIONID=F.RELATIONID WHERE R.SCHEMAID=%d AND (R.GROUPID=%d OR %d=0) "
                      "AND R.DISABLED='N' ORDER BY R.GROUPID,R.RELATIONID,F.FIELDID",
                      e.ConfigTable("RELATIONS"), e.ConfigTable("FIELDS"), schemaId, groupId,
                      groupId));
  // The outer loop never advances i itself; the inner loop consumes one relation's run of rows.
  // For example, rows (1,5,A,x), (1,5,A,y), (1,6,B,null) give relation 5 the fields [x, y] and
  // relation 6 no fields.
  for (size_t i = 0; i < rows.size();) {
    const int group = rows[i][0].AsInteger();
    const int relationId = rows[i][1].AsInteger();
    const std::string name = TrimRight(rows[i][2].AsString());
    std::vector<std::string> fields;
    for (;
         i < rows.size() && rows[i][0].AsInteger() == group && rows[i][1].AsInteger() == relationId;
         ++i)
      if (!rows[i][3].IsNull()) fields.push_back(TrimRight(rows[i][3].AsString()));
    // The trigger-name check runs for every relation at the source, whether or not its group is
    // offline.
    if (isSource) CheckTriggerNames(P, name, schemaId, group, relationId);
    // The field clash check applies only to relations in groups that have an offline transfer.
    if (!offlineGroups.count(group)) continue;
    // PackageNameClash yields the first pair of fields whose names cannot be told apart, and both
    // names appear in the error.
    if (const auto clash = PackageNameClash(fields))
      TandorError(
          fmt::sprintf(
              "Relation \"%s\" of schema %d, group %d cannot be replicated offline: its fields "
              "\"%s\" and \"%s\" share the first 30 characters, all an offline package carries "
              "of a name; rename one of them or leave the relation out of the offline group",
              name, schemaId, group, clash->First, clash->Second),
          ekConflict);
  }
}

}  // namespace

// ------------------------------------------------------------ creation

void TTandor::CreateSystemObjectsIn(TIBDatabase* db, const std::string& P, int dbId, int schemaId,
                                    int groupId, int keyLength) {
  // Group 0 stands for the source database; any other group means a target of that group.
  const bool isSource = groupId == 0;
  const int dialect = db->SQLDialect;
  const TReplObjectNames n(dialect, P);
  // Creates the unique (SCHEMAID,SEQID) index only when it does not exist yet, so running the
  // deployment again adds nothing.
  auto createIndex = [&](const std::string& table) {
    const std::string index = SeqIdIndexName(P, table);
    if (IndexExists(db, index)) return;
    VerboseLog(fmt::sprintf("Creating %s \"%s\"", "INDEX", index));
    ExecStatement(db, fmt::sprintf("CREATE UNIQUE INDEX %s ON %s(SCHEMAID,SEQID)",
                                   QuoteIdent(dialect, index), n.Quoted(table)));
  };

  // At the source every group is checked (0 is passed); at a target only its own group. A schemaId
  // of 0 skips both this check and the schema group deployment below, leaving only the shared
  // objects.
  if (schemaId != 0) CheckDeployableRelations(*this, P, schemaId, isSource ? 0 : groupId, isSource);

  // Shared objects, in their dependency order.
  CreateObject(db, okGenerator, "", P + "GEN_TRANSFERID");
  CreateObject(db, okTable, TransferColumns(), P + "TRANSFER");
  CreateObject(db, okTable, SnapshotColumns(), P + "SNAPSHOT");
  CreateObject(db, okTable, AppliedColumns(), P + "APPLIED");
  // The probed VARCHAR limit sizes the external function declarations and, capped at 1024, the
  // ENVIRONMENT table.
  const int maxVarchar = MaxVarcharLength(db, P, 255, 32765);
  CreateObject(db, okTable, EnvironmentColumns(std::min(maxVarchar, 1024)), P + "ENVIRONMENT");
  for (const auto& f : ExternalFunctions())
    CreateObject(db, okExternalFunction, ExternalFunctionBody(f, maxVarchar),
                 ExternalFunctionName(P, f.EntryPoint));
  CreateObject(db, okTable, FieldColumns(), P + "FIELD");
  CreateObject(db, okTable, ExtFileColumns(), P + "EXT_FILE");
  // The false and true arguments of LogColumns build LOG and MAN from the same column layout, each
  // sized by keyLength.
  CreateObject(db, okTable, LogColumns(false, keyLength), P + "LOG");
  createIndex("LOG");
  CreateObject(db, okTable, LogColumns(true, keyLength), P + "MAN");
  createIndex("MAN");
  CreateObject(db, okTrigger, LogFieldTrigger(n, false), "TG_D_" + P + "LOG_FIELD");
  CreateObject(db, okTrigger, LogFieldTrigger(n, true), "TG_D_" + P + "MAN_FIELD");
  // GEN_SEQID is created before the trigger that draws from it.
  CreateObject(db, okGenerator, "", P + "GEN_SEQID");
  CreateObject(db, okTrigger, LogSeqIdTrigger(n, NowAsUTC), "TG_I_" + P + "LOG_SEQID");
  CreateObject(db, okTable, ConfigColumns(), P + "CONFIG");
  // This trigger comes after CONFIG and SNAPSHOT, the tables its grants below refer to.
  CreateObject(db, okTrigger, LogDeleteSeqIdTrigger(n), "TG_D_" + P + "LOG_SEQID");
  const int oldKey = FieldLength(db, P + "LOG", "OLDPKEY");
  const int newKey = FieldLength(db, P + "LOG", "NEWPKEY");
  // LOG2 returns the key columns too: it takes their current lengths so
  // that a log created with longer keys never truncates.
  CreateObject(db, okProcedure, Log2Procedure(n, oldKey, newKey), P + "LOG2");
  CreateObject(db, okProcedure, LogDeleteProcedure(n), P + "LOG_DELETE");
  CreateObject(db, okProcedure, ManDeleteProcedure(n), P + "MAN_DELETE");
  // LOG_INSERT takes the same measured key lengths as LOG2, so both match the LOG table as it
  // actually exists.
  CreateObject(db, okProcedure, LogInsertProcedure(n, oldKey, newKey), P + "LOG_INSERT");
  CreateObject(db, okProcedure, FieldInsertProcedure(n), P + "FIELD_INSERT");
  CreateObject(db, okProcedure, Field2Procedure(n), P + "FIELD2");
  // HISTORY and its triggers exist only at the source.
  if (isSource) {
    CreateObject(db, okTable, HistoryColumns(keyLength), P + "HISTORY");
    createIndex("HISTORY");
    CreateObject(db, okTrigger, HistoryFieldTrigger(n), "TG_D_" + P + "HISTORY_FIELD");
    CreateObject(db, okTrigger, HistorySeqIdTrigger(n, NowAsUTC), "TG_I_" + P + "HISTORY_SEQID");
  }

  // Firebird checks the privileges of triggers: whoever changes LOG, MAN or
  // HISTORY needs no rights of its own on what their triggers touch.
  GrantToTrigger(db, P, {"TG_D_" + P + "LOG_FIELD"},
                 {"SELECT ON {MAN}", "SELECT, DELETE ON {FIELD}", "SELECT, DELETE ON {EXT_FILE}"});
  GrantToTrigger(db, P, {"TG_D_" + P + "MAN_FIELD"},
                 {"SELECT ON {LOG}", "SELECT, DELETE ON {FIELD}", "SELECT, DELETE ON {EXT_FILE}"});
  // Both SEQID insert triggers need the generator and the NOWUTC external function, so each
  // receives the same two grants.
  GrantToTrigger(db, P, {"TG_I_" + P + "LOG_SEQID"},
                 {"USAGE ON GENERATOR {GEN_SEQID}", "EXECUTE ON FUNCTION {NOWUTC}"});
  GrantToTrigger(db, P, {"TG_D_" + P + "LOG_SEQID"},
                 {"SELECT ON {CONFIG}", "SELECT, UPDATE ON {SNAPSHOT}"});
  if (isSource) {
    GrantToTrigger(db, P, {"TG_D_" + P + "HISTORY_FIELD"}, {"SELECT, DELETE ON {FIELD}"});
    GrantToTrigger(db, P, {"TG_I_" + P + "HISTORY_SEQID"},
                   {"USAGE ON GENERATOR {GEN_SEQID}", "EXECUTE ON FUNCTION {NOWUTC}"});
  }

  // The schema group is deployed after the shared tables and their trigger grants exist, because
  // its rows and grants name those tables.
  if (schemaId != 0) DeploySchemaGroup(db, P, dbId, schemaId, groupId, keyLength);

  // The version is written only after all objects exist; DatabaseVersion reads this same _VERSION
  // entry back.
  WriteEnvValue(db, P, kTandorVersion, "_VERSION");
  // Extra columns from the database's CUSTOMFIELDS text are added to the objects just created.
  AddCustomFields(db, P, dbId);
}

void TTandor::DeploySchemaGroup(TIBDatabase* db, const std::string& P, int dbId, int schemaId,
                                int groupId, int keyLength) {
  const bool isSource = groupId == 0;
  const int dialect = db->SQLDialect;
  const TReplObjectNames n(dialect, P);
  // Everything runs inside the configuration transaction, and the replicated database's
  // transactions are nested within it.
  InTransaction(*this, ConfigTransaction(), [&] {
    const int type = SchemaType(schemaId);
    const int sourceDbId = SourceDbId(schemaId);
    // One SCHEMADB row per schema, group and database supplies the login, the optional role and
    // the separator code.
    const Variant row = QueryValue(
        ConfigDatabase(),
        fmt::sprintf("SELECT REPLUSER,REPLROLE,SEPARATOR FROM %s WHERE SCHEMAID=%d AND GROUPID=%d "
                     "AND DBID=%d",
                     ConfigTable("SCHEMADB"), schemaId, groupId, dbId));
    if (row.IsNull() || Trim(row.AsArray()[0].AsString()).empty())
      TandorError(fmt::sprintf("REPLUSER not defined or SCHEMADB record not found SchemaId: %d, "
                               "GroupId: %d, DBId: %d",
                               schemaId, groupId, dbId),
                  ekConflict);
    // Firebird compares CONFIG.REPLUSER with USER, which it reports in
    // upper case: store and grant the expanded name the same way.
    const std::string replUser = ReplicationUserName(row.AsArray()[0].AsString(), db, P);
    const std::string replRole = row.AsArray()[1].IsNull()
                                     ? std::string()
                                     : ReplicationRoleName(row.AsArray()[1].AsString(), db, P);
    // The separator code becomes one character when it lies between 1 and 255; null, 0 or an
    // out-of-range code gives an empty separator. For example, code 44 stores ",".
    const int sepCode = row.AsArray()[2].IsNull() ? 0 : row.AsArray()[2].AsInteger();
    const std::string separator =
        sepCode > 0 && sepCode < 256 ? std::string(1, static_cast<char>(sepCode)) : std::string();
    // When a role is configured, the role receives every grant below and the user receives the
    // role; otherwise the user is granted directly.
    const std::string grantee = QuoteIdent(dialect, replRole.empty() ? replUser : replRole);
    if (!replRole.empty()) {
      CreateObject(db, okRole, "", replRole);
      ExecStatement(db, fmt::sprintf("GRANT %s TO %s;", QuoteIdent(dialect, replRole),
                                     QuoteIdent(dialect, replUser)));
    }

    // The schema group's copy of the configuration, with the grants on its
    // relations, in one transaction of the replicated database.
    const std::string relationsSql =
        isSource
            ? fmt::sprintf(
                  "SELECT S.GROUPID,R.RELATIONID,R.RELATIONNAME,CAST(SUM(S.DBMASK) AS INTEGER) AS "
                  "DBMASK FROM %s R INNER JOIN %s S ON R.SCHEMAID=S.SCHEMAID AND "
                  "R.GROUPID=S.GROUPID "
                  "WHERE R.SCHEMAID=%d AND S.DISABLED='N' AND R.DISABLED='N' GROUP BY "
                  "S.GROUPID,R.RELATIONID,R.RELATIONNAME",
                  ConfigTable("RELATIONS"), ConfigTable("SCHEMADB"), schemaId)
            : fmt::sprintf(
                  "SELECT S.GROUPID,R.RELATIONID,R.TARGETTYPE,R.TARGETNAME AS "
                  "RELATIONNAME,CAST(SUM(S.DBMASK) AS INTEGER) AS DBMASK FROM %s R INNER JOIN %s S "
                  "ON R.SCHEMAID=S.SCHEMAID AND R.GROUPID=S.GROUPID WHERE R.SCHEMAID=%d AND "
                  "S.GROUPID=%d AND S.DBID=%d AND S.DISABLED='N' AND R.DISABLED='N' GROUP BY "
                  "S.GROUPID,R.RELATIONID,R.TARGETNAME,R.TARGETTYPE",
                  ConfigTable("RELATIONS"), ConfigTable("SCHEMADB"), schemaId, groupId, dbId);
    // The configuration rows are fully read before the replicated database's transaction opens.
    const auto relations = ConfigRows(*this, relationsSql);
    TIBTransaction& tr = *db->DefaultTransaction;
    InTransaction(*this, tr, [&] {
      // Existing CONFIG rows of the schema (all groups when groupId is 0) are deleted first, so a
      // rerun replaces the copy instead of duplicating it.
      ExecStatement(db, fmt::sprintf("DELETE FROM %s WHERE SCHEMAID=%d AND (GROUPID=%d OR %d=0)",
                                     n.Quoted("CONFIG"), schemaId, groupId, groupId));
      for (const auto& r : relations) {
        const int relGroup = r[0].AsInteger();
        const int relationId = r[1].AsInteger();
        // The source query has no TARGETTYPE column, so its name and mask sit one position earlier
        // and its relations are always treated as tables.
        const std::string targetType = isSource ? "T" : TrimRight(r[2].AsString());
        const std::string name = TrimRight(r[isSource ? 2 : 3].AsString());
        // A null summed mask is stored as 0.
        const int mask = r[isSource ? 3 : 4].IsNull() ? 0 : r[isSource ? 3 : 4].AsInteger();
        ExecStatement(db,
                      fmt::sprintf("INSERT INTO %s(SCHEMAID,GROUPID,DBMASK,RELATIONID,RELATIONNAME,"
                                   "SEPARATOR,DISABLED,SRCDBID,REPLUSER) VALUES "
                                   "(%d,%d,%d,%d,'%s','%s','N',%d,'%s');",
                                   n.Quoted("CONFIG"), schemaId, relGroup, mask, relationId,
                                   QuoteSQLString(name), QuoteSQLString(separator), sourceDbId,
                                   QuoteSQLString(replUser)));
        // A target of type P is a procedure and gets EXECUTE; anything else gets GRANT ALL as a
        // table. A missing object is only logged: its CONFIG row is still inserted and the loop
        // goes on.
        if (targetType == "P") {
          if (ObjectExists(db, okProcedure, name))
            ExecStatement(db, fmt::sprintf("GRANT EXECUTE ON PROCEDURE %s TO %s;",
                                           QuoteIdent(dialect, name), grantee));
          else
            LogError(fmt::sprintf("Procedure \"%s\" does not exists", name));
        } else {
          if (ObjectExists(db, okTable, name))
            ExecStatement(
                db, fmt::sprintf("GRANT ALL ON %s TO %s;", QuoteIdent(dialect, name), grantee));
          else
            LogError(fmt::sprintf("Relation \"%s\" does not exists", name));
        }
      }
    });

    // The replication login works on every replication object. Firebird
    // checks EXECUTE on external functions and USAGE on generators for
    // every user but SYSDBA, so those are granted as well.
    InTransaction(*this, *db->DefaultTransaction, [&] {
      // The grants on the replication objects run in a transaction of their own, after the
      // configuration copy has been committed by the previous block.
      for (const char* t : {"TRANSFER", "LOG", "MAN", "CONFIG", "FIELD", "EXT_FILE"})
        ExecStatement(db, fmt::sprintf("GRANT ALL ON %s TO %s;", n.Quoted(t), grantee));
      for (const char* p :
           {"LOG2", "LOG_DELETE", "MAN_DELETE", "LOG_INSERT", "FIELD_INSERT", "FIELD2"})
        ExecStatement(db,
                      fmt::sprintf("GRANT EXECUTE ON PROCEDURE %s TO %s;", n.Quoted(p), grantee));
      for (const char* t : {"ENVIRONMENT", "SNAPSHOT", "APPLIED"})
        ExecStatement(db, fmt::sprintf("GRANT ALL ON %s TO %s;", n.Quoted(t), grantee));
      // HISTORY exists only at the source, so only there is it granted.
      if (isSource)
        ExecStatement(db, fmt::sprintf("GRANT ALL ON %s TO %s;", n.Quoted("HISTORY"), grantee));
      for (const auto& f : ExternalFunctions())
        ExecStatement(
            db, fmt::sprintf("GRANT EXECUTE ON FUNCTION %s TO %s;",
                             QuoteIdent(dialect, ExternalFunctionName(P, f.EntryPoint)), grantee));
      for (const char* g : {"GEN_TRANSFERID", "GEN_SEQID"})
        ExecStatement(db, fmt::sprintf("GRANT USAGE ON GENERATOR %s TO %s;", n.Quoted(g), grantee));
    });

    // Snapshot rows: per group the trigger-maintained row (DBID 0), at a
    // target also the row of this database.
    const auto groups = ConfigRows(
        *this,
        fmt::sprintf("SELECT DISTINCT GROUPID\r\nFROM %s\r\nWHERE SCHEMAID=%d AND " +
                         std::string(isSource ? "GROUPID<>0 /*%d %d*/" : "GROUPID=%d AND DBID=%d") +
                         " AND DISABLED='N'",
                     ConfigTable("SCHEMADB"), schemaId, groupId, dbId));
    const std::string snapshot = n.Quoted("SNAPSHOT");
    for (const auto& g : groups) {
      const int group = g[0].AsInteger();
      // A row with SEQID 0 is inserted only when none exists, so a rerun keeps the progress
      // already recorded in SNAPSHOT.
      auto ensureRow = [&](int rowDbId) {
        if (QueryValue(
                db,
                fmt::sprintf("SELECT COUNT(*) FROM %s WHERE SCHEMAID=%d AND GROUPID=%d AND DBID=%d",
                             snapshot, schemaId, group, rowDbId))
                .AsInteger() == 0)
          ExecStatement(
              db, fmt::sprintf("INSERT INTO %s (SCHEMAID,GROUPID,DBID,SEQID) VALUES (%d,%d,%d,0);",
                               snapshot, schemaId, group, rowDbId));
      };
      ensureRow(0);
      if (!isSource) ensureRow(dbId);
    }

    // Capture triggers are built only at the source, still inside the configuration transaction.
    if (isSource) CreateCaptureTriggers(db, P, schemaId, groupId, type, keyLength);
  });
}

void TTandor::CreateCaptureTriggers(TIBDatabase* db, const std::string& P, int schemaId,
                                    int groupId, int schemaType, int keyLength) {
  // The INNER JOIN drops relations that have no fields. Ordering by FIELDTYPE puts key fields
  // (type 1) ahead of data fields (type 2) within each relation.
  const auto rows = ConfigRows(
      *this, fmt::sprintf(
                 "SELECT R.GROUPID,R.RELATIONID,R.RELATIONNAME,R.OPTIONS,R.CONDITION,F.FIELDNAME,"
                 "F.FIELDTYPE,F.FIELDID\r\nFROM %s R INNER JOIN %s F ON R.SCHEMAID=F.SCHEMAID AND "
                 "R.GROUPID=F.GROUPID AND R.RELATIONID=F.RELATIONID\r\nWHERE R.SCHEMAID=%d AND "
                 "(R.GROUPID=%d OR %d=0) AND R.DISABLED='N'\r\nORDER BY "
                 "R.GROUPID,R.RELATIONID,F.FIELDTYPE,F.FIELDID",
                 ConfigTable("RELATIONS"), ConfigTable("FIELDS"), schemaId, groupId, groupId));
  std::vector<TTriggerInput> inputs;
  size_t i = 0;
  while (i < rows.size()) {
    // Each run of rows with the same group and relation fills one new trigger input.
    TTriggerInput& in = inputs.emplace_back();
    in.Dialect = db->SQLDialect;
    in.Prefix = P;
    in.SchemaId = schemaId;
    in.GroupId = rows[i][0].AsInteger();
    in.RelationId = rows[i][1].AsInteger();
    in.RelationName = TrimRight(rows[i][2].AsString());
    // Wipe is bit 0 of OPTIONS: 3 gives true, 2 gives false, and null gives false.
    in.Wipe = !rows[i][3].IsNull() && (rows[i][3].AsInteger() & 1) != 0;
    in.Condition = rows[i][4].IsNull() ? std::string() : rows[i][4].AsString();
    in.KeyLength = keyLength;
    for (; i < rows.size() && rows[i][0].AsInteger() == in.GroupId &&
           rows[i][1].AsInteger() == in.RelationId;
         ++i) {
      const std::string field = TrimRight(rows[i][5].AsString());
      const int fieldType = rows[i][6].AsInteger();
      if (fieldType == 1) in.KeyFields.push_back(field);
      // Type 2 fields are always carried. When schemaType is 1, key fields are carried as well, in
      // addition to being listed as keys.
      if (fieldType == 2 || (schemaType == 1 && fieldType == 1))
        in.Fields.push_back(TTriggerField{field, rows[i][7].AsInteger(), 'N'});
    }
  }
  // Every relation is checked before the first trigger is created.
  for (const TTriggerInput& in : inputs)
    if (!in.KeyFields.empty()) CheckKeyText(db, in);
  // Inputs are moved into the trigger builders and are not read afterwards.
  for (TTriggerInput& in : inputs) {
    if (schemaType == 1)
      CreateHistoryTriggers(db, std::move(in));
    else
      CreateReplicationTriggers(db, std::move(in));
  }
}

// Only triggers that exist are granted to. With no existing trigger the method does nothing;
// otherwise each grant is one statement to all of them, in one transaction.
void TTandor::GrantToTrigger(TIBDatabase* db, const std::string& prefix,
                             const std::vector<std::string>& triggers,
                             const std::vector<std::string>& grants) {
  std::string grantees;
  for (const auto& t : triggers) {
    if (!ObjectExists(db, okTrigger, t)) continue;
    // Builds the grantee list. For example, two existing triggers A and B give TRIGGER "A",
    // TRIGGER "B", in the quoting of the database's dialect.
    grantees += (grantees.empty() ? "TRIGGER " : ", TRIGGER ") + QuoteIdent(db->SQLDialect, t);
  }
  if (grantees.empty()) return;
  const TReplObjectNames n(db->SQLDialect, prefix);
  InTransaction(*this, *db->DefaultTransaction, [&] {
    // n.Fill replaces placeholders such as {MAN} with the prefixed object names before the grant
    // runs.
    for (const auto& g : grants) ExecStatement(db, "GRANT " + n.Fill(g) + " TO " + grantees + ";");
  });
}

std::string TTandor::ReplicationUserName(const std::string& stored, TIBDatabase* db,
                                         const std::string& prefix) {
  // The stored name is expanded for this database and prefix, then normalized as a dialect 1
  // identifier.
  return NormalizeIdent(1, ExpandDeployText(stored, db, prefix));
}

std::string TTandor::ReplicationRoleName(const std::string& stored, TIBDatabase* db,
                                         const std::string& prefix) {
  // Roles are processed exactly like users, so a role name compares the same way the user name
  // does.
  return NormalizeIdent(1, ExpandDeployText(stored, db, prefix));
}

// ------------------------------------------------------------ dropping

void TTandor::DropSystemObjectsIn(TIBDatabase* db, const std::string& P, int dbId, int schemaId,
                                  int groupId, bool keepData) {
  (void)dbId;
  // Group 0 means the source, and then every group of the schema is dropped.
  const bool isSource = groupId == 0;
  const int dialect = db->SQLDialect;
  const TReplObjectNames n(dialect, P);
  InTransaction(*this, ConfigTransaction(), [&] {
    // Each relation has up to three capture triggers, one per operation I, U and D, named from the
    // schema, group, prefix, relation name and id.
    auto dropTriggers = [&](int group, int relationId, const std::string& name) {
      for (char op : {'I', 'U', 'D'})
        DropObject(db, okTrigger, false, TriggerName(schemaId, group, P, op, name, relationId));
    };
    // This query has no DISABLED filter, so triggers of disabled relations are dropped too.
    const auto relations = ConfigRows(
        *this, fmt::sprintf("SELECT DISTINCT R.GROUPID,R.RELATIONID,R.RELATIONNAME\r\nFROM %s "
                            "R\r\nWHERE R.SCHEMAID=%d AND (R.GROUPID=%d OR %d=0)\r\nORDER BY "
                            "R.GROUPID,R.RELATIONID",
                            ConfigTable("RELATIONS"), schemaId, groupId, groupId));
    InTransaction(*this, *db->DefaultTransaction, [&] {
      for (const auto& r : relations)
        dropTriggers(r[0].AsInteger(), r[1].AsInteger(), TrimRight(r[2].AsString()));
      // The database's own CONFIG copy may list relations that the configuration no longer has;
      // their triggers are dropped and their rows deleted.
      if (ObjectExists(db, okTable, P + "CONFIG")) {
        std::vector<std::tuple<int, int, std::string>> rows;
        {
          TIBSQL q(db, db->DefaultTransaction);
          q.SetSQL(fmt::sprintf("SELECT * FROM %s WHERE SCHEMAID=%d AND (GROUPID=%d OR %d=0)",
                                n.Quoted("CONFIG"), schemaId, groupId, groupId));
          RunQuery(q);
          // The rows are collected and the query closed before any DDL or DELETE runs against the
          // same table.
          for (; !q.Eof(); NextQuery(q))
            rows.emplace_back(q.FieldByName("GROUPID").AsInteger(),
                              q.FieldByName("RELATIONID").AsInteger(),
                              TrimRight(q.FieldByName("RELATIONNAME").AsString()));
          CloseQuery(q, true);
        }
        for (const auto& [group, relationId, name] : rows) {
          dropTriggers(group, relationId, name);
          ExecStatement(
              db, fmt::sprintf("DELETE FROM %s WHERE SCHEMAID=%d AND GROUPID=%d AND RELATIONID=%d",
                               n.Quoted("CONFIG"), schemaId, group, relationId));
        }
      }
    });
    // The per-schema SEQID delete trigger exists only at the source.
    if (isSource)
      DropObject(db, okTrigger, false, fmt::sprintf("TG_D_%sLOG_SEQID_%d", P, schemaId));

    // With keepData set, both the rows and the shared objects stay in place.
    if (!keepData) {
      // The schema's rows (only the given group's when groupId is non-zero) are removed from each
      // log table that exists; HISTORY, for example, exists only at a source.
      for (const char* t : {"LOG", "MAN", "HISTORY", "TRANSFER", "APPLIED"})
        if (ObjectExists(db, okTable, P + t))
          ExecStatement(db,
                        fmt::sprintf("DELETE FROM %s WHERE SCHEMAID=%d AND (GROUPID=%d OR %d=0)",
                                     n.Quoted(t), schemaId, groupId, groupId));
      // Shared objects are dropped only when CONFIG is gone or empty, so other schemas deployed in
      // the same database keep them.
      const bool noSchemaLeft =
          !ObjectExists(db, okTable, P + "CONFIG") ||
          QueryValue(db, fmt::sprintf("SELECT COUNT(*) FROM %s", n.Quoted("CONFIG"))).AsInt64() ==
              0;
      if (noSchemaLeft) {
        // Procedures and triggers are dropped before the tables they use.
        for (const char* p :
             {"LOG2", "LOG_DELETE", "LOG_INSERT", "MAN_DELETE", "FIELD2", "FIELD_INSERT"})
          DropObject(db, okProcedure, false, P + p);
        DropObject(db, okTrigger, false, "TG_D_" + P + "LOG_FIELD");
        DropObject(db, okTrigger, false, "TG_D_" + P + "MAN_FIELD");
        DropObject(db, okTable, false, P + "LOG");
        // MAN is dropped only when the LOG drop succeeded.
        if (!ObjectExists(db, okTable, P + "LOG")) DropObject(db, okTable, false, P + "MAN");
        DropObject(db, okTable, false, P + "HISTORY");
        DropObject(db, okTable, true, P + "FIELD");
        DropObject(db, okTable, true, P + "CONFIG");
        for (const auto& f : ExternalFunctions())
          DropObject(db, okExternalFunction, false, ExternalFunctionName(P, f.EntryPoint));
        for (const char* t : {"EXT_FILE", "ENVIRONMENT", "SNAPSHOT", "TRANSFER", "APPLIED"})
          DropObject(db, okTable, false, P + t);
      }
    }

    // The role is looked up by schema and group alone and, when one is configured, dropped under
    // the same expanded name it was created with.
    const Variant role = QueryValue(
        ConfigDatabase(), fmt::sprintf("SELECT REPLROLE FROM %s WHERE SCHEMAID=%d AND GROUPID=%d;",
                                       ConfigTable("SCHEMADB"), schemaId, groupId));
    if (!role.IsNull() && !Trim(role.AsString()).empty())
      DropObject(db, okRole, false, ReplicationRoleName(role.AsString(), db, P));
  });
}

// ------------------------------------------------------------ source log

void TTandor::CleanSourceDataIn(TIBDatabase* db, const std::string& P, int schemaId, int groupId,
                                int targetDbId, int mask) {
  // All work runs in one transaction of the source database.
  const TReplObjectNames n(db->SQLDialect, P);
  TIBTransaction& tr = *db->DefaultTransaction;
  InTransaction(*this, tr, [&] {
    // For one target, only that target's bits are released through the log procedures. For no
    // target (0), the group's LOG and MAN rows are simply deleted.
    if (targetDbId != 0) {
      // Collects the SEQIDs of rows whose DBMASK, plus DBMASK_PENDING for LOG, shares a bit with
      // mask. For example, with mask 4, a row with DBMASK 5 is taken; a row with DBMASK 3 and
      // pending 0 is not.
      auto release = [&](const char* table, const char* proc, bool pendingToo) {
        std::vector<int> seqIds;
        TIBSQL q(db, &tr);
        q.SetSQL(fmt::sprintf("SELECT * FROM %s WHERE SCHEMAID=%d AND GROUPID=%d", n.Quoted(table),
                              schemaId, groupId));
        RunQuery(q);
        for (; !q.Eof(); NextQuery(q)) {
          int bits = q.FieldByName("DBMASK").AsInteger();
          if (pendingToo) bits |= q.FieldByName("DBMASK_PENDING").AsInteger();
          if (bits & mask) seqIds.push_back(q.FieldByName("SEQID").AsInteger());
        }
        CloseQuery(q, true);
        // The procedures run only after the scan is closed, since they change the same table. Each
        // call passes the target's mask and ACTIONTYPE 0.
        for (int seqId : seqIds) {
          TIBStoredProc sp(db, &tr);
          sp.SetStoredProcName(P + proc);
          sp.Prepare();
          sp.ParamByName("SCHEMAID").SetInteger(schemaId);
          sp.ParamByName("SEQID").SetInteger(seqId);
          sp.ParamByName("DBMASK").SetInteger(mask);
          sp.ParamByName("ACTIONTYPE").SetInteger(0);
          // Only the LOG procedure is called with DESCRIPTION and CONFLICT, both set to null.
          if (pendingToo) {
            sp.ParamByName("DESCRIPTION").Clear();
            sp.ParamByName("CONFLICT").Clear();
          }
          RunProc(sp);
        }
      };
      release("LOG", "LOG_DELETE", true);
      release("MAN", "MAN_DELETE", false);
    } else {
      for (const char* t : {"LOG", "MAN"})
        ExecStatement(db, fmt::sprintf("DELETE FROM %s WHERE SCHEMAID=%d AND GROUPID=%d",
                                       n.Quoted(t), schemaId, groupId));
    }
    // TRANSFER rows are removed for the given target, or for every target when targetDbId is 0.
    ExecStatement(
        db, fmt::sprintf("DELETE FROM %s WHERE SCHEMAID=%d AND GROUPID=%d AND (DBID=%d OR %d=0)",
                         n.Quoted("TRANSFER"), schemaId, groupId, targetDbId, targetDbId));
  });
}

// ------------------------------------------------------------ extra log columns

void TTandor::AddCustomFields(TIBDatabase* db, const std::string& P, int dbId) {
  // CUSTOMFIELDS holds one definition per line in the form relation|field|type. For example,
  // LOG|NOTE|VARCHAR(40) adds NOTE to the prefixed LOG table.
  const Variant v = QueryValue(
      ConfigDatabase(),
      fmt::sprintf("SELECT CUSTOMFIELDS FROM %s WHERE DBID=%d;", ConfigTable("DATABASES"), dbId));
  if (v.IsEmpty()) return;
  for (std::string line : SplitString(v.AsString(), '\n')) {
    line = Trim(line);
    // Empty lines and lines starting with #, / or ; are skipped.
    if (line.empty() || line[0] == '#' || line[0] == '/' || line[0] == ';') continue;
    // Parts after the third are ignored. A line missing any of the three parts is logged and
    // skipped.
    const auto parts = SplitString(line, '|');
    const std::string relation = parts.size() > 0 ? Trim(parts[0]) : std::string();
    const std::string field = parts.size() > 1 ? Trim(parts[1]) : std::string();
    const std::string type = parts.size() > 2 ? Trim(parts[2]) : std::string();
    if (relation.empty() || field.empty() || type.empty()) {
      LogError(fmt::sprintf("Bad custom field definition \"%s\"", line));
      continue;
    }
    // The relation is named without the prefix, and the prefix is added here.
    const std::string table = P + relation;
    if (!ObjectExists(db, okTable, table)) {
      LogError(fmt::sprintf("Custom field relation does not exist \"%s\"", table));
      continue;
    }
    // An existing field is left alone, so reruns add nothing. The type text is inserted into the
    // ALTER TABLE exactly as written.
    if (FieldExists(db, table, field)) continue;
    VerboseLog(fmt::sprintf("Adding field \"%s\".\"%s\"", table, field));
    ExecStatement(db, fmt::sprintf("ALTER TABLE %s ADD %s %s;", QuoteIdent(db->SQLDialect, table),
                                   QuoteIdent(db->SQLDialect, field), type));
  }
}

std::string TTandor::DatabaseVersion(TIBDatabase* db, const std::string& prefix) {
  // This reads the _VERSION entry that CreateSystemObjectsIn writes after deployment.
  return ReadEnvValue(db, prefix, "", "_VERSION");
}

// ------------------------------------------------------------ target procedures

void TTandor::CreateStoredProceduresIn(TIBDatabase* source, TIBDatabase* target, int schemaId,
                                       int groupId) {
  InTransaction(*this, ConfigTransaction(), [&] {
    // Procedure skeletons are made only for schemas of type 0.
    if (SchemaType(schemaId) != 0)
      TandorError(fmt::sprintf("Schema %d is not replication type", schemaId), ekConflict);
    // Only enabled relations whose target is a procedure are listed, in RELATIONID order.
    const auto relations = ConfigRows(
        *this, fmt::sprintf("SELECT R.RELATIONID,R.RELATIONNAME,R.TARGETNAME FROM %s R WHERE "
                            "R.SCHEMAID=%d AND R.GROUPID=%d AND R.TARGETTYPE='P' AND "
                            "R.DISABLED='N' ORDER BY R.RELATIONID",
                            ConfigTable("RELATIONS"), schemaId, groupId));
    for (const auto& r : relations) {
      const std::string relation = TrimRight(r[1].AsString());
      const std::string procName = TrimRight(r[2].AsString());
      // An existing target procedure is never replaced, so custom code already put into it
      // survives.
      if (ObjectExists(target, okProcedure, procName)) continue;
      TIBSQL fq(ConfigDatabase(), &ConfigTransaction());
      fq.SetSQL(
          fmt::sprintf("SELECT F.FIELDNAME,F.TARGETNAME FROM %s F WHERE F.SCHEMAID=%d AND "
                       "F.GROUPID=%d AND F.RELATIONID=:RelationId ORDER BY F.FIELDID",
                       ConfigTable("FIELDS"), schemaId, groupId));
      // The field query is prepared per relation, and the relation id is bound as a parameter.
      fq.ParamByName("RelationId").SetInteger(r[0].AsInteger());
      RunQuery(fq);
      std::string params, undeclarable;
      for (; !fq.Eof(); NextQuery(fq)) {
        const std::string field = TrimRight(fq.Fields(0).AsString());
        const std::string targetName = TrimRight(fq.Fields(1).AsString());
        TFieldTypeInfo info;
        // Each parameter's type comes from the field as declared at the source; a field missing
        // there is an error.
        if (!FieldTypeInfo(source, relation, field, info))
          TandorError(fmt::sprintf("Field not found \"%s\".\"%s\"", relation, field), ekConflict);
        std::string type;
        const std::string& t = info.TypeName;
        // TEXT and VARYING keep their length. Integer types become INTEGER, or DOUBLE PRECISION
        // when the scale is negative, so INT64 with scale -2 gives DOUBLE PRECISION. DATE, TIME,
        // TIMESTAMP and BLOB keep their names. Any other type gets no parameter.
        if (t == "TEXT")
          type = fmt::sprintf("CHAR(%d)", info.Length);
        else if (t == "VARYING")
          type = fmt::sprintf("VARCHAR(%d)", info.Length);
        else if (t == "INT64" && info.Scale >= 0 && target->SQLDialect == 3)
          type = "BIGINT";  // INTEGER would overflow above 2^31
        else if (t == "SHORT" || t == "LONG" || t == "INT64")
          type = info.Scale < 0 ? "DOUBLE PRECISION" : "INTEGER";
        else if (t == "DOUBLE" || t == "FLOAT")
          type = "DOUBLE PRECISION";
        else if (t == "DATE" || t == "TIME" || t == "TIMESTAMP" || t == "BLOB")
          type = t;
        if (!type.empty()) {
          // Each parameter is named by the field's target name.
          params += ",\r\n  " + targetName + " " + type;
        } else {
          if (!undeclarable.empty()) undeclarable += ", ";
          // Types without a mapping are listed together inside a comment in the procedure body.
          undeclarable += "  " + targetName + " " + t;
        }
      }
      CloseQuery(fq, true);
      // VAR$OPER comes first and the field parameters follow it. The body only exits and is a
      // placeholder for custom code.
      std::string body = std::string("(\r\n  VAR$OPER CHAR(1)") +
                         "/* I..insert,U..update,D..delete */" + params + "\r\n" + ")" + "\r\n" +
                         "AS" + "\r\n" + "BEGIN" + "\r\n";
      if (!undeclarable.empty())
        body += std::string("/* ") + "Undeclarable variables:" + " " + undeclarable + " */\r\n";
      body += std::string("/* ") + "custom implementation code comes here" + "*/" + "\r\n" +
              "EXIT;" + "\r\n" + "END";
      CreateObject(target, okProcedure, body, procName);
    }
  });
}

// ------------------------------------------------------------ connected operations

void TTandor::CreateSystemObjects(int schemaId, int keyLength, int dbId, int groupId) {
  InConfigTransaction(*this, [&] {
    // For the source (group 0 of a real schema), the schema's source database replaces the dbId
    // passed in.
    if (groupId == 0 && schemaId != 0) dbId = SourceDbId(schemaId);
    // Only a database type of 0 gets objects.
    if (DatabaseType(dbId) != 0) return;  // text files hold no objects
    const auto conn = ConnectAdmin(dbId);
    if (!conn) TandorError(fmt::sprintf("Database %d not defined", dbId), ekConflict);
    // Objects are named with the connection's configured prefix.
    CreateSystemObjectsIn(conn->db(), conn->Props.ObjPrefix, dbId, schemaId, groupId, keyLength);
  });
}

void TTandor::CreateDatabaseObjects(int dbId, int keyLength) {
  InConfigTransaction(*this, [&] {
    // Every enabled SCHEMADB row of the database is deployed; group 0 rows are redirected to the
    // schema's source database by CreateSystemObjects.
    const auto rows = ConfigRows(
        *this,
        fmt::sprintf("SELECT SCHEMAID,GROUPID FROM %s WHERE DBID=%d AND DISABLED='N' ORDER BY "
                     "SCHEMAID,GROUPID",
                     ConfigTable("SCHEMADB"), dbId));
    for (const auto& r : rows)
      CreateSystemObjects(r[0].AsInteger(), keyLength, dbId, r[1].AsInteger());
  });
}

void TTandor::DropSystemObjects(int schemaId, int groupId, bool keepData, int dbId) {
  InConfigTransaction(*this, [&] {
    // Unlike creation, the source database is looked up only when no dbId is given.
    if (groupId == 0 && dbId == 0) dbId = SourceDbId(schemaId);
    if (DatabaseType(dbId) != 0) return;
    const auto conn = ConnectAdmin(dbId);
    if (!conn)
      TandorError(
          fmt::sprintf("Target database does not exist SCHEMAID:%d, DBID:%d", schemaId, dbId),
          ekConflict);
    DropSystemObjectsIn(conn->db(), conn->Props.ObjPrefix, dbId, schemaId, groupId, keepData);
  });
}

void TTandor::DropDatabaseObjects(int dbId, bool keepData) {
  InConfigTransaction(*this, [&] {
    if (DatabaseType(dbId) != 0) return;
    // Disabled rows are included here, so their objects are dropped as well.
    const auto rows = ConfigRows(
        *this,
        fmt::sprintf("SELECT SCHEMAID,GROUPID FROM %s WHERE DBID=%d ORDER BY SCHEMAID,GROUPID",
                     ConfigTable("SCHEMADB"), dbId));
    for (const auto& r : rows)
      DropSystemObjects(r[0].AsInteger(), r[1].AsInteger(), keepData, dbId);
    // Schemas the configuration no longer lists but the database still holds.
    std::vector<int> schemas;
    {
      // The database is read after the configured schemas have been dropped, so any schema still
      // left in its CONFIG is one the configuration no longer lists.
      const auto conn = ConnectAdmin(dbId);
      if (!conn) TandorError(fmt::sprintf("Database %d not defined", dbId), ekConflict);
      const std::string config = conn->Props.ObjPrefix + "CONFIG";
      if (ObjectExists(conn->db(), okTable, config)) {
        TIBSQL q(conn->db(), conn->db()->DefaultTransaction);
        q.SetSQL("SELECT DISTINCT SCHEMAID FROM " + QuoteIdent(conn->db()->SQLDialect, config));
        InTransaction(*this, *conn->db()->DefaultTransaction, [&] {
          RunQuery(q);
          for (; !q.Eof(); NextQuery(q)) schemas.push_back(q.Fields(0).AsInteger());
          CloseQuery(q, true);
        });
      }
    }
    // Group 0 drops every group of each leftover schema through the source path, and dbId stays as
    // given.
    for (int schemaId : schemas) DropSystemObjects(schemaId, 0, keepData, dbId);
  });
}

void TTandor::CleanSourceData(int schemaId, int groupId, int targetDbId) {
  InConfigTransaction(*this, [&] {
    const int sourceId = SourceDbId(schemaId);
    // The log lives in the source database, so the replication connection goes there.
    const auto conn = ConnectRepl(schemaId, false, sourceId, 0);
    if (!conn) TandorError(fmt::sprintf("Database %d not defined", sourceId), ekConflict);
    int mask = 0;
    if (targetDbId != 0) {
      // A database outside the group has no bits: clearing "all of its
      // bits" must not clear every target's share of the log.
      mask = DbMask(schemaId, groupId, targetDbId);
      // DbMask returns -1 for a database that is not in the group.
      if (mask == -1)
        TandorError(fmt::sprintf("Target database does not exist SCHEMAID:%d, DBID:%d", schemaId,
                                 targetDbId),
                    ekConflict);
    }
    // With targetDbId 0, the mask stays 0 and CleanSourceDataIn deletes the group's whole log.
    CleanSourceDataIn(conn->db(), conn->Props.ObjPrefix, schemaId, groupId, targetDbId, mask);
  });
}

void TTandor::AddCustomFields(TIBDatabase* db, const TReplDatabaseProperties& props, int dbId) {
  // This overload only takes the prefix from the connection properties.
  AddCustomFields(db, props.ObjPrefix, dbId);
}

void TTandor::CreateStoredProcedures(int schemaId, int groupId, int targetDbId) {
  InConfigTransaction(*this, [&] {
    if (SchemaType(schemaId) != 0)
      TandorError(fmt::sprintf("Schema %d is not replication type", schemaId), ekConflict);
    const int sourceId = SourceDbId(schemaId);
    // Both connections are opened first. A missing target is reported before a missing source.
    const auto source = ConnectAdmin(sourceId);
    const auto target = ConnectAdmin(targetDbId);
    if (!target)
      TandorError(
          fmt::sprintf("Target database does not exist SCHEMAID:%d, DBID:%d", schemaId, targetDbId),
          ekConflict);
    if (!source) TandorError(fmt::sprintf("Database %d not defined", sourceId), ekConflict);
    CreateStoredProceduresIn(source->db(), target->db(), schemaId, groupId);
  });
}

std::string TTandor::DatabaseVersion(int dbId) {
  std::string version;
  InConfigTransaction(*this, [&] {
    const auto conn = ConnectAdmin(dbId);
    if (!conn) TandorError(fmt::sprintf("Database %d not defined", dbId), ekConflict);
    // The version is captured inside the configuration transaction and returned after it ends.
    version = DatabaseVersion(conn->db(), conn->Props.ObjPrefix);
  });
  return version;
}

std::string TTandor::ExpandDeployText(const std::string& text, TIBDatabase* db,
                                      const std::string& prefix) {
  // User and role names stored in the configuration pass through Expand before use.
  return Expand(text, db, prefix);
}

}  // namespace tandor
