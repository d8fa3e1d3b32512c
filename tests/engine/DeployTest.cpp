/*
 * Tests how replication objects are deployed into the source and target databases of the
 * CaptureTest configuration. The cases cover creation and running it again, dropping one schema
 * while another still uses the shared objects, clearing log rows for one target, custom log fields
 * and target procedures, upgrading an old object layout, and expanding the replication user.
 * Objects lists a database's objects as sorted "kind,name" lines, and the tests compare that list
 * whole. The fixture's Rows and Run read and write the databases directly. The tests close a
 * database before each drop or upgrade and reopen it afterwards.
 */
#include <gtest/gtest.h>

#include "CaptureFixture.h"

namespace tandor::test {
namespace {

// Replication objects of a database as the system tables list them.
std::string Objects(TIBDatabase* d) {
  return CaptureTest::Rows(
      d,
      "SELECT 'T', TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME STARTING "
      "'REPL$' UNION ALL SELECT 'P', TRIM(RDB$PROCEDURE_NAME) FROM RDB$PROCEDURES WHERE "
      "RDB$PROCEDURE_NAME STARTING 'REPL$' UNION ALL SELECT 'R', TRIM(RDB$TRIGGER_NAME) FROM "
      "RDB$TRIGGERS WHERE RDB$SYSTEM_FLAG=0 UNION ALL SELECT 'F', TRIM(RDB$FUNCTION_NAME) FROM "
      "RDB$FUNCTIONS WHERE RDB$FUNCTION_NAME STARTING 'REPL$' UNION ALL SELECT 'G', "
      "TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS WHERE RDB$SYSTEM_FLAG=0 UNION ALL SELECT 'I', "
      "TRIM(RDB$INDEX_NAME) FROM RDB$INDICES WHERE RDB$INDEX_NAME STARTING 'I_REPL$' ORDER BY 1, "
      "2");
}

// These functions and the two generators are expected on both the source and the target, so both
// expected lists start with them.
const char* const kSharedObjects =
    "F,REPL$BIT_AND\nF,REPL$BIT_NOT\nF,REPL$BIT_OR\nF,REPL$BIT_XOR\nF,REPL$BLOB_LENGTH\n"
    "F,REPL$BLOB_TO_DOUBLE\nF,REPL$BLOB_TO_INTEGER\nF,REPL$BLOB_TO_STRING\nF,REPL$BLOB_TO_"
    "TIMESTAMP\n"
    "F,REPL$CMP_BLOBS\nF,REPL$CONCAT_BLOBS\nF,REPL$DOUBLE_TO_BLOB\nF,REPL$DOUBLE_TO_KEY\nF,REPL$"
    "INTEGER_TO_BLOB\n"
    "F,REPL$MEMO_GET_LINE\nF,REPL$MEMO_LINE_COUNT\nF,REPL$NOWUTC\nF,REPL$STRING_COPY\n"
    "F,REPL$STRING_LENGTH\nF,REPL$STRING_TO_BLOB\nF,REPL$TIMESTAMP_TO_BLOB\n"
    "G,REPL$GEN_SEQID\nG,REPL$GEN_TRANSFERID\n";

TEST_P(CaptureTest, DeployCreatesExactlyTheObjectsAndIsRepeatable) {
  src_->Exec("CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))");
  // ITEMS is relation 1 of group 1. ID is field class 1 and NAME is class 2.
  AddRelation(1, "ITEMS", {{"ID", 1}, {"NAME", 2}});
  engine_.CreateSystemObjects(1, 255, 0, 0);
  engine_.CreateDatabaseObjects(2, 255);

  // Only the source gets REPL$HISTORY, its index and triggers, and the three triggers on ITEMS.
  // The target gets the rest of the shared set.
  EXPECT_EQ(Objects(&src_->db()),
            std::string(kSharedObjects) +
                "I,I_REPL$HISTORY_SEQID\nI,I_REPL$LOG_SEQID\nI,I_REPL$MAN_SEQID\n"
                "P,REPL$FIELD2\nP,REPL$FIELD_INSERT\nP,REPL$LOG2\nP,REPL$LOG_DELETE\n"
                "P,REPL$LOG_INSERT\nP,REPL$MAN_DELETE\n"
                "R,TG_D_REPL$HISTORY_FIELD\nR,TG_D_REPL$ITEMS_1_1_1\nR,TG_D_REPL$LOG_FIELD\n"
                "R,TG_D_REPL$LOG_SEQID\nR,TG_D_REPL$MAN_FIELD\nR,TG_I_REPL$HISTORY_SEQID\n"
                "R,TG_I_REPL$ITEMS_1_1_1\nR,TG_I_REPL$LOG_SEQID\nR,TG_U_REPL$ITEMS_1_1_1\n"
                "T,REPL$APPLIED\nT,REPL$CONFIG\nT,REPL$ENVIRONMENT\nT,REPL$EXT_FILE\nT,REPL$FIELD\n"
                "T,REPL$HISTORY\nT,REPL$LOG\nT,REPL$MAN\nT,REPL$SNAPSHOT\nT,REPL$TRANSFER\n");
  EXPECT_EQ(Objects(&tgt_->db()),
            std::string(kSharedObjects) +
                "I,I_REPL$LOG_SEQID\nI,I_REPL$MAN_SEQID\n"
                "P,REPL$FIELD2\nP,REPL$FIELD_INSERT\nP,REPL$LOG2\nP,REPL$LOG_DELETE\n"
                "P,REPL$LOG_INSERT\nP,REPL$MAN_DELETE\n"
                "R,TG_D_REPL$LOG_FIELD\nR,TG_D_REPL$LOG_SEQID\nR,TG_D_REPL$MAN_FIELD\n"
                "R,TG_I_REPL$LOG_SEQID\n"
                "T,REPL$APPLIED\nT,REPL$CONFIG\nT,REPL$ENVIRONMENT\nT,REPL$EXT_FILE\nT,REPL$FIELD\n"
                "T,REPL$LOG\nT,REPL$MAN\nT,REPL$SNAPSHOT\nT,REPL$TRANSFER\n");

  // The copy of the configuration: upper-cased user, separator code 5.
  const std::string config =
      "SELECT SCHEMAID,GROUPID,RELATIONID,RELATIONNAME,DBMASK,REPLUSER,ASCII_VAL(SEPARATOR),"
      "DISABLED,SRCDBID FROM REPL$CONFIG";
  // The configuration stores the user in lower case (ReplUserAsStored), but REPL$CONFIG must hold
  // replLogin().Name() as given, with the separator as the character of code 5.
  const std::string configRow = "1,1,1,ITEMS,1," + replLogin().Name() + ",5,N,1\n";
  EXPECT_EQ(Rows(&src_->db(), config), configRow);
  EXPECT_EQ(Rows(&tgt_->db(), config), configRow);
  const std::string snapshot =
      "SELECT SCHEMAID,GROUPID,DBID,SEQID FROM REPL$SNAPSHOT ORDER BY 1,2,3";
  // The source holds only the row with DBID 0. The target also has a row for itself, DBID 2.
  EXPECT_EQ(Rows(&src_->db(), snapshot), "1,1,0,0\n");
  EXPECT_EQ(Rows(&tgt_->db(), snapshot), "1,1,0,0\n1,1,2,0\n");
  EXPECT_EQ(engine_.DatabaseVersion(&src_->db(), "REPL$"), "2.0.05");
  // The version can be read through an open connection with its prefix or through the DBID; both
  // give 2.0.05.
  EXPECT_EQ(engine_.DatabaseVersion(2), "2.0.05");

  // The replication user may use every object it needs, functions and
  // generators included.
  const std::string grants =
      "SELECT TRIM(RDB$RELATION_NAME), LIST(DISTINCT TRIM(RDB$PRIVILEGE), '') FROM "
      "RDB$USER_PRIVILEGES WHERE RDB$USER=" +
      replLogin().Quoted() + " GROUP BY 1 ORDER BY 1";
  const std::string srcGrants = Rows(&src_->db(), grants);
  // Each listed line must appear in the source grants; DIRSU lists the privilege letters DISTINCT
  // gives. The target must show no grant on REPL$HISTORY, because it has no such table.
  for (const char* line :
       {"ITEMS,DIRSU", "REPL$LOG,DIRSU", "REPL$HISTORY,DIRSU", "REPL$LOG2,X", "REPL$FIELD2,X",
        "REPL$BIT_OR,X", "REPL$STRING_TO_BLOB,X", "REPL$GEN_SEQID,G", "REPL$GEN_TRANSFERID,G",
        "REPL$SNAPSHOT,DIRSU", "REPL$APPLIED,DIRSU"})
    EXPECT_NE(srcGrants.find(std::string(line) + "\n"), std::string::npos) << line << "\n"
                                                                           << srcGrants;
  EXPECT_EQ(Rows(&tgt_->db(), grants).find("REPL$HISTORY"), std::string::npos);

  // Again: nothing is created, the configuration copy is rewritten.
  Run(&src_->db(), "UPDATE REPL$CONFIG SET DBMASK=7");
  const std::string before = log_.Text();
  engine_.CreateSystemObjects(1, 255, 0, 0);
  engine_.CreateSystemObjects(1, 255, 2, 1);
  // (the VARCHAR probe creates and drops its test domain every time)
  const std::string again = log_.Text().substr(before.size());
  size_t creating = 0;
  for (size_t p = again.find("Creating"); p != std::string::npos; p = again.find("Creating", p + 1))
    ++creating;
  // The count stays at two, one per call, while the per-call probe is the only thing created.
  EXPECT_EQ(creating, 2u) << again;
  // The target has no ITEMS table; this is logged and is not an error.
  EXPECT_NE(again.find("Relation \"ITEMS\" does not exists"), std::string::npos) << again;
  EXPECT_EQ(Rows(&src_->db(), config), configRow);
  EXPECT_EQ(Rows(&tgt_->db(), snapshot), "1,1,0,0\n1,1,2,0\n");
}

TEST_P(CaptureTest, DroppingOneOfTwoSchemasKeepsTheSharedObjects) {
  src_->Exec("CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY)");
  tgt_->Exec("CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY)");
  AddRelation(1, "ITEMS", {{"ID", 1}});
  // Schema 2 uses the same two databases and the same user. Its target member gets the role
  // 'replrole', and both schemas are deployed to the target before its object list is taken.
  Cfg("INSERT INTO SCHEMATA(SCHEMAID,NAME,SCHEMATYPE) VALUES (2,'s2',0)");
  const std::string user = ConfigBuilder::Literal(ReplUserAsStored());
  Cfg("INSERT INTO SCHEMADB(SCHEMAID,GROUPID,DBID,DBMASK,REPLUSER,REPLROLE) VALUES "
      "(2,0,1,0," +
      user + ",NULL)");
  Cfg("INSERT INTO SCHEMADB(SCHEMAID,GROUPID,DBID,DBMASK,REPLUSER,REPLROLE) VALUES "
      "(2,1,2,1," +
      user + ",'replrole')");
  AddRelation(1, "ITEMS", {{"ID", 1}}, 0, {}, 1, 2);
  engine_.CreateSystemObjects(1, 255, 0, 0);
  engine_.CreateSystemObjects(1, 255, 2, 1);
  engine_.CreateSystemObjects(2, 255, 2, 1);
  const std::string all = Objects(&tgt_->db());

  // The role: created, granted to the user, holding the grants, usable.
  EXPECT_EQ(Rows(&tgt_->db(), "SELECT TRIM(RDB$ROLE_NAME) FROM RDB$ROLES WHERE RDB$SYSTEM_FLAG=0"),
            "REPLROLE\n");
  EXPECT_EQ(
      Rows(&tgt_->db(), "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$USER_PRIVILEGES WHERE RDB$USER=" +
                            replLogin().Quoted() + " AND RDB$PRIVILEGE='M'"),
      "REPLROLE\n");
  {
    // The user reconnects with the role set and can read REPL$LOG under it.
    auto repl = ConnectAs(*tgt_, replLogin().Name(), replLogin().Password());
    repl->Close();
    repl->SetParamValue("sql_role_name", "REPLROLE");
    repl->Open();
    EXPECT_EQ(Rows(repl.get(), "SELECT COUNT(*) FROM REPL$LOG"), "0\n");
  }
  // Rows for both schemas go into REPL$LOG and REPL$APPLIED, so the drop can be seen to remove
  // schema 1's rows only.
  Run(&tgt_->db(),
      "INSERT INTO REPL$LOG(SCHEMAID,GROUPID,DBMASK,SEQID,RELATIONID) VALUES (1,1,1,1,1)");
  Run(&tgt_->db(),
      "INSERT INTO REPL$LOG(SCHEMAID,GROUPID,DBMASK,SEQID,RELATIONID) VALUES (2,1,1,2,1)");
  Run(&tgt_->db(),
      "INSERT INTO REPL$APPLIED(SCHEMAID,GROUPID,SRCDBID,DBID,SEQID) VALUES (1,1,1,2,1)");
  Run(&tgt_->db(),
      "INSERT INTO REPL$APPLIED(SCHEMAID,GROUPID,SRCDBID,DBID,SEQID) VALUES (2,1,1,2,2)");
  tgt_->db().Close();  // a drop waits for every attachment that holds the metadata

  // The arguments are schema, group, flag and DBID.
  engine_.DropSystemObjects(1, 1, false, 2);
  tgt_->db().Open();
  // The object list is unchanged because schema 2 still uses every object. Only schema 1's rows
  // leave REPL$CONFIG, REPL$LOG and REPL$APPLIED.
  EXPECT_EQ(Objects(&tgt_->db()), all);
  EXPECT_EQ(Rows(&tgt_->db(), "SELECT SCHEMAID FROM REPL$CONFIG"), "2\n");
  EXPECT_EQ(Rows(&tgt_->db(), "SELECT SCHEMAID FROM REPL$LOG"), "2\n");
  EXPECT_EQ(Rows(&tgt_->db(), "SELECT SCHEMAID FROM REPL$APPLIED"), "2\n");
  tgt_->db().Close();
  // Dropping the last schema removes every object except the generators, and the role goes too.
  engine_.DropSystemObjects(2, 1, false, 2);
  tgt_->db().Open();
  // The generators stay, so a later deployment never reuses sequence numbers.
  const std::string generators = "G,REPL$GEN_SEQID\nG,REPL$GEN_TRANSFERID\n";
  EXPECT_EQ(Objects(&tgt_->db()), generators);
  EXPECT_EQ(Rows(&tgt_->db(), "SELECT COUNT(*) FROM RDB$ROLES WHERE RDB$SYSTEM_FLAG=0"), "0\n");

  // At the source the logging triggers go with the schema.
  src_->db().Close();
  // On the source, DropDatabaseObjects leaves only the same two generators, so its ITEMS triggers
  // are gone.
  engine_.DropDatabaseObjects(1, false);
  src_->db().Open();
  EXPECT_EQ(Objects(&src_->db()), generators);
}

TEST_P(CaptureTest, CleanSourceDataForOneTargetKeepsTheOthers) {
  // Both extra members share the target's file. In group 1 the masks are 1 for DBID 2, 2 for DBID
  // 3 and 4 for DBID 4.
  AddDatabase(3, *tgt_, "third");
  AddDatabase(4, *tgt_, "fourth");
  Cfg("INSERT INTO SCHEMADB(SCHEMAID,GROUPID,DBID,DBMASK,REPLUSER) VALUES (1,1,3,2,'repl')");
  Cfg("INSERT INTO SCHEMADB(SCHEMAID,GROUPID,DBID,DBMASK,REPLUSER) VALUES (1,1,4,4,'repl')");
  engine_.CreateSystemObjects(1, 255, 0, 0);
  // Log rows: mask 7 covers all three targets; mask 2 covers only DBID 3; the third row has mask 1
  // with 2 pending; the last row belongs to group 2.
  Run(&src_->db(),
      "INSERT INTO REPL$LOG(SCHEMAID,GROUPID,DBMASK,SEQID,RELATIONID) VALUES (1,1,7,1,1)");
  Run(&src_->db(),
      "INSERT INTO REPL$LOG(SCHEMAID,GROUPID,DBMASK,SEQID,RELATIONID) VALUES (1,1,2,2,1)");
  Run(&src_->db(),
      "INSERT INTO REPL$LOG(SCHEMAID,GROUPID,DBMASK,DBMASK_PENDING,SEQID,RELATIONID) VALUES "
      "(1,1,1,2,3,1)");
  Run(&src_->db(),
      "INSERT INTO REPL$LOG(SCHEMAID,GROUPID,DBMASK,SEQID,RELATIONID) VALUES (1,2,2,5,1)");
  Run(&src_->db(),
      "INSERT INTO REPL$MAN(SCHEMAID,GROUPID,DBMASK,SEQID,RELATIONID) VALUES (1,1,2,4,1)");
  Run(&src_->db(),
      "INSERT INTO REPL$TRANSFER(TRANSFERID,STATUS,SCHEMAID,GROUPID,DBID) VALUES (1,'S',1,1,3)");
  Run(&src_->db(),
      "INSERT INTO REPL$TRANSFER(TRANSFERID,STATUS,SCHEMAID,GROUPID,DBID) VALUES (2,'S',1,1,4)");

  // Cleaning for DBID 3 clears bit 2 everywhere. Mask 7 becomes 5, the row left with no bits is
  // deleted, row 3 loses its pending bit and group 2 is untouched. The REPL$MAN row and the
  // transfer of DBID 3 are deleted as well.
  engine_.CleanSourceData(1, 1, 3);
  const std::string log = "SELECT SEQID,GROUPID,DBMASK,DBMASK_PENDING FROM REPL$LOG ORDER BY SEQID";
  EXPECT_EQ(Rows(&src_->db(), log), "1,1,5,0\n3,1,1,0\n5,2,2,0\n");
  EXPECT_EQ(Rows(&src_->db(), "SELECT COUNT(*) FROM REPL$MAN"), "0\n");
  EXPECT_EQ(Rows(&src_->db(), "SELECT DBID FROM REPL$TRANSFER"), "4\n");

  // A database outside the group must not clear the whole group.
  try {
    // DBID 9 is not a member, so the call throws before anything changes; the check below confirms
    // the rows are as they were.
    engine_.CleanSourceData(1, 1, 9);
    ADD_FAILURE() << "no error";
  } catch (const ETandorError& e) {
    EXPECT_STREQ(e.what(), "Target database does not exist SCHEMAID:1, DBID:9");
  }
  EXPECT_EQ(Rows(&src_->db(), log), "1,1,5,0\n3,1,1,0\n5,2,2,0\n");
  // DBID 0 clears the whole group: every group-1 row and all transfers go, and only the group-2
  // row stays.
  engine_.CleanSourceData(1, 1, 0);
  EXPECT_EQ(Rows(&src_->db(), log), "5,2,2,0\n");
  EXPECT_EQ(Rows(&src_->db(), "SELECT COUNT(*) FROM REPL$TRANSFER"), "0\n");
}

TEST_P(CaptureTest, CustomFieldsAndTargetProcedures) {
  // The text has a spaced definition, a "#" line, a line without separators and an unknown
  // relation. Only EXTRA ends up added to REPL$LOG; the bad line and the unknown relation are
  // logged.
  Cfg("UPDATE DATABASES SET CUSTOMFIELDS='LOG | EXTRA | INTEGER\n# LOG|NOPE|INTEGER\nbad "
      "line\nNOPE|X|INTEGER' "
      "WHERE DBID=2");
  src_->Exec(
      "CREATE TABLE PITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), C CHAR(3), "
      "BIG BIGINT, AMT NUMERIC(9,2), D DATE, MEMO BLOB SUB_TYPE 1, FLAG BOOLEAN)");
  // The target of PITEMS is the procedure P_ITEMS, type 'P'. It does not exist yet, and deployment
  // only logs that.
  Cfg("INSERT INTO RELATIONS(SCHEMAID,GROUPID,RELATIONID,RELATIONNAME,TARGETNAME,TARGETTYPE) "
      "VALUES "
      "(1,1,1,'PITEMS','P_ITEMS','P')");
  int id = 0;
  for (const char* f : {"ID", "NAME", "C", "BIG", "AMT", "D", "MEMO", "FLAG"}) {
    ++id;
    // ID is class 1 and every other field class 2; each target parameter is named "T_" plus the
    // field name.
    Cfg(
        fmt::format("INSERT INTO FIELDS(SCHEMAID,GROUPID,RELATIONID,FIELDID,FIELDNAME,FIELDTYPE,"
                    "TARGETNAME) VALUES (1,1,1,{},'{}',{},'T_{}')",
                    id, f, id == 1 ? 1 : 2, f));
  }
  engine_.CreateSystemObjects(1, 255, 2, 1);
  EXPECT_NE(log_.Text().find("Procedure \"P_ITEMS\" does not exists"), std::string::npos);
  EXPECT_NE(log_.Text().find("Bad custom field definition \"bad line\""), std::string::npos);
  EXPECT_NE(log_.Text().find("Custom field relation does not exist \"REPL$NOPE\""),
            std::string::npos);
  EXPECT_EQ(Rows(&tgt_->db(),
                 "SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME='REPL$LOG' "
                 "AND RDB$FIELD_NAME IN ('EXTRA','NOPE')"),
            "1\n");

  // The procedure gets VAR$OPER first and then one parameter per field except FLAG. The boolean is
  // listed in a comment in the body instead.
  engine_.CreateStoredProcedures(1, 1, 2);
  EXPECT_EQ(
      Rows(&tgt_->db(),
           "SELECT TRIM(P.RDB$PARAMETER_NAME), F.RDB$FIELD_TYPE FROM RDB$PROCEDURE_PARAMETERS P "
           "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME=P.RDB$FIELD_SOURCE WHERE P.RDB$PROCEDURE_NAME="
           "'P_ITEMS' ORDER BY P.RDB$PARAMETER_NUMBER"),
      "VAR$OPER,14\nT_ID,8\nT_NAME,37\nT_C,14\nT_BIG,16\nT_AMT,27\nT_D,12\nT_MEMO,261\n");
  EXPECT_EQ(
      Rows(&tgt_->db(),
           "SELECT CAST(RDB$PROCEDURE_SOURCE AS VARCHAR(300)) FROM RDB$PROCEDURES WHERE "
           "RDB$PROCEDURE_NAME='P_ITEMS'"),
      "BEGIN\r\n/* Undeclarable variables:   T_FLAG BOOLEAN */\r\n/* custom implementation code "
      "comes here*/\r\nEXIT;\r\nEND\n");
  // The grants follow once the procedure exists.
  engine_.CreateSystemObjects(1, 255, 2, 1);
  EXPECT_EQ(Rows(&tgt_->db(),
                 "SELECT DISTINCT TRIM(RDB$PRIVILEGE) FROM RDB$USER_PRIVILEGES WHERE RDB$USER=" +
                     replLogin().Quoted() + " AND RDB$RELATION_NAME='P_ITEMS'"),
            "X\n");
  try {
    Cfg("UPDATE SCHEMATA SET SCHEMATYPE=1");
    // Once the schema type is 1, creating target procedures is refused.
    engine_.CreateStoredProcedures(1, 1, 2);
    ADD_FAILURE() << "no error";
  } catch (const ETandorError& e) {
    EXPECT_STREQ(e.what(), "Schema 1 is not replication type");
  }
}

TEST_P(CaptureTest, UpgradeBringsAnOldLayoutToTheCurrentOne) {
  tgt_->Exec("CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, F1 VARCHAR(5), F2 VARCHAR(5))");
  AddRelation(1, "ITEMS", {{"ID", 1}, {"F1", 2}, {"F2", 2}});
  // This builds an old target layout by hand. REPL$CONFIG, REPL$LOG and REPL$MAN have a DBID key
  // column, the log tables have NEWFKEY, REPL$TRANSFER lacks RESEND_FLAG, and the old generator
  // and a numbered trigger are present.
  tgt_->Exec(
      "CREATE TABLE REPL$CONFIG (SCHEMAID INTEGER NOT NULL, GROUPID INTEGER NOT NULL, RELATIONID "
      "INTEGER NOT NULL, DBID INTEGER NOT NULL, RELATIONNAME VARCHAR(100), DBMASK INTEGER NOT "
      "NULL, "
      "SEPARATOR CHAR(1), PRIMARY KEY (SCHEMAID,GROUPID,RELATIONID,DBID))");
  const char* logColumns =
      "(SCHEMAID INTEGER NOT NULL, GROUPID INTEGER NOT NULL, DBID INTEGER NOT NULL, DBMASK INTEGER "
      "NOT "
      "NULL, SEQID INTEGER NOT NULL, RELATIONID INTEGER NOT NULL, REPLTYPE CHAR(1), OLDPKEY "
      "VARCHAR(300), "
      "NEWPKEY VARCHAR(300), NEWFKEY VARCHAR(300), PRIMARY KEY (SCHEMAID,GROUPID,SEQID,DBID), "
      "UNIQUE "
      "(SCHEMAID,SEQID,DBID))";
  tgt_->Exec(std::string("CREATE TABLE REPL$LOG ") + logColumns);
  tgt_->Exec(std::string("CREATE TABLE REPL$MAN ") + logColumns);
  tgt_->Exec(
      "CREATE TABLE REPL$FIELD (SCHEMAID INTEGER NOT NULL, SEQID INTEGER NOT NULL, MODE CHAR(1) "
      "NOT "
      "NULL, FIELDID INTEGER NOT NULL, DATATYPE CHAR(1) NOT NULL, DATA BLOB SUB_TYPE 0, PRIMARY "
      "KEY "
      "(SCHEMAID, SEQID, MODE, FIELDID))");
  tgt_->Exec(
      "CREATE TABLE REPL$TRANSFER (TRANSFERID INTEGER NOT NULL, STATUS CHAR(1) NOT NULL, SCHEMAID "
      "INTEGER NOT NULL, GROUPID INTEGER NOT NULL, DBID INTEGER NOT NULL, PRIMARY KEY "
      "(SCHEMAID,TRANSFERID,STATUS,GROUPID,DBID))");
  tgt_->Exec("CREATE GENERATOR GEN_REPL$SEQID");
  tgt_->Exec("SET GENERATOR GEN_REPL$SEQID TO 50");
  tgt_->Exec("CREATE TRIGGER TG_D_REPL$LOG_SEQID_1 FOR REPL$LOG AFTER DELETE AS BEGIN END");
  tgt_->Exec("INSERT INTO REPL$CONFIG VALUES (1,1,1,2,'ITEMS',1,ASCII_CHAR(5))");
  // NEWFKEY joins "x" and "y" with the code-5 separator. The upgrade splits it into values for
  // fields 2 and 3 of SEQID 10, while the REPL$MAN row's single "z" becomes field 2 of SEQID 11.
  tgt_->Exec("INSERT INTO REPL$LOG VALUES (1,1,2,1,10,1,'U','1','1','x' || ASCII_CHAR(5) || 'y')");
  tgt_->Exec("INSERT INTO REPL$MAN VALUES (1,1,2,1,11,1,'D','2',NULL,'z')");
  tgt_->Exec("INSERT INTO REPL$TRANSFER VALUES (1,'T',1,1,2)");
  tgt_->db().Close();

  // The database is closed first, because the upgrade changes metadata.
  engine_.UpgradeDatabase(2);
  tgt_->db().Open();

  // Columns and keys as a fresh deployment has them; the data kept.
  const std::string columns =
      "SELECT TRIM(TRIM(RDB$FIELD_NAME) || IIF(RDB$NULL_FLAG=1,'!','')) FROM RDB$RELATION_FIELDS "
      "WHERE "
      "RDB$RELATION_NAME='%s' ORDER BY RDB$FIELD_NAME";
  auto cols = [&](const char* t) { return Rows(&tgt_->db(), fmt::sprintf(columns, t)); };
  EXPECT_EQ(cols("REPL$CONFIG"),
            "DBMASK!\nDISABLED!\nGROUPID!\nRELATIONID!\nRELATIONNAME\nREPLUSER!\nSCHEMAID!"
            "\nSEPARATOR\nSRCDBID!\n");
  // DBID and NEWFKEY are gone, and DBMASK_PENDING and STAMP were added as NOT NULL columns.
  EXPECT_EQ(cols("REPL$LOG"),
            "DBMASK!\nDBMASK_PENDING!\nGROUPID!\nNEWPKEY\nOLDPKEY\nRELATIONID!\nREPLTYPE\nSCHEMAID!"
            "\nSEQID!\nSTAMP!\n");
  EXPECT_EQ(
      cols("REPL$MAN"),
      "CONFLICT\nDBMASK!\nDBMASK_PENDING!\nDESCRIPTION\nGROUPID!\nNEWPKEY\nOLDPKEY\nRELATIONID!\n"
      "REPLTYPE\nSCHEMAID!\nSEQID!\nSTAMP!\n");
  EXPECT_NE(cols("REPL$TRANSFER").find("RESEND_FLAG!\n"), std::string::npos);
  // The keys no longer contain DBID: the log tables are keyed by schema, group and sequence, and
  // REPL$CONFIG by schema, group and relation.
  EXPECT_EQ(
      Rows(&tgt_->db(),
           "SELECT R, T, LIST(F) FROM (SELECT TRIM(C.RDB$RELATION_NAME) R, "
           "TRIM(C.RDB$CONSTRAINT_TYPE) T, "
           "TRIM(S.RDB$FIELD_NAME) F FROM RDB$RELATION_CONSTRAINTS C JOIN RDB$INDEX_SEGMENTS S ON "
           "S.RDB$INDEX_NAME=C.RDB$INDEX_NAME WHERE C.RDB$RELATION_NAME IN ('REPL$LOG','REPL$MAN',"
           "'REPL$CONFIG') AND C.RDB$CONSTRAINT_TYPE IN ('PRIMARY KEY','UNIQUE') ORDER BY 1, "
           "S.RDB$FIELD_POSITION) GROUP BY 1,2 ORDER BY 1"),
      "REPL$CONFIG,PRIMARY KEY,SCHEMAID,GROUPID,RELATIONID\nREPL$LOG,PRIMARY "
      "KEY,SCHEMAID,GROUPID,SEQID\n"
      "REPL$MAN,PRIMARY KEY,SCHEMAID,GROUPID,SEQID\n");
  EXPECT_EQ(Rows(&tgt_->db(), "SELECT SEQID,DBMASK,NEWPKEY FROM REPL$LOG"), "10,1,1\n");
  // The old foreign-key texts became field values of the class-2 fields.
  EXPECT_EQ(Rows(&tgt_->db(),
                 "SELECT SEQID,MODE,FIELDID,DATATYPE,CAST(DATA AS VARCHAR(10)) FROM REPL$FIELD "
                 "ORDER BY SEQID,FIELDID"),
            "10,N,2,S,x\n10,N,3,S,y\n11,N,2,S,z\n");
  EXPECT_EQ(Rows(&tgt_->db(),
                 "SELECT SCHEMAID,GROUPID,RELATIONID,REPLUSER,SRCDBID,DISABLED FROM REPL$CONFIG"),
            "1,1,1," + replLogin().Name() + ",1,N\n");
  // The old generator's value of 50 moves to REPL$GEN_SEQID, so sequence numbers continue from
  // there.
  EXPECT_EQ(Rows(&tgt_->db(), "SELECT GEN_ID(REPL$GEN_SEQID,0) FROM RDB$DATABASE"), "50\n");
  // The numbered trigger of the old layout is removed.
  EXPECT_EQ(
      Rows(&tgt_->db(),
           "SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME='TG_D_REPL$LOG_SEQID_1'"),
      "0\n");
  EXPECT_EQ(engine_.DatabaseVersion(2), "2.0.05");
  EXPECT_NE(Objects(&tgt_->db()).find("P,REPL$LOG2\n"), std::string::npos);
  // The record of applied changes, new in this version, is there and usable.
  EXPECT_EQ(
      cols("REPL$APPLIED"),
      "ACTIONTYPE!\nCONFLICT\nDBID!\nFAILED!\nGROUPID!\nMESSAGE\nSCHEMAID!\nSEQID!\nSRCDBID!\n"
      "STAMP!\nTRANSFERID!\n");
  EXPECT_NE(
      Rows(&tgt_->db(), "SELECT TRIM(RDB$PRIVILEGE) FROM RDB$USER_PRIVILEGES WHERE RDB$USER=" +
                            replLogin().Quoted() +
                            " AND RDB$RELATION_NAME='REPL$APPLIED' AND RDB$PRIVILEGE='I'"),
      "");
}

TEST_P(CaptureTest, ReplicationUserIsExpandedAndUpperCased) {
  // '$(RU)' expands to "Repl" through the Environment property, and the result is upper-cased both
  // in REPL$CONFIG and in the grants.
  engine_.SetEnvironment({"RU=Repl"});
  Cfg("UPDATE SCHEMADB SET REPLUSER='$(RU)' WHERE GROUPID=1");
  src_->Exec("CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY)");
  tgt_->Exec("CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY)");
  AddRelation(1, "ITEMS", {{"ID", 1}});
  engine_.CreateSystemObjects(1, 255, 2, 1);
  EXPECT_EQ(Rows(&tgt_->db(), "SELECT REPLUSER FROM REPL$CONFIG"), "REPL\n");
  EXPECT_EQ(Rows(&tgt_->db(),
                 "SELECT DISTINCT TRIM(RDB$PRIVILEGE) FROM RDB$USER_PRIVILEGES WHERE "
                 "RDB$USER='REPL' AND RDB$RELATION_NAME='ITEMS' AND RDB$PRIVILEGE='I'"),
            "I\n");
  // A text-file database is never touched.
  Cfg("UPDATE DATABASES SET DBTYPE=1 WHERE DBID=2");
  tgt_->db().Close();
  engine_.DropSystemObjects(1, 1, false, 2);
  tgt_->db().Open();
  EXPECT_EQ(Rows(&tgt_->db(), "SELECT COUNT(*) FROM REPL$CONFIG"), "1\n");
  // Without a replication user nothing of the group is written.
  Cfg("UPDATE DATABASES SET DBTYPE=0 WHERE DBID=2");
  // A REPLUSER of one space counts as not defined, so deployment of the group fails with the same
  // message as a missing row.
  Cfg("UPDATE SCHEMADB SET REPLUSER=' ' WHERE GROUPID=1");
  try {
    engine_.CreateSystemObjects(1, 255, 2, 1);
    ADD_FAILURE() << "no error";
  } catch (const ETandorError& e) {
    EXPECT_STREQ(
        e.what(),
        "REPLUSER not defined or SCHEMADB record not found SchemaId: 1, GroupId: 1, DBId: 2");
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, CaptureTest, ::testing::ValuesIn(AllBackends()),
                         [](const auto& info) { return std::string(BackendName(info.param)); });

}  // namespace
}  // namespace tandor::test
