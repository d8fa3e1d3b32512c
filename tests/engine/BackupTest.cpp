// Backup, restore and cloning on real databases: the service manager of the
// embedded engine for local paths, gbak on this machine for the private
// server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "CaptureFixture.h"
#include "backup/GbakArguments.h"

namespace tandor::test {
namespace {

using Args = std::vector<std::string>;

// One table row: the option bits and verbose flag given to GbakBackupArguments or
// GbakRestoreArguments, and the exact argument list expected; what names the row in failure
// messages.
struct SwitchCase {
  const char* what;
  bool restore;
  int options;
  bool verbose;
  Args expected;
};

// The expected lists put each bit's switch in a fixed order and the two file names last, with
// -VERIFY only when verbose. Restores always add the page size, replace wins over create, and with
// neither bit set create is chosen. 68 sets the same two bits that ServiceBackupOptions turns into
// 0x44 below.
const SwitchCase kSwitchCases[] = {
    {"backup plain", false, 0, false, {"-BACKUP_DATABASE", "db", "f"}},
    {"backup all bits in table order",
     false,
     127,
     false,
     {"-BACKUP_DATABASE", "-IGNORE", "-LIMBO", "-META_DATA", "-GARBAGE_COLLECT",
      "-OLD_DESCRIPTIONS", "-NT", "-CONVERT", "db", "f"}},
    {"backup clone empty, verbose",
     false,
     68,
     true,
     {"-BACKUP_DATABASE", "-META_DATA", "-CONVERT", "-VERIFY", "db", "f"}},
    {"restore create", true, 32, false, {"-CREATE_DATABASE", "-PAGE_SIZE", "4096", "f", "db"}},
    {"restore replace wins over create",
     true,
     48,
     false,
     {"-REPLACE_DATABASE", "-PAGE_SIZE", "4096", "f", "db"}},
    {"restore without a mode creates",
     true,
     0,
     false,
     {"-CREATE_DATABASE", "-PAGE_SIZE", "4096", "f", "db"}},
    {"restore all bits in table order, verbose",
     true,
     127,
     true,
     {"-REPLACE_DATABASE", "-INACTIVE", "-KILL", "-NO_VALIDITY", "-ONE_AT_A_TIME", "-USE_ALL_SPACE",
      "-VERIFY", "-PAGE_SIZE", "4096", "f", "db"}},
};

TEST(GbakArguments, OptionBitsBecomeSwitches) {
  for (const auto& c : kSwitchCases) {
    // Restores also take page size 4096 and name the backup file before the database; backups name
    // the database first.
    const Args got = c.restore ? GbakRestoreArguments(c.options, c.verbose, 4096, "f", "db")
                               : GbakBackupArguments(c.options, c.verbose, "db", "f");
    EXPECT_EQ(got, c.expected) << c.what;
  }
  // The service sees the same choices.
  EXPECT_EQ(ServiceRestoreOptions(0), ServiceRestoreOptions(roCreateNewDB));
  EXPECT_NE(ServiceRestoreOptions(roCreateNewDB | roReplace), ServiceRestoreOptions(roCreateNewDB));
  EXPECT_EQ(ServiceBackupOptions(boMetadataOnly | boConvertExtTables), 0x44u);
}

TEST(GbakArguments, ShownCommandLineQuotesEveryValue) {
  // Switches starting with '-' stay bare; every other argument is wrapped in double quotes, with
  // embedded quotes and backslashes escaped by a backslash. Here the program path is quoted, while
  // the bare name gbak in the next check is not.
  EXPECT_EQ(ShowCommandLine("/usr/bin/gbak",
                            {"-BACKUP_DATABASE", "h:/a b.fdb", "x\"y\\z", "-USER", "SYSDBA"}),
            "\"/usr/bin/gbak\" -BACKUP_DATABASE \"h:/a b.fdb\" \"x\\\"y\\\\z\" -USER \"SYSDBA\"");
  EXPECT_EQ(ShowCommandLine("gbak", {"-BACKUP_DATABASE", "-VERIFY", "a", "b"}),
            "gbak -BACKUP_DATABASE -VERIFY \"a\" \"b\"");
}

// Returns the folder holding gbak at the first of two fixed locations that exists, or empty when
// neither does; IBUtilPath takes the folder, and the log check later appends /gbak to it.
std::string GbakPath() {
  for (const char* p : {"/usr/bin/gbak", "/usr/sbin/gbak"})
    if (std::filesystem::exists(p)) return std::filesystem::path(p).parent_path().string();
  return {};
}

class BackupTest : public CaptureTest {
 protected:
  // Each test starts from a source database with a two-row ITEMS table; verbose logging is off
  // unless a test turns it on.
  void SetUp() override {
    CaptureTest::SetUp();
    engine_.IBUtilPath = GbakPath();
    engine_.LogVerbose = false;
    src_->Exec("CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))");
    src_->Exec("INSERT INTO ITEMS VALUES (1, 'one')");
    src_->Exec("INSERT INTO ITEMS VALUES (2, 'two')");
  }

  // A database row for a file that does not exist yet.
  void AddNewDatabase(int dbId, const std::filesystem::path& file) {
    // FileName is built for the backend under test, so the same test runs on both the embedded
    // engine and the server.
    config_.Database({.DbId = dbId,
                      .FileName = ConnectionString(GetParam(), file),
                      .Name = "new",
                      .AdminPassword = SysdbaPassword()});
  }

  std::unique_ptr<TIBDatabase> OpenFile(const std::filesystem::path& file) {
    auto d = std::make_unique<TIBDatabase>();
    d->DatabaseName = ConnectionString(GetParam(), file);
    d->Params = SysdbaParams();
    d->Open();
    return d;
  }
};

// A file name with a quote and a space reaches gbak and the service as one
// argument: nothing in it is read as a switch.
TEST_P(BackupTest, BackupAndRestoreById) {
  TempDir dir("backup");
  // The folder and file names carry quotes, spaces and switch-like text; if any were split into
  // separate arguments gbak would read them as switches or write elsewhere, so the folder must end
  // up holding exactly one file.
  const std::filesystem::path folder = dir / "a \" -Y b";
  std::filesystem::create_directory(folder);
  const std::filesystem::path file = folder / "x\" -META_DATA \".fbk";
  // Options 0 make a plain backup of database 1, the source.
  engine_.BackupDatabaseById(1, file.string(), 0);
  ASSERT_TRUE(std::filesystem::exists(file)) << log_.Text();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            1);

  const std::filesystem::path restored = dir / "restored.fdb";
  AddNewDatabase(4, restored);
  // Page size 8192 differs from the 4096 used elsewhere, so the MON$PAGE_SIZE check proves the
  // value reached the restore.
  engine_.RestoreDatabaseById(4, file.string(), 8192, roCreateNewDB);
  const auto d = OpenFile(restored);
  EXPECT_EQ(Rows(d.get(), "SELECT ID, NAME FROM ITEMS ORDER BY ID"), "1,one\n2,two\n");
  EXPECT_EQ(Rows(d.get(), "SELECT MON$PAGE_SIZE FROM MON$DATABASE"), "8192\n");
  d->Close();

  // Create refuses an existing database; replace overwrites it.
  src_->Exec("INSERT INTO ITEMS VALUES (3, 'three')");
  // The new backup holds three rows, so the counts show whether a restore replaced the database:
  // still 2 after the refusal, 3 after the replace.
  engine_.BackupDatabaseById(1, file.string(), 0);
  std::string refused;
  // The create-only restore must throw; its message is kept to check the exit status on the
  // server.
  try {
    engine_.RestoreDatabaseById(4, file.string(), 4096, roCreateNewDB);
  } catch (const std::exception& e) {
    refused = e.what();
  }
  EXPECT_FALSE(refused.empty()) << "a refused restore fails";
  EXPECT_EQ(Rows(OpenFile(restored).get(), "SELECT COUNT(*) FROM ITEMS"), "2\n");
  engine_.RestoreDatabaseById(4, file.string(), 4096, roReplace | roCreateNewDB);
  EXPECT_EQ(Rows(OpenFile(restored).get(), "SELECT COUNT(*) FROM ITEMS"), "3\n");

  const std::string log = log_.Text();
  // The log names source and target in quotes and must never contain the SYSDBA password.
  EXPECT_NE(log.find("Backuping \"" + src_->connectionString() + "\" to \"" + file.string() + "\""),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Restoring \"" + ConnectionString(GetParam(), restored) + "\" from \""),
            std::string::npos);
  EXPECT_EQ(log.find(SysdbaPassword()), std::string::npos) << log;
  // Only the server road runs gbak as a process, so only there does the log hold an Execute line
  // with the quoted command, and only there does the refusal name an exit status.
  if (GetParam() == Backend::Server) {
    EXPECT_NE(log.find("Execute: \"" + GbakPath() + "/gbak\" -BACKUP_DATABASE \"" +
                       src_->connectionString() + "\" \""),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("-USER \"SYSDBA\""), std::string::npos);
    EXPECT_NE(refused.find("ended with exit status 1"), std::string::npos) << refused;
  } else {
    EXPECT_EQ(log.find("Execute:"), std::string::npos) << "embedded goes through the service";
  }
}

TEST_P(BackupTest, ByIdRefusesTextFilesAndIgnoresUnknownIds) {
  TempDir dir("backup");
  const std::string file = (dir / "x.fbk").string();
  // Id 99 has no database row: both calls return without error and no file is written.
  engine_.BackupDatabaseById(99, file, 0);
  engine_.RestoreDatabaseById(99, file, 4096, roCreateNewDB);
  EXPECT_FALSE(std::filesystem::exists(file));
  // DBTYPE 1 makes database 1 another type; backup and restore must both refuse with the same
  // message.
  Cfg("UPDATE DATABASES SET DBTYPE=1 WHERE DBID=1");
  for (bool restore : {false, true}) {
    try {
      restore ? engine_.RestoreDatabaseById(1, file, 4096, roReplace)
              : engine_.BackupDatabaseById(1, file, 0);
      ADD_FAILURE() << "no error";
    } catch (const ETandorError& e) {
      EXPECT_STREQ(e.what(), "\"Interbase\" type of the database required");
    }
  }
}

// The configuration database lets go of its file for the restore and is
// connected again afterwards.
TEST_P(BackupTest, RestoreOverTheConfigurationDatabase) {
  TempDir dir("backup");
  const std::string file = (dir / "cfg.fbk").string();
  // Database 5 points at the file of the configuration database itself.
  config_.Database({.DbId = 5,
                    .FileName = db()->DatabaseName,
                    .Name = "config",
                    .AdminPassword = SysdbaPassword()});
  engine_.BackupDatabaseById(5, file, 0);
  // Inserted after the backup, so a successful restore removes it and only schema 1 remains.
  Cfg("INSERT INTO SCHEMATA(SCHEMAID,NAME,SCHEMATYPE) VALUES (7,'later',0)");
  engine_.RestoreDatabaseById(5, file, 4096, roReplace);
  ASSERT_TRUE(db()->Connected());
  EXPECT_EQ(Rows(db(), "SELECT SCHEMAID FROM SCHEMATA ORDER BY 1"), "1\n");
  // The test's message ties SourceDbId to the engine's configuration transaction, so an answer
  // shows that transaction works on the restored file.
  EXPECT_EQ(engine_.SourceDbId(1), 1) << "the engine's configuration transaction works again";
}

// A stop request ends the wait for the service at once; without it every
// line of the verbose output reaches the log.
TEST_P(BackupTest, ServiceOutputIsLoggedUntilAStopRequest) {
  // The stop request is only seen while waiting for the service, which the embedded backend uses
  // for local paths.
  if (GetParam() != Backend::Embedded) GTEST_SKIP() << "the service is used for local paths";
  TempDir dir("backup");
  engine_.LogVerbose = true;
  engine_.BackupDatabaseById(1, (dir / "a.fbk").string(), 0);
  EXPECT_NE(log_.Text().find("writing data for table ITEMS"), std::string::npos) << log_.Text();
  // Log length before the stopped backup; the search starts there so that the first backup's gbak
  // lines do not count.
  const size_t before = log_.Text().size();
  engine_.RequestStop();
  engine_.BackupDatabaseById(1, (dir / "b.fbk").string(), 0);
  EXPECT_EQ(log_.Text().find("gbak:", before), std::string::npos) << log_.Text().substr(before);
}

// A failed gbak fails the step, naming its exit status and its error.
TEST_P(BackupTest, GbakFailuresRaise) {
  TIBDatabase d;
  d.DatabaseName = "/nonexistent/none.fdb";
  d.Params = SysdbaParams();
  TempDir dir("backup");
  try {
    // The database path does not exist: gbak exits with status 1, the exception carries that
    // status and gbak's error text, and gbak's output also reaches the log.
    engine_.RunGbak(&d, {"-BACKUP_DATABASE", d.DatabaseName, (dir / "x.fbk").string()});
    ADD_FAILURE() << "no error";
  } catch (const ETandorError& e) {
    EXPECT_NE(std::string(e.what()).find("ended with exit status 1: gbak: ERROR:"),
              std::string::npos)
        << e.what();
  }
  EXPECT_NE(log_.Text().find("none.fdb"), std::string::npos) << "gbak's output: " << log_.Text();

  // A folder without gbak: starting the process throws std::system_error naming the full program
  // path, folder plus gbak.
  engine_.IBUtilPath = (dir / "nothing").string();
  try {
    engine_.RunGbak(&d, {"-BACKUP_DATABASE", d.DatabaseName, (dir / "x.fbk").string()});
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find((dir / "nothing" / "gbak").string()), std::string::npos)
        << e.what();
  }
}

// Backups into a folder that does not exist fail on both roads.
TEST_P(BackupTest, FailedBackupRaises) {
  TempDir dir("backup");
  // The none subfolder is never created, so the backup cannot write its file.
  EXPECT_ANY_THROW(engine_.BackupDatabaseById(1, (dir / "none" / "x.fbk").string(), 0))
      << log_.Text();
}

// A replacing restore restores beside the database first: a backup that
// cannot be restored, or a database in use, leaves it as it was, and no
// file is left behind.
TEST_P(BackupTest, ReplacingRestoreKeepsTheDatabaseOnFailure) {
  TempDir dir("backup");
  const std::filesystem::path backup = dir / "good.fbk", garbage = dir / "garbage.fbk";
  engine_.BackupDatabaseById(1, backup.string(), 0);
  // garbage.fbk is 20000 bytes of 'x', which the restore must reject.
  std::ofstream(garbage) << std::string(20000, 'x');
  const std::filesystem::path file = dir / "db" / "replaced.fdb";
  std::filesystem::create_directory(dir / "db");
  AddNewDatabase(4, file);
  // The first replacing restore finds no file and creates it; the third row inserted next marks
  // this copy.
  engine_.RestoreDatabaseById(4, backup.string(), 4096, roReplace);  // nothing there yet
  Run(OpenFile(file).get(), "INSERT INTO ITEMS VALUES (3, 'mine')");
  // Lists the files in the database folder, so a temporary file left beside the database would
  // show up.
  auto files = [&] {
    std::string names;
    for (const auto& e : std::filesystem::directory_iterator(dir / "db"))
      names += e.path().filename().string() + " ";
    return names;
  };

  // Restoring garbage fails; the database keeps its three rows and its folder still holds only the
  // one file.
  EXPECT_ANY_THROW(engine_.RestoreDatabaseById(4, garbage.string(), 4096, roReplace));
  EXPECT_EQ(Rows(OpenFile(file).get(), "SELECT COUNT(*) FROM ITEMS"), "3\n") << log_.Text();
  EXPECT_EQ(files(), "replaced.fdb ");

  {
    // This open connection keeps the database in use, so the replace must refuse and report the
    // database as left unchanged, and the connection still sees three rows.
    const auto user = OpenFile(file);
    try {
      engine_.RestoreDatabaseById(4, backup.string(), 4096, roReplace);
      ADD_FAILURE() << "replaced a database in use";
    } catch (const ETandorError& e) {
      EXPECT_NE(std::string(e.what()).find("Cannot replace database \"" +
                                           ConnectionString(GetParam(), file) +
                                           "\", it was left unchanged"),
                std::string::npos)
          << e.what();
    }
    EXPECT_EQ(Rows(user.get(), "SELECT COUNT(*) FROM ITEMS"), "3\n");
  }
  EXPECT_EQ(files(), "replaced.fdb ");

  // With the connection gone the replace succeeds and gives the backup's two rows; on embedded the
  // file also keeps the 0640 permissions set here.
  std::filesystem::permissions(file, std::filesystem::perms(0640));
  engine_.RestoreDatabaseById(4, backup.string(), 4096, roReplace);
  EXPECT_EQ(Rows(OpenFile(file).get(), "SELECT COUNT(*) FROM ITEMS"), "2\n");
  EXPECT_EQ(files(), "replaced.fdb ");
  if (GetParam() == Backend::Embedded)
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0640));
}

// CloneTest adds a target with the same ITEMS table, relation 1 with both fields, the engine's
// system and database objects, and one captured update of row 1.
class CloneTest : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    tgt_->Exec("CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))");
    AddRelation(1, "ITEMS", {{"ID", 1}, {"NAME", 2}});
    engine_.CreateSystemObjects(1, 255, 0, 0);
    engine_.CreateDatabaseObjects(2, 255);
    Run(&src_->db(), "UPDATE ITEMS SET NAME='uno' WHERE ID=1");  // captured
  }
  // The target's file is replaced: no connection may hold it.
  void Clone(bool empty) {
    // CloneDatabase replaces the target's file, so the fixture's connection is closed first and
    // reopened whether the clone succeeds or throws.
    tgt_->db().Close();
    try {
      engine_.CloneDatabase(1, 1, empty, 2);
    } catch (...) {
      tgt_->db().Open();
      throw;
    }
    tgt_->db().Open();
  }
  // Generators are not replication objects that a drop removes.
  std::string ReplObjects() {
    // Lists the user tables, triggers, procedures and functions of the target, leaving generators
    // out.
    return Rows(&tgt_->db(),
                "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE RDB$SYSTEM_FLAG=0 UNION "
                "ALL SELECT TRIM(RDB$TRIGGER_NAME) FROM RDB$TRIGGERS WHERE RDB$SYSTEM_FLAG=0 "
                "UNION ALL SELECT TRIM(RDB$PROCEDURE_NAME) FROM RDB$PROCEDURES UNION ALL SELECT "
                "TRIM(RDB$FUNCTION_NAME) FROM RDB$FUNCTIONS WHERE RDB$SYSTEM_FLAG=0");
  }
};

TEST_P(CloneTest, CopiesDataWithoutReplicationObjects) {
  Clone(false);
  EXPECT_EQ(Rows(&tgt_->db(), "SELECT ID, NAME FROM ITEMS ORDER BY ID"), "1,uno\n2,two\n");
  // Only ITEMS remains: the replication objects copied with the source are gone.
  EXPECT_EQ(ReplObjects(), "ITEMS\n");
  EXPECT_NE(log_.Text().find("Cloning database DBId:1 for SchemaId:1,GroupId:1,DBId:2"),
            std::string::npos);
}

TEST_P(CloneTest, EmptyCopiesMetadataAndDropsTheCopiedObjects) {
  // Group 2 has another member: only the copied CONFIG rows tell the drop
  // in the target about the capture triggers of that group in the copy.
  Cfg("INSERT INTO DATABASES(DBID,FILENAME,NAME,OBJPREFIX) VALUES (3,'/none/other.fdb','other',"
      "'REPL$')");
  Cfg("INSERT INTO SCHEMADB(SCHEMAID,GROUPID,DBID,DBMASK,REPLUSER,REPLPSW,SEPARATOR) VALUES "
      "(1,2,3,1,'repl','x',5)");
  // A relation in group 2 gives CreateSystemObjects capture triggers for that group as well; the
  // assert checks that such a trigger is in the source before the clone.
  AddRelation(2, "ITEMS", {{"ID", 1}, {"NAME", 2}}, 0, {}, 2);
  engine_.CreateSystemObjects(1, 255, 0, 0);
  ASSERT_NE(Rows(&src_->db(), "SELECT RDB$TRIGGER_NAME FROM RDB$TRIGGERS").find("_1_2_2"),
            std::string::npos);
  engine_.LogVerbose = true;
  // An empty clone copies metadata only, so ITEMS has no rows; the verbose log shows the copy into
  // REPL$CONFIG.
  Clone(true);
  EXPECT_EQ(Rows(&tgt_->db(), "SELECT COUNT(*) FROM ITEMS"), "0\n");
  EXPECT_EQ(ReplObjects(), "ITEMS\n");
  EXPECT_NE(log_.Text().find("Copying datata to \"REPL$CONFIG\""), std::string::npos);
}

TEST_P(CloneTest, RefusalsChangeNothing) {
  Run(&tgt_->db(), "INSERT INTO ITEMS VALUES (9, 'keep')");
  const std::string before = ReplObjects();
  // Each refusal must come before the target is touched, so row 9 and the object list stay the
  // same: first a differing OBJPREFIX blocks an empty clone, then DBTYPE 1 blocks a full one.
  Cfg("UPDATE DATABASES SET OBJPREFIX='R2$' WHERE DBID=2");
  try {
    Clone(true);
    ADD_FAILURE() << "no error";
  } catch (const ETandorError& e) {
    EXPECT_STREQ(e.what(),
                 "Cannot clone to empty database because OBJPREFIXis source and target databases "
                 "are different");
  }
  Cfg("UPDATE DATABASES SET OBJPREFIX='REPL$', DBTYPE=1 WHERE DBID=2");
  try {
    Clone(false);
    ADD_FAILURE() << "no error";
  } catch (const ETandorError& e) {
    EXPECT_STREQ(e.what(), "\"Interbase\" type of the database required");
  }
  EXPECT_EQ(Rows(&tgt_->db(), "SELECT ID FROM ITEMS"), "9\n");
  EXPECT_EQ(ReplObjects(), before);
}

// The target stays as it was when the copy of the source cannot be made.
TEST_P(CloneTest, FailedBackupLeavesTheTargetAlone) {
  const std::string before = ReplObjects();
  // Database 1 now points at a file that does not exist, so the clone fails while copying the
  // source and the target is never replaced.
  Cfg("UPDATE DATABASES SET FILENAME='" +
      TTandor::QuoteSQLString(ConnectionString(GetParam(), src_->dir().path() / "none.fdb")) +
      "' WHERE DBID=1");
  EXPECT_ANY_THROW(Clone(false));
  EXPECT_EQ(ReplObjects(), before);
}

// Each suite runs once per backend and is named after it.
INSTANTIATE_TEST_SUITE_P(Backends, BackupTest, ::testing::ValuesIn(AllBackends()),
                         [](const auto& info) { return std::string(BackendName(info.param)); });
INSTANTIATE_TEST_SUITE_P(Backends, CloneTest, ::testing::ValuesIn(AllBackends()),
                         [](const auto& info) { return std::string(BackendName(info.param)); });

}  // namespace
}  // namespace tandor::test
