#pragma once
// A configuration database plus a source and a target database of one
// replication schema: schema 1 has the source (DBID 1, group 0) and one
// target (DBID 2, group 1, DBMASK 1); the replication user is stored as
// "repl" (lower case) and exists on the private server.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "EngineFixture.h"

namespace tandor::test {

inline const char* kReplPassword = "replpw";
inline const char* kAppPassword = "apppw";

class CaptureTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine_.CreateConfigDatabase(false);
    src_ = std::make_unique<TestDatabase>(GetParam());
    tgt_ = std::make_unique<TestDatabase>(GetParam());
    AddDatabase(1, *src_, "source");
    AddDatabase(2, *tgt_, "target");
    Cfg("INSERT INTO SCHEMATA(SCHEMAID,NAME,SCHEMATYPE) VALUES (1,'s1',0)");
    Cfg("INSERT INTO SCHEMADB(SCHEMAID,GROUPID,DBID,DBMASK,REPLUSER,REPLPSW,SEPARATOR) VALUES "
        "(1,0,1,0,'repl','" +
        std::string(kReplPassword) + "',5)");
    Cfg("INSERT INTO SCHEMADB(SCHEMAID,GROUPID,DBID,DBMASK,REPLUSER,REPLPSW,SEPARATOR) VALUES "
        "(1,1,2,1,'repl','" +
        std::string(kReplPassword) + "',5)");
    if (GetParam() == Backend::Server) {
      // Users live in the private server's security database.
      src_->Exec(fmt::format("CREATE OR ALTER USER REPL PASSWORD '{}'", kReplPassword));
      src_->Exec(fmt::format("CREATE OR ALTER USER APPUSER PASSWORD '{}'", kAppPassword));
    }
  }
  void TearDown() override {
    src_.reset();
    tgt_.reset();
    EngineTest::TearDown();
  }

  void Cfg(const std::string& sql) { engine_.ExecStatement(db(), sql); }

  void AddDatabase(int dbId, TestDatabase& d, const std::string& name) {
    Cfg(fmt::format(
        "INSERT INTO DATABASES(DBID,FILENAME,NAME,ADMINUSER,ADMINPSW,SQLDIALECT,OBJPREFIX) VALUES "
        "({},'{}','{}','SYSDBA','{}',3,'REPL$')",
        dbId, d.connectionString(), name, SysdbaPassword()));
  }

  // A relation of schema 1 (group 1 unless told otherwise) with fields
  // given as name:class pairs; ids follow the order given.
  void AddRelation(int relationId, const std::string& name,
                   const std::vector<std::pair<std::string, int>>& fields, int options = 0,
                   const std::string& condition = {}, int groupId = 1, int schemaId = 1) {
    Cfg(fmt::format(
        "INSERT INTO RELATIONS(SCHEMAID,GROUPID,RELATIONID,RELATIONNAME,TARGETNAME,OPTIONS,"
        "CONDITION) VALUES ({},{},{},'{}','{}',{},{})",
        schemaId, groupId, relationId, name, name, options,
        condition.empty() ? std::string("NULL") : "'" + TTandor::QuoteSQLString(condition) + "'"));
    int id = 0;
    for (const auto& [field, cls] : fields)
      Cfg(fmt::format(
          "INSERT INTO FIELDS(SCHEMAID,GROUPID,RELATIONID,FIELDID,FIELDNAME,FIELDTYPE,TARGETNAME) "
          "VALUES ({},{},{},{},'{}',{},'{}')",
          schemaId, groupId, relationId, ++id, field, cls, field));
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
  std::unique_ptr<TestDatabase> src_, tgt_;
};

}  // namespace tandor::test
