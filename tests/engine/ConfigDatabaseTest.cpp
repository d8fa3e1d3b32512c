/*
 * Tests the configuration database the engine builds: the exact column layout of its tables read
 * back from the system tables, the version state derived from the _VERSION row of ENVIRONMENT, the
 * upgrade of an older hand-made layout under a table prefix, and the creation of a database file
 * that does not exist yet. Layout is the shared helper: one read-only transaction, two queries,
 * and one string that the tests either compare whole or search for single lines. The tests are
 * TEST_P cases of EngineTest and use its engine_, db() and db_ members.
 */
#include <gtest/gtest.h>

#include "EngineFixture.h"

namespace tandor::test {
namespace {

// Column layout of a table read back from the system tables: name, type
// name, length, scale, sub-type, nullability and default source.
std::string Layout(TTandor& e, TIBDatabase* db, const std::string& table) {
  // A read-only nowait transaction is enough because the helper only reads system tables; it
  // commits at the end.
  TIBTransaction tr(db, {"read", "read_committed", "rec_version", "nowait"});
  tr.StartTransaction();
  TIBSQL q(db, &tr);
  // One line per column, in field-position order. The type name comes from RDB$TYPES joined on the
  // field type code. The default falls back from the column's own default source to its domain's,
  // so both kinds appear as "DEFAULT ..." text.
  q.SetSQL(
      "SELECT TRIM(RF.RDB$FIELD_NAME), TRIM(T.RDB$TYPE_NAME), F.RDB$FIELD_LENGTH, "
      "F.RDB$FIELD_SCALE, F.RDB$FIELD_SUB_TYPE, COALESCE(RF.RDB$NULL_FLAG, 0), "
      "CAST(COALESCE(RF.RDB$DEFAULT_SOURCE, F.RDB$DEFAULT_SOURCE) AS VARCHAR(100)) "
      "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON RF.RDB$FIELD_SOURCE=F.RDB$FIELD_NAME "
      "JOIN RDB$TYPES T ON T.RDB$TYPE=F.RDB$FIELD_TYPE AND T.RDB$FIELD_NAME='RDB$FIELD_TYPE' "
      "WHERE RF.RDB$RELATION_NAME=:R ORDER BY RF.RDB$FIELD_POSITION");
  q.ParamByName("R").SetString(table);
  q.ExecQuery();
  std::string out;
  while (!q.Eof()) {
    // Values are joined by commas with no trailing comma, so a column without a default ends in a
    // bare comma, as in "SCHEMAID,LONG,4,0,0,1,".
    for (size_t i = 0; i < q.FieldCount(); ++i)
      out += q.Fields(i).AsString() + (i + 1 < q.FieldCount() ? "," : "");
    out += "\n";
    q.Next();
  }
  // The same TIBSQL is reused for the primary-key query once the column rows are read. LIST
  // gathers the key's segment names into one value.
  q.SetSQL(
      "SELECT LIST(TRIM(S.RDB$FIELD_NAME)) FROM RDB$RELATION_CONSTRAINTS C JOIN RDB$INDEX_SEGMENTS "
      "S "
      "ON S.RDB$INDEX_NAME=C.RDB$INDEX_NAME WHERE C.RDB$RELATION_NAME=:R AND "
      "C.RDB$CONSTRAINT_TYPE='PRIMARY KEY'");
  q.ParamByName("R").SetString(table);
  q.ExecQuery();
  // An aggregate query returns a row even when nothing matches, so a "PK " line is appended for
  // every table.
  out += "PK " + q.Fields(0).AsString() + "\n";
  tr.Commit();
  return out;
}

// On an empty configuration database this builds every table. State 0 is the state VersionStates
// gives for the current version.
TEST_P(EngineTest, CreateMakesExactTablesAndIsIdempotent) {
  engine_.CreateConfigDatabase(false);
  EXPECT_EQ(engine_.ConfigVersionState(), 0);
  // The name is passed here as "_version", while the UPDATE below matches '_VERSION'. Both reach
  // the same row, so the test relies on the lookup ignoring case.
  EXPECT_EQ(engine_.ReadEnvValue(db(), "", "", "_version"), "2.0.05");
  // Each line reads name, type, length, scale, sub-type, NOT NULL flag (1 when set) and default.
  // SCHEMADB is compared whole, so any added, removed or reordered column fails the test.
  EXPECT_EQ(Layout(engine_, db(), "SCHEMADB"),
            "SCHEMAID,LONG,4,0,0,1,\n"
            "GROUPID,LONG,4,0,0,1,\n"
            "DBID,LONG,4,0,0,1,\n"
            "DBMASK,LONG,4,0,0,1,DEFAULT 0\n"
            "DISABLED,TEXT,1,0,0,1,DEFAULT 'N'\n"
            "REPLUSER,VARYING,31,0,0,0,\n"
            "REPLROLE,VARYING,50,0,0,0,\n"
            "REPLPSW,VARYING,30,0,0,0,\n"
            "SEPARATOR,LONG,4,0,0,1,DEFAULT 5\n"
            "OFFDBID,LONG,4,0,0,0,\n"
            "OFFTRANSFER,VARYING,10,0,0,0,\n"
            "OFFENCODER,VARYING,50,0,0,0,\n"
            "OFFPARAMS,BLOB,8,0,1,0,\n"
            "COMMENT,BLOB,8,0,1,0,\n"
            "PK SCHEMAID,GROUPID,DBID\n");
  EXPECT_EQ(Layout(engine_, db(), "ENVIRONMENT"),
            "NAME,VARYING,50,0,0,1,\nVAL,VARYING,1024,0,0,0,\nPK NAME\n");
  // DATABASES, RELATIONS and FIELDS are only searched for single lines, so other columns of those
  // tables do not affect the result.
  const std::string databases = Layout(engine_, db(), "DATABASES");
  EXPECT_NE(databases.find("ADMINUSER,VARYING,50,0,0,0,DEFAULT 'SYSDBA'\n"), std::string::npos)
      << databases;
  EXPECT_NE(databases.find("OBJPREFIX,VARYING,6,0,0,1,DEFAULT 'REPL$'\n"), std::string::npos);
  EXPECT_NE(Layout(engine_, db(), "RELATIONS").find("SYNCACTIONS,BLOB,8,0,1,0,\n"),
            std::string::npos);
  EXPECT_NE(Layout(engine_, db(), "FIELDS").find("PK SCHEMAID,GROUPID,RELATIONID,FIELDID\n"),
            std::string::npos);

  // Again: nothing changes, the version row is not rewritten.
  engine_.ExecStatement(db(), "UPDATE ENVIRONMENT SET VAL='2.1.00' WHERE NAME='_VERSION'");
  // The stored version was changed first, so that a rewrite of the row by this second create would
  // show up as "2.0.05" again. With the flag true as well, the row and the state stay as they are.
  engine_.CreateConfigDatabase(true);
  EXPECT_EQ(engine_.ReadEnvValue(db(), "", "", "_VERSION"), "2.1.00");
  EXPECT_EQ(engine_.ConfigVersionState(), 0);
}

// From the cases: 1.9.00 and 2.0.00 give state 2; 2.0.01 and 2.0.03 give 1; 2.0.05 and 2.1.00 give
// 0. An empty value gives 1.
TEST_P(EngineTest, VersionStates) {
  engine_.CreateConfigDatabase(false);
  const std::pair<const char*, int> cases[] = {{"1.9.00", 2}, {"2.0.00", 2}, {"2.0.01", 1},
                                               {"2.0.03", 1}, {"2.0.05", 0}, {"2.1.00", 0},
                                               {"", 1}};
  for (auto [v, state] : cases) {
    // The arguments are database, table prefix, value and name. The same row is overwritten on
    // each pass.
    engine_.WriteEnvValue(db(), "", v, "_VERSION");
    EXPECT_EQ(engine_.ConfigVersionState(), state) << v;
  }
  // With the table emptied there is no _VERSION row at all, and that counts as state 1, like an
  // empty value.
  engine_.ExecStatement(db(), "DELETE FROM ENVIRONMENT");
  EXPECT_EQ(engine_.ConfigVersionState(), 1);
}

TEST_P(EngineTest, UpgradeOfOldLayoutKeepsEveryValue) {
  // With the prefix "C_" the engine works on C_DATABASES, C_SCHEMADB and so on, so it finds the
  // tables created by hand below.
  engine_.ConfigDatabasePrefix = "C_";
  // An old configuration: no version row, SYNCACTIONS as text, flag columns.
  db_->Exec(
      "CREATE TABLE C_DATABASES (DBID INTEGER NOT NULL, FILENAME VARCHAR(254), NAME VARCHAR(100), "
      "ADMINUSER VARCHAR(50) DEFAULT 'SYSDBA', ADMINPSW VARCHAR(50), ADMINROLE VARCHAR(50), "
      "CHARSET VARCHAR(20) DEFAULT '' NOT NULL, SQLDIALECT INTEGER DEFAULT 1, OBJPREFIX VARCHAR(6) "
      "DEFAULT 'REPL$' NOT NULL, COMMENT BLOB SUB_TYPE TEXT, PRIMARY KEY (DBID))");
  db_->Exec(
      "CREATE TABLE C_SCHEMATA (SCHEMAID INTEGER NOT NULL, NAME VARCHAR(100) NOT NULL, PRIMARY KEY "
      "(SCHEMAID))");
  db_->Exec(
      "CREATE TABLE C_SCHEMADB (SCHEMAID INTEGER NOT NULL, GROUPID INTEGER NOT NULL, DBID INTEGER "
      "NOT NULL, SYNCDISABLED CHAR(1), PRIMARY KEY (SCHEMAID, GROUPID, DBID))");
  db_->Exec(
      "CREATE TABLE C_RELATIONS (SCHEMAID INTEGER NOT NULL, GROUPID INTEGER NOT NULL, RELATIONID "
      "INTEGER NOT NULL, RELATIONNAME VARCHAR(100), WIPELOGONDELETE CHAR(1), SYNCACTIONS "
      "VARCHAR(40), PRIMARY KEY (SCHEMAID, GROUPID, RELATIONID))");
  db_->Exec(
      "CREATE TABLE C_FIELDS (SCHEMAID INTEGER NOT NULL, GROUPID INTEGER NOT NULL, RELATIONID "
      "INTEGER NOT NULL, FIELDID INTEGER NOT NULL, FIELDNAME VARCHAR(100), FIELDTYPE INTEGER NOT "
      "NULL, UPDATEDISABLED CHAR(1), PRIMARY KEY (SCHEMAID, GROUPID, RELATIONID, FIELDID))");
  // DBTYPE is derived during the upgrade from FILENAME alone. The expected "1:0,2:1,3:0" makes the
  // host path and the drive-letter path type 0 and the ".sql" path type 1.
  db_->Exec("INSERT INTO C_DATABASES (DBID, FILENAME) VALUES (1, 'server:/data/src.fdb')");
  db_->Exec("INSERT INTO C_DATABASES (DBID, FILENAME) VALUES (2, '/data/out.sql')");
  db_->Exec("INSERT INTO C_DATABASES (DBID, FILENAME) VALUES (3, 'c:\\data\\old.gdb')");
  db_->Exec("INSERT INTO C_SCHEMATA VALUES (1, 'S')");
  // The relations cover 'Y', 'N' and NULL for WIPELOGONDELETE, and a text, a blank and a NULL
  // SYNCACTIONS. Afterwards only 'Y' gives OPTIONS 1. The blank SYNCACTIONS becomes NULL, while '
  // IU ' keeps its spaces.
  db_->Exec("INSERT INTO C_RELATIONS VALUES (1, 0, 1, 'A', 'Y', ' IU ')");
  db_->Exec("INSERT INTO C_RELATIONS VALUES (1, 0, 2, 'B', 'N', '   ')");
  db_->Exec("INSERT INTO C_RELATIONS VALUES (1, 0, 3, 'C', NULL, NULL)");
  // UPDATEDISABLED maps the same way: 'Y' gives OPTIONS 1 and 'N' gives 0.
  db_->Exec("INSERT INTO C_FIELDS VALUES (1, 0, 1, 1, 'X', 1, 'Y')");
  db_->Exec("INSERT INTO C_FIELDS VALUES (1, 0, 1, 2, 'Y', 3, 'N')");
  // There is no C_ENVIRONMENT table and so no version row yet, which is state 1 as in
  // VersionStates.
  EXPECT_EQ(engine_.ConfigVersionState(), 1);

  engine_.UpgradeConfigDatabase();
  EXPECT_EQ(engine_.ConfigVersionState(), 0);
  EXPECT_EQ(
      engine_
          .QueryValue(
              db(),
              "SELECT LIST(DBID || ':' || DBTYPE) FROM (SELECT * FROM C_DATABASES ORDER BY DBID)")
          .AsString(),
      "1:0,2:1,3:0");
  EXPECT_EQ(
      engine_
          .QueryValue(db(),
                      "SELECT LIST(RELATIONID || ':' || OPTIONS || ':' || COALESCE(SYNCACTIONS, "
                      "'null')) FROM (SELECT * FROM C_RELATIONS ORDER BY RELATIONID)")
          .AsString(),
      "1:1: IU ,2:0:null,3:0:null");
  EXPECT_EQ(engine_
                .QueryValue(db(),
                            "SELECT LIST(FIELDID || ':' || OPTIONS) FROM (SELECT * FROM C_FIELDS "
                            "ORDER BY FIELDID)")
                .AsString(),
            "1:1,2:0");
  // The three flag columns are gone once their values have moved into OPTIONS.
  for (auto [t, f] : {std::pair{"C_FIELDS", "UPDATEDISABLED"},
                      {"C_RELATIONS", "WIPELOGONDELETE"},
                      {"C_SCHEMADB", "SYNCDISABLED"}})
    EXPECT_FALSE(engine_.FieldExists(db(), t, f)) << f;
  TTandor::TFieldTypeInfo info;
  // SYNCACTIONS has been converted from VARCHAR(40) to BLOB, and the query above shows its text
  // survived the conversion.
  ASSERT_TRUE(engine_.FieldTypeInfo(db(), "C_RELATIONS", "SYNCACTIONS", info));
  EXPECT_EQ(info.TypeName, "BLOB");
  // The upgrade also adds what the old layout lacked: the SCHEMATYPE column and the C_ENVIRONMENT
  // table.
  EXPECT_TRUE(engine_.FieldExists(db(), "C_SCHEMATA", "SCHEMATYPE"));
  EXPECT_TRUE(engine_.ObjectExists(db(), okTable, "C_ENVIRONMENT"));

  // Running it again changes nothing.
  engine_.UpgradeConfigDatabase();
  // A second upgrade must not convert SYNCACTIONS again; the ' IU ' value must still match exactly
  // one row.
  EXPECT_EQ(engine_.QueryValue(db(), "SELECT COUNT(*) FROM C_RELATIONS WHERE SYNCACTIONS=' IU '")
                .AsInteger(),
            1);
}

TEST_P(EngineTest, CreateMakesAMissingDatabaseFile) {
  TempDir dir("cfg");
  TIBDatabase cfg;
  // The file does not exist yet; the connection only names it, inside a fresh temporary folder.
  cfg.DatabaseName = ConnectionString(GetParam(), dir.path() / "config.fdb");
  cfg.Params = SysdbaParams();
  cfg.Params.push_back("lc_ctype=UTF8");
  TIBTransaction tr(&cfg, {"write", "read_committed", "rec_version", "wait"});
  // The transaction becomes the connection's default before the engine is given the connection.
  cfg.DefaultTransaction = &tr;
  TTandor e;
  e.SetConfigDatabase(&cfg);
  e.CreateConfigDatabase(true);
  EXPECT_TRUE(cfg.Connected());
  EXPECT_EQ(e.ConfigVersionState(), 0);
  // The character set read back is UTF8, the same as the lc_ctype set in the connection
  // parameters.
  EXPECT_EQ(e.QueryValue(&cfg, "SELECT TRIM(RDB$CHARACTER_SET_NAME) FROM RDB$DATABASE").AsString(),
            "UTF8");
  // The engine is detached before the drop, so it no longer refers to cfg when the file goes.
  e.SetConfigDatabase(nullptr);
  cfg.DropDatabase();
}

}  // namespace
}  // namespace tandor::test
