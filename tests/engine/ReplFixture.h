#pragma once
// A configuration database, a source and two targets of one replication
// schema: schema 1 has the source (DBID 1, group 0) and the targets DBID 2
// (DBMASK 1) and DBID 3 (DBMASK 2) in group 1. Changes made on the source as
// SYSDBA are captured; the replication login (replLogin(), a user of this
// test alone) reads and writes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ConfigBuilder.h"
#include "EngineFixture.h"
#include "IBSQL.h"
#include "TestLogin.h"

namespace tandor::test {

struct FieldSpec {
  std::string name;
  int cls;          // 1 key, 2 logged, 3 common
  int options = 0;  // FIELDS.OPTIONS
};

class ReplTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine_.LogVerbose = false;
    engine_.CreateConfigDatabase(false);
    repl_ = std::make_unique<TestLogin>("REPL", "replpw");
    src_ = std::make_unique<TestDatabase>(GetParam(), 3, DatabaseCharSet());
    tgt1_ = std::make_unique<TestDatabase>(GetParam(), 3, DatabaseCharSet());
    tgt2_ = std::make_unique<TestDatabase>(GetParam(), 3, DatabaseCharSet());
    AddDatabase(1, *src_, "source");
    AddDatabase(2, *tgt1_, "target1");
    AddDatabase(3, *tgt2_, "target2");
    config_.Schema(1, "s1");
    for (auto [group, db, mask] : {std::tuple{0, 1, 0}, std::tuple{1, 2, 1}, std::tuple{1, 3, 2}})
      config_.Member({.GroupId = group,
                      .DbId = db,
                      .DbMask = mask,
                      .ReplUser = repl_->Name(),
                      .ReplPassword = repl_->Password()});
  }
  void TearDown() override {
    src_.reset();
    tgt1_.reset();
    tgt2_.reset();
    repl_.reset();
    EngineTest::TearDown();
  }

  // Default character set of the source and the targets.
  virtual std::string DatabaseCharSet() const { return "NONE"; }

  void Cfg(const std::string& sql) { engine_.ExecStatement(db(), sql); }
  const TestLogin& replLogin() const { return *repl_; }

  void AddDatabase(int dbId, TestDatabase& d, const std::string& name) {
    config_.Database({.DbId = dbId,
                      .FileName = d.connectionString(),
                      .Name = name,
                      .AdminPassword = SysdbaPassword()});
  }

  // A table of the same DDL in the source and both targets.
  void CreateTable(const std::string& ddl) {
    for (TestDatabase* d : {src_.get(), tgt1_.get(), tgt2_.get()}) d->Exec(ddl);
  }

  // A relation of schema 1, group 1; field ids follow the order given.
  void AddRelation(int relationId, const std::string& name, const std::vector<FieldSpec>& fields,
                   int options = 0, const std::string& targetName = {}, char targetType = 'T') {
    std::vector<FieldRow> rows;
    for (const auto& f : fields)
      rows.push_back({.Name = f.name, .FieldType = f.cls, .Options = f.options});
    config_.Relation({.RelationId = relationId,
                      .Name = name,
                      .TargetName = targetName,
                      .TargetType = targetType,
                      .Options = options},
                     rows);
  }

  // Replication objects in all three databases (tables must exist first:
  // deployment grants on them).
  void Deploy() {
    engine_.CreateSystemObjects(1, 255, 0, 0);
    engine_.CreateSystemObjects(1, 255, 2, 1);
    engine_.CreateSystemObjects(1, 255, 3, 1);
  }

  // One online run on the source with the replication login.
  void Replicate(uint16_t options = 0, const TIntegerOpenArray& targets = {}) {
    auto conn = engine_.ConnectRepl(1, false, 1, 0);
    ASSERT_TRUE(conn);
    engine_.ReplicateOnline({conn->db(), conn->Props, options, targets, {}, {}});
  }

  // Rows of a query as lines of comma-separated values ("<null>" for NULL).
  static std::string Rows(TIBDatabase* d, const std::string& sql) { return QueryRows(*d, sql); }
  std::string Src(const std::string& sql) { return Rows(&src_->db(), sql); }
  std::string Tgt1(const std::string& sql) { return Rows(&tgt1_->db(), sql); }
  std::string Tgt2(const std::string& sql) { return Rows(&tgt2_->db(), sql); }
  std::string CfgRows(const std::string& sql) { return Rows(db(), sql); }

  // Statements on the source as the application (SYSDBA), one transaction.
  void App(const std::vector<std::string>& statements) {
    TIBDatabase* d = &src_->db();
    TIBTransaction tr(d, {"write", "read_committed", "rec_version", "wait"});
    tr.StartTransaction();
    for (const auto& sql : statements) {
      TIBSQL q(d, &tr);
      q.ParamCheck = false;
      q.SetSQL(sql);
      q.ExecQuery();
      q.Close();
    }
    tr.Commit();
  }

  ConfigBuilder config_{[this](const std::string& sql) { Cfg(sql); }};
  std::unique_ptr<TestLogin> repl_;
  std::unique_ptr<TestDatabase> src_, tgt1_, tgt2_;
};

inline std::string BackendTestName(const ::testing::TestParamInfo<Backend>& i) {
  return BackendName(i.param);
}

}  // namespace tandor::test
