// Backup and restore of a configured database through the command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ConfigBuilder.h"
#include "RunTool.h"
#include "Scramble.h"
#include "TestDatabase.h"

namespace tandor::test {
namespace {

TEST(CliBackup, BackupThenRestoreIntoANewDatabase) {
  TestDatabase cfg(Backend::Embedded), src(Backend::Embedded);
  src.Exec("CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))");
  src.Exec("INSERT INTO ITEMS VALUES (1, 'one')");
  TempDir dir("clibackup");
  const std::string ini = (dir / "TANDOR.ini").string();
  std::ofstream(ini) << "[Tandor.ConfigDatabase]\nDatabaseName=" << cfg.connectionString()
                     << "\nUser=SYSDBA\nPassword=" << text::Scramble(SysdbaPassword(), 3) << "\n";
  const std::string sw = "-I:'" + ini + "' ";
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
  config.Database(
      {.DbId = 1, .FileName = src.connectionString(), .Name = "Source", .AdminPassword = admin});
  config.Database({.DbId = 2, .FileName = restored, .Name = "Copy", .AdminPassword = admin});
  cfg.Exec("INSERT INTO ENVIRONMENT (NAME, VAL) VALUES ('BKDIR', '" + dir.path().string() + "')");

  Result r = tandor("backup --db 1 --file '$(BKDIR)/src.fbk'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(std::filesystem::exists(dir / "src.fbk")) << r.out;
  r = tandor("restore --db 2 --file '$(BKDIR)/src.fbk' --page-size 8192");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find(SysdbaPassword()), std::string::npos);
  TIBDatabase copy;
  copy.DatabaseName = restored;
  copy.Params = SysdbaParams();
  copy.Open();
  EXPECT_EQ(QueryRows(copy, "SELECT ID, NAME FROM ITEMS"), "1,one\n");
  copy.Close();

  r = tandor("restore --db 2 --file '$(BKDIR)/src.fbk'");
  EXPECT_NE(r.status, 0) << "create refuses an existing database: " << r.out;
  // A failed step fails the command; a bad backup leaves the database as
  // it was.
  r = tandor("backup --db 1 --file '$(BKDIR)/none/src.fbk'");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out.find("Database 1 backed up"), std::string::npos) << r.out;
  std::ofstream(dir / "garbage.fbk") << std::string(5000, 'g');
  r = tandor("restore --db 2 --file '$(BKDIR)/garbage.fbk' --options 16");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out.find("Database 2 restored"), std::string::npos) << r.out;
  copy.Open();
  EXPECT_EQ(QueryRows(copy, "SELECT ID, NAME FROM ITEMS"), "1,one\n");
  copy.Close();
  r = tandor("restore --db 2 --file '$(BKDIR)/src.fbk' --options 16");
  EXPECT_EQ(r.status, 0) << r.out;

  r = tandor("backup --db 1");
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("--file"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tandor::test
