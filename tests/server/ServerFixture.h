#pragma once
// A settings file in a temporary folder whose database and replication logs
// are written beside it, for tests of the data module and its tasks.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "DataModule.h"
#include "IniFile.h"
#include "TestBed.h"
#include "TestDatabase.h"
#include "core/Tandor.h"

namespace tandor::test {

class SettingsFile {
 public:
  SettingsFile() : dir_("ini"), file_(dir_ / "TANDOR.ini") { Write(""); }

  // Replaces the whole file (through a new file, as an editor saving it).
  void Write(const std::string& text) {
    const auto tmp = dir_ / "TANDOR.ini.new";
    std::ofstream(tmp, std::ios::binary) << text;
    std::filesystem::rename(tmp, file_);
    if (!ini_) ini_ = std::make_unique<TIniFile>(file_.string());
  }
  TIniFile& ini() { return *ini_; }
  const TempDir& dir() const { return dir_; }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // [Tandor] lines that send both logs into files of this folder.
  std::string LogKeys() const {
    return fmt::format("DBLog.FileName={}\nReplLog.FileName={}\n", Path("db.log"),
                       Path("repl.log"));
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string DBLog() const { return Read("db.log"); }
  std::string ReplLog() const { return Read("repl.log"); }

 private:
  TempDir dir_;
  std::filesystem::path file_;
  std::unique_ptr<TIniFile> ini_;
};

// The [Tandor.ConfigDatabase] section for a database; the password is
// stored scrambled, as the settings dialog writes it.
inline std::string ConfigSection(const std::string& connectionString,
                                 const std::string& user = "SYSDBA") {
  return fmt::format("[Tandor.ConfigDatabase]\nDatabaseName={}\nUser={}\nPassword={}\n",
                     connectionString, user, TTandor::ScramblePassword(SysdbaPassword(), true));
}

// Creates the configuration tables in a test database.
inline void CreateConfigTables(TestDatabase& d) {
  TTandor engine;
  engine.SetConfigDatabase(&d.db());
  engine.CreateConfigDatabase(false);
  engine.SetConfigDatabase(nullptr);
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace tandor::test
