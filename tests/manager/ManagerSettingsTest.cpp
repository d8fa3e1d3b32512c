#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "IniFile.h"
#include "ManagerDataModule.h"
#include "SchemaEditorModel.h"
#include "logging/Connect.h"
#include "logging/TerminalSink.h"

namespace tandor::manager {
namespace {

// Lines a terminal view would show.
class LinesSink : public TTerminalSink {
 public:
  void Log(const std::string& text) override { Add(text); }
  void LogTerm(const std::string& text) override { Add(text); }
  std::string Text() {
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
  ManagerSettingsTest()
      : dir_(std::filesystem::temp_directory_path() / ("tandorman-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
  }
  ~ManagerSettingsTest() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& n) const { return (dir_ / n).string(); }
  std::string Read(const std::string& n) const {
    std::ifstream in(dir_ / n);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path dir_;
};

TEST_F(ManagerSettingsTest, OneLoggerServesBothLogsWhateverTheReplicationLogSays) {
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
    module.SetTerminal(nullptr);
  }
  const std::string db = Read("db.log");
  EXPECT_NE(db.find("replicated one row"), std::string::npos);
  EXPECT_NE(db.find("a database error"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(Path("repl.log")));
  EXPECT_NE(sink.Text().find("replicated one row"), std::string::npos);
}

TEST_F(ManagerSettingsTest, AFailingLogFileIsReportedInTheTerminal) {
  std::ofstream(Path("TANDOR.ini"))
      << "[Tandor]\nDBLog.FileName=" << Path("missing/dir/db.log") << "\n";
  TIniFile ini(Path("TANDOR.ini"));
  LinesSink sink;
  TManagerDataModule module(ini, TCmdLineOptions{});
  module.SetTerminal(&sink);
  module.LoadSettings(false, true);
  module.Tandor.DBLog->Log("", 0, "still shown");
  EXPECT_NE(sink.Text().find("still shown"), std::string::npos);
  module.SetTerminal(nullptr);
}

TEST_F(ManagerSettingsTest, KeyLengthIsStoredAsTypedAndReadBackWithItsDefault) {
  TIniFile ini(Path("TANDOR.ini"));
  EXPECT_EQ(KeyLength(ini), 255);
  EXPECT_EQ(ReadManagerSettings(ini).KeyLength, "255");
  for (const char* typed : {"", "long", "12x"}) {
    WriteManagerSettings(ini, {typed, "/opt/firebird/bin"});
    EXPECT_EQ(ini.ReadString(kManagerSection, "KeyLength", "?"), typed);
    EXPECT_EQ(KeyLength(ini), 255) << typed;
  }
  WriteManagerSettings(ini, {"100", "/opt/fb"});
  EXPECT_EQ(KeyLength(ini), 100);
  EXPECT_EQ(ReadManagerSettings(ini).IBUtilPath, "/opt/fb");
  EXPECT_EQ(ini.ReadString("Tandor", "IBUtilPath", ""), "/opt/fb");
  EXPECT_EQ(MaxLogLines(ini, 100), 100);
  ini.WriteString(kManagerSection, "MaxLogLines", "500");
  EXPECT_EQ(MaxLogLines(ini, 100), 500);
}

}  // namespace
}  // namespace tandor::manager
