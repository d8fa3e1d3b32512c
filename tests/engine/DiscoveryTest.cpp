// Schema discovery against a real source database.
#include <gtest/gtest.h>

#include "CaptureFixture.h"
#include "ErrorOf.h"

namespace tandor::test {
namespace {

// Helpers that render a schema's RELATIONS and FIELDS rows as text. Both queries sort by name, and
// fields also by FIELDID, so the expected strings do not depend on the order in which rows were
// entered.
class DiscoveryTest : public CaptureTest {
 protected:
  std::string Relations(int schemaId) {
    return Rows(db(),
                fmt::format("SELECT GROUPID,RELATIONID,RELATIONNAME,TARGETNAME FROM RELATIONS "
                            "WHERE SCHEMAID={} ORDER BY RELATIONNAME",
                            schemaId));
  }
  // The join on schema, group and relation id labels each field with its relation's name.
  std::string Fields(int schemaId) {
    return Rows(db(),
                fmt::format("SELECT R.RELATIONNAME,F.GROUPID,F.FIELDID,F.FIELDNAME,F.FIELDTYPE,"
                            "F.TARGETNAME FROM FIELDS F JOIN RELATIONS R ON R.SCHEMAID=F.SCHEMAID "
                            "AND R.GROUPID=F.GROUPID AND R.RELATIONID=F.RELATIONID WHERE "
                            "F.SCHEMAID={} ORDER BY R.RELATIONNAME,F.FIELDID",
                            schemaId));
  }
};

TEST_P(DiscoveryTest, EntersTablesKeysAndFieldsAndOnlyAddsOnTheNextRun) {
  src_->Exec(
      "CREATE TABLE CUST (NAME VARCHAR(20), B VARCHAR(5) NOT NULL, A INTEGER NOT NULL, "
      "TOTAL COMPUTED BY (A*2), CONSTRAINT PK_CUST PRIMARY KEY (A,B))");
  src_->Exec(
      "CREATE TABLE ORD (NOTE VARCHAR(10), ID INTEGER NOT NULL PRIMARY KEY, CA INTEGER, "
      "CB VARCHAR(5), FOREIGN KEY (CA,CB) REFERENCES CUST(A,B))");
  src_->Exec("CREATE VIEW V_CUST AS SELECT A FROM CUST");
  // Neither the view V_CUST nor this REPL$-prefixed table appears in the expected RELATIONS rows
  // below.
  src_->Exec("CREATE TABLE \"REPL$OWN\" (ID INTEGER)");
  engine_.DiscoverSchema(1, 1);
  const std::string relations = Relations(1);
  // Relation ids may be handed out in either order, so both numberings are accepted.
  EXPECT_TRUE(relations == "1,1,CUST,CUST\n1,2,ORD,ORD\n" ||
              relations == "1,2,CUST,CUST\n1,1,ORD,ORD\n")
      << relations;
  // Key fields first in segment order, computed fields never.
  EXPECT_EQ(Fields(1),
            "CUST,1,1,A,1,A\nCUST,1,2,B,1,B\nCUST,1,3,NAME,3,NAME\n"
            "ORD,1,1,ID,1,ID\nORD,1,2,CA,2,CA\nORD,1,3,CB,2,CB\nORD,1,4,NOTE,3,NOTE\n");

  // The user's edits stay; new tables and fields are added; a field that
  // became a foreign key field is lowered to class 2, never raised.
  Cfg("UPDATE FIELDS SET FIELDTYPE=1, TARGETNAME='X' WHERE FIELDNAME='NAME'");
  src_->Exec("CREATE TABLE TAGS (T VARCHAR(10) NOT NULL PRIMARY KEY)");
  src_->Exec("ALTER TABLE ORD ADD CONSTRAINT FK_TAG FOREIGN KEY (NOTE) REFERENCES TAGS(T)");
  src_->Exec("ALTER TABLE CUST ADD EXTRA INTEGER");
  // This second run happens after a user edit, a new table, a new foreign key on ORD.NOTE and a
  // new CUST column.
  engine_.DiscoverSchema(1, 1);
  EXPECT_NE(Relations(1).find("1,3,TAGS,TAGS\n"), std::string::npos) << Relations(1);
  // NAME keeps its edited class 1 and target X. EXTRA is appended as field 4, and NOTE drops from
  // 3 to 2.
  EXPECT_EQ(Fields(1),
            "CUST,1,1,A,1,A\nCUST,1,2,B,1,B\nCUST,1,3,NAME,1,X\nCUST,1,4,EXTRA,3,EXTRA\n"
            "ORD,1,1,ID,1,ID\nORD,1,2,CA,2,CA\nORD,1,3,CB,2,CB\nORD,1,4,NOTE,2,NOTE\n"
            "TAGS,1,1,T,1,T\n");
  EXPECT_NE(log_.Text().find("Update field: \"ORD\".\"NOTE\", Type: 2"), std::string::npos)
      << log_.Text();
  EXPECT_NE(log_.Text().find("New relation: \"TAGS\""), std::string::npos);
}

TEST_P(DiscoveryTest, HistorySchemasAndErrors) {
  src_->Exec("CREATE TABLE T1 (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER)");
  Cfg("INSERT INTO SCHEMATA(SCHEMAID,NAME,SCHEMATYPE) VALUES (2,'h',1)");
  Cfg("INSERT INTO SCHEMADB(SCHEMAID,GROUPID,DBID,REPLUSER) VALUES (2,0,1,'repl')");
  // Group 5 is passed, yet the expected rows sit in group 0 with null target names.
  engine_.DiscoverSchema(2, 5);
  EXPECT_EQ(Relations(2), "0,1,T1,<null>\n");
  EXPECT_EQ(Fields(2), "T1,0,1,ID,1,<null>\nT1,0,2,V,3,<null>\n");

  auto expectError = [&](int schemaId, int groupId, const std::string& message) {
    try {
      engine_.DiscoverSchema(schemaId, groupId);
      ADD_FAILURE() << "no error for " << message;
    } catch (const ETandorError& e) {
      EXPECT_EQ(e.what(), message);
    }
  };
  expectError(1, 7, "Target group does not exist SCHEMAID:1, GROUPID:7");
  // Group 0 is rejected with the same message as the unknown group 7.
  expectError(1, 0, "Target group does not exist SCHEMAID:1, GROUPID:0");
  expectError(9, 1, "Schema 9 not defined");
  // Group 0 of schema 1 now points at database 5, which is not defined.
  Cfg("UPDATE SCHEMADB SET DBID=5 WHERE SCHEMAID=1 AND GROUPID=0");
  expectError(1, 1, "Database 5 not defined");
  // No relations were entered by any of the failed calls.
  EXPECT_EQ(Relations(1), "");
}

// Offline packages carry 30 characters of a field name: a group with an
// offline target takes no relation whose field names agree in those, at
// discovery and at deployment; online groups take it.
TEST_P(DiscoveryTest, OfflineGroupsRefuseFieldNamesPackagesCannotTellApart) {
  // Both long names begin with the same 30 characters, COLUMN_NAME_OF_THIRTYONE_CHARS, and differ
  // only in the 31st.
  src_->Exec(
      "CREATE TABLE WIDE (ID INTEGER NOT NULL PRIMARY KEY, COLUMN_NAME_OF_THIRTYONE_CHARS1 "
      "INTEGER, COLUMN_NAME_OF_THIRTYONE_CHARS2 INTEGER)");
  src_->Exec("CREATE TABLE NARROW (ID INTEGER NOT NULL PRIMARY KEY)");
  // A non-null OFFTRANSFER gives group 1 an offline target.
  Cfg("UPDATE SCHEMADB SET OFFTRANSFER='file' WHERE GROUPID=1");
  engine_.DiscoverSchema(1, 1);
  // Only NARROW is entered; WIDE is left out and the log names the clashing fields.
  EXPECT_EQ(Relations(1), "1,1,NARROW,NARROW\n");
  EXPECT_NE(log_.Text().find("Relation \"WIDE\" left out of schema 1, group 1: its fields "
                             "\"COLUMN_NAME_OF_THIRTYONE_CHARS1\" and "
                             "\"COLUMN_NAME_OF_THIRTYONE_CHARS2\""),
            std::string::npos)
      << log_.Text();

  // WIDE is entered into the configuration directly, so the deployment check below meets it even
  // though discovery refused it.
  AddRelation(
      2, "WIDE",
      {{"ID", 1}, {"COLUMN_NAME_OF_THIRTYONE_CHARS1", 3}, {"COLUMN_NAME_OF_THIRTYONE_CHARS2", 3}});
  const std::string error = ErrorOf([&] { engine_.CreateSystemObjects(1, 255, 0, 0); });
  EXPECT_NE(error.find("Relation \"WIDE\" of schema 1, group 1 cannot be replicated offline"),
            std::string::npos)
      << error;
  // The source holds no REPL$ relation after the refusal.
  EXPECT_EQ(Rows(&src_->db(),
                 "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME "
                 "STARTING WITH 'REPL$'"),
            "0\n")
      << "refused before anything was created";

  // With OFFTRANSFER cleared the group is online, and the same deployment succeeds and creates
  // WIDE's trigger.
  Cfg("UPDATE SCHEMADB SET OFFTRANSFER=NULL WHERE GROUPID=1");
  engine_.CreateSystemObjects(1, 255, 0, 0);
  EXPECT_EQ(Rows(&src_->db(),
                 "SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME "
                 "STARTING WITH 'TG_I_REPL$WIDE'"),
            "1\n");
}

// Each test runs once per backend, named after it.
INSTANTIATE_TEST_SUITE_P(Backends, DiscoveryTest, ::testing::ValuesIn(AllBackends()),
                         [](const auto& info) { return std::string(BackendName(info.param)); });

}  // namespace
}  // namespace tandor::test
