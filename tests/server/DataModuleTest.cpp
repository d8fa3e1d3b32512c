// The data module against a real configuration database (embedded and
// through the private server): connecting from the settings file, noticing
// changes of it, building the task list and the loggers.
#include <gtest/gtest.h>

#include "DataModule.h"
#include "ServerFixture.h"
#include "Task.h"
#include "logging/LogTerm.h"

namespace tandor::test {
namespace {

// Each test runs once per Backend value, named by BackendName. Every run gets a new TestDatabase
// with the configuration tables and its own SettingsFile for the module to read.
class DataModuleTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    cfg_ = std::make_unique<TestDatabase>(GetParam());
    // The tables exist before any module connects, so a key written later can connect at once.
    CreateConfigTables(*cfg_);
  }
  std::unique_ptr<TTandorDataModule2> MakeModule(TCmdLineOptions options = {}) {
    // Every module reads the same settings file, so two modules in one test see the same edits.
    return std::make_unique<TTandorDataModule2>(file_.ini(), std::move(options));
  }
  std::string MainSection(const std::string& extra = "") {
    return "[Tandor]\n" + file_.LogKeys() + extra;
  }
  std::string Config(const std::string& user = "SYSDBA") {
    // Defaults to SYSDBA. A test passes another spelling to change only the user key while the
    // database name stays the same.
    return ConfigSection(cfg_->connectionString(), user);
  }
  std::vector<std::string> TaskNames(const TTandorDataModule& m) {
    std::vector<std::string> names;
    // Kept in the order Tasks() holds them, which the ordering test checks.
    for (const auto& t : m.Tasks()) names.push_back(t->TaskName);
    return names;
  }

  std::unique_ptr<TestDatabase> cfg_;
  SettingsFile file_;
};

// OnTasksChanged fires each time the task list is rebuilt: not for the first load, which could not
// connect, then once on connect and once on disconnect (0, 1, 2).
TEST_P(DataModuleTest, WithoutDatabaseNameNothingConnectsUntilTheKeyAppears) {
  file_.Write(MainSection() + "[Tandor.Task.A]\nReplType=0\n");
  auto m = MakeModule();
  int changed = 0;
  m->OnTasksChanged = [&] { ++changed; };
  m->LoadSettings(true, true);
  EXPECT_FALSE(m->IBCfgDB.Connected());
  EXPECT_TRUE(m->Tasks().empty());
  EXPECT_EQ(changed, 0);
  EXPECT_TRUE(Contains(file_.DBLog(), "\"config database:\"Operation aborted")) << file_.DBLog();

  // The file is unchanged here, so the tick has nothing new to act on.
  m->IniTimerTimer();  // still nothing configured
  EXPECT_FALSE(m->IBCfgDB.Connected());

  file_.Write(MainSection() + Config() + "[Tandor.Task.A]\nReplType=0\n");
  // The tick sees the new ConfigDatabase section, connects and builds task A.
  m->IniTimerTimer();
  ASSERT_TRUE(m->IBCfgDB.Connected()) << file_.DBLog();
  EXPECT_EQ(TaskNames(*m), std::vector<std::string>{"A"});
  EXPECT_EQ(changed, 1);
  const std::string log = file_.DBLog();
  EXPECT_TRUE(Contains(log, "Cfg connected")) << log;
  EXPECT_TRUE(Contains(log, "INI file change, connecting..")) << log;

  // Removing the key again disconnects and empties the task list.
  file_.Write(MainSection() + "[Tandor.Task.A]\nReplType=0\n");
  m->IniTimerTimer();
  EXPECT_FALSE(m->IBCfgDB.Connected());
  EXPECT_TRUE(m->Tasks().empty());
  EXPECT_EQ(changed, 2);
  EXPECT_TRUE(Contains(file_.DBLog(), "INI file change, disconnecting..")) << file_.DBLog();
}

// Pins down which edits of the configuration section make a tick reconnect, and that the new
// connection takes its user name from the file.
TEST_P(DataModuleTest, UserChangeReconnectsButPasswordChangeDoesNot) {
  file_.Write(MainSection() + Config());
  auto m = MakeModule();
  m->LoadSettings(true, true);
  ASSERT_TRUE(m->IBCfgDB.Connected()) << file_.DBLog();
  // Later log checks look only past this offset, so messages from the first connect do not count.
  const size_t before = file_.DBLog().size();

  // A different password alone is not watched (the open connection stays).
  file_.Write(MainSection() + fmt::format("[Tandor.ConfigDatabase]\nDatabaseName={}\nUser=SYSDBA\n"
                                          "Password=wrong\n",
                                          cfg_->connectionString()));
  m->IniTimerTimer();
  EXPECT_TRUE(m->IBCfgDB.Connected());
  EXPECT_FALSE(Contains(file_.DBLog().substr(before), "INI file change")) << file_.DBLog();

  // Another spelling of the user name is a change: reconnect with it.
  file_.Write(MainSection() + Config("sysdba"));
  m->IniTimerTimer();
  EXPECT_TRUE(m->IBCfgDB.Connected()) << file_.DBLog();
  EXPECT_EQ(m->IBCfgDB.ParamValue("user_name"), "sysdba");
  const std::string log = file_.DBLog().substr(before);
  EXPECT_TRUE(Contains(log, "INI file change, disconnecting and connecting..")) << log;
  EXPECT_TRUE(Contains(log, "Cfg disconnected")) << log;
}

// Two things keep a tick from acting: the IC:0 switch given at construction, and a nonzero
// BusyCount at tick time.
TEST_P(DataModuleTest, SwitchICZeroTurnsChangeCheckingOff) {
  file_.Write(MainSection());
  auto m = MakeModule(ParseCmdLine(TCmdLine({"-IC:0"}), "/"));
  m->LoadSettings(true, true);
  // The key appears only after LoadSettings, so only a tick could connect.
  file_.Write(MainSection() + Config());
  m->IniTimerTimer();
  EXPECT_FALSE(m->IBCfgDB.Connected());
  // A busy module does not look either.
  auto m2 = MakeModule();
  m2->BusyCount = 1;
  m2->IniTimerTimer();
  EXPECT_FALSE(m2->IBCfgDB.Connected());
  m2->BusyCount = 0;
  m2->IniTimerTimer();
  EXPECT_TRUE(m2->IBCfgDB.Connected()) << file_.DBLog();
}

// Only sections starting with exactly "Tandor.Task." become tasks, so Lower and Upper are skipped.
// Tasks sort by Index: the section with no Index comes before Index=3, and the two Index=5 tasks
// come out Five, then OtherFive.
TEST_P(DataModuleTest, TasksAreOrderedByIndexAndOnlyExactPrefixSectionsCount) {
  file_.Write(MainSection() + Config() +
              "[Tandor.Task.Five]\nIndex=5\n"
              "[Tandor.Task.Three]\nIndex=3\n"
              "[tandor.task.Lower]\nIndex=1\n"
              "[Tandor.TASK.Upper]\nIndex=1\n"
              "[Tandor.Task.OtherFive]\nIndex=5\n"
              "[Tandor.Task.Zero]\n");
  auto m = MakeModule();
  m->LoadSettings(true, true);
  EXPECT_EQ(TaskNames(*m), (std::vector<std::string>{"Zero", "Three", "Five", "OtherFive"}));
}

// Log keys are read from the task's own section first, then from [Tandor]. $(LOGDIR) is filled in
// from [Tandor.Environment]. Inherits takes the main file names, MaxSize 5000 and UTC time; Own
// keeps own.log and NowAsUTC=0 but still inherits Log.Name.
TEST_P(DataModuleTest, LogSettingsFallBackToTheMainSectionAndExpandMacros) {
  const std::string dir = file_.dir().path().string();
  file_.Write("[Tandor]\nDBLog.FileName=$(LOGDIR)/main-db.log\nReplLog.FileName=" + dir +
              "/main-repl.log\nLog.Name=srv\nNowAsUTC=1\nDBLog.MaxSize=5000\n" + Config() +
              "[Tandor.Environment]\nLOGDIR=" + dir +
              "\n"
              "[Tandor.Task.Inherits]\n"
              "[Tandor.Task.Own]\nDBLog.FileName=" +
              dir + "/own.log\nNowAsUTC=0\n");
  auto m = MakeModule(
      ParseCmdLine(TCmdLine({"/E:EXTRA=x", "-E:=ignored", "-E:ignored", "-TRACESQL"}), "/"));
  m->LoadSettings(true, true);
  ASSERT_EQ(m->Tasks().size(), 2u);
  // Each logger is expected to be a TFileLogger, and LogFile() returns the expanded path.
  auto logFile = [](TLogger* l) { return dynamic_cast<TFileLogger*>(l)->LogFile(); };
  // Neither section has an Index, so the two tasks keep the order of their sections in the file.
  const TTandorTask& inherits = *m->Tasks()[0];
  const TTandorTask& own = *m->Tasks()[1];
  EXPECT_EQ(logFile(m->Tandor.DBLog), dir + "/main-db.log");
  EXPECT_EQ(logFile(inherits.DBLog), dir + "/main-db.log");
  EXPECT_EQ(logFile(inherits.ReplLog), dir + "/main-repl.log");
  EXPECT_EQ(logFile(own.DBLog), dir + "/own.log");
  EXPECT_EQ(dynamic_cast<TFileLogger*>(inherits.DBLog)->MaxFileSize(), 5000);
  EXPECT_TRUE(inherits.NowAsUTC);
  EXPECT_FALSE(own.NowAsUTC);
  EXPECT_EQ(own.LogName, "srv");
  EXPECT_TRUE(dynamic_cast<TFileLogger*>(own.DBLog)->LogFlags().Contains(lfInsertName));
  EXPECT_TRUE(dynamic_cast<TFileLogger*>(own.DBLog)->LogFlags().Contains(lfAggregate));
  EXPECT_FALSE(dynamic_cast<TFileLogger*>(own.ReplLog)->LogFlags().Contains(lfAggregate));
  // Every engine gets the main environment plus the "E:" pairs.
  EXPECT_EQ(own.Environment(), (TStrings{"LOGDIR=" + dir, "EXTRA=x"}));
  // The connect message lands in the file at the expanded path, so the main DB log really writes
  // there.
  EXPECT_TRUE(Contains(file_.Read("main-db.log"), "Cfg connected"));
  // "TRACESQL" traces the configuration connection and every engine.
  EXPECT_NE(m->IBCfgDB.TraceFlags, 0);
  EXPECT_TRUE(m->Tandor.TraceSQL);
  EXPECT_TRUE(own.TraceSQL);
}

struct VersionCase {
  const char* version;
  const char* message;
};

// For each stored version the module connects, reads the version, logs the matching error,
// disconnects and builds no tasks. With NoVersionCheck set, the same settings connect and give
// task A.
TEST_P(DataModuleTest, OutOfDateConfigDatabaseIsClosedAgain) {
  file_.Write(MainSection() + Config() + "[Tandor.Task.A]\n");
  const VersionCase cases[] = {
      {"2.0.01", "\"config database:\"Config database is not up to date. Upgrade it."},
      {"1.9.00", "\"config database:\"Config database cannot be upgraded"},
  };
  for (const auto& c : cases) {
    {
      // A scoped TTandor writes _VERSION directly into the configuration database and is detached
      // again before the module opens it.
      TTandor e;
      e.SetConfigDatabase(&cfg_->db());
      e.WriteEnvValue(&cfg_->db(), "", c.version, "_VERSION");
      e.SetConfigDatabase(nullptr);
    }
    const size_t before = file_.DBLog().size();
    auto m = MakeModule();
    m->LoadSettings(true, true);
    EXPECT_FALSE(m->IBCfgDB.Connected()) << c.version;
    EXPECT_TRUE(m->Tasks().empty());
    const std::string log = file_.DBLog().substr(before);
    EXPECT_TRUE(Contains(log, c.message)) << log;
    // The log shows the connection was opened first, so the version could be read, and then
    // closed.
    EXPECT_TRUE(Contains(log, "Cfg disconnected")) << log;

    // While creating or upgrading, the version is not checked.
    m->NoVersionCheck = 1;
    // Calling LoadSettings again on the same module retries the connection, now without the check.
    m->LoadSettings(true, true);
    EXPECT_TRUE(m->IBCfgDB.Connected()) << c.version;
    EXPECT_EQ(m->Tasks().size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, DataModuleTest, ::testing::ValuesIn(AllBackends()),
                         [](const auto& i) { return BackendName(i.param); });

}  // namespace
}  // namespace tandor::test
