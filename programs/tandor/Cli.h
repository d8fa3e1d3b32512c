#pragma once
// The command-line tool: a registry of commands, the options every command
// shares (settings file, environment, SQL trace) and the context a command
// runs in (settings, the configuration database, an engine, loggers on the
// terminal).
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tandor.h"

class TStreamLogger;
namespace tandor {
class TIniFile;
}

namespace tandor::cli {

// Bad command-line usage: reported with the command's usage text, exit 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Arguments after the global switches: positional words and "--name value"
// or "--name=value" options (a lone "--name" is a flag).
struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;

  bool Has(const std::string& name) const { return options.count(name) != 0; }
  std::optional<std::string> Get(const std::string& name) const;
  std::string Required(const std::string& name) const;
  int IntOption(const std::string& name, int def) const;
  TIntegerOpenArray IdList(const std::string& name) const;  // "1,2,3"
};

struct GlobalOptions {
  std::string iniFile;  // absolute path of the settings file
  std::vector<std::string> environment;  // NAME=VALUE from "E:" switches
  bool traceSql = false;
  bool verbose = false;
};

// Splits argv into the global switches and the command's arguments.
// Throws UsageError on a malformed switch or option.
void ParseCommandLine(int argc, const char* const* argv, GlobalOptions& global,
                      std::vector<std::string>& words, Args& args);

// What a running command has at hand. The engine and the configuration
// database are created on first use.
class Context {
 public:
  explicit Context(GlobalOptions global);
  ~Context();

  const GlobalOptions& Global() const { return global_; }
  TIniFile& Settings();
  // The engine with its loggers on standard error; its ConfigDatabase is set
  // up from [Tandor.ConfigDatabase] but not yet connected.
  TTandor& Engine();
  TIBDatabase& ConfigDatabase();
  // Connects the configuration database (no version check).
  void OpenConfigDatabase();
  // Connects it and refuses a configuration that is not up to date.
  void OpenCheckedConfigDatabase();

 private:
  void SetUpEngine();

  GlobalOptions global_;
  std::unique_ptr<TIniFile> settings_;
  std::unique_ptr<TStreamLogger> log_;
  std::unique_ptr<TIBDatabase> configDb_;
  std::unique_ptr<TIBTransaction> configTr_;
  std::unique_ptr<TTandor> engine_;
};

struct Command {
  std::string name;     // "config create"
  std::string usage;    // options after the name
  std::string summary;  // one line
  std::function<int(Context&, const Args&)> run;
};

// Every command group registers itself here (see the *Commands.cpp files).
std::vector<Command>& Registry();
struct Registration {
  explicit Registration(std::vector<Command> commands);
};

}  // namespace tandor::cli
