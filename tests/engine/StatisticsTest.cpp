/*
 * Tests that clearing statistics zeroes the counters of matching relations and schemas, with a
 * zero id matching any, and that it commits the config transaction, keeping it running, even when
 * the statement fails. SetUp gives every counter the value 7, so the helper queries list only rows
 * a clear has reached; each test runs once per backend.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "EngineFixture.h"

namespace tandor::test {
namespace {

// Schemas 1 and 2, each with groups 1 and 2 of relations 1 and 2, every
// counter at 7.
class StatisticsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine_.CreateConfigDatabase(false);
    for (int s = 1; s <= 2; ++s) {
      Exec(fmt::format(
          "INSERT INTO SCHEMATA(SCHEMAID,NAME,S_INSERT,S_UPDATE,S_DELETE,S_CONFLICT,S_ERROR,S_MSEC)"
          " VALUES ({0},'s{0}',7,7,7,7,7,7)",
          s));
      for (int g = 1; g <= 2; ++g)
        for (int r = 1; r <= 2; ++r)
          Exec(fmt::format(
              "INSERT INTO RELATIONS(SCHEMAID,GROUPID,RELATIONID,RELATIONNAME,S_INSERT,S_UPDATE,"
              "S_DELETE,S_CONFLICT,S_ERROR,S_MSEC) VALUES ({},{},{},'R',7,7,7,7,7,7)",
              s, g, r));
    }
  }
  void Exec(const std::string& sql) { engine_.ExecStatement(db(), sql); }
  // "schema.group.relation" of every relation whose counters are all zero.
  std::string ZeroRelations() {
    return QueryRows(db_->db(),
                     "SELECT SCHEMAID||'.'||GROUPID||'.'||RELATIONID FROM RELATIONS WHERE "
                     "S_INSERT+S_UPDATE+S_DELETE+S_CONFLICT+S_ERROR+S_MSEC=0 ORDER BY 1");
  }
  // Schema ids whose six counters sum to zero, one per line.
  std::string ZeroSchemas() {
    return QueryRows(db_->db(),
                     "SELECT SCHEMAID FROM SCHEMATA WHERE "
                     "S_INSERT+S_UPDATE+S_DELETE+S_CONFLICT+S_ERROR+S_MSEC=0 ORDER BY 1");
  }
};

TEST_P(StatisticsTest, ZeroIdsMatchAnyAndOtherRowsKeepTheirCounters) {
  // Clearing (1,2,1) hits one relation; (1,1,0) then adds both relations of schema 1 group 1;
  // (0,2,0) adds group 2 of every schema, namely 1.2.2, 2.2.1 and 2.2.2.
  engine_.ClearStatistics(1, 2, 1);
  EXPECT_EQ(ZeroRelations(), "1.2.1\n");
  engine_.ClearStatistics(1, 1, 0);
  EXPECT_EQ(ZeroRelations(), "1.1.1\n1.1.2\n1.2.1\n");
  engine_.ClearStatistics(0, 2, 0);
  EXPECT_EQ(ZeroRelations(), "1.1.1\n1.1.2\n1.2.1\n1.2.2\n2.2.1\n2.2.2\n");
  // Clearing relation statistics leaves the schema counters at 7.
  EXPECT_EQ(ZeroSchemas(), "");

  engine_.ClearSchemaStatistics(2);
  EXPECT_EQ(ZeroSchemas(), "2\n");
  // Zero clears every schema, including schema 1, which still had its counters.
  engine_.ClearSchemaStatistics(0);
  EXPECT_EQ(ZeroSchemas(), "1\n2\n");
  // Committed: another connection sees it, and nothing stays open.
  EXPECT_FALSE(engine_.ConfigTransaction().InTransaction());
}

TEST_P(StatisticsTest, CommitsARunningTransactionRetainingAndAlsoAfterAFailure) {
  TIBTransaction& tr = engine_.ConfigTransaction();
  engine_.StartTrans(tr);
  {
    TIBSQL q(db(), &tr);
    q.SetSQL("UPDATE SCHEMATA SET NAME='renamed' WHERE SCHEMAID=1");
    q.ExecQuery();
  }
  // The clear commits while keeping the transaction running, so the rename made before it in the
  // same transaction becomes visible to the query below.
  engine_.ClearStatistics(2, 0, 0);
  // Still running, and the earlier work of the transaction is committed too.
  EXPECT_TRUE(tr.InTransaction());
  EXPECT_EQ(QueryRows(db_->db(), "SELECT NAME FROM SCHEMATA WHERE SCHEMAID=1"), "renamed\n");
  EXPECT_EQ(ZeroRelations(), "2.1.1\n2.1.2\n2.2.1\n2.2.2\n");
  engine_.CommitTrans(tr, false);

  // A statement that fails (no such table) still ends the transaction.
  engine_.ConfigDatabasePrefix = "NOSUCH_";
  // With the prefix the statement names a missing table, so it throws, yet the transaction is
  // still ended.
  EXPECT_THROW(engine_.ClearSchemaStatistics(1), std::exception);
  EXPECT_FALSE(tr.InTransaction());
}

// Each instantiation is named after its backend.
INSTANTIATE_TEST_SUITE_P(Backends, StatisticsTest, ::testing::ValuesIn(AllBackends()),
                         [](const auto& info) { return std::string(BackendName(info.param)); });

}  // namespace
}  // namespace tandor::test
