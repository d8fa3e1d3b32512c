// The configuration database: its tables, creation, version check and the
// step-by-step upgrade of older layouts.
#include <fmt/printf.h>

#include <filesystem>

#include "core/Tandor.h"
#include "core/TransactionScope.h"
#include "text/Case.h"
#include "text/Trim.h"

namespace tandor {

namespace {

// Each DDL string holds only the parenthesized column list, and CreateObject gets it together with
// the table name built from ConfigDatabasePrefix.
const char* const kDatabasesDdl =
    "(  DBID           INTEGER NOT NULL,  FILENAME       VARCHAR(254),  DBTYPE         INTEGER "
    "DEFAULT 0 NOT NULL,  NAME           VARCHAR(100),  EXTFILEPATH    VARCHAR(254) DEFAULT '',  "
    "ADMINUSER      VARCHAR(50) DEFAULT 'SYSDBA',  ADMINPSW       VARCHAR(50),  ADMINROLE      "
    "VARCHAR(50),  CHARSET        VARCHAR(20) DEFAULT '' NOT NULL,  SQLDIALECT     INTEGER DEFAULT "
    "1,  OBJPREFIX      VARCHAR(6) DEFAULT 'REPL$' NOT NULL,  CUSTOMFIELDS   BLOB SUB_TYPE TEXT "
    "SEGMENT SIZE 80,  COMMENT        BLOB SUB_TYPE TEXT SEGMENT SIZE 80, PRIMARY KEY (DBID))";

const char* const kSchemataDdl =
    "(  SCHEMAID       INTEGER NOT NULL,  NAME           VARCHAR(100) NOT NULL,  SCHEMATYPE     "
    "INTEGER DEFAULT 0 NOT NULL,  S_KEEP         CHAR(1) DEFAULT 'Y' NOT NULL,  S_INSERT       "
    "INTEGER DEFAULT 0 NOT NULL,  S_UPDATE       INTEGER DEFAULT 0 NOT NULL,  S_DELETE       "
    "INTEGER DEFAULT 0 NOT NULL,  S_CONFLICT     INTEGER DEFAULT 0 NOT NULL,  S_ERROR        "
    "INTEGER DEFAULT 0 NOT NULL,  S_MSEC         INTEGER DEFAULT 0 NOT NULL,  COMMENT        BLOB "
    "SUB_TYPE TEXT SEGMENT SIZE 80, PRIMARY KEY (SCHEMAID))";

const char* const kSchemaDbDdl =
    "(  SCHEMAID       INTEGER NOT NULL,  GROUPID        INTEGER NOT NULL,  DBID           INTEGER "
    "NOT NULL,  DBMASK         INTEGER DEFAULT 0 NOT NULL,  DISABLED       CHAR(1) DEFAULT 'N' NOT "
    "NULL,  REPLUSER       VARCHAR(31),  REPLROLE       VARCHAR(50),  REPLPSW        VARCHAR(30),  "
    "SEPARATOR      INTEGER DEFAULT 5 NOT NULL,  OFFDBID        INTEGER,  OFFTRANSFER    "
    "VARCHAR(10),  OFFENCODER     VARCHAR(50),  OFFPARAMS      BLOB SUB_TYPE TEXT SEGMENT SIZE "
    "80,  COMMENT        BLOB SUB_TYPE TEXT SEGMENT SIZE 80, PRIMARY KEY (SCHEMAID, GROUPID, "
    "DBID))";

const char* const kRelationsDdl =
    "(  SCHEMAID       INTEGER NOT NULL,  GROUPID        INTEGER NOT NULL,  RELATIONID     INTEGER "
    "NOT NULL,  RELATIONNAME   VARCHAR(100),  TARGETNAME     VARCHAR(100),  TARGETTYPE     CHAR(1) "
    "DEFAULT 'T' NOT NULL,  DISABLED       CHAR(1) DEFAULT 'N' NOT NULL,  OPTIONS        INTEGER "
    "DEFAULT 0 NOT NULL,  CONDITION      BLOB SUB_TYPE TEXT SEGMENT SIZE 80,  SYNCACTIONS    BLOB "
    "SUB_TYPE TEXT SEGMENT SIZE 80,  SYNCORDER      INTEGER,  S_KEEP         CHAR(1) DEFAULT 'Y' "
    "NOT NULL,  S_INSERT       INTEGER DEFAULT 0 NOT NULL,  S_UPDATE       INTEGER DEFAULT 0 NOT "
    "NULL,  S_DELETE       INTEGER DEFAULT 0 NOT NULL,  S_CONFLICT     INTEGER DEFAULT 0 NOT "
    "NULL,  S_ERROR        INTEGER DEFAULT 0 NOT NULL,  S_MSEC         INTEGER DEFAULT 0 NOT "
    "NULL,  COMMENT        BLOB SUB_TYPE TEXT SEGMENT SIZE 80, PRIMARY KEY (SCHEMAID, GROUPID, "
    "RELATIONID))";

const char* const kFieldsDdl =
    "(  SCHEMAID       INTEGER NOT NULL,  GROUPID        INTEGER NOT NULL,  RELATIONID     INTEGER "
    "NOT NULL,  FIELDID        INTEGER NOT NULL,  FIELDNAME      VARCHAR(100),  FIELDTYPE      "
    "INTEGER NOT NULL,  TARGETNAME     VARCHAR(100),  OPTIONS        INTEGER DEFAULT 0 NOT NULL, "
    "PRIMARY KEY (SCHEMAID, GROUPID, RELATIONID, FIELDID))";

// %d is the width of VAL, filled in by CreateConfigDatabase from MaxVarcharLength.
const char* const kEnvironmentDdl =
    "(  NAME       VARCHAR(50) NOT NULL,  VAL      VARCHAR(%d), PRIMARY KEY (NAME))";

using text::Upper;

using text::TrimBlanks;

}  // namespace

// Opens the configuration database, creates it when allowed, then makes the tables.
// UpgradeConfigDatabase calls it with false so that only tables are added and no database file is
// created.
void TTandor::CreateConfigDatabase(bool allowCreate) {
  TIBDatabase* db = ConfigDatabase();
  if (!db) TandorError("No configuration database", ekError);
  if (!db->Connected()) {
    try {
      db->Open();
    } catch (const EIBError&) {
      // Only a local file that does not exist yet is created; any other
      // failure surfaces with the next statement.
      std::error_code ec;
      // A name counts as local when it has no ':' or starts with '/'. So "/data/cfg.fdb" and
      // "cfg.fdb" are local, while "host:/data/cfg.fdb" and "C:\cfg.fdb" are not. An existing
      // local file is never recreated, and for a non-local name creation is tried whenever
      // allowCreate is set.
      const bool local = db->DatabaseName.find(':') == std::string::npos ||
                         (db->DatabaseName.size() > 1 && db->DatabaseName[0] == '/');
      if (allowCreate && !(local && std::filesystem::exists(db->DatabaseName, ec))) {
        // User, password and character set travel as connection parameters
        // of the client library, never spliced into an SQL text.
        const std::string charset = db->ParamValue("lc_ctype");
        VerboseLog(fmt::sprintf("Creating %s \"%s\"", "DATABASE", db->DatabaseName));
        // With no lc_ctype parameter the character set NONE is used. The new database is then
        // closed and opened again before the tables are made.
        db->CreateDatabase(4096, charset.empty() ? "NONE" : charset);
        db->Close();
        db->Open();
      }
    }
  }
  CreateObject(db, okTable, kDatabasesDdl, ConfigDatabasePrefix + "DATABASES");
  CreateObject(db, okTable, kSchemataDdl, ConfigDatabasePrefix + "SCHEMATA");
  CreateObject(db, okTable, kSchemaDbDdl, ConfigDatabasePrefix + "SCHEMADB");
  CreateObject(db, okTable, kRelationsDdl, ConfigDatabasePrefix + "RELATIONS");
  CreateObject(db, okTable, kFieldsDdl, ConfigDatabasePrefix + "FIELDS");
  const int n = MaxVarcharLength(db, ConfigDatabasePrefix, 255, 1024);
  // The version is written only when CreateObject reports that it made the ENVIRONMENT table, so a
  // freshly created configuration is stamped with the current version.
  if (CreateObject(db, okTable, fmt::sprintf(kEnvironmentDdl, n),
                   ConfigDatabasePrefix + "ENVIRONMENT"))
    WriteEnvValue(db, ConfigDatabasePrefix, kTandorVersion, "_VERSION");
}

// Returns 0 when up to date, 1 when an upgrade is needed and 2 when the layout is too old to
// upgrade. Versions compare as strings, character by character, and a missing version reads as
// empty and never gives 2.
int TTandor::ConfigVersionState() {
  const std::string v = ReadEnvValue(ConfigDatabase(), ConfigDatabasePrefix, "", "_VERSION");
  if (v >= kTandorVersion) return 0;
  if (!v.empty() && v < kOldestUpgradableVersion) return 2;
  return 1;
}

std::string TTandor::ReadEnvValue(TIBDatabase* db, const std::string& prefix,
                                  const std::string& def, const std::string& name) {
  // Each missing piece (no database, no connection, no table or no row) gives def instead of an
  // error.
  if (!db || !db->Connected()) return def;
  const std::string table = prefix + "ENVIRONMENT";
  if (!ObjectExists(db, okTable, table)) return def;
  const Variant v =
      QueryValue(db, fmt::sprintf("SELECT VAL FROM %s WHERE UPPER(NAME)='%s'",
                                  QuoteIdent(db->SQLDialect, table), QuoteSQLString(Upper(name))));
  return v.IsEmpty() ? def : v.AsString();
}

void TTandor::WriteEnvValue(TIBDatabase* db, const std::string& prefix, const std::string& value,
                            const std::string& name, TIBTransaction* tr) {
  // The value travels as a parameter: it may hold a secret, which a logged
  // statement text would show.
  const std::string n = Upper(name);
  const std::string table = QuoteIdent(db->SQLDialect, prefix + "ENVIRONMENT");
  // The row count decides between UPDATE and INSERT, so a second write of a name does not insert a
  // duplicate primary key.
  const int64_t count = QueryValue(db,
                                   fmt::sprintf("SELECT COUNT(*) FROM %s WHERE UPPER(NAME)='%s'",
                                                table, QuoteSQLString(n)),
                                   tr)
                            .AsInt64();
  // t is the transaction ChooseTransaction picks from db and tr. The count above also ran with tr.
  TIBTransaction* t = ChooseTransaction(db, tr);
  TIBSQL q(db, t);
  q.SetSQL(count != 0 ? fmt::sprintf("UPDATE %s SET VAL=:VAL WHERE NAME=:NAME", table)
                      : fmt::sprintf("INSERT INTO %s (NAME,VAL) VALUES(:NAME, :VAL)", table));
  q.ParamByName("NAME").SetString(n);
  q.ParamByName("VAL").SetString(value);
  q.ParamByName("VAL").SetSecret(true);
  InTransaction(*this, *t, [&] {
    RunQuery(q);
    q.Close();
  });
}

// Brings an older configuration layout to the current one. Each step first checks the column, so a
// rerun after a partial upgrade skips finished steps and repeats only the rest.
void TTandor::UpgradeConfigDatabase() {
  TIBDatabase* db = ConfigDatabase();
  if (!db) TandorError("No configuration database", ekError);
  if (!db->Connected()) db->Open();
  const std::string version = ReadEnvValue(db, ConfigDatabasePrefix, "", "_VERSION");

  // table() gives the plain prefixed name used in log text, while ConfigTable() gives the name
  // used inside SQL statements.
  auto table = [&](const char* base) { return ConfigDatabasePrefix + base; };
  auto step = [&](const char* format, const char* base, const char* field, const std::string& sql) {
    VerboseLog(fmt::sprintf(format, table(base), field));
    ExecStatement(db, sql);
  };
  auto alter = [&](const char* format, const char* base, const char* field, const char* clause) {
    step(format, base, field, "ALTER TABLE " + ConfigTable(base) + " " + clause);
  };
  auto update = [&](const char* base, const char* field, const char* clause) {
    step("Updating field \"%s\".\"%s\"", base, field, "UPDATE " + ConfigTable(base) + " " + clause);
  };
  const char* kAdd = "Adding field \"%s\".\"%s\"";
  const char* kDrop = "Dropping field \"%s\".\"%s\"";

  if (!FieldExists(db, table("DATABASES"), "DBTYPE"))
    alter(kAdd, "DATABASES", "DBTYPE", "ADD DBTYPE         INTEGER DEFAULT 0 NOT NULL");
  if (!FieldExists(db, table("DATABASES"), "CUSTOMFIELDS"))
    alter(kAdd, "DATABASES", "CUSTOMFIELDS",
          "ADD CUSTOMFIELDS   BLOB SUB_TYPE TEXT SEGMENT SIZE 80");
  if (!FieldExists(db, table("DATABASES"), "EXTFILEPATH"))
    alter(kAdd, "DATABASES", "EXTFILEPATH", "ADD EXTFILEPATH    VARCHAR(254) DEFAULT ''");
  if (!FieldExists(db, table("SCHEMATA"), "SCHEMATYPE"))
    alter(kAdd, "SCHEMATA", "SCHEMATYPE", "ADD SCHEMATYPE     INTEGER DEFAULT 0 NOT NULL");
  if (!FieldExists(db, table("FIELDS"), "OPTIONS"))
    alter(kAdd, "FIELDS", "OPTIONS", "ADD OPTIONS INTEGER DEFAULT 0 NOT NULL");
  // OPTIONS is added above before the old flag is copied into it. A row with UPDATEDISABLED='Y'
  // gets OPTIONS 1 unless OPTIONS was already nonzero, and only after that is the old column
  // dropped.
  if (FieldExists(db, table("FIELDS"), "UPDATEDISABLED")) {
    update("FIELDS", "OPTIONS", "SET OPTIONS=1 WHERE UPDATEDISABLED='Y' AND OPTIONS=0");
    alter(kDrop, "FIELDS", "UPDATEDISABLED", "DROP UPDATEDISABLED");
  }
  if (!FieldExists(db, table("RELATIONS"), "OPTIONS"))
    alter(kAdd, "RELATIONS", "OPTIONS", "ADD OPTIONS INTEGER DEFAULT 0 NOT NULL");
  if (FieldExists(db, table("RELATIONS"), "WIPELOGONDELETE")) {
    // Same order as for FIELDS: WIPELOGONDELETE='Y' becomes OPTIONS 1 where OPTIONS is still 0,
    // then the old column goes.
    update("RELATIONS", "OPTIONS", "SET OPTIONS=1 WHERE WIPELOGONDELETE='Y' AND OPTIONS=0");
    alter(kDrop, "RELATIONS", "WIPELOGONDELETE", "DROP WIPELOGONDELETE");
  }
  TFieldTypeInfo syncInfo;
  // Runs only when FieldTypeInfo succeeds for SYNCACTIONS and reports a type other than BLOB.
  if (FieldTypeInfo(db, table("RELATIONS"), "SYNCACTIONS", syncInfo) &&
      syncInfo.TypeName != "BLOB") {
    // Turn the text column into a text BLOB, keeping every value.
    struct Kept {
      Variant schemaId, groupId, relationId;
      std::string actions;
    };
    // Values are held in memory by their key because dropping the column discards them.
    std::vector<Kept> kept;
    TIBTransaction& tr = *db->DefaultTransaction;
    StartTrans(tr);
    try {
      {
        TIBSQL q(db, &tr);
        q.SetSQL("SELECT * FROM " + ConfigTable("RELATIONS") +
                 " WHERE SYNCACTIONS IS NOT NULL AND SYNCACTIONS<>''");
        RunQuery(q);
        while (!q.Eof()) {
          const std::string actions = q.FieldByName("SYNCACTIONS").AsString();
          // Values made only of blanks are not kept and end up NULL in the new column.
          if (!TrimBlanks(actions).empty())
            kept.push_back({q.FieldByName("SCHEMAID").AsVariant(),
                            q.FieldByName("GROUPID").AsVariant(),
                            q.FieldByName("RELATIONID").AsVariant(), actions});
          NextQuery(q);
        }
        CloseQuery(q, true);
      }
      VerboseLog(fmt::sprintf(kDrop, table("RELATIONS"), "SYNCACTIONS"));
      ExecStatement(db, "ALTER TABLE " + ConfigTable("RELATIONS") + " DROP SYNCACTIONS", &tr);
      VerboseLog(fmt::sprintf(kAdd, table("RELATIONS"), "SYNCACTIONS"));
      ExecStatement(db,
                    "ALTER TABLE " + ConfigTable("RELATIONS") +
                        " ADD SYNCACTIONS BLOB SUB_TYPE TEXT SEGMENT SIZE 80",
                    &tr);
      // The column change is committed, and a new transaction is started before the kept values
      // are written into the new BLOB column.
      CommitTrans(tr, false);
      StartTrans(tr);
      VerboseLog(fmt::sprintf("Updating field \"%s\".\"%s\"", table("RELATIONS"), "SYNCACTIONS"));
      TIBSQL u(db, &tr);
      u.SetSQL("UPDATE " + ConfigTable("RELATIONS") +
               " SET SYNCACTIONS=:SyncActions WHERE SCHEMAID=:SchemaId AND GROUPID=:GroupId AND "
               "RELATIONID=:RelationId");
      for (const auto& k : kept) {
        u.ParamByName("SyncActions").SetString(k.actions);
        u.ParamByName("SchemaId").SetValue(k.schemaId);
        u.ParamByName("GroupId").SetValue(k.groupId);
        u.ParamByName("RelationId").SetValue(k.relationId);
        RunQuery(u);
      }
      CommitTrans(tr, false);
    } catch (...) {
      // Rolls back only what ran since the last commit and passes the error on.
      RollbackTrans(tr, false, true);
      throw;
    }
  }
  if (FieldExists(db, table("SCHEMADB"), "SYNCDISABLED"))
    alter(kDrop, "SCHEMADB", "SYNCDISABLED", "DROP SYNCDISABLED");
  // Only a configuration without a stored version gets this step. DBTYPE becomes 1 for every file
  // name not ending in GDB or FDB in any letter case: "shop.fdb" stays 0, "shop.dat" becomes 1.
  if (version.empty())
    update("DATABASES", "DBTYPE",
           "  SET DBTYPE = 1 WHERE UPPER(FILENAME) NOT LIKE '%GDB' AND UPPER(FILENAME) NOT LIKE "
           "'%FDB'");
  // Adds any table still missing without creating a database file. The version is written last, so
  // an upgrade that stops earlier leaves the old version stored and runs again.
  CreateConfigDatabase(false);
  WriteEnvValue(db, ConfigDatabasePrefix, kTandorVersion, "_VERSION");
}

}  // namespace tandor
