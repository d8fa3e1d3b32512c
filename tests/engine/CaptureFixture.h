#pragma once
// A configuration database plus a source and a target database of one
// replication schema: schema 1 has the source (DBID 1, group 0) and one
// target (DBID 2, group 1, DBMASK 1). The replication login (replLogin())
// is stored in lower case and the application's (appLogin()) has no part in
// the configuration; both are users of this test alone.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ConfigBuilder.h"
#include "EngineFixture.h"
#include "TestLogin.h"
#include "text/Case.h"

namespace tandor::test {

class CaptureTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine_.CreateConfigDatabase(false);
    repl_ = std::make_unique<TestLogin>("REPL", "replpw");
    app_ = std::make_unique<TestLogin>("APPUSER", "apppw");
    src_ = std::make_unique<TestDatabase>(GetParam());
    tgt_ = std::make_unique<TestDatabase>(GetParam());
    AddDatabase(1, *src_, "source");
    AddDatabase(2, *tgt_, "target");
    config_.Schema(1, "s1");
    for (auto [group, db, mask] : {std::tuple{0, 1, 0}, std::tuple{1, 2, 1}})
      config_.Member({.GroupId = group,
                      .DbId = db,
                      .DbMask = mask,
                      .ReplUser = ReplUserAsStored(),
                      .ReplPassword = repl_->Password()});
  }
  void TearDown() override {
    src_.reset();
    tgt_.reset();
    repl_.reset();
    app_.reset();
    EngineTest::TearDown();
  }

  void Cfg(const std::string& sql) { engine_.ExecStatement(db(), sql); }
  const TestLogin& replLogin() const { return *repl_; }
  const TestLogin& appLogin() const { return *app_; }
  // The replication user as the configuration holds it: in lower case, so
  // every use must compare names without regard to case.
  std::string ReplUserAsStored() const { return text::Lower(repl_->Name()); }

  void AddDatabase(int dbId, TestDatabase& d, const std::string& name) {
    config_.Database({.DbId = dbId,
                      .FileName = d.connectionString(),
                      .Name = name,
                      .AdminPassword = SysdbaPassword()});
  }

  // A relation of schema 1 (group 1 unless told otherwise) with fields
  // given as name:class pairs; ids follow the order given.
  void AddRelation(int relationId, const std::string& name,
                   const std::vector<std::pair<std::string, int>>& fields, int options = 0,
                   const std::string& condition = {}, int groupId = 1, int schemaId = 1) {
    std::vector<FieldRow> rows;
    for (const auto& [field, cls] : fields) rows.push_back({.Name = field, .FieldType = cls});
    config_.Relation({.SchemaId = schemaId,
                      .GroupId = groupId,
                      .RelationId = relationId,
                      .Name = name,
                      .Options = options,
                      .Condition = condition},
                     rows);
  }

  // A second connection to a database under another login.
  std::unique_ptr<TIBDatabase> ConnectAs(TestDatabase& d, const std::string& user,
                                         const std::string& password) {
    auto c = std::make_unique<TIBDatabase>();
    c->DatabaseName = d.connectionString();
    c->Params = {"user_name=" + user, "password=" + password};
    c->SQLDialect = 3;
    c->Open();
    return c;
  }

 public:
  // Rows of a query as lines of comma-separated values ("<null>" for NULL).
  static std::string Rows(TIBDatabase* d, const std::string& sql) { return QueryRows(*d, sql); }

  static void Run(TIBDatabase* d, const std::string& sql) {
    TIBTransaction tr(d, {"write", "read_committed", "rec_version", "wait"});
    tr.StartTransaction();
    TIBSQL q(d, &tr);
    q.ParamCheck = false;
    q.SetSQL(sql);
    q.ExecQuery();
    q.Close();
    tr.Commit();
  }

 protected:
  ConfigBuilder config_{[this](const std::string& sql) { Cfg(sql); }};
  std::unique_ptr<TestLogin> repl_, app_;
  std::unique_ptr<TestDatabase> src_, tgt_;
};

}  // namespace tandor::test
