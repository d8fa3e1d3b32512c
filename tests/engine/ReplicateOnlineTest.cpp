#include <gtest/gtest.h>

#include <regex>

#include "ReplFixture.h"

namespace tandor::test {
namespace {

const char* kParentDdl =
    "CREATE TABLE PARENT (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40), AMOUNT "
    "NUMERIC(15,2), TS TIMESTAMP, NOTE BLOB SUB_TYPE 1, DATA BLOB, BIG BIGINT, D DATE, T TIME, "
    "DBL DOUBLE PRECISION, BIGLOG BIGINT)";
const char* kParentCols = "ID,NAME,AMOUNT,TS,NOTE,DATA,BIG,D,T,DBL,BIGLOG";

class OnlineTest : public ReplTest {
 protected:
  void SetUpTables() {
    CreateTable(kParentDdl);
    CreateTable(
        "CREATE TABLE CHILD (PID INTEGER NOT NULL, NR INTEGER NOT NULL, TXT VARCHAR(40), "
        "PRIMARY KEY (PID, NR))");
    CreateTable("CREATE TABLE EVENTS (TS TIMESTAMP NOT NULL PRIMARY KEY, INFO VARCHAR(20))");
    CreateTable("CREATE TABLE BIGKEY (K BIGINT NOT NULL PRIMARY KEY, V VARCHAR(10))");
    AddRelation(1, "PARENT",
                {{"ID", 1}, {"NAME", 2}, {"AMOUNT", 2}, {"TS", 2}, {"NOTE", 2}, {"DATA", 3},
                 {"BIG", 3}, {"D", 3}, {"T", 3}, {"DBL", 2}, {"BIGLOG", 2}});
    AddRelation(2, "CHILD", {{"PID", 1}, {"NR", 1}, {"TXT", 2}});
    AddRelation(3, "EVENTS", {{"TS", 1}, {"INFO", 3}});
    AddRelation(4, "BIGKEY", {{"K", 1}, {"V", 2}});
    Deploy();
  }
  // Every replicated table of the source equals the one of the target.
  void ExpectTargetsEqualSource() {
    for (const std::string& sql :
         {std::string("SELECT ") + kParentCols + " FROM PARENT ORDER BY ID",
          std::string("SELECT PID,NR,TXT FROM CHILD ORDER BY PID,NR"),
          std::string("SELECT TS,INFO FROM EVENTS ORDER BY TS"),
          std::string("SELECT K,V FROM BIGKEY ORDER BY K")}) {
      const std::string want = Src(sql);
      EXPECT_EQ(Tgt1(sql), want) << sql;
      EXPECT_EQ(Tgt2(sql), want) << sql;
    }
  }
};

TEST_P(OnlineTest, ChangesOfEveryKindReachEveryTarget) {
  SetUpTables();
  App({"INSERT INTO PARENT VALUES (1, 'one', 12345.67, '2024-01-02 10:11:12.345', 'memo "
       "text', x'00FF10', 9007199254740993, '2024-02-29', '23:59:58.125', 0.1, 5000000000)",
       "INSERT INTO PARENT (ID, NAME) VALUES (2, 'two')",
       "INSERT INTO PARENT (ID) VALUES (3)",
       "INSERT INTO CHILD VALUES (1, 1, 'a')", "INSERT INTO CHILD VALUES (1, 2, 'b')",
       "INSERT INTO EVENTS VALUES ('2024-05-06 07:08:09.123', 'first')",
       "INSERT INTO EVENTS VALUES ('2024-05-06 07:08:09.124', 'second')",
       "INSERT INTO BIGKEY VALUES (4000000000, 'big')",
       "INSERT INTO BIGKEY VALUES (-9007199254740993, 'neg')"});
  App({"UPDATE PARENT SET NAME='deux', AMOUNT=-0.05, NOTE='x', TS=NULL, DBL=-1.5E300 WHERE ID=2",
       "UPDATE PARENT SET NAME=NULL, NOTE=NULL, DATA=NULL, BIGLOG=-5000000000 WHERE ID=1",
       "UPDATE PARENT SET ID=30, NAME='moved' WHERE ID=3",  // changed primary key
       "UPDATE CHILD SET NR=3, TXT='b3' WHERE PID=1 AND NR=2",
       "UPDATE EVENTS SET INFO='changed' WHERE TS='2024-05-06 07:08:09.123'",
       "UPDATE BIGKEY SET V='bigger' WHERE K=4000000000",
       "DELETE FROM EVENTS WHERE TS='2024-05-06 07:08:09.124'",
       "DELETE FROM CHILD WHERE PID=1 AND NR=1",
       "DELETE FROM BIGKEY WHERE K=-9007199254740993"});
  log_.Text();
  Replicate();
  ExpectTargetsEqualSource();
  EXPECT_EQ(Tgt1("SELECT ID,NAME FROM PARENT WHERE ID=30"), "30,moved\n");
  EXPECT_EQ(Tgt1("SELECT CAST(TS AS VARCHAR(30)) FROM EVENTS"), "2024-05-06 07:08:09.1230\n");
  EXPECT_EQ(Tgt2("SELECT BIG, BIGLOG FROM PARENT WHERE ID=1"),
            "9007199254740993,-5000000000\n");
  EXPECT_EQ(Src("SELECT COUNT(*) FROM REPL$LOG"), "0\n");
  EXPECT_EQ(Src("SELECT COUNT(*) FROM REPL$FIELD"), "0\n");
  EXPECT_EQ(Src("SELECT COUNT(*) FROM REPL$MAN"), "0\n");
  // Statistics: per relation and per schema, both targets counted.
  EXPECT_EQ(CfgRows("SELECT RELATIONID,S_INSERT,S_UPDATE,S_DELETE,S_CONFLICT,S_ERROR FROM "
                    "RELATIONS ORDER BY RELATIONID"),
            "1,6,6,0,0,0\n2,4,2,2,0,0\n3,4,2,2,0,0\n4,4,2,2,0,0\n");
  EXPECT_EQ(CfgRows("SELECT S_INSERT,S_UPDATE,S_DELETE,S_CONFLICT,S_ERROR FROM SCHEMATA"),
            "18,12,6,0,0\n");
  // The end-of-run lines.
  const std::string log = log_.Text();
  EXPECT_NE(log.find("SchemaId #1: LOG: D:18, U:18  MAN: I:0, U:0"), std::string::npos) << log;
  EXPECT_NE(log.find("DB: \"target1\" I: 9/9  U: 6/6  D: 3/3"), std::string::npos) << log;
  EXPECT_NE(log.find("DB: \"target2\" I: 9/9  U: 6/6  D: 3/3"), std::string::npos) << log;

  // A second run finds nothing to do; further changes flow in order.
  App({"INSERT INTO PARENT (ID, NAME) VALUES (4, 'four')", "UPDATE PARENT SET NAME='4' WHERE ID=4",
       "UPDATE PARENT SET ID=5 WHERE ID=4", "DELETE FROM PARENT WHERE ID=5",
       "INSERT INTO PARENT (ID, NAME) VALUES (5, 'again')"});
  Replicate();
  ExpectTargetsEqualSource();
  EXPECT_EQ(Src("SELECT COUNT(*) FROM REPL$LOG"), "0\n");
}

INSTANTIATE_TEST_SUITE_P(Backends, OnlineTest, ::testing::ValuesIn(AllBackends()),
                         BackendTestName);

}  // namespace
}  // namespace tandor::test
