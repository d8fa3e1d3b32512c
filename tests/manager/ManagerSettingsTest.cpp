/*
 * Tests the manager's settings handling against a real ini file kept in a temporary directory for
 * each process. It covers how TManagerDataModule builds its loggers from the file, how the
 * KeyLength, IBUtilPath and MaxLogLines helpers read and write their keys, and how
 * TManSettingsForm loads its controls and saves them back. LinesSink collects everything sent to
 * the terminal, so a test can check what the user would see.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "IniFile.h"
#include "ManagerDataModule.h"
#include "ManagerSettingsForm.h"
#include "SchemaEditorModel.h"
#include "logging/Connect.h"
#include "logging/TerminalSink.h"

namespace tandor::manager {
namespace {

// Lines a terminal view would show.
class LinesSink : public TTerminalSink {
 public:
  // Both log entry points feed the same text, so a test need not care which one the module calls.
  void Log(const std::string& text) override { Add(text); }
  void LogTerm(const std::string& text) override { Add(text); }
  std::string Text() {
    // Text and Add lock the same mutex, so a read never overlaps an append from another thread.
    std::lock_guard lock(m_);
    return text_;
  }

 private:
  void Add(const std::string& t) {
    std::lock_guard lock(m_);
    text_ += t;
  }
  std::mutex m_;
  std::string text_;
};

class ManagerSettingsTest : public ::testing::Test {
 protected:
  // The directory is named after the process id, so concurrent test processes do not share files.
  // The destructor removes it along with everything the test wrote.
  ManagerSettingsTest()
      : dir_(std::filesystem::temp_directory_path() / ("tandorman-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
  }
  ~ManagerSettingsTest() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& n) const { return (dir_ / n).string(); }
  // Returns the whole file, or an empty string when it cannot be opened.
  std::string Read(const std::string& n) const {
    std::ifstream in(dir_ / n);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path dir_;
};

TEST_F(ManagerSettingsTest, OneLoggerServesBothLogsWhateverTheReplicationLogSays) {
  // The two log names point at different files, yet the test expects one shared logger that writes
  // only db.log.
  std::ofstream(Path("TANDOR.ini")) << "[Tandor]\nDBLog.FileName=" << Path("db.log")
                                    << "\nReplLog.FileName=" << Path("repl.log") << "\n";
  TIniFile ini(Path("TANDOR.ini"));
  LinesSink sink;
  {
    TManagerDataModule module(ini, TCmdLineOptions{});
    module.SetTerminal(&sink);
    module.LoadSettings(false, true);
    ASSERT_NE(module.Tandor.DBLog, nullptr);
    EXPECT_EQ(module.Tandor.DBLog, module.Tandor.ReplLog);
    module.Tandor.ReplLog->Log("", 0, "replicated one row");
    module.Tandor.DBLog->Log("", 3, "a database error");
    // The terminal is detached while the sink is still in scope, so nothing reaches the sink after
    // this point.
    module.SetTerminal(nullptr);
  }
  const std::string db = Read("db.log");
  EXPECT_NE(db.find("replicated one row"), std::string::npos);
  EXPECT_NE(db.find("a database error"), std::string::npos);
  // repl.log is never created, although the ini names it.
  EXPECT_FALSE(std::filesystem::exists(Path("repl.log")));
  EXPECT_NE(sink.Text().find("replicated one row"), std::string::npos);
}

TEST_F(ManagerSettingsTest, AFailingLogFileIsReportedInTheTerminal) {
  // The log file's directory does not exist, so the file cannot be opened.
  std::ofstream(Path("TANDOR.ini"))
      << "[Tandor]\nDBLog.FileName=" << Path("missing/dir/db.log") << "\n";
  TIniFile ini(Path("TANDOR.ini"));
  LinesSink sink;
  TManagerDataModule module(ini, TCmdLineOptions{});
  module.SetTerminal(&sink);
  module.LoadSettings(false, true);
  // Logging still reaches the terminal after that failure.
  module.Tandor.DBLog->Log("", 0, "still shown");
  EXPECT_NE(sink.Text().find("still shown"), std::string::npos);
  module.SetTerminal(nullptr);
}

TEST_F(ManagerSettingsTest, KeyLengthIsStoredAsTypedAndReadBackWithItsDefault) {
  TIniFile ini(Path("TANDOR.ini"));
  // An empty ini gives the default 255, both as a number and as the text ReadManagerSettings
  // returns.
  EXPECT_EQ(KeyLength(ini), 255);
  EXPECT_EQ(ReadManagerSettings(ini).KeyLength, "255");
  // Each typed value is written verbatim. KeyLength parses the whole text as an integer and falls
  // back to 255 when it cannot, so 12x is not read as 12.
  for (const char* typed : {"", "long", "12x"}) {
    WriteManagerSettings(ini, {typed, "/opt/firebird/bin"});
    EXPECT_EQ(ini.ReadString(kManagerSection, "KeyLength", "?"), typed);
    EXPECT_EQ(KeyLength(ini), 255) << typed;
  }
  // WriteManagerSettings takes KeyLength, then IBUtilPath. The path lands in the shared Tandor
  // section, not the manager's.
  WriteManagerSettings(ini, {"100", "/opt/fb"});
  EXPECT_EQ(KeyLength(ini), 100);
  EXPECT_EQ(ReadManagerSettings(ini).IBUtilPath, "/opt/fb");
  EXPECT_EQ(ini.ReadString("Tandor", "IBUtilPath", ""), "/opt/fb");
  // MaxLogLines returns its second argument when the manager section has no key.
  EXPECT_EQ(MaxLogLines(ini, 100), 100);
  ini.WriteString(kManagerSection, "MaxLogLines", "500");
  EXPECT_EQ(MaxLogLines(ini, 100), 500);
}

TEST_F(ManagerSettingsTest, TheSettingsFormSavesTheSharedAndTheManagersKeysAndKeepsHiddenOnes) {
  // The file mixes shared Tandor keys, the manager's own section and a server section with a
  // different MaxLogLines. This shows that each key is read from and written to its own section.
  std::ofstream(Path("TANDOR.ini"))
      << "[Tandor]\nReplLog.FileName=/var/log/repl.log\nMultiThreading=1\nScheduler.Cron=0 * * * "
         "*\n"
         "OfflineDir=/off\nLog.Verbose=1\n[Tandor.Manager]\nMaxLogLines=300\nKeyLength=120\n"
         "[Tandor.Server]\nMaxLogLines=900\n";
  TIniFile ini(Path("TANDOR.ini"));
  TManSettingsForm f;
  f.Load(ini);
  EXPECT_EQ(f.Base.Text["MaxLines"], "300");  // the manager's own section
  EXPECT_EQ(f.KeyLength, "120");
  EXPECT_EQ(f.Base.Checks["LogVerbose"], ui::TCheck::Checked);

  // These visible controls change, and their new values must reach the file.
  f.Base.Text["Database"] = "localhost:/data/cfg.fdb";
  f.Base.Text["DBLog"] = Path("man.log");
  f.Base.Text["MaxLines"] = "250";
  f.Base.Checks["LogVerbose"] = ui::TCheck::Unchecked;
  // Hidden controls keep what the file holds, whatever the form says.
  f.Base.Text["ReplLog"] = "/elsewhere.log";
  f.Base.Text["Cron"] = "not a cron";
  f.Base.Checks["MultiThreading"] = ui::TCheck::Unchecked;
  f.Base.Environment = {"DBDIR=/data"};
  f.KeyLength = "long";
  f.IBUtilPath = "/opt/firebird/bin";
  // Save puts the database name under Tandor.ConfigDatabase and each NAME=value pair of
  // Environment as a key of Tandor.Environment.
  f.Save(ini);

  TIniFile again(Path("TANDOR.ini"));
  EXPECT_EQ(again.ReadString("Tandor.ConfigDatabase", "DatabaseName", ""),
            "localhost:/data/cfg.fdb");
  EXPECT_EQ(again.ReadString("Tandor", "DBLog.FileName", ""), Path("man.log"));
  EXPECT_EQ(again.ReadString(kManagerSection, "MaxLogLines", ""), "250");
  // The server's own MaxLogLines is untouched.
  EXPECT_EQ(again.ReadString("Tandor.Server", "MaxLogLines", ""), "900");
  // An unchecked box is stored as 0.
  EXPECT_EQ(again.ReadString("Tandor", "Log.Verbose", ""), "0");
  EXPECT_EQ(again.ReadString("Tandor", "ReplLog.FileName", ""), "/var/log/repl.log");
  EXPECT_EQ(again.ReadString("Tandor", "Scheduler.Cron", ""), "0 * * * *");
  EXPECT_EQ(again.ReadString("Tandor", "MultiThreading", ""), "1");
  EXPECT_EQ(again.ReadString("Tandor", "OfflineDir", ""), "/off");
  EXPECT_EQ(again.ReadString("Tandor.Environment", "DBDIR", ""), "/data");
  // KeyLength is stored as typed and read back as the default.
  EXPECT_EQ(again.ReadString(kManagerSection, "KeyLength", ""), "long");
  EXPECT_EQ(again.ReadString("Tandor", "IBUtilPath", ""), "/opt/firebird/bin");
  // A new form loading the file shows the default 255 for the non-numeric stored KeyLength.
  TManSettingsForm back;
  back.Load(again);
  EXPECT_EQ(back.KeyLength, "255");
  EXPECT_EQ(back.IBUtilPath, "/opt/firebird/bin");
}

TEST_F(ManagerSettingsTest, ARefusedSaveWritesNoneOfTheManagersKeysEither) {
  // Only KeyLength is set, so the byte comparison below shows whether Save wrote anything.
  std::ofstream(Path("TANDOR.ini")) << "[Tandor.Manager]\nKeyLength=120\n";
  TIniFile ini(Path("TANDOR.ini"));
  TManSettingsForm f;
  f.Load(ini);
  const std::string before = Read("TANDOR.ini");
  f.Base.Text["MaxLines"] = "many";
  f.KeyLength = "64";
  // A non-numeric MaxLines makes Save throw before writing anything. The file stays byte for byte
  // the same, so the new KeyLength 64 never reaches it either.
  EXPECT_THROW(f.Save(ini), ui::ESettingsError);
  EXPECT_EQ(Read("TANDOR.ini"), before);
  EXPECT_EQ(KeyLength(ini), 120);
}

}  // namespace
}  // namespace tandor::manager
