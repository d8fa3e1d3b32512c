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
      "TRIM(RDB$INDEX_NAME) FROM RDB$INDICES WHERE RDB$INDEX_NAME STARTING 'I_REPL$' ORDER BY 1, 2");
}

const char* const kSharedObjects =
    "F,REPL$BIT_AND\nF,REPL$BIT_NOT\nF,REPL$BIT_OR\nF,REPL$BIT_XOR\nF,REPL$BLOB_LENGTH\n"
    "F,REPL$BLOB_TO_DOUBLE\nF,REPL$BLOB_TO_INTEGER\nF,REPL$BLOB_TO_STRING\nF,REPL$BLOB_TO_TIMESTAMP\n"
    "F,REPL$CMP_BLOBS\nF,REPL$CONCAT_BLOBS\nF,REPL$DOUBLE_TO_BLOB\nF,REPL$INTEGER_TO_BLOB\n"
    "F,REPL$MEMO_GET_LINE\nF,REPL$MEMO_LINE_COUNT\nF,REPL$NOWUTC\nF,REPL$STRING_COPY\n"
    "F,REPL$STRING_LENGTH\nF,REPL$STRING_TO_BLOB\nF,REPL$TIMESTAMP_TO_BLOB\n"
    "G,REPL$GEN_SEQID\nG,REPL$GEN_TRANSFERID\n";

TEST_P(CaptureTest, DeployCreatesExactlyTheObjectsAndIsRepeatable) {
  src_->Exec("CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))");
  AddRelation(1, "ITEMS", {{"ID", 1}, {"NAME", 2}});
  engine_.CreateSystemObjects(1, 255, 0, 0);
  engine_.CreateSystemObjects(1, 255, 2, 1);

  EXPECT_EQ(Objects(&src_->db()),
            std::string(kSharedObjects) +
                "I,I_REPL$HISTORY_SEQID\nI,I_REPL$LOG_SEQID\nI,I_REPL$MAN_SEQID\n"
                "P,REPL$FIELD2\nP,REPL$FIELD_INSERT\nP,REPL$LOG2\nP,REPL$LOG_DELETE\n"
                "P,REPL$LOG_INSERT\nP,REPL$MAN_DELETE\n"
                "R,TG_D_REPL$HISTORY_FIELD\nR,TG_D_REPL$ITEMS_1_1_1\nR,TG_D_REPL$LOG_FIELD\n"
                "R,TG_D_REPL$LOG_SEQID\nR,TG_D_REPL$MAN_FIELD\nR,TG_I_REPL$HISTORY_SEQID\n"
                "R,TG_I_REPL$ITEMS_1_1_1\nR,TG_I_REPL$LOG_SEQID\nR,TG_U_REPL$ITEMS_1_1_1\n"
                "T,REPL$CONFIG\nT,REPL$ENVIRONMENT\nT,REPL$EXT_FILE\nT,REPL$FIELD\n"
                "T,REPL$HISTORY\nT,REPL$LOG\nT,REPL$MAN\nT,REPL$SNAPSHOT\nT,REPL$TRANSFER\n");
  EXPECT_EQ(Objects(&tgt_->db()),
            std::string(kSharedObjects) +
                "I,I_REPL$LOG_SEQID\nI,I_REPL$MAN_SEQID\n"
                "P,REPL$FIELD2\nP,REPL$FIELD_INSERT\nP,REPL$LOG2\nP,REPL$LOG_DELETE\n"
                "P,REPL$LOG_INSERT\nP,REPL$MAN_DELETE\n"
                "R,TG_D_REPL$LOG_FIELD\nR,TG_D_REPL$LOG_SEQID\nR,TG_D_REPL$MAN_FIELD\n"
                "R,TG_I_REPL$LOG_SEQID\n"
                "T,REPL$CONFIG\nT,REPL$ENVIRONMENT\nT,REPL$EXT_FILE\nT,REPL$FIELD\n"
                "T,REPL$LOG\nT,REPL$MAN\nT,REPL$SNAPSHOT\nT,REPL$TRANSFER\n");

  // The copy of the configuration: upper-cased user, separator code 5.
  const std::string config =
      "SELECT SCHEMAID,GROUPID,RELATIONID,RELATIONNAME,DBMASK,REPLUSER,ASCII_VAL(SEPARATOR),"
      "DISABLED,SRCDBID FROM REPL$CONFIG";
  EXPECT_EQ(Rows(&src_->db(), config), "1,1,1,ITEMS,1,REPL,5,N,1\n");
  EXPECT_EQ(Rows(&tgt_->db(), config), "1,1,1,ITEMS,1,REPL,5,N,1\n");
  const std::string snapshot = "SELECT SCHEMAID,GROUPID,DBID,SEQID FROM REPL$SNAPSHOT ORDER BY 1,2,3";
  EXPECT_EQ(Rows(&src_->db(), snapshot), "1,1,0,0\n");
  EXPECT_EQ(Rows(&tgt_->db(), snapshot), "1,1,0,0\n1,1,2,0\n");
  EXPECT_EQ(engine_.DatabaseVersion(&src_->db(), "REPL$"), "2.0.05");
  EXPECT_EQ(engine_.DatabaseVersion(2), "2.0.05");

  // The replication user may use every object it needs, functions and
  // generators included.
  const std::string grants =
      "SELECT TRIM(RDB$RELATION_NAME), LIST(DISTINCT TRIM(RDB$PRIVILEGE), '') FROM "
      "RDB$USER_PRIVILEGES WHERE RDB$USER='REPL' GROUP BY 1 ORDER BY 1";
  const std::string srcGrants = Rows(&src_->db(), grants);
  for (const char* line : {"ITEMS,DIRSU", "REPL$LOG,DIRSU", "REPL$HISTORY,DIRSU", "REPL$LOG2,X",
                           "REPL$FIELD2,X", "REPL$BIT_OR,X", "REPL$STRING_TO_BLOB,X",
                           "REPL$GEN_SEQID,G", "REPL$GEN_TRANSFERID,G", "REPL$SNAPSHOT,DIRSU"})
    EXPECT_NE(srcGrants.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << srcGrants;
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
  EXPECT_EQ(creating, 2u) << again;
  EXPECT_NE(again.find("Relation \"ITEMS\" does not exists"), std::string::npos) << again;
  EXPECT_EQ(Rows(&src_->db(), config), "1,1,1,ITEMS,1,REPL,5,N,1\n");
  EXPECT_EQ(Rows(&tgt_->db(), snapshot), "1,1,0,0\n1,1,2,0\n");
}

INSTANTIATE_TEST_SUITE_P(Backends, CaptureTest, ::testing::ValuesIn(AllBackends()),
                         [](const auto& info) { return std::string(BackendName(info.param)); });

}  // namespace
}  // namespace tandor::test
