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

#include "core/Tandor.h"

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

// What an option of a command takes. Ids must be whole numbers above 0
// (group ids 0 and above) and, once the configuration database is open,
// name a row of it; lists are ids separated by commas.
enum class OptionKind {
  Flag,      // "--name" alone
  Text,      // "--name value"
  Integer,   // a whole number
  DbId,      // DATABASES.DBID
  SchemaId,  // SCHEMATA.SCHEMAID
  GroupId,   // SCHEMADB.GROUPID (of the schemas given with it)
  DbIds,
  SchemaIds,
  GroupIds,
  TargetIds,  // DbIds of an online run, where 0 admits every target
};

struct OptionDecl {
  std::string name;  // without the leading "--"
  OptionKind kind;
};

// Arguments after the global switches: positional words and "--name value"
// or "--name=value" options (a flag takes no value).
struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;

  bool Has(const std::string& name) const { return options.count(name) != 0; }
  std::optional<std::string> Get(const std::string& name) const;
  std::string Required(const std::string& name) const;
  int IntOption(const std::string& name, int def) const;
  TIntegerOpenArray IdList(const std::string& name) const;  // "1,2,3"
};

// Options every command accepts besides its own.
const std::vector<OptionDecl>& GlobalOptionDecls();

struct GlobalOptions {
  std::string iniFile;                   // absolute path of the settings file
  std::vector<std::string> environment;  // NAME=VALUE from "E:" switches
  bool traceSql = false;
  bool verbose = false;
  bool help = false;  // "--help", "-h" or "-?"
};

// Splits argv into the global switches ("-I:", "-E:", "-TRACESQL", "-h")
// and the rest, in order. Throws UsageError on a malformed switch.
void ParseCommandLine(int argc, const char* const* argv, GlobalOptions& global,
                      std::vector<std::string>& rest);

struct Command;

// The command that the first words of rest name ("config create", or a
// one-word command such as "backup"), or nullptr; words before it may only
// be global options, which go into args. Removes what it consumed from rest.
// Throws UsageError for an option before the command that is not global.
const Command* FindCommand(std::vector<std::string>& rest, Args& args, GlobalOptions& global,
                           std::string& name);

// Reads the command's arguments by its declared options: an option the
// command does not declare, an option given twice, a flag with a value, a
// missing value, or a number or id that is not a whole number in range is a
// UsageError naming the option and the text given.
void ParseOptions(const Command& command, const std::vector<std::string>& rest,
                  GlobalOptions& global, Args& args);

// What a running command has at hand. The engine and the configuration
// database are created on first use.
class Context {
 public:
  explicit Context(GlobalOptions global, const Command* command = nullptr,
                   const Args* args = nullptr);
  ~Context();

  const GlobalOptions& Global() const { return global_; }
  TIniFile& Settings();
  // The engine with its loggers on standard error; its ConfigDatabase is set
  // up from [Tandor.ConfigDatabase] but not yet connected.
  TTandor& Engine();
  TIBDatabase& ConfigDatabase();
  // Connects the configuration database (no version check).
  void OpenConfigDatabase();
  // Connects it and refuses a configuration that is not up to date, then
  // refuses (UsageError) ids of the command's options that the
  // configuration does not define.
  void OpenCheckedConfigDatabase();

 private:
  void SetUpEngine();
  void CheckIdsExist();

  GlobalOptions global_;
  const Command* command_;
  const Args* args_;
  std::unique_ptr<TIniFile> settings_;
  std::unique_ptr<TStreamLogger> log_;
  std::unique_ptr<TIBDatabase> configDb_;
  std::unique_ptr<TIBTransaction> configTr_;
  std::unique_ptr<TTandor> engine_;
};

struct Command {
  std::string name;                 // "config create"
  std::string usage;                // options after the name
  std::string summary;              // one line
  std::vector<OptionDecl> options;  // every option it accepts besides the global ones
  std::function<int(Context&, const Args&)> run;
};

// Every command group registers itself here (see the *Commands.cpp files).
std::vector<Command>& Registry();
struct Registration {
  explicit Registration(std::vector<Command> commands);
};

}  // namespace tandor::cli
