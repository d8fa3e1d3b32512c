// Offline replication driven through the command line: the source side and
// the target side run as separate invocations, as two sites would run them,
// with packages travelling through a folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "RunTool.h"
#include "Scramble.h"
#include "TestDatabase.h"

namespace tandor::test {
namespace {

class CliOffline : public ::testing::TestWithParam<Backend> {};

TEST_P(CliOffline, SourceAndTargetSidesRoundTrip) {
  const Backend b = GetParam();
  TestDatabase cfg(b), src(b), tgt(b);
  const std::string replPassword = "0ff-pw";
  if (b == Backend::Server) src.Exec("CREATE OR ALTER USER REPL PASSWORD '" + replPassword + "'");
  for (TestDatabase* d : {&src, &tgt})
    d->Exec("CREATE TABLE CUSTOMERS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(60))");
  TempDir dir("clioff"), transport("clioffx");
  const std::string ini = (dir / "TANDOR.ini").string();
  std::ofstream(ini) << "[Tandor.ConfigDatabase]\nDatabaseName=" << cfg.connectionString()
                     << "\nUser=SYSDBA\nPassword=" << text::Scramble(SysdbaPassword(), 3) << "\n";
  auto tandor = [&](const std::string& args) {
    for (TestDatabase* d : {&cfg, &src, &tgt}) d->db().Close();
    Result r = RunTandor("-I:" + ini + " " + args);
    for (TestDatabase* d : {&cfg, &src, &tgt}) d->db().Open();
    return r;
  };
  ASSERT_EQ(tandor("config create").status, 0);
  const std::string admin = text::Scramble(SysdbaPassword(), 11);
  cfg.Exec("INSERT INTO DATABASES (DBID, FILENAME, NAME, ADMINPSW, SQLDIALECT) VALUES (1, '" +
           src.connectionString() + "', 'Source', '" + admin + "', 3)");
  cfg.Exec("INSERT INTO DATABASES (DBID, FILENAME, NAME, ADMINPSW, SQLDIALECT) VALUES (2, '" +
           tgt.connectionString() + "', 'Remote', '" + admin + "', 3)");
  cfg.Exec("INSERT INTO SCHEMATA (SCHEMAID, NAME) VALUES (1, 'S')");
  const std::string repl = text::Scramble(replPassword, 5);
  cfg.Exec(
      "INSERT INTO SCHEMADB (SCHEMAID, GROUPID, DBID, DBMASK, REPLUSER, REPLPSW) VALUES (1, 0, 1, "
      "0, 'repl', '" + repl + "')");
  cfg.Exec(
      "INSERT INTO SCHEMADB (SCHEMAID, GROUPID, DBID, DBMASK, REPLUSER, REPLPSW, OFFTRANSFER, "
      "OFFPARAMS) VALUES (1, 1, 2, 1, 'repl', '" + repl + "', 'file', 'Dir=" +
      transport.path().string() + "')");
  for (const char* step : {"discover --schema 1 --group 1", "deploy --schema 1 --group 0",
                           "deploy --schema 1 --group 1 --db 2"}) {
    const Result r = tandor(step);
    ASSERT_EQ(r.status, 0) << step << ": " << r.out;
  }
  src.Exec("INSERT INTO CUSTOMERS VALUES (1, 'Ada')");
  src.Exec("INSERT INTO CUSTOMERS VALUES (2, 'Bob')");
  src.Exec("UPDATE CUSTOMERS SET NAME = 'Ada L.' WHERE ID = 1");

  const std::string plugins = " --plugins " + std::string(TANDOR_PLUGIN_DIR);
  const std::string srcSide = "replicate offline --db 1 --dir '" + (dir / "S_$(DB2ID)").string() + "'";
  const std::string tgtSide = "replicate offline-target --db 2 --dir " + (dir / "T").string();

  // Usage errors name the problem and exit 2.
  for (const std::string& bad :
       {std::string("replicate offline --db 1"), srcSide + " --steps prepare,fly",
        std::string("replicate offline-target --dir x")}) {
    const Result r = tandor(bad);
    EXPECT_EQ(r.status, 2) << bad << ": " << r.out;
  }
  Result r = tandor("replicate offline-target --db 1 --dir x" + plugins);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("Database 1 is not a target database of any schema"), std::string::npos)
      << r.out;

  // Without the plug-in folder the package is made but cannot leave: the
  // run fails and nothing is lost.
  r = tandor(srcSide);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("Cannot load transfer library"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Offline run finished with"), std::string::npos) << r.out;
  EXPECT_TRUE(std::filesystem::exists(dir / "S_2" / "00001_s_00001_00002_0000000001"));
  EXPECT_EQ(QueryRows(src.db(), "SELECT COUNT(*) FROM REPL$LOG WHERE DBMASK_PENDING=1"), "3\n");

  r = tandor(srcSide + " --steps send" + plugins);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Sent 1 package(s) using \"file\""), std::string::npos) << r.out;
  r = tandor(tgtSide + plugins);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Processed: total: 3, 3 REPL$LOG, 0 REPL$MAN record(s)"), std::string::npos)
      << r.out;
  EXPECT_EQ(QueryRows(tgt.db(), "SELECT ID, NAME FROM CUSTOMERS ORDER BY ID"), "1,Ada L.\n2,Bob\n");
  r = tandor(srcSide + plugins);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Processed: 1 acknowledge(s) (3 REPL$LOG record(s))"), std::string::npos)
      << r.out;
  EXPECT_EQ(QueryRows(src.db(), "SELECT COUNT(*) FROM REPL$LOG"), "0\n");
  EXPECT_EQ(r.out.find(replPassword), std::string::npos);
  EXPECT_EQ(r.out.find(SysdbaPassword()), std::string::npos);
  if (b == Backend::Server) src.Exec("DROP USER REPL");
}

INSTANTIATE_TEST_SUITE_P(Backends, CliOffline, ::testing::ValuesIn(AllBackends()));

}  // namespace
}  // namespace tandor::test
