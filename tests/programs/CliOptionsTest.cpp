// What the command line refuses before it touches anything: options a
// command does not know, numbers that are not numbers, ids the
// configuration does not define. And what -TRACESQL shows.
#include <gtest/gtest.h>

#include <fstream>

#include "CliDatabases.h"
#include "IBSQL.h"
#include "TestDatabase.h"
#include "TestLogin.h"

namespace tandor::test {
namespace {

class CliOptions : public ::testing::TestWithParam<Backend> {};

// Runs one badly formed or badly targeted command line after another against a deployed schema
// with one pending change, then checks that nothing moved and that the correct spellings work.
TEST_P(CliOptions, BadOptionsAndUnknownIdsAreRefusedWithStatusTwo) {
  const Backend b = GetParam();
  CliDatabases dbs(b, "cliopts");
  TestDatabase &src = dbs.src, &tgt = dbs.tgt;
  auto tandor = [&](const std::string& args) { return dbs.Tandor(args); };
  const TestLogin repl("OPTREPL", "0pt-pw");
  for (TestDatabase* d : {&src, &tgt})
    d->Exec("CREATE TABLE CUSTOMERS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(60))");
  ASSERT_EQ(tandor("config create").status, 0);
  // The replication login is a TestLogin, so the target member connects with a user this process
  // created.
  dbs.AddSchema("Target", repl.Name(), repl.Password());
  for (const char* step : {"discover --schema 1 --group 1", "deploy --schema 1 --group 0",
                           "deploy --schema 1 --group 1 --db 2"}) {
    const Result r = tandor(step);
    ASSERT_EQ(r.status, 0) << step << ": " << r.out;
  }
  // This insert is the only captured change; a REPL$LOG count of 1 after the bad cases shows none
  // of them replicated it.
  src.Exec("INSERT INTO CUSTOMERS VALUES (1, 'Ada')");

  struct Case {
    const char* args;
    const char* message;
  };
  // Each case pairs the arguments with part of the expected message. They cover unknown or
  // misspelled options, values that are not whole numbers or out of range, undefined ids, repeated
  // options, missing or unexpected values, and an option before the command.
  const Case cases[] = {
      {"replicate online --db 1 --target 99", "unknown option --target (did you mean --targets?)"},
      {"replicate online --db 1 --targets 99", "option --targets: database 99 is not defined"},
      {"replicate online --db -5",
       "option --db needs a database id (a whole number, above 0), not \"-5\""},
      {"replicate online --db 1x", "option --db needs a database id"},
      {"replicate online --db 7", "option --db: database 7 is not defined"},
      {"replicate online --db 1 --schema 3", "option --schema: schema 3 is not defined"},
      {"replicate online --db 1 --group 4", "option --group: group 4 is not defined in any schema"},
      {"replicate online --db 1 --schema 1 --group 2",
       "option --group: group 2 is not defined in schema 1"},
      {"replicate online --db 1 --targets 2,,2", "option --targets needs database ids"},
      {"replicate online --db 1 --targets -1",
       "option --targets needs database ids (whole numbers, 0 or above)"},
      {"replicate online --db 1 --targets 0,99", "option --targets: database 99 is not defined"},
      {"replicate offline --db 1 --dir x --targets 0", "option --targets needs database ids"},
      {"replicate online --db 1 --options 0x10", "option --options needs a whole number"},
      {"replicate online --db 1 --db 1", "option --db is given twice"},
      {"replicate online --db", "option --db needs a value"},
      {"--db 1 replicate online", "option --db comes before the command"},
      {"replicate offline-target --db 2 --dir x --targets 2", "unknown option --targets"},
      {"env list --system=yes", "option --system takes no value"},
      {"drop --db 1 --keep-data yes", "unexpected argument \"yes\""},
      {"config state --db 1", "unknown option --db"},
      {"sync --schema 7", "option --schema: schema 7 is not defined"},
      {"clone --schema 1 --group 1 --target 9", "option --target: database 9 is not defined"},
      {"restore --db 2 --file x.fbk --page-size big", "option --page-size needs a whole number"},
      {"user create --schema 1 --group 1 --db 5", "option --db: database 5 is not defined"},
      {"conflict xml --db 1 --schema 1 --seq", "option --seq needs a value"},
  };
  // Every case must end with usage status 2 and the message; the output is printed on failure.
  for (const Case& c : cases) {
    const Result r = tandor(c.args);
    EXPECT_EQ(r.status, 2) << c.args << ": " << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << ": " << r.out;
  }
  // None of them replicated, restored or dropped anything.
  EXPECT_EQ(QueryRows(src.db(), "SELECT COUNT(*) FROM REPL$LOG"), "1\n");
  // An empty target table shows no online run went through.
  EXPECT_EQ(QueryRows(tgt.db(), "SELECT COUNT(*) FROM CUSTOMERS"), "0\n");
  // The target's REPL$SNAPSHOT relation must still exist after the cases.
  EXPECT_EQ(QueryRows(tgt.db(),
                      "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = "
                      "'REPL$SNAPSHOT'"),
            "1\n");

  // The same options spelled right go through; a 0 among the targets of an
  // online run admits every target.
  Result r = tandor("replicate online --db 1 --targets 0");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(QueryRows(tgt.db(), "SELECT ID, NAME FROM CUSTOMERS"), "1,Ada\n");
  src.Exec("INSERT INTO CUSTOMERS VALUES (2, 'Bob')");
  // The schema, group and target filters together still deliver the second row.
  r = tandor("replicate online --db 1 --schema 1 --group 1 --targets 2");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(QueryRows(tgt.db(), "SELECT ID, NAME FROM CUSTOMERS ORDER BY ID"), "1,Ada\n2,Bob\n");
}

// -TRACESQL puts the SQL of the configuration connection and of the
// connections the engine opens into the database log, secrets masked.
TEST_P(CliOptions, TraceSqlLogsStatementsWithSecretsMasked) {
  // Runs "env replace" with and without -TRACESQL, then a "version" command against the source,
  // and checks the trace lines and their masking.
  CliDatabases dbs(GetParam(), "clitrace");
  auto tandor = [&](const std::string& args) { return dbs.Tandor(args); };
  ASSERT_EQ(tandor("config create").status, 0);
  dbs.AddSchema("Target", "tracerepl", "tr-pw");
  const std::string lines = (dbs.dir / "env.txt").string();
  // The value looks like a secret so that masking can be checked by searching the output for it.
  std::ofstream(lines) << "TOKEN=s3cr3t-value\n";

  // The shell redirection feeds the file to the tool's standard input.
  Result r = tandor("env replace < " + lines);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("SQL trace"), std::string::npos) << "no trace unless asked: " << r.out;

  r = tandor("-TRACESQL env replace < " + lines);
  ASSERT_EQ(r.status, 0) << r.out;
  // Each trace line is prefixed with the quoted connection string of the connection it belongs to.
  const std::string cfg = "SQL trace \"" + dbs.cfg.connectionString() + "\": ";
  EXPECT_NE(r.out.find(cfg + "connected"), std::string::npos) << r.out;
  // Parameters are listed by name; NAME is shown, while VAL is replaced by ***.
  EXPECT_NE(
      r.out.find(cfg + "execute \"INSERT INTO \"ENVIRONMENT\" (NAME,VAL) VALUES(:NAME, :VAL)\" "
                       "with \"NAME\"='TOKEN',\"VAL\"=***"),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(cfg + "commit"), std::string::npos) << r.out;
  // The value must appear nowhere, not only where it is masked.
  EXPECT_EQ(r.out.find("s3cr3t"), std::string::npos) << r.out;

  // A replicated database connected by the engine is traced too.
  r = tandor("-TRACESQL version --db 1");
  // Connecting to database 1 makes the engine open the source, whose statements must be traced
  // with the same prefix form.
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string src = "SQL trace \"" + dbs.src.connectionString() + "\": ";
  EXPECT_NE(r.out.find(src + "connected"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(src + "execute \"SELECT"), std::string::npos) << r.out;
  // The SYSDBA password must not leak through the traced connection parameters.
  EXPECT_EQ(r.out.find(SysdbaPassword()), std::string::npos);
}

TEST_P(CliOptions, ConfigStateNamesAnOldConfiguration) {
  CliDatabases dbs(GetParam(), "clistate");
  ASSERT_EQ(dbs.Tandor("config create").status, 0);
  // Writes an older version into _VERSION, as an outdated configuration would hold.
  dbs.cfg.Exec("UPDATE ENVIRONMENT SET VAL = '2.0.02' WHERE NAME = '_VERSION'");
  const Result r = dbs.Tandor("config state");
  EXPECT_EQ(r.status, 0) << r.out;
  // The command still exits 0. The first output line is "1", and a later line calls the
  // configuration old.
  EXPECT_EQ(r.out.substr(0, 2), "1\n") << r.out;
  EXPECT_NE(r.out.find("\" is old and must be upgraded\n"), std::string::npos) << r.out;
}

// Test names use the backend name instead of the parameter index.
INSTANTIATE_TEST_SUITE_P(Backends, CliOptions, ::testing::ValuesIn(AllBackends()),
                         [](const auto& i) { return std::string(BackendName(i.param)); });

}  // namespace
}  // namespace tandor::test
