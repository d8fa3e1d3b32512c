// Capture triggers at work: changes by an application user against a
// deployed source database, read back from LOG and FIELD.
#include <gtest/gtest.h>

#include "CaptureFixture.h"

namespace tandor::test {
namespace {

// Adds to CaptureTest the helpers that log in to the source as a given user and read REPL$LOG and
// its field values back as text rows, so each test compares a whole log with one expected string.
class TriggersTest : public CaptureTest {
 protected:
  // A login for the source: the password counts on the server; the
  // embedded engine trusts the user name.
  std::unique_ptr<TIBDatabase> Login(const TestLogin& login) {
    // Connects to the fixture's source database src_ under the login's name and password; the
    // unique_ptr hands the connection to the caller.
    return ConnectAs(*src_, login.Name(), login.Password());
  }

  std::string Log() {
    // One line per change in SEQID order, the order in which the triggers wrote them; an absent
    // key shows as <null> in the expected texts.
    return Rows(&src_->db(),
                "SELECT SCHEMAID,GROUPID,DBMASK,RELATIONID,REPLTYPE,OLDPKEY,NEWPKEY FROM REPL$LOG "
                "ORDER BY SEQID");
  }

  // Field values of one change, converted back by FIELD2.
  std::string Fields(int seqId) {
    // Reads the values of change seqId through REPL$FIELD2 and picks the column that matches
    // DATATYPE. Field 10, the T column of ITEMS, is stored in DATA_T as a stamp, so it is cast
    // back to TIME. Binary values are compared with the bytes 01FE in the server rather than
    // printed, and give '01FE' or '?'.
    return Rows(
        &src_->db(),
        fmt::format(
            "SELECT MODE,FIELDID,DATATYPE,CASE DATATYPE WHEN 'S' THEN DATA_S WHEN 'I' THEN "
            "CAST(DATA_I AS VARCHAR(20)) WHEN 'D' THEN CAST(DATA_D AS VARCHAR(40)) WHEN 'T' "
            "THEN IIF(FIELDID=10,CAST(CAST(DATA_T AS TIME) AS VARCHAR(30)),CAST(DATA_T AS "
            "VARCHAR(30))) WHEN 'M' THEN CAST(DATA_M AS VARCHAR(100)) WHEN 'B' THEN "
            "IIF(CAST(DATA_B AS VARCHAR(100) CHARACTER SET OCTETS)=x'01FE','01FE','?') END FROM "
            "REPL$FIELD2(1,{},NULL,NULL)",
            seqId));
  }

  std::vector<int> SeqIds() {
    std::vector<int> ids;
    // SEQIDs only, one per line, in log order.
    const std::string rows = Rows(&src_->db(), "SELECT SEQID FROM REPL$LOG ORDER BY SEQID");
    // The text ends in a newline, so the last piece is empty; it is skipped because stoi throws on
    // an empty string.
    for (const auto& s : TTandor::SplitString(rows, '\n'))
      if (!s.empty()) ids.push_back(std::stoi(s));
    return ids;
  }
};

// The compound key (ID, K2) makes every key text two parts. One column of each kind reaches the I,
// S, D, T, M and B branches of Fields.
const char* const kItems =
    "CREATE TABLE ITEMS (ID INTEGER NOT NULL, K2 VARCHAR(10) NOT NULL, I INTEGER, BI BIGINT, "
    "NUM NUMERIC(18,4), DBL DOUBLE PRECISION, VC VARCHAR(40), CH CHAR(5), D DATE, T TIME, "
    "TS TIMESTAMP, MEMO BLOB SUB_TYPE 1, BIN BLOB SUB_TYPE 0, PRIMARY KEY (ID, K2))";

// An insert, two updates and a delete by the application user must each log their key and field
// values. Changes by the replication user, and any change once the configuration is disabled, must
// leave the log at four rows.
TEST_P(TriggersTest, ApplicationChangesAreLoggedWithTheirValues) {
  src_->Exec(kItems);
  src_->Exec("GRANT ALL ON ITEMS TO " + appLogin().Name());
  // Key fields carry 1 and logged fields 2. Keys land in OLDPKEY/NEWPKEY and the others in FIELD
  // as fields 3 to 13, in this order.
  AddRelation(1, "ITEMS",
              {{"ID", 1},
               {"K2", 1},
               {"I", 2},
               {"BI", 2},
               {"NUM", 2},
               {"DBL", 2},
               {"VC", 2},
               {"CH", 2},
               {"D", 2},
               {"T", 2},
               {"TS", 2},
               {"MEMO", 2},
               {"BIN", 2}});
  // Deployment follows the relation's configuration, so AddRelation has to come first;
  // ConditionWipeAndFailures shows a configured field being checked here.
  engine_.CreateSystemObjects(1, 255, 0, 0);

  auto app = Login(appLogin());
  // Each value sits at an edge of its text form: BI is beyond 32 bits, NUM uses all 18 digits, and
  // TIME and TIMESTAMP carry 1/10000 s.
  Run(app.get(),
      "INSERT INTO ITEMS VALUES (1,'a',7,3000000000,12345678901234.5678,2.5,'hello','ab',"
      "'2024-01-02','03:04:05.0006','2024-01-02 03:04:05.0007','memo text',x'01FE')");
  // VC set to NULL must show up as datatype N in the new values.
  Run(app.get(), "UPDATE ITEMS SET I=8, VC=NULL WHERE ID=1");
  Run(app.get(), "UPDATE ITEMS SET BI=-9000000000, MEMO='other' WHERE ID=1");
  Run(app.get(), "DELETE FROM ITEMS WHERE ID=1");

  // ID 1 and K2 'a' joined by the byte 05, as the log keeps a two-part key.
  const std::string key =
      "1\x05"
      "a";
  // An insert has no old key and a delete no new key. An update that leaves the key alone repeats
  // it in both columns.
  EXPECT_EQ(Log(), "1,1,1,1,I,<null>," + key + "\n1,1,1,1,U," + key + "," + key + "\n1,1,1,1,U," +
                       key + "," + key + "\n1,1,1,1,D," + key + ",<null>\n");
  const auto seq = SeqIds();
  ASSERT_EQ(seq.size(), 4u);
  // New values of the insert. CH comes back padded to 5 characters and DATE as a stamp at
  // midnight. BI and NUM are logged as strings (S), and DBL as a double (D).
  const std::string values =
      "3,I,7\n4,S,3000000000\n5,S,12345678901234.5678\n6,D,2.500000000000000\n7,S,hello\n"
      "8,S,ab   \n9,T,2024-01-02 00:00:00.0000\n10,T,03:04:05.0006\n11,T,2024-01-02 03:04:05.0007\n"
      "12,M,memo text\n13,B,01FE\n";
  // Prefixes each non-empty line with the mode, so the insert's expectation reuses the values list
  // as all new (N) values.
  auto withMode = [](const std::string& mode, const std::string& lines) {
    std::string out;
    for (const auto& l : TTandor::SplitString(lines, '\n'))
      if (!l.empty()) out += mode + "," + l + "\n";
    return out;
  };
  EXPECT_EQ(Fields(seq[0]), withMode("N", values));
  // Only changed old values; a value set to NULL logs its old value and a
  // NULL marker.
  EXPECT_EQ(Fields(seq[1]),
            "N,3,I,8\nN,4,S,3000000000\nN,5,S,12345678901234.5678\nN,6,D,2.500000000000000\n"
            "N,7,N,<null>\nN,8,S,ab   \nN,9,T,2024-01-02 00:00:00.0000\nN,10,T,03:04:05.0006\n"
            "N,11,T,2024-01-02 03:04:05.0007\nN,12,M,memo text\nN,13,B,01FE\n"
            "O,3,I,7\nO,7,S,hello\n");
  // The second update logs every new value but old values only for BI and MEMO, the two fields it
  // changed. VC still shows N from the first update.
  EXPECT_EQ(Fields(seq[2]),
            "N,3,I,8\nN,4,S,-9000000000\nN,5,S,12345678901234.5678\nN,6,D,2.500000000000000\n"
            "N,7,N,<null>\nN,8,S,ab   \nN,9,T,2024-01-02 00:00:00.0000\nN,10,T,03:04:05.0006\n"
            "N,11,T,2024-01-02 03:04:05.0007\nN,12,M,other\nN,13,B,01FE\n"
            "O,4,S,3000000000\nO,12,M,memo text\n");
  // A delete logs every field once, as an old value (O), and no new values.
  EXPECT_EQ(Fields(seq[3]),
            "O,3,I,8\nO,4,S,-9000000000\nO,5,S,12345678901234.5678\nO,6,D,2.500000000000000\n"
            "O,7,N,<null>\nO,8,S,ab   \nO,9,T,2024-01-02 00:00:00.0000\nO,10,T,03:04:05.0006\n"
            "O,11,T,2024-01-02 03:04:05.0007\nO,12,M,other\nO,13,B,01FE\n");

  // The replication user's own changes never come back as new changes.
  auto repl = Login(replLogin());
  // Insert, update and delete by the replication login all go through the same triggers without
  // adding a row.
  Run(repl.get(), "INSERT INTO ITEMS(ID,K2,I) VALUES (2,'b',1)");
  Run(repl.get(), "UPDATE ITEMS SET I=2 WHERE ID=2");
  Run(repl.get(), "DELETE FROM ITEMS WHERE ID=2");
  EXPECT_EQ(SeqIds().size(), 4u);
  // A disabled relation logs nothing either.
  Run(&src_->db(), "UPDATE REPL$CONFIG SET DISABLED='Y'");
  Run(app.get(), "INSERT INTO ITEMS(ID,K2) VALUES (3,'c')");
  EXPECT_EQ(SeqIds().size(), 4u);
}

// Covers a relation's condition code, the delete-wipe option, the message for a relation without a
// primary key, and the refusal of a configured field the table lacks.
TEST_P(TriggersTest, ConditionWipeAndFailures) {
  src_->Exec("CREATE TABLE CONDS (ID INTEGER NOT NULL PRIMARY KEY, X INTEGER)");
  src_->Exec("CREATE TABLE WIPED (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER)");
  src_->Exec("CREATE TABLE NOKEY (V INTEGER)");
  src_->Exec("GRANT ALL ON CONDS TO " + appLogin().Name());
  src_->Exec("GRANT ALL ON WIPED TO " + appLogin().Name());
  // On update the condition clears VAR$COND when X is unchanged, and the change is then not
  // logged, as the second statement below shows.
  AddRelation(1, "CONDS", {{"ID", 1}, {"X", 2}}, 0,
              "{#IF UPDATE#}\r\n  IF (NEW.X = OLD.X) THEN VAR$COND = 0;");
  // WIPED differs from CONDS by the 1 after its fields; the wipe checks further down depend on
  // this relation.
  AddRelation(2, "WIPED", {{"ID", 1}, {"V", 2}}, 1);
  AddRelation(3, "NOKEY", {{"V", 2}});
  engine_.CreateSystemObjects(1, 255, 0, 0);
  // NOKEY only raises a message: deployment goes on, and the triggers of CONDS and WIPED still
  // work below.
  EXPECT_NE(log_.Text().find("No primary key for \"NOKEY\""), std::string::npos) << log_.Text();

  auto app = Login(appLogin());
  Run(app.get(), "INSERT INTO CONDS VALUES (1, 1)");
  Run(app.get(), "UPDATE CONDS SET X=1 WHERE ID=1");  // X unchanged: not logged
  Run(app.get(), "UPDATE CONDS SET X=2 WHERE ID=1");
  Run(app.get(), "DELETE FROM CONDS");
  // Three rows: the update that left X at 1 logged nothing.
  EXPECT_EQ(Log(), "1,1,1,1,I,<null>,1\n1,1,1,1,U,1,1\n1,1,1,1,D,1,<null>\n");

  // With the wipe option a delete first removes the key's earlier rows.
  Run(&src_->db(), "DELETE FROM REPL$LOG");
  Run(app.get(), "INSERT INTO WIPED VALUES (5, 1)");
  Run(app.get(), "INSERT INTO WIPED VALUES (6, 1)");
  Run(app.get(), "UPDATE WIPED SET V=2 WHERE ID=5");
  // A REPL$MAN row for the same key 5 of relation 2. The delete below must remove it too, and the
  // count after checks this.
  Run(&src_->db(),
      "INSERT INTO REPL$MAN(SCHEMAID,GROUPID,DBMASK,SEQID,RELATIONID,REPLTYPE,OLDPKEY,NEWPKEY) "
      "VALUES (1,1,1,900,2,'U','5','5')");
  Run(app.get(), "DELETE FROM WIPED WHERE ID=5");
  // Only the insert of key 6 and the delete of key 5 remain; the delete wiped the earlier insert
  // and update of key 5.
  EXPECT_EQ(Log(), "1,1,1,2,I,<null>,6\n1,1,1,2,D,5,<null>\n");
  EXPECT_EQ(Rows(&src_->db(), "SELECT COUNT(*) FROM REPL$MAN"), "0\n");
  // The removed changes took their field values with them.
  EXPECT_EQ(Rows(&src_->db(),
                 "SELECT COUNT(*) FROM REPL$FIELD F WHERE NOT EXISTS (SELECT 1 FROM REPL$LOG L "
                 "WHERE L.SCHEMAID=F.SCHEMAID AND L.SEQID=F.SEQID)"),
            "0\n");

  // A logged field the source relation lacks stops the deployment. (Other
  // connections go first: Firebird makes a drop wait for every attachment
  // that still holds the dropped objects' metadata.)
  app.reset();
  src_->db().Close();
  engine_.DropSystemObjects(1, 0, false, 0);
  // Field 9 named NOPE on relation 1 (CONDS), a column the table lacks, so deployment must name
  // both.
  Cfg("INSERT INTO FIELDS(SCHEMAID,GROUPID,RELATIONID,FIELDID,FIELDNAME,FIELDTYPE) VALUES "
      "(1,1,1,9,'NOPE',2)");
  try {
    engine_.CreateSystemObjects(1, 255, 0, 0);
    ADD_FAILURE() << "no error";
  } catch (const ETandorError& e) {
    EXPECT_STREQ(e.what(), "Field not found \"CONDS\".\"NOPE\"");
  }
}

TEST_P(TriggersTest, OverlongTriggerNamesAreRefused) {
  src_->Exec("CREATE TABLE LONGRELATIONNAME (ID INTEGER NOT NULL PRIMARY KEY)");
  AddRelation(1000, "LONGRELATIONNAME", {{"ID", 1}});
  // Group 100, relation 1000 and prefix REPL1$ lengthen each part: TG_I_ (5) + REPL1$ (6) +
  // LONGRELATI (10) + _1_100_1000 (11) gives a 32-character trigger name.
  Cfg("UPDATE SCHEMADB SET GROUPID=100 WHERE GROUPID=1");
  Cfg("UPDATE RELATIONS SET GROUPID=100");
  Cfg("UPDATE FIELDS SET GROUPID=100");
  Cfg("UPDATE DATABASES SET OBJPREFIX='REPL1$'");
  try {
    engine_.CreateSystemObjects(1, 255, 0, 0);
    ADD_FAILURE() << "no error";
  } catch (const ETandorError& e) {
    EXPECT_NE(std::string(e.what()).find(
                  "\"TG_I_REPL1$LONGRELATI_1_100_1000\" for relation \"LONGRELATIONNAME\""),
              std::string::npos)
        << e.what();
  }
  // Refused before anything was created.
  EXPECT_EQ(Rows(&src_->db(),
                 "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME "
                 "STARTING WITH 'REPL1$'"),
            "0\n");
}

// Trigger names carry 10 bytes of the relation name, cut back to whole
// characters; two relations that agree in them keep apart by their ids.
TEST_P(TriggersTest, NonAsciiRelationNamesGiveValidDistinctTriggerNames) {
  // Two bytes per letter, so the 10-byte cut of the trigger name can fall inside a letter.
  const std::string zh = "\xD0\x96";  // CYRILLIC CAPITAL LETTER ZHE, two bytes
  std::string a = "T", b = "T";
  // T plus 14 letters in b, then X, so a and b share their first 10 bytes: T and four and a half
  // letters. Cut back to whole characters this leaves T and four letters, 9 bytes.
  for (int i = 0; i < 15; ++i) a += zh;  // 31 bytes
  for (int i = 0; i < 14; ++i) b += zh;
  b += "X";
  for (const std::string& name : {a, b}) {
    src_->Exec("CREATE TABLE \"" + name + "\" (ID INTEGER NOT NULL PRIMARY KEY)");
    src_->Exec("GRANT ALL ON \"" + name + "\" TO " + appLogin().Name());
  }
  AddRelation(1, a, {{"ID", 1}});
  AddRelation(2, b, {{"ID", 1}});
  engine_.CreateSystemObjects(1, 255, 0, 0);
  EXPECT_EQ(
      Rows(&src_->db(),
           "SELECT TRIM(RDB$TRIGGER_NAME) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME "
           "STARTING WITH 'TG_I_REPL$T' ORDER BY 1"),
      "TG_I_REPL$T" + zh + zh + zh + zh + "_1_1_1\nTG_I_REPL$T" + zh + zh + zh + zh + "_1_1_2\n");
  auto app = Login(appLogin());
  Run(app.get(), "INSERT INTO \"" + a + "\" VALUES (1)");
  Run(app.get(), "INSERT INTO \"" + b + "\" VALUES (2)");
  // Each insert goes to its own relation id through its own trigger.
  EXPECT_EQ(Rows(&src_->db(), "SELECT RELATIONID,NEWPKEY FROM REPL$LOG ORDER BY SEQID"),
            "1,1\n2,2\n");
}

// The server's own text of a double has 16 digits, which made 0.1+0.2 and
// 0.3 one key; key texts of floating columns read back as the same value.
TEST_P(TriggersTest, FloatingKeysAreLoggedInTheirShortestExactText) {
  // Both key parts are floating, so the key text must tell apart values the server would print
  // alike.
  src_->Exec("CREATE TABLE FK (D DOUBLE PRECISION NOT NULL, F FLOAT NOT NULL, PRIMARY KEY (D, F))");
  src_->Exec("GRANT ALL ON FK TO " + appLogin().Name());
  AddRelation(1, "FK", {{"D", 1}, {"F", 1}});
  engine_.CreateSystemObjects(1, 255, 0, 0);
  auto app = Login(appLogin());
  // 0.1+0.2 is one step above 0.3, so this row and the next must get different keys. The float 0.1
  // logs as its exact double, 0.10000000149011612.
  Run(app.get(), "INSERT INTO FK VALUES (0.1e0+0.2e0, 0.1e0)");
  // Negative zero keeps its sign in the key text as -0.
  Run(app.get(), "INSERT INTO FK VALUES (0.3e0, -0.0e0)");
  Run(app.get(), "UPDATE FK SET F=0.5e0 WHERE D=0.3e0");
  Run(app.get(), "DELETE FROM FK WHERE F=0.5e0");
  EXPECT_EQ(Log(),
            "1,1,1,1,I,<null>,0.30000000000000004\x05"
            "0.10000000149011612\n"
            "1,1,1,1,I,<null>,0.3\x05-0\n"
            "1,1,1,1,U,0.3\x05-0,0.3\x05"
            "0.5\n"
            "1,1,1,1,D,0.3\x05"
            "0.5,<null>\n");
}

// A history schema writes REPL$HISTORY instead of REPL$LOG, and only old values into REPL$FIELD.
TEST_P(TriggersTest, HistoryTriggersKeepOldVersions) {
  src_->Exec("CREATE TABLE HIST (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(10))");
  src_->Exec("GRANT ALL ON HIST TO " + appLogin().Name());
  Cfg("INSERT INTO SCHEMATA(SCHEMAID,NAME,SCHEMATYPE) VALUES (2,'h',1)");
  Cfg("INSERT INTO SCHEMADB(SCHEMAID,GROUPID,DBID,REPLUSER) VALUES (2,0,1,'repl')");
  AddRelation(1, "HIST", {{"ID", 1}, {"V", 2}}, 0, {}, 0, 2);
  // Deploys schema 2, configured above; the history rows carry its SCHEMAID 2 and GROUPID 0.
  engine_.CreateSystemObjects(2, 255, 0, 0);
  auto app = Login(appLogin());
  Run(app.get(), "INSERT INTO HIST VALUES (1,'a')");
  Run(app.get(), "UPDATE HIST SET V='b'");
  Run(app.get(), "DELETE FROM HIST");
  EXPECT_EQ(Rows(&src_->db(),
                 "SELECT SCHEMAID,GROUPID,RELATIONID,VERTYPE,OLDPKEY,NEWPKEY FROM REPL$HISTORY "
                 "ORDER BY SEQID"),
            "2,0,1,I,<null>,1\n2,0,1,U,1,1\n2,0,1,D,1,<null>\n");
  // Old values only: the key field and V of the update and the delete.
  EXPECT_EQ(
      Rows(&src_->db(),
           "SELECT H.VERTYPE,F.MODE,F.FIELDID,F.DATATYPE FROM REPL$FIELD F JOIN REPL$HISTORY H "
           "ON H.SCHEMAID=F.SCHEMAID AND H.SEQID=F.SEQID ORDER BY H.SEQID,F.FIELDID"),
      "U,O,2,S\nD,O,1,I\nD,O,2,S\n");
}

// Runs each test once per backend, named by BackendName.
INSTANTIATE_TEST_SUITE_P(Backends, TriggersTest, ::testing::ValuesIn(AllBackends()),
                         [](const auto& info) { return std::string(BackendName(info.param)); });

}  // namespace
}  // namespace tandor::test
