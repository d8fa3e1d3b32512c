// The table pages' open transaction on real databases (embedded and through
// the private server): editing the transfer table with Post and Cancel,
// refusing bad values, and surviving a reload of the task.
#include <gtest/gtest.h>

#include "ModuleFixture.h"
#include "SettingsFields.h"
#include "TablePages.h"

namespace tandor::test {
namespace {

using namespace tandor::ui;

class TablePagesTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    src_->Exec(
        "INSERT INTO REPL$TRANSFER (TRANSFERID,STATUS,SCHEMAID,GROUPID,DBID,STAMP,OFFTRANSFER,"
        "RESEND_FLAG) VALUES (7,'S',1,1,2,'2024-01-02 03:04:05','netdir','N')");
    src_->Exec(
        "INSERT INTO REPL$TRANSFER (TRANSFERID,STATUS,SCHEMAID,GROUPID,DBID,STAMP,RESEND_FLAG) "
        "VALUES (3,'T',1,1,2,'2024-01-01 00:00:00','N')");
    // The acknowledgement of another schema is not the task's.
    src_->Exec(
        "INSERT INTO REPL$TRANSFER (TRANSFERID,STATUS,SCHEMAID,GROUPID,DBID,STAMP,RESEND_FLAG) "
        "VALUES (4,'T',2,1,2,'2024-01-03 00:00:00','N')");
  }
  std::string Stored() {
    return Src(
        "SELECT TRANSFERID,TRANSFERID_ACK,STAMP_PROC,OFFTRANSFER,RESEND_FLAG FROM REPL$TRANSFER "
        "WHERE TRANSFERID=7");
  }
};

TEST_P(TablePagesTest, TransferRowsAreEditedInTheOpenTransactionWithPostAndCancel) {
  Load("[Tandor.Task.src]\nReplType=1\nSchemaId=1\n");
  TTandorTask& task = Task();
  auto session = std::make_unique<TTableSession>(task, TTableKind::Transfer);
  EXPECT_EQ(task.SourceRefCount(), 1);
  TTableData data = session->Read();
  ASSERT_EQ(data.Rows.size(), 2u);
  const int id = data.Column("TRANSFERID");
  EXPECT_EQ(*data.Rows[0][id], "7");  // newest first
  EXPECT_EQ(*data.Rows[1][id], "3");
  for (const TColumnKind& k : data.Kinds) EXPECT_TRUE(k.Shown());

  session->UpdateTransfer(
      data, 0,
      {{"RESEND_FLAG", "Y"}, {"STAMP_PROC", "2024-02-03 04:05:06"}, {"TRANSFERID_ACK", "3"}});
  // Not committed yet: others still read the old row.
  EXPECT_EQ(Stored(), "7,<null>,<null>,netdir,N\n");
  session->Post();
  EXPECT_EQ(Stored(), "7,3,2024-02-03 04:05:06.0000,netdir,Y\n");
  ASSERT_TRUE(session->Valid());

  // Cancel rolls back what was not posted; the page reads on in the same
  // transaction.
  data = session->Read();
  session->UpdateTransfer(data, 0, {{"OFFTRANSFER", "ftp"}, {"TRANSFERID_ACK", std::nullopt}});
  EXPECT_EQ(*session->Read().Rows[0][data.Column("OFFTRANSFER")], "ftp");
  session->Cancel();
  EXPECT_TRUE(session->Valid());
  data = session->Read();
  EXPECT_EQ(*data.Rows[0][data.Column("OFFTRANSFER")], "netdir");
  EXPECT_EQ(Stored(), "7,3,2024-02-03 04:05:06.0000,netdir,Y\n");

  // Bad values are refused before any SQL, naming the table, the row and
  // the column; the database's own refusal (NOT NULL) comes through too.
  struct Bad {
    const char* column;
    std::optional<std::string> value;
    const char* says;
  } bad[] = {
      {"STAMP_SENT", "tomorrow", "STAMP_SENT must be a date and time"},
      {"TRANSFERID_ACK", "1x", "TRANSFERID_ACK must be a whole number"},
      {"OFFTRANSFER", "much-too-long", "OFFTRANSFER must be at most 10 bytes long"},
      {"DBID", "3", "DBID cannot be changed"},
      {"RESEND_FLAG", std::nullopt, "RESEND_FLAG"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.column);
    try {
      session->UpdateTransfer(data, 0, {{b.column, b.value}});
      ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
      const std::string m = e.what();
      EXPECT_NE(m.find(b.says), std::string::npos) << m;
      if (b.value) {
        EXPECT_NE(m.find("transfer 7 (schema 1, status S"), std::string::npos) << m;
      }
    }
  }
  EXPECT_TRUE(session->Valid());
  session->Post();
  EXPECT_EQ(Stored(), "7,3,2024-02-03 04:05:06.0000,netdir,Y\n");

  // A row deleted meanwhile is not silently "saved".
  src_->Exec("DELETE FROM REPL$TRANSFER WHERE TRANSFERID=3");
  try {
    session->UpdateTransfer(data, 1, {{"RESEND_FLAG", "Y"}});
    ADD_FAILURE() << "a vanished row was updated";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("was not found"), std::string::npos) << e.what();
  }

  session.reset();  // leaving the page commits and lets go of the connection
  EXPECT_EQ(task.SourceRefCount(), 0);
}

// A reload of the task closes its connection under an open page; the page
// notices, and letting go of it leaves the task's count of users alone.
TEST_P(TablePagesTest, ReloadingTheTaskUnderAnOpenPageIsNoticed) {
  Load("[Tandor.Task.src]\nReplType=1\nSchemaId=1\n");
  TTandorTask& task = Task();
  TTableSession session(task, TTableKind::Transfer);
  task.LoadTask("src");
  EXPECT_FALSE(session.Valid());
  EXPECT_THROW(session.Read(), std::exception);
  TTableSession other(task, TTableKind::Transfer);
  session.Close();
  EXPECT_EQ(task.SourceRefCount(), 1);  // the other page's use stays
  EXPECT_EQ(other.Read().Rows.size(), 2u);
  other.Close();
  EXPECT_EQ(task.SourceRefCount(), 0);
}

// Binary columns (the stored conflict report, field data) are kept for the
// detail pages but not shown in grids; text BLOBs are.
TEST_P(TablePagesTest, GridsHideBinaryColumns) {
  Load("[Tandor.Task.on]\nReplType=0\nSchemaId=1\n");
  InsertRows(1, 1);
  const int64_t seq = std::stoll(Src("SELECT MIN(SEQID) FROM REPL$LOG"));
  src_->Exec(fmt::format("EXECUTE PROCEDURE REPL$LOG_DELETE(1,{},1,2,'failed here',NULL)", seq));
  const TTableData man = ReadTablePage(Task(), TTableKind::ManLog);
  ASSERT_EQ(man.Kinds.size(), man.Columns.size());
  EXPECT_FALSE(man.Kinds[man.Column("CONFLICT")].Shown());
  EXPECT_TRUE(man.Kinds[man.Column("DESCRIPTION")].Shown());
  EXPECT_TRUE(man.Kinds[man.Column("NEWPKEY")].Shown());
  const TTableData files = ReadExtFiles(Task(), 1, seq);
  EXPECT_FALSE(files.Kinds[files.Column("DATA")].Shown());
}

INSTANTIATE_TEST_SUITE_P(Backends, TablePagesTest, ::testing::ValuesIn(AllBackends()),
                         BackendTestName);

}  // namespace
}  // namespace tandor::test
