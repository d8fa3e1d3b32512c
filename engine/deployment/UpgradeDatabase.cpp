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

// The upgrade of one database, step by step. Every step leaves the
// database consistent: each commits the DDL it ran before the next one
// depends on it.
class TDatabaseUpgrade {
 public:
  // refreshCaptureTriggers: the engine's switch that makes the redeployment
  // bring existing capture triggers to the current text.
  TDatabaseUpgrade(TTandor& engine, TIBDatabase* db, const std::string& prefix, int dbId,
                   bool& refreshCaptureTriggers)
      : engine_(engine),
        db_(db),
        P_(prefix),
        dbId_(dbId),
        dialect_(db->SQLDialect),
        n_(db->SQLDialect, prefix),
        tr_(*db->DefaultTransaction),
        config_(prefix + "CONFIG"),
        log_(prefix + "LOG"),
        man_(prefix + "MAN"),
        refreshCaptureTriggers_(refreshCaptureTriggers) {}

  // The steps depend on one another: columns come before the drops that free old names, and the
  // old capture triggers go before the redeployment creates new ones. Any exception rolls back the
  // open part of the work and is rethrown; steps that already committed stay committed.
  void Run() {
    try {
      ConfigColumns();
      TransferColumns();
      LogAndManColumns();
      DropOldProcedures();
      DropOldCaptureTriggers();
      ManColumns();
      PrimaryKeys();
      Redeploy();
      SequenceGenerator();
      Environment();
      ForeignKeyTexts();
      Finish();
    } catch (...) {
      engine_.RollbackTrans(tr_, false, true);
      throw;
    }
  }

 private:
  // All statements of the upgrade run in the database's default transaction, which every step
  // shares.
  void Commit() { engine_.CommitTrans(tr_, false); }
  int64_t Exec(const std::string& sql) { return engine_.ExecStatement(db_, sql, &tr_); }
  // Starts the shared transaction only when none is active, so a query can follow a Commit without
  // an explicit restart.
  void Start() {
    if (!tr_.InTransaction()) engine_.StartTrans(tr_);
  }
  // The first column of every row, blanks on the right removed.
  std::vector<std::string> Names(const std::string& sql) {
    std::vector<std::string> out;
    Start();
    TIBSQL q(db_, &tr_);
    q.SetSQL(sql);
    engine_.RunQuery(q);
    for (; !q.Eof(); engine_.NextQuery(q)) out.push_back(TrimRight(q.Fields(0).AsString()));
    engine_.CloseQuery(q, true);
    return out;
  }
  // A NOT NULL column for a table that may hold rows. Firebird 3 refuses
  // NOT NULL without a default there and cannot make a column NOT NULL
  // later: the column comes with the fill value as its default, every row
  // is written with it, and the default is dropped again.
  void AddFilled(const std::string& table, const std::string& field, const std::string& type,
                 const std::string& fill, const std::function<void()>& refine = {}) {
    // An existing column returns at once, so the step can run again on a partly upgraded database.
    // Each of the three statements commits before the next, because the UPDATE needs the new
    // column committed and the default can only be dropped once the rows hold the value. refine
    // runs inside the UPDATE's transaction and may overwrite the fill value.
    if (engine_.FieldExists(db_, table, field)) return;
    const std::string t = TTandor::QuoteIdent(dialect_, table);
    engine_.VerboseLog(fmt::sprintf("Adding field \"%s\".\"%s\"", table, field));
    Exec(fmt::sprintf("ALTER TABLE %s ADD %s %s DEFAULT %s NOT NULL;", t, field, type, fill));
    Commit();
    engine_.VerboseLog(fmt::sprintf("Updating field \"%s\".\"%s\"", table, field));
    Exec(fmt::sprintf("UPDATE %s SET %s=%s;", t, field, fill));
    if (refine) refine();
    Commit();
    Exec(fmt::sprintf("ALTER TABLE %s ALTER %s DROP DEFAULT;", t, field));
    Commit();
  }
  void AddColumn(const std::string& table, const std::string& field, const std::string& clause) {
    // Unlike AddFilled this does not commit; the caller commits after its columns. The clause
    // carries its own default, so a NOT NULL column is accepted on a table that has rows.
    if (engine_.FieldExists(db_, table, field)) return;
    engine_.VerboseLog(fmt::sprintf("Adding field \"%s\".\"%s\"", table, field));
    Exec(fmt::sprintf("ALTER TABLE %s ADD %s;", TTandor::QuoteIdent(dialect_, table), clause));
  }

  // Step 2: columns of CONFIG.
  void ConfigColumns() {
    if (engine_.ObjectExists(db_, okTable, config_)) {
      AddFilled(config_, "DISABLED", "CHAR(1)", "'N'");
      // Rows get their schema's source database where the configuration
      // knows it, so that the redeployment below keeps a target a target.
      AddFilled(config_, "SRCDBID", "INTEGER", std::to_string(dbId_), [&] {
        // For every schema, the SCHEMADB row with GROUPID 0 in the configuration database names
        // the source. For example, schema 4 whose group-0 row has DBID 9 gets SRCDBID 9 on all its
        // rows. A schema without such a row keeps this database's id as the fill value.
        for (const auto& id : Names("SELECT DISTINCT SCHEMAID FROM " + n_.Quoted("CONFIG"))) {
          const int schemaId = std::stoi(id);
          const Variant src = engine_.QueryValue(
              engine_.ConfigDatabase(),
              fmt::sprintf("SELECT SD.DBID FROM %s SD WHERE SD.SCHEMAID=%d AND SD.GROUPID=0",
                           engine_.ConfigTable("SCHEMADB"), schemaId));
          if (!src.IsNull())
            Exec(fmt::sprintf("UPDATE %s SET SRCDBID=%d WHERE SCHEMAID=%d;", n_.Quoted("CONFIG"),
                              src.AsInteger(), schemaId));
        }
      });
      AddFilled(config_, "REPLUSER", "VARCHAR(31)", "''");
    }
  }

  // Step 3.
  void TransferColumns() {
    // AddColumn leaves its DDL open; the Commit below closes the transaction whether or not
    // TRANSFER exists.
    if (engine_.ObjectExists(db_, okTable, P_ + "TRANSFER"))
      AddColumn(P_ + "TRANSFER", "RESEND_FLAG", "RESEND_FLAG CHAR(1) DEFAULT 'N' NOT NULL");
    Commit();
  }

  // Step 4: LOG and MAN get pending bits and stamps; UNIQUE constraints go.
  void LogAndManColumns() {
    for (const std::string& t : {log_, man_}) {
      if (!engine_.ObjectExists(db_, okTable, t)) continue;
      AddColumn(t, "DBMASK_PENDING", "DBMASK_PENDING INTEGER DEFAULT 0 NOT NULL");
      AddColumn(t, "STAMP", "STAMP TIMESTAMP DEFAULT 'NOW' NOT NULL");
      Commit();
      // Every UNIQUE constraint of the table is dropped, whatever its name; the table name is
      // looked up in its stored, normalized form.
      for (const auto& c :
           Names(fmt::sprintf("SELECT RDB$CONSTRAINT_NAME FROM RDB$RELATION_CONSTRAINTS "
                              "WHERE RDB$RELATION_NAME='%s' AND RDB$CONSTRAINT_TYPE='UNIQUE'",
                              TTandor::QuoteSQLString(TTandor::NormalizeIdent(dialect_, t))))) {
        engine_.VerboseLog(fmt::sprintf("Drop %s \"%s\".\"%s\"", "CONSTRAINT", t, c));
        Exec(fmt::sprintf("ALTER TABLE %s DROP CONSTRAINT %s", TTandor::QuoteIdent(dialect_, t),
                          TTandor::QuoteIdent(dialect_, c)));
      }
      Commit();
    }
  }

  // Step 5: procedures and the trigger recreated below. Older FIELD2 and
  // FIELD_INSERT pass strings through external functions, which cut them
  // at a zero byte and refuse bytes that are not valid in the database's
  // character set.
  void DropOldProcedures() {
    engine_.DropObject(db_, okProcedure, false, P_ + "LOG2");
    engine_.DropObject(db_, okProcedure, false, P_ + "FIELD2");
    engine_.DropObject(db_, okProcedure, false, P_ + "FIELD_INSERT");
    engine_.DropObject(db_, okProcedure, false, P_ + "LOG_DELETE");
    engine_.DropObject(db_, okTrigger, false, "TG_I_" + P_ + "LOG_SEQID");
  }

  // Step 6: capture triggers of the layout with NEWFKEY.
  void DropOldCaptureTriggers() {
    // NEWFKEY in LOG marks the old layout; only then are the old capture triggers searched for and
    // dropped, using the relations that CONFIG lists.
    const bool oldKeys =
        engine_.ObjectExists(db_, okTable, log_) && engine_.FieldExists(db_, log_, "NEWFKEY");
    if (oldKeys && engine_.ObjectExists(db_, okTable, config_)) {
      // Rows are read into memory and the cursor is closed before any trigger is dropped.
      std::vector<std::tuple<int, int, int, std::string>> rows;
      Start();
      {
        TIBSQL q(db_, &tr_);
        q.SetSQL("SELECT * FROM " + n_.Quoted("CONFIG"));
        engine_.RunQuery(q);
        for (; !q.Eof(); engine_.NextQuery(q))
          rows.emplace_back(q.FieldByName("SCHEMAID").AsInteger(),
                            q.FieldByName("GROUPID").AsInteger(),
                            q.FieldByName("RELATIONID").AsInteger(),
                            TrimRight(q.FieldByName("RELATIONNAME").AsString()));
        engine_.CloseQuery(q, true);
      }
      for (const auto& [schemaId, groupId, relationId, relation] : rows) {
        engine_.DropObject(db_, okTrigger, false,
                           fmt::sprintf("TG_D_%sLOG_SEQID_%d", P_, schemaId));
        for (char op : {'I', 'U', 'D'}) {
          // Each trigger on the relation whose name begins with TG_, the operation letter and the
          // relation name (for example TG_U_ORDERS for relation ORDERS and U) is dropped, followed
          // by the name the current scheme gives.
          for (const auto& t : Names(fmt::sprintf(
                   "SELECT RDB$TRIGGER_NAME FROM RDB$TRIGGERS WHERE RDB$RELATION_NAME='%s' AND "
                   "RDB$TRIGGER_NAME LIKE '%s%%'",
                   TTandor::QuoteSQLString(TTandor::NormalizeIdent(dialect_, relation)),
                   TTandor::QuoteSQLString(fmt::sprintf("TG_%c_%s", op, relation)))))
            engine_.DropObject(db_, okTrigger, false, t);
          engine_.DropObject(db_, okTrigger, false,
                             engine_.TriggerName(schemaId, groupId, P_, op, relation, relationId));
        }
      }
      Commit();
    }
  }

  // Step 7.
  void ManColumns() {
    if (engine_.ObjectExists(db_, okTable, man_)) {
      AddColumn(man_, "DESCRIPTION", "DESCRIPTION BLOB SUB_TYPE TEXT SEGMENT SIZE 80");
      AddColumn(man_, "CONFLICT", "CONFLICT BLOB");
      // The old SEQID index of MAN is dropped only when present, so a rerun does not fail on it.
      const std::string index = SeqIdIndexName(P_, "MAN");
      if (engine_.IndexExists(db_, index)) {
        engine_.VerboseLog(fmt::sprintf("Drop %s \"%s\".\"%s\"", "INDEX", man_, index));
        Exec(fmt::sprintf("DROP INDEX %s;", TTandor::QuoteIdent(dialect_, index)));
      }
      Commit();
    }
  }

  // Step 8: primary keys without the old DBID column. The delete triggers
  // of LOG and MAN go first, as older ones may refer to that column.
  void PrimaryKeys() {
    engine_.DropObject(db_, okTrigger, false, "TG_D_" + P_ + "LOG_FIELD");
    engine_.DropObject(db_, okTrigger, false, "TG_D_" + P_ + "MAN_FIELD");
    const std::pair<std::string, const char*> keys[] = {{config_, "SCHEMAID,GROUPID,RELATIONID"},
                                                        {log_, "SCHEMAID,GROUPID,SEQID"},
                                                        {man_, "SCHEMAID,GROUPID,SEQID"}};
    for (const auto& [t, key] : keys) {
      // Runs only for tables that still carry DBID, so a rerun after a finished step skips the
      // table. For each table the order is: drop the primary key, commit, drop DBID, commit, add
      // the new key, commit. DBID cannot be dropped while the old key uses it, and the new key
      // needs that drop committed.
      if (!engine_.ObjectExists(db_, okTable, t) || !engine_.FieldExists(db_, t, "DBID")) continue;
      for (const auto& c :
           Names(fmt::sprintf("SELECT RDB$CONSTRAINT_NAME FROM RDB$RELATION_CONSTRAINTS "
                              "WHERE RDB$RELATION_NAME='%s' AND RDB$CONSTRAINT_TYPE='PRIMARY KEY'",
                              TTandor::QuoteSQLString(TTandor::NormalizeIdent(dialect_, t))))) {
        engine_.VerboseLog(fmt::sprintf("Drop %s \"%s\".\"%s\"", "CONSTRAINT", t, c));
        Exec(fmt::sprintf("ALTER TABLE %s DROP CONSTRAINT %s", TTandor::QuoteIdent(dialect_, t),
                          TTandor::QuoteIdent(dialect_, c)));
      }
      Commit();
      engine_.VerboseLog(fmt::sprintf("Dropping field \"%s\".\"%s\"", t, "DBID"));
      Exec(fmt::sprintf("ALTER TABLE %s DROP %s", TTandor::QuoteIdent(dialect_, t), "DBID"));
      Commit();
      engine_.VerboseLog(fmt::sprintf("Add %s \"%s\".\"%s\"", "PRIMARY KEY", t, key));
      Exec(fmt::sprintf("ALTER TABLE %s ADD PRIMARY KEY(%s)", TTandor::QuoteIdent(dialect_, t),
                        key));
      Commit();
    }
  }

  // Step 9: every schema group of the database deployed again.
  void Redeploy() {
    if (engine_.ObjectExists(db_, okTable, config_)) {
      // The key length of the new triggers is the length of LOG's NEWPKEY column, or 255 when LOG
      // does not exist.
      const int keyLength = engine_.ObjectExists(db_, okTable, log_)
                                ? engine_.FieldLength(db_, log_, "NEWPKEY")
                                : 255;
      std::vector<std::tuple<int, int, int>> groups;
      Start();
      {
        TIBSQL q(db_, &tr_);
        q.SetSQL("SELECT DISTINCT SCHEMAID,GROUPID,SRCDBID FROM " + n_.Quoted("CONFIG"));
        engine_.RunQuery(q);
        // A null SRCDBID counts as 0.
        for (; !q.Eof(); engine_.NextQuery(q))
          groups.emplace_back(q.Fields(0).AsInteger(), q.Fields(1).AsInteger(),
                              q.Fields(2).IsNull() ? 0 : q.Fields(2).AsInteger());
        engine_.CloseQuery(q, true);
      }
      Commit();
      // Capture triggers of older versions are brought to the current text.
      struct Refresh {
        bool& flag;
        explicit Refresh(bool& f) : flag(f) { flag = true; }
        ~Refresh() { flag = false; }
      } refresh(refreshCaptureTriggers_);
      for (const auto& [schemaId, groupId, srcDbId] : groups) {
        // A group whose source is another database makes this database a target of that group;
        // otherwise the schema is deployed as source with group 0. With dbId_ 5, the row (2, 3, 7)
        // deploys schema 2 group 3, while (2, 3, 5) and (2, 3, NULL) deploy schema 2 group 0.
        if (srcDbId != 0 && srcDbId != dbId_)
          engine_.CreateSystemObjectsIn(db_, P_, dbId_, schemaId, groupId, keyLength);
        else
          engine_.CreateSystemObjectsIn(db_, P_, dbId_, schemaId, 0, keyLength);
      }
    }
  }

  // Step 10: the per-schema generator of older versions.
  void SequenceGenerator() {
    const std::string oldGen = "GEN_" + P_ + "SEQID";
    if (engine_.ObjectExists(db_, okGenerator, oldGen) &&
        engine_.ObjectExists(db_, okGenerator, P_ + "GEN_SEQID")) {
      // The new generator takes the old value only when that value is higher, so it never moves
      // back: old 1200 and new 40 give 1200, while old 30 and new 40 leave 40.
      const int64_t oldValue = engine_.GeneratorValue(db_, oldGen, 0);
      if (oldValue > engine_.GeneratorValue(db_, P_ + "GEN_SEQID", 0)) {
        engine_.VerboseLog(fmt::sprintf("SET %s \"%s\"", "GENERATOR", P_ + "GEN_SEQID"));
        Exec(fmt::sprintf("SET GENERATOR %s TO %d", n_.Quoted("GEN_SEQID"), oldValue));
        Commit();
      }
    }
  }

  // Step 11.
  void Environment() {
    if (!engine_.ObjectExists(db_, okTable, P_ + "ENVIRONMENT"))
      engine_.CreateObject(db_, okTable,
                           EnvironmentColumns(engine_.MaxVarcharLength(
                               engine_.ConfigDatabase(), engine_.ConfigDatabasePrefix, 255, 1024)),
                           P_ + "ENVIRONMENT");
    // _VERSION is written empty here; the current version is written only by Finish, after every
    // other step has succeeded.
    engine_.WriteEnvValue(db_, P_, "", "_VERSION");
  }

  // Step 12: old foreign-key texts become FIELD values of the class-2 fields.
  void ForeignKeyTexts() {
    for (const std::string& t : {log_, man_}) {
      // Runs only while the table still has NEWFKEY; the column is dropped at the end, so a
      // finished table is skipped.
      if (!engine_.ObjectExists(db_, okTable, t) || !engine_.FieldExists(db_, t, "NEWFKEY"))
        continue;
      struct OldRow {
        int schemaId, groupId, relationId, seqId;
        std::string keys;
      };
      std::vector<OldRow> rows;
      Start();
      {
        // All rows are read first and the cursor is closed before the inserts into FIELD and the
        // updates of the table.
        TIBSQL q(db_, &tr_);
        q.SetSQL(fmt::sprintf(
            "SELECT SCHEMAID,GROUPID,RELATIONID,SEQID,NEWFKEY FROM %s WHERE NEWFKEY IS NOT NULL",
            TTandor::QuoteIdent(dialect_, t)));
        engine_.RunQuery(q);
        for (; !q.Eof(); engine_.NextQuery(q))
          rows.push_back({q.Fields(0).AsInteger(), q.Fields(1).AsInteger(), q.Fields(2).AsInteger(),
                          q.Fields(3).AsInteger(), q.Fields(4).AsString()});
        engine_.CloseQuery(q, true);
      }
      for (const auto& r : rows) {
        const Variant sep = engine_.QueryValue(
            db_,
            fmt::sprintf(
                "SELECT SEPARATOR FROM %s WHERE SCHEMAID=%d AND GROUPID=%d AND RELATIONID=%d",
                n_.Quoted("CONFIG"), r.schemaId, r.groupId, r.relationId),
            &tr_);
        // An empty or missing SEPARATOR leaves the whole text as one part; otherwise only its
        // first character splits the text.
        const std::string s = sep.IsEmpty() ? std::string() : sep.AsString();
        const std::vector<std::string> parts =
            s.empty() ? std::vector<std::string>{r.keys} : TTandor::SplitString(r.keys, s[0]);
        std::vector<int> fieldIds;
        {
          // Class-2 field ids come from the configuration database in id order and are paired with
          // the parts by position; extra ids or extra parts are left out. For example, keys "12|A"
          // with separator "|" and field ids 4 and 7 give FIELD rows (4, "12") and (7, "A").
          TIBSQL fq(engine_.ConfigDatabase(), &engine_.ConfigTransaction());
          fq.SetSQL("SELECT FIELDID FROM " + engine_.ConfigTable("FIELDS") +
                    " WHERE SCHEMAID=:SchemaId AND GROUPID=:GroupId AND RELATIONID=:RelationId AND "
                    "FIELDTYPE=2 ORDER BY FIELDID");
          fq.ParamByName("SchemaId").SetInteger(r.schemaId);
          fq.ParamByName("GroupId").SetInteger(r.groupId);
          fq.ParamByName("RelationId").SetInteger(r.relationId);
          engine_.RunQuery(fq);
          for (; !fq.Eof(); engine_.NextQuery(fq)) fieldIds.push_back(fq.Fields(0).AsInteger());
          engine_.CloseQuery(fq, true);
        }
        for (size_t i = 0; i < fieldIds.size() && i < parts.size(); ++i) {
          // A change kept in both LOG and MAN has its values stored once.
          if (engine_
                  .QueryValue(
                      db_,
                      fmt::sprintf("SELECT COUNT(*) FROM %s WHERE SCHEMAID=%d AND SEQID=%d AND "
                                   "MODE='N' AND FIELDID=%d",
                                   n_.Quoted("FIELD"), r.schemaId, r.seqId, fieldIds[i]),
                      &tr_)
                  .AsInteger() > 0)
            continue;
          // The value goes in as an 'N' row of data type 'S', the text class.
          TIBSQL ins(db_, &tr_);
          ins.SetSQL(
              fmt::sprintf("INSERT INTO %s(SCHEMAID,SEQID,MODE,FIELDID,DATATYPE,DATA) "
                           "VALUES(:SchemaId,:SeqId,'N',:FieldId,'S',/*%sSTRING_TO_BLOB*/(:Data))",
                           n_.Quoted("FIELD"), P_));
          ins.ParamByName("SchemaId").SetInteger(r.schemaId);
          ins.ParamByName("SeqId").SetInteger(r.seqId);
          ins.ParamByName("FieldId").SetInteger(fieldIds[i]);
          ins.ParamByName("Data").SetString(parts[i]);
          engine_.RunQuery(ins);
        }
        engine_.VerboseLog(fmt::sprintf("Updating field \"%s\".\"%s\"", t, "NEWFKEY"));
        Exec(fmt::sprintf("UPDATE %s SET NEWFKEY=NULL WHERE SEQID=%d;",
                          TTandor::QuoteIdent(dialect_, t), r.seqId));
      }
      Commit();
      engine_.VerboseLog(fmt::sprintf("Dropping field \"%s\".\"%s\"", t, "NEWFKEY"));
      Exec(fmt::sprintf("ALTER TABLE %s DROP NEWFKEY;", TTandor::QuoteIdent(dialect_, t)));
      Commit();
    }
  }

  // Step 13.
  void Finish() {
    // The finished version is written only when LOG, MAN and FIELD all exist; otherwise the
    // upgrade raises a conflict and Run rolls back what is still open.
    if (engine_.ObjectExists(db_, okTable, log_) && engine_.ObjectExists(db_, okTable, man_) &&
        engine_.ObjectExists(db_, okTable, P_ + "FIELD")) {
      engine_.WriteEnvValue(db_, P_, kTandorVersion, "_VERSION");
      engine_.AddCustomFields(db_, P_, dbId_);
      Commit();
    } else {
      TandorError(
          fmt::sprintf(
              "Cannot finish upgrading database #%d. Exec CreateSystemObjects procedure to do it",
              dbId_),
          ekConflict);
    }
  }

  TTandor& engine_;
  TIBDatabase* const db_;
  const std::string P_;
  const int dbId_;
  const int dialect_;
  const TReplObjectNames n_;
  // The database's default transaction, shared by every step and started and committed through the
  // engine.
  TIBTransaction& tr_;
  const std::string config_, log_, man_;
  // The engine's own switch, which Redeploy sets for its loop and CreateCaptureTriggerSet reads.
  bool& refreshCaptureTriggers_;
};

}  // namespace

// Only databases of type 0 are upgraded; other types return without change. The whole upgrade runs
// inside a configuration transaction, and a database that cannot be connected raises a conflict.
void TTandor::UpgradeDatabase(int dbId) {
  InConfigTransaction(*this, [&] {
    if (DatabaseType(dbId) != 0) return;
    const auto conn = ConnectAdmin(dbId);
    if (!conn) TandorError(fmt::sprintf("Database %d not defined", dbId), ekConflict);
    const std::string version = DatabaseVersion(conn->db(), conn->Props.ObjPrefix);
    VerboseLog(
        fmt::sprintf("Upgrading database \"%s\" from version \"%s\"", conn->Props.Name, version));
    UpgradeDatabaseIn(conn->db(), conn->Props.ObjPrefix, dbId);
  });
}

void TTandor::UpgradeDatabaseIn(TIBDatabase* db, const std::string& P, int dbId) {
  // Works on an already open database, without the type check and the version log of
  // UpgradeDatabase.
  TDatabaseUpgrade(*this, db, P, dbId, refreshCaptureTriggers_).Run();
}

}  // namespace tandor
