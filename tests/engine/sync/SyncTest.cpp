// Synchronization against real databases: a source and two targets of one
// schema group, tables compared row by row and brought into line.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "ErrorOf.h"
#include "ReplFixture.h"

namespace tandor::test {
namespace {

// Fixture over the replication test base with three databases, src_, tgt1_ and tgt2_. The target
// lists passed to Sync hold DBIds; the log checks show tgt1_ is DBId 2 and tgt2_ is DBId 3.
class SyncTest : public ReplTest {
 protected:
  // A table of the same DDL in the source and both targets that the
  // replication user may read and write.
  void Table(const std::string& name, const std::string& columns) {
    // Grants go to PUBLIC in each database so the replication login can read and write the table
    // everywhere it was created.
    CreateTable("CREATE TABLE " + name + " (" + columns + ")");
    for (TestDatabase* d : {src_.get(), tgt1_.get(), tgt2_.get()})
      d->Exec("GRANT ALL ON " + name + " TO PUBLIC");
  }
  // The text is pasted into a quoted SQL literal, so action text passed here must not contain a
  // single quote. order is stored as SYNCORDER, which sets the relation's place within each action
  // pass.
  void Actions(int relationId, const std::string& text, int order) {
    Cfg(fmt::format("UPDATE RELATIONS SET SYNCACTIONS='{}', SYNCORDER={} WHERE RELATIONID={}", text,
                    order, relationId));
  }
  // Synchronizes schema 1. An empty target list serves every target of the schema, as the first
  // test's checks on both targets show.
  void Sync(const TIntegerOpenArray& targets = {}) { engine_.Synchronize(1, {}, targets); }
  // Log lines that contain text, in order.
  std::vector<std::string> LogLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(log_.Text());
    for (std::string line; std::getline(in, line);)
      if (line.find(text) != std::string::npos) out.push_back(line);
    return out;
  }
  std::string LogTail() { return log_.Text(); }
};

const char* kItems =
    "K1 INTEGER NOT NULL, K2 VARCHAR(10) NOT NULL, NAME VARCHAR(40), AMOUNT NUMERIC(15,2), "
    "TS TIMESTAMP, NOTE BLOB SUB_TYPE 1, DATA BLOB, BIG BIGINT, KEEP VARCHAR(10), "
    "PRIMARY KEY (K1, K2)";
// KEEP is left out because its field options keep it from being written, so its values differ
// between source and targets.
const char* kItemsCols = "SELECT K1,K2,NAME,AMOUNT,TS,NOTE,DATA,BIG FROM ITEMS ORDER BY K1,K2";

TEST_P(SyncTest, MissingExtraAndDifferentRowsAreBroughtIntoLine) {
  Table("ITEMS", kItems);
  // KEEP is neither inserted nor updated (options 1 and 2).
  AddRelation(1, "ITEMS",
              {{"K1", 1},
               {"K2", 1},
               {"NAME", 2},
               {"AMOUNT", 3},
               {"TS", 3},
               {"NOTE", 3},
               {"DATA", 3},
               {"BIG", 3},
               {"KEEP", 3, 3}});
  // The counts below show action 3 walking the source rows to insert or update, and action 6
  // walking the target rows to delete those missing in the source.
  Actions(1, "36", 1);
  src_->Exec(
      "INSERT INTO ITEMS VALUES (1, 'a', 'same', 1.50, '2024-01-02 10:11:12.345', 'memo', "
      "x'00FF', 9007199254740993, 's')");
  src_->Exec("INSERT INTO ITEMS (K1, K2, NAME) VALUES (1, 'b', 'missing')");
  // Several fields differ from the targets' row, among them a NULL against a value and a timestamp
  // one millisecond apart.
  src_->Exec(
      "INSERT INTO ITEMS VALUES (2, 'a', 'differs', 3.00, '2024-01-02 10:11:12.346', 'long "
      "memo', x'0102', -5, 's')");
  // A row with only its keys set, so every other column is NULL and the targets' non-null values
  // are overwritten with NULL.
  src_->Exec("INSERT INTO ITEMS (K1, K2) VALUES (3, 'a')");
  for (TestDatabase* t : {tgt1_.get(), tgt2_.get()}) {
    t->Exec(
        "INSERT INTO ITEMS VALUES (1, 'a', 'same', 1.50, '2024-01-02 10:11:12.345', 'memo', "
        "x'00FF', 9007199254740993, 't')");
    t->Exec(
        "INSERT INTO ITEMS VALUES (2, 'a', NULL, 3.00, '2024-01-02 10:11:12.345', 'old', NULL, "
        "5, 't')");
    t->Exec("INSERT INTO ITEMS VALUES (3, 'a', 'x', 0, '2000-01-01', 'x', x'00', 0, 't')");
    t->Exec("INSERT INTO ITEMS (K1, K2, NAME) VALUES (9, 'z', 'extra')");
  }
  // For each target, action 3 sees 4 source rows (1 equal, 1 inserted, 2 updated). Action 6 then
  // sees 5 target rows, including the newly inserted (1,'b'), and deletes (9,'z').
  Sync();
  const std::string want = Src(kItemsCols);
  EXPECT_EQ(Tgt1(kItemsCols), want);
  EXPECT_EQ(Tgt2(kItemsCols), want);
  // Row (1,'b') was inserted without KEEP, so it is NULL there, while the updated rows keep the
  // targets' 't'.
  EXPECT_EQ(Tgt1("SELECT KEEP FROM ITEMS ORDER BY K1,K2"), "t\n<null>\nt\nt\n");

  EXPECT_EQ(LogLines("I:\"ITEMS\":\"K1\"='1',\"K2\"='b'").size(), 2u) << LogTail();
  // The rows (2,'a') and (3,'a') on each of the two targets.
  EXPECT_EQ(LogLines("U:\"ITEMS\"").size(), 4u) << LogTail();
  EXPECT_EQ(LogLines("U:\"ITEMS\":\"K1\"='1'").size(), 0u) << "an equal row is left alone";
  EXPECT_EQ(LogLines("D:\"ITEMS\":\"K1\"='9',\"K2\"='z'").size(), 2u) << LogTail();
  EXPECT_EQ(LogLines("GroupId: 1, DBId: 2, 0-\"ITEMS\", act: 3/").size(), 1u) << LogTail();
  EXPECT_EQ(LogLines("GroupId: 1, DBId: 3, 1-\"ITEMS\", act: 6/").size(), 1u) << LogTail();
  EXPECT_EQ(LogLines("TBL: 4, D:0, U:2, I: 1, TIME: ").size(), 2u) << LogTail();
  EXPECT_EQ(LogLines("TBL: 5, D:1, U:0, I: 0, TIME: ").size(), 2u) << LogTail();
  // Rows of the first source loop and the first target loop only.
  EXPECT_EQ(LogLines("TOTAL: 9, D:2, U:4, I: 2").size(), 1u) << LogTail();
  // The relation and schema statistics both hold the sum over both targets: 2 inserts, 4 updates
  // and 2 deletes.
  EXPECT_EQ(CfgRows("SELECT S_INSERT,S_UPDATE,S_DELETE,S_ERROR,S_CONFLICT FROM RELATIONS"),
            "2,4,2,0,0\n");
  EXPECT_EQ(CfgRows("SELECT S_INSERT,S_UPDATE,S_DELETE,S_ERROR,S_CONFLICT FROM SCHEMATA"),
            "2,4,2,0,0\n");

  // A second run finds every row equal; kept statistics add up, others
  // start again.
  Cfg("UPDATE RELATIONS SET S_KEEP='N'");
  Sync({3});
  // Only DBId 3 runs: 4 source rows plus the 4 target rows left after the first run give TOTAL 8.
  EXPECT_EQ(LogLines("TOTAL: 8, D:0, U:0, I: 0").size(), 1u) << LogTail();
  EXPECT_EQ(CfgRows("SELECT S_INSERT,S_UPDATE,S_DELETE FROM RELATIONS"), "0,0,0\n");
  EXPECT_EQ(LogLines("DBId: 2,").size(), 2u) << "target 2 is not part of the second run";
}

// Uses hex actions B and E, which are 11 and 14.
TEST_P(SyncTest, LoggingActionsWriteTheStatementsAndLeaveTheTargetAlone) {
  Table("T", "ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), D DATE");
  AddRelation(1, "T", {{"ID", 1}, {"NAME", 2}, {"D", 3}});
  // The checks below show these actions write INSERT, UPDATE and DELETE statements into the log
  // instead of running them on the target.
  Actions(1, "BE", 1);
  src_->Exec("INSERT INTO T VALUES (1, 'a', '2024-02-29')");
  src_->Exec("INSERT INTO T VALUES (2, 'it''s', NULL)");
  tgt1_->Exec("INSERT INTO T VALUES (2, 'x', '2024-01-01')");
  tgt1_->Exec("INSERT INTO T VALUES (3, 'c', NULL)");
  Sync({2});
  // The target rows are unchanged, although source and target disagree on all three keys.
  EXPECT_EQ(Tgt1("SELECT ID,NAME FROM T ORDER BY ID"), "2,x\n3,c\n");
  const std::string log = LogTail();
  // Every value is written as a quoted literal, integers included, apostrophes are doubled, and
  // NULL stays bare.
  for (const char* statement :
       {"INSERT INTO \"T\"(\"ID\",\"NAME\",\"D\") VALUES ('1','a','2024-02-29');",
        "UPDATE \"T\" SET \"NAME\"='it''s',\"D\"=NULL WHERE \"ID\"='2';",
        "DELETE FROM \"T\" WHERE \"ID\"='3';"})
    EXPECT_NE(log.find(statement), std::string::npos) << statement << "\n" << log;
  // Both passes count 2 rows and no changes, since logged statements are not counted as inserts,
  // updates or deletes.
  EXPECT_EQ(LogLines("TBL: 2, D:0, U:0, I: 0").size(), 2u) << log;
}

TEST_P(SyncTest, KeysOfEveryTypeFindTheirRows) {
  struct KeyCase {
    const char* type;
    // Four keys per type: one in both databases with equal values, one only in the source, one in
    // both with different values and one only in the target.
    std::array<const char*, 4> keys;  // equal, missing, different, extra
  };
  // The values probe exact matching: BIGINTs beyond 2^53, timestamps one millisecond apart,
  // CHAR(3) keys of different lengths padded to one width, an embedded quote and non-ASCII UTF-8
  // text.
  const std::vector<KeyCase> cases = {
      {"DATE", {"'2024-02-29'", "'2024-03-01'", "'1899-12-30'", "'0001-01-01'"}},
      {"TIMESTAMP",
       {"'2024-01-02 10:11:12.3450'", "'2024-01-02 10:11:12.3460'", "'2024-01-02 10:11:12.3440'",
        "'2024-01-02 10:11:12.3470'"}},
      {"TIME", {"'10:11:12.3450'", "'10:11:12.3460'", "'00:00:00'", "'23:59:59.9990'"}},
      {"BIGINT", {"9007199254740993", "9007199254740994", "-9007199254740993", "4000000000"}},
      {"CHAR(3)", {"'a'", "'ab'", "'abc'", "'a''b'"}},
      {"NUMERIC(18,4)", {"1.0001", "1.0002", "-1.0001", "0"}},
      {"VARCHAR(10) CHARACTER SET UTF8", {"'\xc3\xa9t\xc3\xa9'", "'ete'", "'e'", "'x y'"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string table = "K" + std::to_string(i);
    const auto& k = cases[i].keys;
    // Each type gets its own table K0 to K6 and relation i+1 with SYNCORDER i, so all seven go
    // through the same actions in one run.
    Table(table, std::string("K ") + cases[i].type + " NOT NULL PRIMARY KEY, V VARCHAR(10)");
    AddRelation(static_cast<int>(i + 1), table, {{"K", 1}, {"V", 2}});
    Actions(static_cast<int>(i + 1), "36", static_cast<int>(i));
    // The source holds 'same', 'new' and 'src', and the target holds 'same', 'tgt' and the extra
    // key, so each relation needs exactly one insert, one update and one delete.
    for (auto [key, value] : {std::pair{k[0], "same"}, {k[1], "new"}, {k[2], "src"}})
      src_->Exec(fmt::format("INSERT INTO {} VALUES ({}, '{}')", table, key, value));
    for (auto [key, value] : {std::pair{k[0], "same"}, {k[2], "tgt"}, {k[3], "extra"}})
      tgt1_->Exec(fmt::format("INSERT INTO {} VALUES ({}, '{}')", table, key, value));
  }
  Sync({2});
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].type);
    const std::string sql = "SELECT K,V FROM K" + std::to_string(i) + " ORDER BY K";
    EXPECT_EQ(Tgt1(sql), Src(sql));
    EXPECT_EQ(CfgRows(fmt::format(
                  "SELECT S_INSERT,S_UPDATE,S_DELETE,S_CONFLICT FROM RELATIONS WHERE RELATIONID={}",
                  i + 1)),
              "1,1,1,0\n")
        << LogTail();
  }
}

TEST_P(SyncTest, TargetTableAndFieldsMayHaveOtherNames) {
  src_->Exec("CREATE TABLE SRC_T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))");
  tgt1_->Exec("CREATE TABLE DST_T (NR INTEGER NOT NULL PRIMARY KEY, TITLE VARCHAR(20))");
  src_->Exec("GRANT ALL ON SRC_T TO PUBLIC");
  tgt1_->Exec("GRANT ALL ON DST_T TO PUBLIC");
  // Removing DBId 3 from the schema leaves tgt1_ as the only target, since tgt2_ has no DST_T.
  Cfg("DELETE FROM SCHEMADB WHERE DBID=3");
  // The relation reads SRC_T and writes DST_T, and the TARGETNAME updates below map each source
  // field to its column there.
  AddRelation(1, "SRC_T", {{"ID", 1}, {"NAME", 2}}, 0, "DST_T");
  Cfg("UPDATE FIELDS SET TARGETNAME='NR' WHERE FIELDNAME='ID'");
  Cfg("UPDATE FIELDS SET TARGETNAME='TITLE' WHERE FIELDNAME='NAME'");
  Actions(1, "36", 1);
  src_->Exec("INSERT INTO SRC_T VALUES (1, 'a')");
  src_->Exec("INSERT INTO SRC_T VALUES (2, 'b')");
  tgt1_->Exec("INSERT INTO DST_T VALUES (2, 'x')");
  tgt1_->Exec("INSERT INTO DST_T VALUES (3, 'c')");
  // Row 1 is inserted, row 2 updated from 'x' to 'b' and row 3 deleted, all through the target
  // names.
  Sync();
  EXPECT_EQ(Tgt1("SELECT NR,TITLE FROM DST_T ORDER BY NR"), "1,a\n2,b\n");
  // The log names the target table and key column, not the source ones.
  EXPECT_EQ(LogLines("U:\"DST_T\":\"NR\"='2'").size(), 1u) << LogTail();
}

TEST_P(SyncTest, PassesRunActionNumberByActionNumberInSyncOrder) {
  Table("A", "ID INTEGER NOT NULL PRIMARY KEY");
  Table("B", "ID INTEGER NOT NULL PRIMARY KEY");
  AddRelation(1, "A", {{"ID", 1}});
  AddRelation(2, "B", {{"ID", 1}});
  // A has order 2 and actions 1 and 2, while B has order 1 and only action 1.
  Actions(1, "12", 2);
  Actions(2, "1", 1);
  Sync({2});
  // The expected order is action 1 for B, then action 1 for A by SYNCORDER, and only then action 2
  // for A. So both action-1 passes run before the action-2 pass.
  const std::vector<std::string> lines = LogLines("act: ");
  ASSERT_EQ(lines.size(), 3u) << LogTail();
  EXPECT_NE(lines[0].find("0-\"B\", act: 1/"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("0-\"A\", act: 1/"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("1-\"A\", act: 2/"), std::string::npos) << lines[2];
}

TEST_P(SyncTest, ConditionsRestrictEachSideAndExpandMacros) {
  Table("T", "ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20)");
  AddRelation(1, "T", {{"ID", 1}, {"NAME", 2}});
  // Source rows above 1 only; target rows with DB2ID (the target's id) as
  // upper bound are deleted when missing in the source.
  Actions(1, "2;WHERE:SRC=LOW\r\n6;WHERE:TGT=HIGH\r\nLOW=T.ID>1\r\nHIGH=T.ID<=$(DB2ID)", 1);
  for (int id : {1, 2, 3}) src_->Exec(fmt::format("INSERT INTO T VALUES ({}, 's')", id));
  for (int id : {2, 4}) tgt1_->Exec(fmt::format("INSERT INTO T VALUES ({}, 't')", id));
  // Only DBId 2 runs, so $(DB2ID) becomes 2 and HIGH reads T.ID<=2.
  Sync({2});
  // 1 is outside the source condition, 4 outside the target condition.
  EXPECT_EQ(Tgt1("SELECT ID,NAME FROM T ORDER BY ID"), "2,t\n3,s\n4,t\n");
  // Row 2 keeps 't' although the source has 's', so action 2 inserts missing rows without updating
  // existing ones, and row 3 is inserted.
  EXPECT_EQ(LogLines("act: 6/").size(), 1u) << LogTail();
  // Action 1 walks the target rows up to 2 and finds each in the source.
  EXPECT_EQ(LogLines("TBL: 1, D:0, U:0, I: 0").size(), 1u) << LogTail();
}

TEST_P(SyncTest, FailuresOfOneRelationOrRowAreLoggedAndTheRunGoesOn) {
  Table("T1", "ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20)");
  Table("T5", "A INTEGER, B INTEGER");
  src_->Exec("CREATE TABLE T7 (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))");
  for (TestDatabase* t : {tgt1_.get(), tgt2_.get()})
    t->Exec("CREATE TABLE T7 (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20) NOT NULL)");
  for (TestDatabase* d : {src_.get(), tgt1_.get(), tgt2_.get()})
    d->Exec("GRANT ALL ON T7 TO PUBLIC");
  AddRelation(1, "T1", {{"ID", 1}, {"NAME", 2}});
  // Relations 2 to 6 each fail in a different way: a missing table, bad action text, a
  // stored-procedure target, no key field and an unknown field.
  AddRelation(2, "NOSUCH", {{"ID", 1}});
  AddRelation(3, "T1", {{"ID", 1}});
  AddRelation(4, "T1", {{"ID", 1}}, 0, "PROC1", 'P');
  // No field of T5 has option 1, and the run reports this as having no primary key.
  AddRelation(5, "T5", {{"A", 2}, {"B", 2}});
  AddRelation(6, "T1", {{"ID", 1}, {"GHOST", 3}});
  AddRelation(7, "T7", {{"ID", 1}, {"NAME", 2}});
  Actions(1, "3", 1);
  Actions(2, "3", 2);
  Actions(3, "3;WHERE", 3);
  Actions(4, "3", 4);
  Actions(5, "3", 5);
  Actions(6, "3", 6);
  Actions(7, "3", 7);
  src_->Exec("INSERT INTO T1 VALUES (1, 'one')");
  for (int id : {1, 2, 3})
    src_->Exec(fmt::format("INSERT INTO T7 VALUES ({}, {})", id, id == 2 ? "NULL" : "'x'"));
  Sync({2});
  EXPECT_EQ(Tgt1("SELECT ID,NAME FROM T1"), "1,one\n");
  EXPECT_EQ(Tgt1("SELECT ID FROM T7 ORDER BY ID"), "1\n3\n");
  const std::string log = LogTail();
  for (const char* message : {
           "NOSUCH",
           "Bad sync action line 1 \"3;WHERE\": item \"WHERE\" has no \"=\"",
           "Cannot synchronize to stored procedure \"PROC1\"",
           "No primary key for \"T5\"",
           "Field \"GHOST\" not found in table \"T1\" of database \"source\"",
           "Database error \"",
       })
    EXPECT_NE(log.find(message), std::string::npos) << message << "\n" << log;
  // The refused row names its table and key.
  const std::vector<std::string> rowError = LogLines("Database error");
  ASSERT_EQ(rowError.size(), 1u) << log;
  EXPECT_NE(rowError[0].find("\"T7\":\"ID\"='2'"), std::string::npos) << rowError[0];
  const auto& r = engine_.LastSyncResult();
  // Failures counts the five broken relations and DBErrors the single refused row. Relation 7
  // records that row as a conflict next to its 2 inserts.
  EXPECT_EQ(r.Failures, 5);
  EXPECT_EQ(r.DBErrors, 1);
  EXPECT_EQ(CfgRows("SELECT RELATIONID,S_INSERT,S_CONFLICT FROM RELATIONS WHERE RELATIONID IN "
                    "(1,7) ORDER BY 1"),
            "1,1,0\n7,2,1\n");

  // Schema 2 is added with SCHEMATYPE 1, which Synchronize refuses as not of replication type;
  // schema 9 does not exist.
  Cfg("INSERT INTO SCHEMATA(SCHEMAID,NAME,SCHEMATYPE) VALUES (2,'history',1)");
  EXPECT_EQ(ErrorOf([&] { engine_.Synchronize(2, {}, {}); }), "Schema 2 is not replication type");
  EXPECT_EQ(ErrorOf([&] { engine_.Synchronize(9, {}, {}); }), "Schema 9 not defined");
}

TEST_P(SyncTest, SqlTextTargetWritesTheSourceRowsAsInserts) {
  TempDir dir("syncsql");
  const std::string file = (dir / "out.sql").string();
  // DBTYPE 1 with a file name makes DBId 4 a text target that writes SQL statements to out.sql.
  Cfg(
      fmt::format("INSERT INTO DATABASES(DBID,FILENAME,NAME,SQLDIALECT,DBTYPE) VALUES "
                  "(4,'{}','script',3,1)",
                  file));
  // DBId 4 joins group 1 of schema 1, so Sync({4}) can select it.
  Cfg("INSERT INTO SCHEMADB(SCHEMAID,GROUPID,DBID,DBMASK) VALUES (1,1,4,4)");
  Table("T", "ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), N NUMERIC(9,2)");
  AddRelation(1, "T", {{"ID", 1}, {"NAME", 2}, {"N", 3}});
  // An apostrophe, NULLs and a negative numeric exercise the quoting in the file.
  for (const char* row : {"2, 'it''s', NULL", "1, 'a', 1.5", "3, NULL, -2"})
    src_->Exec(std::string("INSERT INTO T VALUES (") + row + ")");

  // Loops over the target and logging actions write nothing to the file.
  Actions(1, "2;WHERE:SRC=NOT1\r\n6\r\nA\r\nNOT1=T.ID<>1", 1);
  Sync({4});
  std::stringstream text;
  text << std::ifstream(file, std::ios::binary).rdbuf();
  // Each statement ends with ";\r\n", and NUMERIC(9,2) -2 is written with its scale as '-2.00'.
  EXPECT_EQ(text.str(),
            "INSERT INTO \"T\"(\"ID\",\"NAME\",\"N\") VALUES ('2','it''s',NULL);\r\n"
            "INSERT INTO \"T\"(\"ID\",\"NAME\",\"N\") VALUES ('3',NULL,'-2.00');\r\n");
  EXPECT_NE(LogTail().find("INSERT INTO \"T\"(\"ID\",\"NAME\",\"N\") VALUES ('1','a','1.50');"),
            std::string::npos)
      << LogTail();
  // Only the two rows written to the file count as inserts; the logged statement does not.
  EXPECT_EQ(CfgRows("SELECT S_INSERT FROM RELATIONS"), "2\n");
  // The script replays.
  std::istringstream lines(text.str());
  // Cutting at ';' also drops the trailing "\r", since getline splits on "\n" only. This works
  // here because no value holds a ';'.
  for (std::string line; std::getline(lines, line);) tgt1_->Exec(line.substr(0, line.find(';')));
  EXPECT_EQ(Tgt1("SELECT ID,NAME,N FROM T ORDER BY ID"), "2,it's,<null>\n3,<null>,-2.00\n");
}

// A table far larger than one fetch: compared row by row, and a stop
// request ends the table at a row boundary keeping what was done.
TEST_P(SyncTest, LargeTableIsComparedRowByRowAndStopsAtARowBoundary) {
  Table("BIG", "ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20), N BIGINT");
  AddRelation(1, "BIG", {{"ID", 1}, {"V", 2}, {"N", 3}});
  Actions(1, "36", 1);
  constexpr int kRows = 20000;
  // N is I * 2^32, beyond 32 bits, so the BIGINT values must travel at full width.
  src_->Exec(
      fmt::format("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= {}) DO BEGIN "
                  "INSERT INTO BIG VALUES (:I, 'v' || :I, :I * 4294967296); I = I + 1; END END",
                  kRows));
  uint32_t lastCount = 0;
  engine_.OnUpdateStatus = [&](TTandor*, uint32_t, uint32_t count) { lastCount = count; };
  Sync({2});
  const std::string sql = "SELECT ID,V,N FROM BIG ORDER BY ID";
  const std::string want = Src(sql);
  EXPECT_EQ(Tgt1(sql), want);
  // The last status count is 2 * kRows, the same as both passes walking 20000 rows each.
  EXPECT_EQ(lastCount, 2u * kRows);

  // Changes the target: 2000 rows deleted, every 7th V changed, row 1's N set to NULL and 100
  // extra rows added from 100001 to 100100.
  tgt1_->Exec("DELETE FROM BIG WHERE MOD(ID, 10) = 0");
  tgt1_->Exec("UPDATE BIG SET V = 'changed' WHERE MOD(ID, 7) = 0");
  tgt1_->Exec("UPDATE BIG SET N = NULL WHERE ID = 1");
  tgt1_->Exec(
      "EXECUTE BLOCK AS DECLARE I INTEGER = 100001; BEGIN WHILE (I <= 100100) DO BEGIN "
      "INSERT INTO BIG VALUES (:I, 'extra', NULL); I = I + 1; END END");
  Sync({2});
  EXPECT_EQ(Tgt1(sql), want);
  // Every 7th row except those of every 10th (inserted again), and row 1.
  const int updated = kRows / 7 - kRows / 70 + 1;
  // For 20000 rows this gives 2857 multiples of 7, less 285 multiples of 70, plus row 1, which is
  // 2573 updates. The 2000 deleted tenth rows come back as inserts.
  EXPECT_EQ(LogLines(fmt::format("TBL: {}, D:0, U:{}, I: {}", kRows, updated, kRows / 10)).size(),
            1u)
      << LogLines("TBL:").front();
  // Action 6 then walks the 20000 restored rows plus the 100 extras and deletes only the extras.
  EXPECT_EQ(LogLines(fmt::format("TBL: {}, D:100, U:0, I: 0", kRows + 100)).size(), 1u);

  tgt1_->Exec("DELETE FROM BIG");
  int pumped = 0;
  // The pump returns false on its 5000th call, which stops the run; the target keeps one
  // contiguous block of 5000 rows.
  InstallMessagePump([&] { return ++pumped < 5000; });
  Sync({2});
  InstallMessagePump(nullptr);
  EXPECT_EQ(Tgt1("SELECT COUNT(*), MAX(ID) - MIN(ID) + 1 FROM BIG"), "5000,5000\n");
  EXPECT_EQ(LogLines("TBL: 5000, D:0, U:0, I: 5000").size(), 1u) << LogTail();
  EXPECT_EQ(LogLines("act: 6/").size(), 2u) << "the stopped run performs no further action";
}

TEST_P(SyncTest, UnreachableTargetIsLoggedAndTheOtherTargetServed) {
  Table("T", "ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20)");
  AddRelation(1, "T", {{"ID", 1}, {"NAME", 2}});
  Actions(1, "3", 1);
  src_->Exec("INSERT INTO T VALUES (1, 'a')");
  // A path under a directory that does not exist makes DBId 2 unreachable.
  const std::string missing =
      ConnectionString(GetParam(), src_->dir().path() / "missing" / "gone.fdb");
  Cfg(fmt::format("UPDATE DATABASES SET FILENAME='{}' WHERE DBID=2", missing));
  // Both targets are requested. The failing one is logged and counted as one failure, and DBId 3
  // still gets the row.
  Sync();
  EXPECT_EQ(Tgt2("SELECT ID,NAME FROM T"), "1,a\n");
  EXPECT_NE(LogTail().find("gone.fdb"), std::string::npos) << LogTail();
  EXPECT_EQ(engine_.LastSyncResult().Failures, 1);
}

// The target's attachment is shut down in the middle of a table: the run
// ends with the error, the table's uncommitted work is gone with the
// attachment, and the next run does it all.
TEST_P(SyncTest, TargetAttachmentKilledMidTableEndsTheRun) {
  engine_.PingTimeoutMs = 2000;
  Table("T", "ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20)");
  AddRelation(1, "T", {{"ID", 1}, {"NAME", 2}});
  Actions(1, "3", 1);
  src_->Exec(
      "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 1000) DO BEGIN "
      "INSERT INTO T VALUES (:I, 'v' || :I); I = I + 1; END END");
  int pumped = 0;
  // On the 300th pump call this deletes, from the monitoring table, every attachment of the
  // replication user except the one running the statement. That ends the engine's target
  // attachment in the middle of the table.
  InstallMessagePump([&] {
    if (++pumped == 300)
      tgt1_->Exec(
          fmt::format("DELETE FROM MON$ATTACHMENTS WHERE MON$USER={} AND "
                      "MON$ATTACHMENT_ID<>CURRENT_CONNECTION",
                      replLogin().Quoted()));
    return true;
  });
  EXPECT_THROW(Sync({2}), std::exception);
  InstallMessagePump(nullptr);
  // None of the rows written before the kill were committed, so the target table is still empty.
  EXPECT_EQ(Tgt1("SELECT COUNT(*) FROM T"), "0\n");
  // The failing run still writes its TOTAL line before the error ends it.
  EXPECT_EQ(LogLines("TOTAL: ").size(), 1u) << LogTail();
  // With the pump removed, a fresh run copies all 1000 rows.
  Sync({2});
  EXPECT_EQ(Tgt1("SELECT ID,NAME FROM T ORDER BY ID"), Src("SELECT ID,NAME FROM T ORDER BY ID"));
}

// Every test runs once for each backend from AllBackends, named by BackendTestName.
INSTANTIATE_TEST_SUITE_P(Backends, SyncTest, ::testing::ValuesIn(AllBackends()), BackendTestName);

}  // namespace
}  // namespace tandor::test
