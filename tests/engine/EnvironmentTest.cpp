// Variables and macros of the engine on real databases: built-ins, the
// Environment property, the ENVIRONMENT tables of a replicated and of the
// configuration database, process variables; listing and replacing tables.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "EngineFixture.h"
#include "text/Variables.h"

namespace tandor::test {
namespace {

class EnvironmentTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine_.CreateConfigDatabase(false);
    // A replicated database with its own ENVIRONMENT table (prefix REPL$).
    repl_ = std::make_unique<TestDatabase>(GetParam());
    repl_->Exec(
        "CREATE TABLE \"REPL$ENVIRONMENT\" (NAME VARCHAR(50) NOT NULL PRIMARY KEY, "
        "VAL VARCHAR(1024))");
    repl_->Exec("INSERT INTO \"REPL$ENVIRONMENT\" VALUES ('_VERSION', '2.0.05')");
  }
  void TearDown() override {
    for (const char* n : {"TANDOR_TNDTEST_V", "TNDTEST_V"}) unsetenv(n);
    repl_.reset();
    EngineTest::TearDown();
  }
  TIBDatabase* repl() { return &repl_->db(); }
  std::string Var(const std::string& name, TIBDatabase* db) {
    return engine_.GetVariable(name, "default", "REPL$", db);
  }

  std::unique_ptr<TestDatabase> repl_;
};

TEST_P(EnvironmentTest, BuiltinsHoldVersionProgramFolderAndIds) {
  const std::string dir = text::ProgramDirectory();
  ASSERT_EQ(dir.back(), '/');
  EXPECT_EQ(engine_.GetVariable("_VER_", ""), "2.0.05");
  EXPECT_EQ(engine_.GetVariable("_dir_", ""), dir);
  EXPECT_EQ(engine_.GetVariable("DUMMY", ""), "DUMMY");
  EXPECT_EQ(engine_.Expand("$(_DIR_)db.gdb"), dir + "db.gdb");

  // TASK is added without clearing; a reset by a connection clears it.
  engine_.ResetBuiltins({"TASK"}, false, {"nightly"});
  EXPECT_EQ(engine_.Expand("$(TASK)/$(DUMMY)"), "nightly/DUMMY");
  engine_.ResetBuiltins({"SCHEMAID", "GROUPID", "DBID"}, true, {"1", "2", "3"});
  EXPECT_EQ(engine_.Expand("$(SCHEMAID).$(GROUPID).$(DBID) $(TASK)"), "1.2.3 ");
  EXPECT_EQ(engine_.GetVariable("DUMMY", "gone"), "gone");
  EXPECT_EQ(engine_.GetVariable("_VER_", ""), "2.0.05");
  EXPECT_THROW(engine_.ResetBuiltins({"A", "B"}, false, {"1"}), ETandorError);
}

TEST_P(EnvironmentTest, FirstSourceThatHoldsTheNameWins) {
  setenv("TNDTEST_V", "plain-os", 1);
  setenv("TANDOR_TNDTEST_V", "tandor-os", 1);
  engine_.WriteEnvValue(db(), "", "config", "TNDTEST_V");
  engine_.WriteEnvValue(repl(), "REPL$", "database", "tndtest_v");
  engine_.SetEnvironment({"OTHER=x", "TNDTEST_V=property"});
  engine_.ResetBuiltins({"TNDTEST_V"}, false, {"builtin"});

  EXPECT_EQ(Var("tndtest_v", repl()), "builtin");
  engine_.ResetBuiltins({}, true, {});
  EXPECT_EQ(Var("TNDTEST_V", repl()), "property");
  // A line of the property counts even with an empty value.
  engine_.SetEnvironment({"TNDTEST_V="});
  EXPECT_EQ(Var("TNDTEST_V", repl()), "");
  engine_.SetEnvironment({});
  EXPECT_EQ(Var("TNDTEST_V", repl()), "database");
  // Without a database, or with an empty value there, the configuration table.
  EXPECT_EQ(Var("TNDTEST_V", nullptr), "config");
  engine_.WriteEnvValue(repl(), "REPL$", "", "TNDTEST_V");
  EXPECT_EQ(Var("TNDTEST_V", repl()), "config");
  // A database without such a table is skipped.
  EXPECT_EQ(engine_.GetVariable("TNDTEST_V", "", "NOPE$", repl()), "config");
  engine_.WriteEnvValue(db(), "", "", "TNDTEST_V");
  EXPECT_EQ(Var("TNDTEST_V", repl()), "tandor-os");
  unsetenv("TANDOR_TNDTEST_V");
  EXPECT_EQ(Var("TNDTEST_V", repl()), "plain-os");
  unsetenv("TNDTEST_V");
  EXPECT_EQ(Var("TNDTEST_V", repl()), "default");

  // A closed database is skipped too.
  engine_.WriteEnvValue(repl(), "REPL$", "database", "TNDTEST_V");
  engine_.WriteEnvValue(db(), "", "config", "TNDTEST_V");
  repl()->Close();
  EXPECT_EQ(Var("TNDTEST_V", repl()), "config");
}

TEST_P(EnvironmentTest, ExpandReadsTablesAndRaisesEngineErrors) {
  engine_.WriteEnvValue(db(), "", "/data", "ROOT");
  engine_.WriteEnvValue(db(), "", "$(ROOT)/$SUBSTR($(SITE),0,3)", "PATH_OF_SITE");
  engine_.WriteEnvValue(repl(), "REPL$", "berlin", "SITE");
  EXPECT_EQ(engine_.Expand("$(PATH_OF_SITE)/db.fdb $$PATH", repl(), "REPL$"),
            "/data/ber/db.fdb $PATH");
  EXPECT_EQ(engine_.Expand("$(PATH_OF_SITE)"), "/data/");

  // A value that refers to itself ends after the budget instead of looping.
  engine_.WriteEnvValue(db(), "", "x$(LOOP)", "LOOP");
  const std::string looped = engine_.Expand("$(LOOP)");
  EXPECT_EQ(looped, std::string(50, 'x') + "$(LOOP)");

  struct Case {
    const char* text;
    const char* message;
  };
  for (const Case& c : {Case{"$(ROOT", "Error parsing string \"$(ROOT\" near"},
                        Case{"$SUBSTR(abc,x)", "Bad integer conversion \"x\" near"},
                        Case{"$UPPER(abc)", "Unknown parse function  \"UPPER\" near \"abc)\""}}) {
    try {
      engine_.Expand(c.text);
      ADD_FAILURE() << c.text;
    } catch (const ETandorError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_EQ(e.ErrorKind, 1);
    }
  }
}

TEST_P(EnvironmentTest, ListLeavesOutSystemEntriesAndEmptyValues) {
  engine_.WriteEnvValue(db(), "", "3", "C");
  engine_.WriteEnvValue(db(), "", "1", "a");
  engine_.WriteEnvValue(db(), "", "", "B");
  EXPECT_EQ(engine_.ListEnvironment(db(), "", false), (TStrings{"A=1", "C=3"}));
  EXPECT_EQ(engine_.ListEnvironment(db(), "", true), (TStrings{"A=1", "C=3", "_VERSION=2.0.05"}));
  EXPECT_EQ(engine_.ListEnvironment(repl(), "REPL$", true), (TStrings{"_VERSION=2.0.05"}));
  EXPECT_FALSE(repl()->DefaultTransaction->InTransaction());
}

TEST_P(EnvironmentTest, ReplaceKeepsSystemRowsAndWritesTrimmedNames) {
  engine_.WriteEnvValue(repl(), "REPL$", "old", "GONE");
  engine_.ReplaceEnvironment(repl(), "REPL$",
                             {" host = db1:/data ", "", "_VERSION=9.9.99", "pw=~x=y", "EMPTY="});
  EXPECT_EQ(engine_.ListEnvironment(repl(), "REPL$", true),
            (TStrings{"HOST= db1:/data ", "PW=~x=y", "_VERSION=2.0.05"}));
  EXPECT_EQ(
      engine_.QueryValue(repl(), "SELECT COUNT(*) FROM \"REPL$ENVIRONMENT\" WHERE NAME='EMPTY'")
          .AsInteger(),
      1);
  EXPECT_FALSE(repl()->DefaultTransaction->InTransaction());
}

TEST_P(EnvironmentTest, ReplaceChangesNothingWhenALineOrAWriteFails) {
  engine_.ReplaceEnvironment(db(), "", {"KEEP1=a", "KEEP2=b"});
  const TStrings before = engine_.ListEnvironment(db(), "", true);

  // A line that is not NAME=VALUE: refused before anything is deleted, and
  // the message gives the line number, not its text.
  try {
    engine_.ReplaceEnvironment(db(), "", {"NEW=1", "secret-without-name"});
    ADD_FAILURE();
  } catch (const ETandorError& e) {
    EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
  }
  EXPECT_EQ(engine_.ListEnvironment(db(), "", true), before);

  // A write that fails after the delete (value longer than the column): the
  // delete is undone with it.
  EXPECT_THROW(engine_.ReplaceEnvironment(db(), "", {"NEW=1", "LONG=" + std::string(1100, 'v')}),
               EIBError);
  EXPECT_EQ(engine_.ListEnvironment(db(), "", true), before);
  EXPECT_FALSE(engine_.ConfigTransaction().InTransaction());

  // In a transaction of the caller nothing is committed or rolled back here.
  engine_.StartTrans(engine_.ConfigTransaction());
  engine_.ReplaceEnvironment(db(), "", {"ONLY=1"});
  EXPECT_TRUE(engine_.ConfigTransaction().InTransaction());
  engine_.RollbackTrans(engine_.ConfigTransaction(), false, false);
  EXPECT_EQ(engine_.ListEnvironment(db(), "", true), before);
}

INSTANTIATE_TEST_SUITE_P(Backends, EnvironmentTest, ::testing::ValuesIn(AllBackends()),
                         [](const auto& i) { return std::string(BackendName(i.param)); });

}  // namespace
}  // namespace tandor::test
