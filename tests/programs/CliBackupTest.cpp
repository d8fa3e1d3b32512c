// Backup and restore of a configured database through the command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "CliDatabases.h"
#include "ConfigBuilder.h"
#include "RunTool.h"
#include "Scramble.h"
#include "TestDatabase.h"

namespace tandor::test {
namespace {

// Embedded backend only: the configuration database and the source are opened in this process, so
// every tool run goes through the lambda below, which lets go of both connections first.
TEST(CliBackup, BackupThenRestoreIntoANewDatabase) {
  TestDatabase cfg(Backend::Embedded), src(Backend::Embedded);
  src.Exec("CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))");
  src.Exec("INSERT INTO ITEMS VALUES (1, 'one')");
  TempDir dir("clibackup");
  const std::string ini = (dir / "TANDOR.ini").string();
  // The settings file names the configuration database and holds the SYSDBA password scrambled
  // with key 3, the same text CliDatabases writes.
  std::ofstream(ini) << "[Tandor.ConfigDatabase]\nDatabaseName=" << cfg.connectionString()
                     << "\nUser=SYSDBA\nPassword=" << text::Scramble(SysdbaPassword(), 3) << "\n";
  // The settings path is quoted so the shell passed the command keeps it as one word.
  const std::string sw = "-I:'" + ini + "' ";
  // Closes both connections before the tool runs and reopens them after it, so later Exec and
  // QueryRows calls work on live connections.
  auto tandor = [&](const std::string& args) {
    for (TestDatabase* d : {&cfg, &src}) d->db().Close();
    Result r = RunTandor(sw + args);
    for (TestDatabase* d : {&cfg, &src}) d->db().Open();
    return r;
  };
  ASSERT_EQ(tandor("config create").status, 0);
  const std::string admin = text::Scramble(SysdbaPassword(), 11);
  const std::string restored = (dir / "restored.fdb").string();
  const ConfigBuilder config([&](const std::string& sql) { cfg.Exec(sql); });
  // DBID 2 names a file that does not exist yet; the restore steps create it.
  config.Database(
      {.DbId = 1, .FileName = src.connectionString(), .Name = "Source", .AdminPassword = admin});
  config.Database({.DbId = 2, .FileName = restored, .Name = "Copy", .AdminPassword = admin});
  // The '$(BKDIR)' in the --file arguments is expected to resolve to this folder, which the check
  // that src.fbk appears in dir confirms.
  cfg.Exec("INSERT INTO ENVIRONMENT (NAME, VAL) VALUES ('BKDIR', '" + dir.path().string() + "')");

  Result r = tandor("backup --db 1 --file '$(BKDIR)/src.fbk'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(std::filesystem::exists(dir / "src.fbk")) << r.out;
  r = tandor("restore --db 2 --file '$(BKDIR)/src.fbk' --page-size 8192");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find(SysdbaPassword()), std::string::npos);
  // The restored file is opened directly with the SYSDBA parameters, since no TestDatabase owns
  // it.
  TIBDatabase copy;
  copy.DatabaseName = restored;
  copy.Params = SysdbaParams();
  copy.Open();
  EXPECT_EQ(QueryRows(copy, "SELECT ID, NAME FROM ITEMS"), "1,one\n");
  copy.Close();

  // Without --options the restore refuses the existing file; the later run with --options 16 over
  // the same file succeeds.
  r = tandor("restore --db 2 --file '$(BKDIR)/src.fbk'");
  EXPECT_NE(r.status, 0) << "create refuses an existing database: " << r.out;
  // A failed step fails the command; a bad backup leaves the database as
  // it was.
  r = tandor("backup --db 1 --file '$(BKDIR)/none/src.fbk'");
  // The folder "none" does not exist, so the backup fails with status 1 and prints no success
  // line.
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out.find("Database 1 backed up"), std::string::npos) << r.out;
  // 5000 bytes of 'g' are not a backup: the restore fails, and the copy still holds its one row
  // afterwards.
  std::ofstream(dir / "garbage.fbk") << std::string(5000, 'g');
  r = tandor("restore --db 2 --file '$(BKDIR)/garbage.fbk' --options 16");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out.find("Database 2 restored"), std::string::npos) << r.out;
  copy.Open();
  EXPECT_EQ(QueryRows(copy, "SELECT ID, NAME FROM ITEMS"), "1,one\n");
  copy.Close();
  r = tandor("restore --db 2 --file '$(BKDIR)/src.fbk' --options 16");
  EXPECT_EQ(r.status, 0) << r.out;

  // A missing --file is a usage error: status 2, and the message names the option.
  r = tandor("backup --db 1");
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("--file"), std::string::npos) << r.out;
}

// A clone whose source cannot be backed up fails with status 1 and leaves
// the target as it was: its rows and its replication objects.
class CliClone : public ::testing::TestWithParam<Backend> {};

TEST_P(CliClone, FailingCloneLeavesTheTargetUntouched) {
  const Backend b = GetParam();
  CliDatabases dbs(b, "cliclone");
  TestDatabase &cfg = dbs.cfg, &src = dbs.src, &tgt = dbs.tgt;
  auto tandor = [&](const std::string& args) { return dbs.Tandor(args); };
  for (TestDatabase* d : {&src, &tgt})
    d->Exec("CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))");
  // Row 7 exists only on the target; a clone that did its work would have replaced it.
  tgt.Exec("INSERT INTO ITEMS VALUES (7, 'mine')");
  ASSERT_EQ(tandor("config create").status, 0);
  dbs.AddSchema("Copy", "SYSDBA", SysdbaPassword());
  // Discovery and the two deploys create the REPL$ relations on the target that must survive the
  // failed clone.
  for (const char* step : {"discover --schema 1 --group 1", "deploy --schema 1 --group 0",
                           "deploy --schema 1 --group 1 --db 2"}) {
    const Result r = tandor(step);
    ASSERT_EQ(r.status, 0) << step << ": " << r.out;
  }
  const std::string objects =
      "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME STARTING WITH 'REPL$'";
  const std::string objectsBefore = QueryRows(tgt.db(), objects);
  // A nonzero count before the clone is needed; otherwise an equal count after it would prove
  // nothing.
  ASSERT_NE(objectsBefore, "0\n");
  const std::string configBefore = QueryRows(tgt.db(), "SELECT COUNT(*) FROM REPL$CONFIG");
  // Points the source DBID 1 at a file in a folder that does not exist, so the backup of the
  // source cannot run.
  cfg.Exec("UPDATE DATABASES SET FILENAME='" +
           ConnectionString(b, dbs.dir.path() / "missing" / "gone.fdb") + "' WHERE DBID=1");

  const Result r = tandor("clone --schema 1 --group 1 --target 2");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out.find("is now a copy"), std::string::npos) << r.out;
  // The failure message must name the missing file.
  EXPECT_NE(r.out.find("gone.fdb"), std::string::npos) << r.out;
  EXPECT_EQ(QueryRows(tgt.db(), "SELECT ID, NAME FROM ITEMS"), "7,mine\n");
  EXPECT_EQ(QueryRows(tgt.db(), objects), objectsBefore);
  EXPECT_EQ(QueryRows(tgt.db(), "SELECT COUNT(*) FROM REPL$CONFIG"), configBefore);
}

INSTANTIATE_TEST_SUITE_P(Backends, CliClone, ::testing::ValuesIn(AllBackends()));

}  // namespace
}  // namespace tandor::test
