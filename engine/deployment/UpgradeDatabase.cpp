// Upgrade of the replication objects of a database created by an older
// version to the current layout. Firebird refuses to add a NOT NULL column
// without a default to a table that has rows, so such columns are added
// nullable, filled, and then made NOT NULL.
#include <fmt/printf.h>

#include <functional>

#include "core/Tandor.h"
#include "core/TransactionScope.h"
#include "deployment/ReplObjectText.h"
#include "text/Trim.h"

namespace tandor {

namespace {

using text::TrimRight;

}  // namespace

void TTandor::UpgradeDatabase(int dbId) {
  InConfigTransaction(*this, [&] {
    if (DatabaseType(dbId) != 0) return;
    const auto conn = ConnectAdmin(dbId);
    if (!conn) TandorError(fmt::sprintf("Database %d not defined", dbId));
    const std::string version = DatabaseVersion(conn->db(), conn->Props.ObjPrefix);
    VerboseLog(
        fmt::sprintf("Upgrading database \"%s\" from version \"%s\"", conn->Props.Name, version));
    UpgradeDatabaseIn(conn->db(), conn->Props.ObjPrefix, dbId);
  });
}

void TTandor::UpgradeDatabaseIn(TIBDatabase* db, const std::string& P, int dbId) {
  const int dialect = db->SQLDialect;
  const TReplObjectNames n(dialect, P);
  TIBTransaction& tr = *db->DefaultTransaction;
  const std::string config = P + "CONFIG", log = P + "LOG", man = P + "MAN";
  auto commit = [&] { CommitTrans(tr, false); };
  auto exec = [&](const std::string& sql) { return ExecStatement(db, sql, &tr); };
  auto start = [&] {
    if (!tr.InTransaction()) StartTrans(tr);
  };
  auto names = [&](const std::string& sql) {
    std::vector<std::string> out;
    start();
    TIBSQL q(db, &tr);
    q.SetSQL(sql);
    RunQuery(q);
    for (; !q.Eof(); NextQuery(q)) out.push_back(TrimRight(q.Fields(0).AsString()));
    CloseQuery(q, true);
    return out;
  };
  // A NOT NULL column for a table that may hold rows. Firebird 3 refuses
  // NOT NULL without a default there and cannot make a column NOT NULL
  // later: the column comes with the fill value as its default, every row
  // is written with it, and the default is dropped again.
  auto addFilled = [&](const std::string& table, const std::string& field, const std::string& type,
                       const std::string& fill, const std::function<void()>& refine = {}) {
    if (FieldExists(db, table, field)) return;
    const std::string t = QuoteIdent(dialect, table);
    VerboseLog(fmt::sprintf("Adding field \"%s\".\"%s\"", table, field));
    exec(fmt::sprintf("ALTER TABLE %s ADD %s %s DEFAULT %s NOT NULL;", t, field, type, fill));
    commit();
    VerboseLog(fmt::sprintf("Updating field \"%s\".\"%s\"", table, field));
    exec(fmt::sprintf("UPDATE %s SET %s=%s;", t, field, fill));
    if (refine) refine();
    commit();
    exec(fmt::sprintf("ALTER TABLE %s ALTER %s DROP DEFAULT;", t, field));
    commit();
  };
  auto addColumn = [&](const std::string& table, const std::string& field,
                       const std::string& clause) {
    if (FieldExists(db, table, field)) return;
    VerboseLog(fmt::sprintf("Adding field \"%s\".\"%s\"", table, field));
    exec(fmt::sprintf("ALTER TABLE %s ADD %s;", QuoteIdent(dialect, table), clause));
  };

  try {
    // Step 2: columns of CONFIG.
    if (ObjectExists(db, okTable, config)) {
      addFilled(config, "DISABLED", "CHAR(1)", "'N'");
      // Rows get their schema's source database where the configuration
      // knows it, so that the redeployment below keeps a target a target.
      addFilled(config, "SRCDBID", "INTEGER", std::to_string(dbId), [&] {
        for (const auto& id : names("SELECT DISTINCT SCHEMAID FROM " + n.Quoted("CONFIG"))) {
          const int schemaId = std::stoi(id);
          const Variant src = QueryValue(
              ConfigDatabase(),
              fmt::sprintf("SELECT SD.DBID FROM %s SD WHERE SD.SCHEMAID=%d AND SD.GROUPID=0",
                           ConfigTable("SCHEMADB"), schemaId));
          if (!src.IsNull())
            exec(fmt::sprintf("UPDATE %s SET SRCDBID=%d WHERE SCHEMAID=%d;", n.Quoted("CONFIG"),
                              src.AsInteger(), schemaId));
        }
      });
      addFilled(config, "REPLUSER", "VARCHAR(31)", "''");
    }
    // Step 3.
    if (ObjectExists(db, okTable, P + "TRANSFER"))
      addColumn(P + "TRANSFER", "RESEND_FLAG", "RESEND_FLAG CHAR(1) DEFAULT 'N' NOT NULL");
    commit();

    // Step 4: LOG and MAN get pending bits and stamps; UNIQUE constraints go.
    for (const std::string& t : {log, man}) {
      if (!ObjectExists(db, okTable, t)) continue;
      addColumn(t, "DBMASK_PENDING", "DBMASK_PENDING INTEGER DEFAULT 0 NOT NULL");
      addColumn(t, "STAMP", "STAMP TIMESTAMP DEFAULT 'NOW' NOT NULL");
      commit();
      for (const auto& c :
           names(fmt::sprintf("SELECT RDB$CONSTRAINT_NAME FROM RDB$RELATION_CONSTRAINTS "
                              "WHERE RDB$RELATION_NAME='%s' AND RDB$CONSTRAINT_TYPE='UNIQUE'",
                              QuoteSQLString(NormalizeIdent(dialect, t))))) {
        VerboseLog(fmt::sprintf("Drop %s \"%s\".\"%s\"", "CONSTRAINT", t, c));
        exec(fmt::sprintf("ALTER TABLE %s DROP CONSTRAINT %s", QuoteIdent(dialect, t),
                          QuoteIdent(dialect, c)));
      }
      commit();
    }

    // Step 5: procedures and the trigger recreated below. Older FIELD2 and
    // FIELD_INSERT pass strings through external functions, which cut them
    // at a zero byte and refuse bytes that are not valid in the database's
    // character set.
    DropObject(db, okProcedure, false, P + "LOG2");
    DropObject(db, okProcedure, false, P + "FIELD2");
    DropObject(db, okProcedure, false, P + "FIELD_INSERT");
    DropObject(db, okProcedure, false, P + "LOG_DELETE");
    DropObject(db, okTrigger, false, "TG_I_" + P + "LOG_SEQID");

    // Step 6: capture triggers of the layout with NEWFKEY.
    const bool oldKeys = ObjectExists(db, okTable, log) && FieldExists(db, log, "NEWFKEY");
    if (oldKeys && ObjectExists(db, okTable, config)) {
      std::vector<std::tuple<int, int, int, std::string>> rows;
      start();
      {
        TIBSQL q(db, &tr);
        q.SetSQL("SELECT * FROM " + n.Quoted("CONFIG"));
        RunQuery(q);
        for (; !q.Eof(); NextQuery(q))
          rows.emplace_back(q.FieldByName("SCHEMAID").AsInteger(),
                            q.FieldByName("GROUPID").AsInteger(),
                            q.FieldByName("RELATIONID").AsInteger(),
                            TrimRight(q.FieldByName("RELATIONNAME").AsString()));
        CloseQuery(q, true);
      }
      for (const auto& [schemaId, groupId, relationId, relation] : rows) {
        DropObject(db, okTrigger, false, fmt::sprintf("TG_D_%sLOG_SEQID_%d", P, schemaId));
        for (char op : {'I', 'U', 'D'}) {
          for (const auto& t : names(fmt::sprintf(
                   "SELECT RDB$TRIGGER_NAME FROM RDB$TRIGGERS WHERE RDB$RELATION_NAME='%s' AND "
                   "RDB$TRIGGER_NAME LIKE '%s%%'",
                   QuoteSQLString(NormalizeIdent(dialect, relation)),
                   QuoteSQLString(fmt::sprintf("TG_%c_%s", op, relation)))))
            DropObject(db, okTrigger, false, t);
          DropObject(db, okTrigger, false,
                     TriggerName(schemaId, groupId, P, op, relation, relationId));
        }
      }
      commit();
    }

    // Step 7.
    if (ObjectExists(db, okTable, man)) {
      addColumn(man, "DESCRIPTION", "DESCRIPTION BLOB SUB_TYPE TEXT SEGMENT SIZE 80");
      addColumn(man, "CONFLICT", "CONFLICT BLOB");
      const std::string index = SeqIdIndexName(P, "MAN");
      if (IndexExists(db, index)) {
        VerboseLog(fmt::sprintf("Drop %s \"%s\".\"%s\"", "INDEX", man, index));
        exec(fmt::sprintf("DROP INDEX %s;", QuoteIdent(dialect, index)));
      }
      commit();
    }

    // Step 8: primary keys without the old DBID column. The delete triggers
    // of LOG and MAN go first, as older ones may refer to that column.
    DropObject(db, okTrigger, false, "TG_D_" + P + "LOG_FIELD");
    DropObject(db, okTrigger, false, "TG_D_" + P + "MAN_FIELD");
    const std::pair<std::string, const char*> keys[] = {{config, "SCHEMAID,GROUPID,RELATIONID"},
                                                        {log, "SCHEMAID,GROUPID,SEQID"},
                                                        {man, "SCHEMAID,GROUPID,SEQID"}};
    for (const auto& [t, key] : keys) {
      if (!ObjectExists(db, okTable, t) || !FieldExists(db, t, "DBID")) continue;
      for (const auto& c :
           names(fmt::sprintf("SELECT RDB$CONSTRAINT_NAME FROM RDB$RELATION_CONSTRAINTS "
                              "WHERE RDB$RELATION_NAME='%s' AND RDB$CONSTRAINT_TYPE='PRIMARY KEY'",
                              QuoteSQLString(NormalizeIdent(dialect, t))))) {
        VerboseLog(fmt::sprintf("Drop %s \"%s\".\"%s\"", "CONSTRAINT", t, c));
        exec(fmt::sprintf("ALTER TABLE %s DROP CONSTRAINT %s", QuoteIdent(dialect, t),
                          QuoteIdent(dialect, c)));
      }
      commit();
      VerboseLog(fmt::sprintf("Dropping field \"%s\".\"%s\"", t, "DBID"));
      exec(fmt::sprintf("ALTER TABLE %s DROP %s", QuoteIdent(dialect, t), "DBID"));
      commit();
      VerboseLog(fmt::sprintf("Add %s \"%s\".\"%s\"", "PRIMARY KEY", t, key));
      exec(fmt::sprintf("ALTER TABLE %s ADD PRIMARY KEY(%s)", QuoteIdent(dialect, t), key));
      commit();
    }

    // Step 9: every schema group of the database deployed again.
    if (ObjectExists(db, okTable, config)) {
      const int keyLength = ObjectExists(db, okTable, log) ? FieldLength(db, log, "NEWPKEY") : 255;
      std::vector<std::tuple<int, int, int>> groups;
      start();
      {
        TIBSQL q(db, &tr);
        q.SetSQL("SELECT DISTINCT SCHEMAID,GROUPID,SRCDBID FROM " + n.Quoted("CONFIG"));
        RunQuery(q);
        for (; !q.Eof(); NextQuery(q))
          groups.emplace_back(q.Fields(0).AsInteger(), q.Fields(1).AsInteger(),
                              q.Fields(2).IsNull() ? 0 : q.Fields(2).AsInteger());
        CloseQuery(q, true);
      }
      commit();
      // Capture triggers of older versions are brought to the current text.
      struct Refresh {
        bool& flag;
        explicit Refresh(bool& f) : flag(f) { flag = true; }
        ~Refresh() { flag = false; }
      } refresh(refreshCaptureTriggers_);
      for (const auto& [schemaId, groupId, srcDbId] : groups) {
        if (srcDbId != 0 && srcDbId != dbId)
          CreateSystemObjectsIn(db, P, dbId, schemaId, groupId, keyLength);
        else
          CreateSystemObjectsIn(db, P, dbId, schemaId, 0, keyLength);
      }
    }

    // Step 10: the per-schema generator of older versions.
    const std::string oldGen = "GEN_" + P + "SEQID";
    if (ObjectExists(db, okGenerator, oldGen) && ObjectExists(db, okGenerator, P + "GEN_SEQID")) {
      const int64_t oldValue = GeneratorValue(db, oldGen, 0);
      if (oldValue > GeneratorValue(db, P + "GEN_SEQID", 0)) {
        VerboseLog(fmt::sprintf("SET %s \"%s\"", "GENERATOR", P + "GEN_SEQID"));
        exec(fmt::sprintf("SET GENERATOR %s TO %d", n.Quoted("GEN_SEQID"), oldValue));
        commit();
      }
    }

    // Step 11.
    if (!ObjectExists(db, okTable, P + "ENVIRONMENT"))
      CreateObject(
          db, okTable,
          EnvironmentColumns(MaxVarcharLength(ConfigDatabase(), ConfigDatabasePrefix, 255, 1024)),
          P + "ENVIRONMENT");
    WriteEnvValue(db, P, "", "_VERSION");

    // Step 12: old foreign-key texts become FIELD values of the class-2 fields.
    for (const std::string& t : {log, man}) {
      if (!ObjectExists(db, okTable, t) || !FieldExists(db, t, "NEWFKEY")) continue;
      struct OldRow {
        int schemaId, groupId, relationId, seqId;
        std::string keys;
      };
      std::vector<OldRow> rows;
      start();
      {
        TIBSQL q(db, &tr);
        q.SetSQL(fmt::sprintf(
            "SELECT SCHEMAID,GROUPID,RELATIONID,SEQID,NEWFKEY FROM %s WHERE NEWFKEY IS NOT NULL",
            QuoteIdent(dialect, t)));
        RunQuery(q);
        for (; !q.Eof(); NextQuery(q))
          rows.push_back({q.Fields(0).AsInteger(), q.Fields(1).AsInteger(), q.Fields(2).AsInteger(),
                          q.Fields(3).AsInteger(), q.Fields(4).AsString()});
        CloseQuery(q, true);
      }
      for (const auto& r : rows) {
        const Variant sep = QueryValue(
            db,
            fmt::sprintf(
                "SELECT SEPARATOR FROM %s WHERE SCHEMAID=%d AND GROUPID=%d AND RELATIONID=%d",
                n.Quoted("CONFIG"), r.schemaId, r.groupId, r.relationId),
            &tr);
        const std::string s = sep.IsEmpty() ? std::string() : sep.AsString();
        const std::vector<std::string> parts =
            s.empty() ? std::vector<std::string>{r.keys} : SplitString(r.keys, s[0]);
        std::vector<int> fieldIds;
        {
          TIBSQL fq(ConfigDatabase(), &ConfigTransaction());
          fq.SetSQL("SELECT FIELDID FROM " + ConfigTable("FIELDS") +
                    " WHERE SCHEMAID=:SchemaId AND GROUPID=:GroupId AND RELATIONID=:RelationId AND "
                    "FIELDTYPE=2 ORDER BY FIELDID");
          fq.ParamByName("SchemaId").SetInteger(r.schemaId);
          fq.ParamByName("GroupId").SetInteger(r.groupId);
          fq.ParamByName("RelationId").SetInteger(r.relationId);
          RunQuery(fq);
          for (; !fq.Eof(); NextQuery(fq)) fieldIds.push_back(fq.Fields(0).AsInteger());
          CloseQuery(fq, true);
        }
        for (size_t i = 0; i < fieldIds.size() && i < parts.size(); ++i) {
          // A change kept in both LOG and MAN has its values stored once.
          if (QueryValue(db,
                         fmt::sprintf("SELECT COUNT(*) FROM %s WHERE SCHEMAID=%d AND SEQID=%d AND "
                                      "MODE='N' AND FIELDID=%d",
                                      n.Quoted("FIELD"), r.schemaId, r.seqId, fieldIds[i]),
                         &tr)
                  .AsInteger() > 0)
            continue;
          TIBSQL ins(db, &tr);
          ins.SetSQL(
              fmt::sprintf("INSERT INTO %s(SCHEMAID,SEQID,MODE,FIELDID,DATATYPE,DATA) "
                           "VALUES(:SchemaId,:SeqId,'N',:FieldId,'S',/*%sSTRING_TO_BLOB*/(:Data))",
                           n.Quoted("FIELD"), P));
          ins.ParamByName("SchemaId").SetInteger(r.schemaId);
          ins.ParamByName("SeqId").SetInteger(r.seqId);
          ins.ParamByName("FieldId").SetInteger(fieldIds[i]);
          ins.ParamByName("Data").SetString(parts[i]);
          RunQuery(ins);
        }
        VerboseLog(fmt::sprintf("Updating field \"%s\".\"%s\"", t, "NEWFKEY"));
        exec(fmt::sprintf("UPDATE %s SET NEWFKEY=NULL WHERE SEQID=%d;", QuoteIdent(dialect, t),
                          r.seqId));
      }
      commit();
      VerboseLog(fmt::sprintf("Dropping field \"%s\".\"%s\"", t, "NEWFKEY"));
      exec(fmt::sprintf("ALTER TABLE %s DROP NEWFKEY;", QuoteIdent(dialect, t)));
      commit();
    }

    // Step 13.
    if (ObjectExists(db, okTable, log) && ObjectExists(db, okTable, man) &&
        ObjectExists(db, okTable, P + "FIELD")) {
      WriteEnvValue(db, P, kTandorVersion, "_VERSION");
      AddCustomFields(db, P, dbId);
      commit();
    } else {
      TandorError(fmt::sprintf(
          "Cannot finish upgrading database #%d. Exec CreateSystemObjects procedure to do it",
          dbId));
    }
  } catch (...) {
    RollbackTrans(tr, false, true);
    throw;
  }
}

}  // namespace tandor
