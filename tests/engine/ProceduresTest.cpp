// The stored procedures of the replication objects, called as the
// replication run and the offline side call them.
#include <gtest/gtest.h>

#include "CaptureFixture.h"

namespace tandor::test {
namespace {

class ProceduresTest : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    src_->Exec("CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY)");
    AddRelation(1, "ITEMS", {{"ID", 1}});
    engine_.CreateSystemObjects(1, 255, 0, 0);
    d_ = &src_->db();
  }
  // Runs one statement in a write transaction; the first column of its row.
  std::string Call(const std::string& sql) {
    TIBTransaction tr(d_, {"write", "read_committed", "rec_version", "wait"});
    tr.StartTransaction();
    TIBSQL q(d_, &tr);
    q.SetSQL(sql);
    q.ExecQuery();
    const std::string r = q.FieldCount() && !q.Eof() ? q.Fields(0).AsString() : std::string();
    q.Close();
    tr.Commit();
    return r;
  }
  std::string LogRows() {
    return Rows(d_, "SELECT SEQID,DBMASK,DBMASK_PENDING FROM REPL$LOG ORDER BY SEQID");
  }
  std::string ManRows() {
    return Rows(
        d_,
        "SELECT SEQID,DBMASK,CAST(DESCRIPTION AS VARCHAR(50)),CAST(CONFLICT AS VARCHAR(50)) "
        "FROM REPL$MAN ORDER BY SEQID");
  }
  TIBDatabase* d_ = nullptr;
};

TEST_P(ProceduresTest, LogDeleteAndManDeleteMoveBits) {
  Run(d_,
      "INSERT INTO REPL$LOG(SCHEMAID,GROUPID,DBMASK,SEQID,RELATIONID,REPLTYPE,OLDPKEY,NEWPKEY) "
      "VALUES (1,1,7,10,1,'U','1','1')");
  Run(d_, "EXECUTE PROCEDURE REPL$FIELD_INSERT(1,10,'N',1,'I',NULL,NULL,NULL,5,NULL,NULL,NULL)");
  // Applied to target 1: bit cleared, row updated.
  EXPECT_EQ(Call("EXECUTE PROCEDURE REPL$LOG_DELETE(1,10,1,0,NULL,NULL)"), "1");
  EXPECT_EQ(LogRows(), "10,6,0\n");
  // Sent to target 2: the bit becomes pending.
  EXPECT_EQ(Call("EXECUTE PROCEDURE REPL$LOG_DELETE(1,10,2,1,NULL,NULL)"), "1");
  EXPECT_EQ(LogRows(), "10,4,2\n");
  // Failed for target 4: a new MAN row (+32), the LOG row keeps its pending bit (+1).
  EXPECT_EQ(Call("EXECUTE PROCEDURE REPL$LOG_DELETE(1,10,4,2,'d1','c1')"), "33");
  EXPECT_EQ(LogRows(), "10,0,2\n");
  EXPECT_EQ(ManRows(), "10,4,d1,c1\n");
  // Failed for the pending target 2 too: the MAN mask grows (+16), texts
  // are appended, the LOG row is gone (+2).
  EXPECT_EQ(Call("EXECUTE PROCEDURE REPL$LOG_DELETE(1,10,2,2,'d2',NULL)"), "18");
  EXPECT_EQ(LogRows(), "");
  EXPECT_EQ(ManRows(), "10,6,d1d2,c1\n");
  EXPECT_EQ(Call("EXECUTE PROCEDURE REPL$LOG_DELETE(1,10,NULL,0,NULL,NULL)"), "0");
  // The field values stay while a MAN row needs them.
  EXPECT_EQ(Rows(d_, "SELECT COUNT(*) FROM REPL$FIELD"), "1\n");

  // Back to LOG for target 2: a new LOG row (+32), MAN keeps bit 4 (+1).
  EXPECT_EQ(Call("EXECUTE PROCEDURE REPL$MAN_DELETE(1,10,2,1)"), "33");
  EXPECT_EQ(LogRows(), "10,2,0\n");
  EXPECT_EQ(ManRows(), "10,4,d1d2,c1\n");
  // Bit 4 into the existing LOG row (+16), MAN row deleted (+2).
  EXPECT_EQ(Call("EXECUTE PROCEDURE REPL$MAN_DELETE(1,10,NULL,1)"), "18");
  EXPECT_EQ(LogRows(), "10,6,0\n");
  EXPECT_EQ(ManRows(), "");
  EXPECT_EQ(Call("EXECUTE PROCEDURE REPL$MAN_DELETE(1,10,NULL,0)"), "0");
  // The last bits applied: the row and its field values go.
  EXPECT_EQ(Call("EXECUTE PROCEDURE REPL$LOG_DELETE(1,10,NULL,0,NULL,NULL)"), "2");
  EXPECT_EQ(Rows(d_, "SELECT COUNT(*) FROM REPL$FIELD"), "0\n");
}

TEST_P(ProceduresTest, LogInsertAndLog2) {
  EXPECT_EQ(
      Call("EXECUTE PROCEDURE REPL$LOG_INSERT(1,1,1,20,1,'I','2024-01-02 03:04:05',NULL,'k1')"),
      "2");
  EXPECT_EQ(
      Call("EXECUTE PROCEDURE REPL$LOG_INSERT(1,1,2,20,1,'I','2024-01-02 03:04:05',NULL,'k1')"),
      "1");
  EXPECT_EQ(
      Call("EXECUTE PROCEDURE REPL$LOG_INSERT(1,1,1,20,1,'I','2024-01-02 03:04:05',NULL,'k1')"),
      "0");
  EXPECT_EQ(
      Call("EXECUTE PROCEDURE REPL$LOG_INSERT(1,1,1,21,9,'D','2024-01-02 03:04:06','k2',NULL)"),
      "2");
  EXPECT_EQ(Call("EXECUTE PROCEDURE REPL$LOG_INSERT(2,1,1,5,1,'U','2024-01-02 03:04:07','a','a')"),
            "2");
  const std::string cols =
      "SCHEMAID,GROUPID,DBMASK,DBMASK_PENDING,SEQID,RELATIONID,REPLTYPE,OLDPKEY,NEWPKEY,"
      "RELATIONNAME,ASCII_VAL(SEPARATOR)";
  EXPECT_EQ(Rows(d_, "SELECT " + cols + " FROM REPL$LOG2(1,1)"),
            "1,1,3,0,20,1,I,<null>,k1,ITEMS,5\n1,1,1,0,21,9,D,k2,<null>,<null>,<null>\n");
  EXPECT_EQ(Rows(d_, "SELECT SEQID FROM REPL$LOG2(0,0)"), "20\n21\n5\n");
  EXPECT_EQ(Rows(d_, "SELECT SEQID FROM REPL$LOG2(2,0)"), "5\n");
  EXPECT_EQ(Rows(d_, "SELECT SEQID FROM REPL$LOG2(0,1)"), "20\n21\n5\n");
}

TEST_P(ProceduresTest, FieldInsertAndField2ConvertEveryType) {
  const char* calls[] = {
      "1,30,'N',1,'I',NULL,NULL,NULL,-42,NULL,NULL,NULL",
      "1,30,'N',2,'S',NULL,NULL,NULL,NULL,NULL,NULL,'text'",
      "1,30,'N',3,'D',NULL,NULL,NULL,NULL,NULL,-1.25,NULL",
      "1,30,'N',4,'T',NULL,NULL,NULL,NULL,'2024-05-06 07:08:09.1234',NULL,NULL",
      "1,30,'N',5,'M',NULL,NULL,'memo',NULL,NULL,NULL,NULL",
      "1,30,'N',6,'B',NULL,'bin',NULL,NULL,NULL,NULL,NULL",
      "1,30,'O',1,'X',NULL,NULL,NULL,7,NULL,NULL,NULL",
      "1,30,'O',2,NULL,NULL,NULL,NULL,7,NULL,NULL,NULL",
      "1,30,'N',1,'I',NULL,NULL,NULL,99,NULL,NULL,NULL",  // exists: ignored
  };
  for (const char* c : calls)
    Run(d_, std::string("EXECUTE PROCEDURE REPL$FIELD_INSERT(") + c + ")");
  EXPECT_EQ(
      Rows(d_,
           "SELECT SCHEMAID,SEQID,MODE,FIELDID,DATATYPE,DATA_I,DATA_S,DATA_D,DATA_T,"
           "CAST(DATA_M AS VARCHAR(10)),IIF(DATATYPE IN ('B','M'),CAST(DATA_B AS VARCHAR(10)),'-') "
           "FROM REPL$FIELD2(1,30,NULL,NULL)"),
      "1,30,N,1,I,-42,<null>,<null>,<null>,<null>,-\n"
      "1,30,N,2,S,<null>,text,<null>,<null>,<null>,-\n"
      "1,30,N,3,D,<null>,<null>,-1.25,<null>,<null>,-\n"
      "1,30,N,4,T,<null>,<null>,<null>,2024-05-06 07:08:09.1234,<null>,-\n"
      "1,30,N,5,M,<null>,<null>,<null>,<null>,memo,memo\n"
      "1,30,N,6,B,<null>,<null>,<null>,<null>,<null>,bin\n"
      "1,30,O,1,N,<null>,<null>,<null>,<null>,<null>,-\n"
      "1,30,O,2,N,<null>,<null>,<null>,<null>,<null>,-\n");
}

// Strings are bytes: zero bytes and bytes that are no UTF-8 stay, given as
// DATA_S or, when longer than it, as DATA_B; FIELD2 gives what fits DATA_S
// there and the rest in DATA_B only.
TEST_P(ProceduresTest, StringsKeepEveryByte) {
  Run(d_,
      "EXECUTE PROCEDURE REPL$FIELD_INSERT(1,31,'N',1,'S',NULL,NULL,NULL,NULL,NULL,NULL,"
      "x'6100FF')");
  Run(d_,
      "EXECUTE PROCEDURE REPL$FIELD_INSERT(1,31,'N',2,'S',NULL,x'00FE',NULL,NULL,NULL,NULL,"
      "NULL)");
  Run(d_,
      "INSERT INTO REPL$FIELD(SCHEMAID,SEQID,MODE,FIELDID,DATATYPE,DATA) VALUES "
      "(1,31,'N',3,'S',CAST(LPAD('', 20000, x'00') AS BLOB SUB_TYPE 0) || LPAD('', 12767, x'00'))");
  EXPECT_EQ(Rows(d_,
                 "SELECT FIELDID,OCTET_LENGTH(DATA_S),IIF(DATA_S IN (x'6100FF',x'00FE'),'same',"
                 "'-'),OCTET_LENGTH(DATA_B) FROM REPL$FIELD2(1,31,NULL,NULL)"),
            "1,3,same,3\n2,2,same,2\n3,<null>,-   ,32767\n");
}

INSTANTIATE_TEST_SUITE_P(Backends, ProceduresTest, ::testing::ValuesIn(AllBackends()),
                         [](const auto& info) { return std::string(BackendName(info.param)); });

}  // namespace
}  // namespace tandor::test
