#include "Cli.h"

#include <unistd.h>

#include <filesystem>

#include "FdStream.h"
#include "IniFile.h"
#include "logging/Connect.h"
#include "text/Macros.h"
#include "text/SecureParams.h"
#include "text/Variables.h"

namespace tandor::cli {

namespace {

const char* const kConfigSection = "Tandor.ConfigDatabase";
const char* const kMainSection = "Tandor";

bool SwitchMatches(const std::string& arg, const std::string& name, std::string& value) {
  if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/') || arg.rfind("--", 0) == 0) return false;
  if (arg.size() - 1 < name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(arg[i + 1])) != name[i]) return false;
  value = arg.substr(1 + name.size());
  return true;
}

// A value of the settings with its macros expanded (built-in variables, the
// "E:" environment and the operating system's variables).
std::string ExpandSetting(const std::string& text, const std::vector<std::string>& environment) {
  static const std::vector<std::string> builtins = [] {
    std::vector<std::string> b;
    text::ResetBuiltinVariables(b, true, {{"TASK", "main"}}, kTandorVersion, text::ProgramDirectory());
    return b;
  }();
  text::VariableSources sources;
  sources.builtins = &builtins;
  sources.environment = &environment;
  return text::ExpandMacros(text, [&](std::string_view name) {
    return text::LookupVariable(name, "", sources);
  });
}

}  // namespace

std::optional<std::string> Args::Get(const std::string& name) const {
  auto it = options.find(name);
  if (it == options.end()) return std::nullopt;
  return it->second;
}

std::string Args::Required(const std::string& name) const {
  auto v = Get(name);
  if (!v || v->empty()) throw UsageError("option --" + name + " is required");
  return *v;
}

int Args::IntOption(const std::string& name, int def) const {
  auto v = Get(name);
  if (!v) return def;
  try {
    size_t used = 0;
    const int r = std::stoi(*v, &used);
    if (used != v->size()) throw std::invalid_argument("trailing text");
    return r;
  } catch (const std::exception&) {
    throw UsageError("option --" + name + " needs a whole number, not \"" + *v + "\"");
  }
}

TIntegerOpenArray Args::IdList(const std::string& name) const {
  TIntegerOpenArray ids;
  auto v = Get(name);
  if (!v) return ids;
  for (const auto& part : TTandor::SplitString(*v, ',')) {
    try {
      size_t used = 0;
      ids.push_back(std::stoi(part, &used));
      if (used != part.size()) throw std::invalid_argument("trailing text");
    } catch (const std::exception&) {
      throw UsageError("option --" + name + " needs ids separated by commas, not \"" + *v + "\"");
    }
  }
  return ids;
}

void ParseCommandLine(int argc, const char* const* argv, GlobalOptions& global,
                      std::vector<std::string>& words, Args& args) {
  global.iniFile = (std::filesystem::path(text::ProgramDirectory()) / "TANDOR.ini").string();
  bool commandStarted = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    std::string value;
    if (a.rfind("--", 0) == 0 && a.size() > 2) {
      std::string name = a.substr(2);
      const auto eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
      } else if (name != "help" && name != "verbose" && name != "keep-data" && i + 1 < argc &&
                 std::string(argv[i + 1]).rfind("--", 0) != 0) {
        value = argv[++i];
      }
      if (name == "verbose") global.verbose = true;
      args.options[name] = value;
      continue;
    }
    if (!commandStarted || a.size() > 1) {
      if (SwitchMatches(a, "I:", value)) {
        if (value.empty()) throw UsageError("switch I: needs the path of the settings file");
        global.iniFile = std::filesystem::absolute(value).string();
        continue;
      }
      if (SwitchMatches(a, "E:", value)) {
        // A pair without "=", or with "=" first, is ignored.
        const auto eq = value.find('=');
        if (eq != std::string::npos && eq > 0) global.environment.push_back(value);
        continue;
      }
      if (SwitchMatches(a, "TRACESQL", value)) {
        global.traceSql = true;
        continue;
      }
      if (a == "-h" || a == "-?") {
        args.options["help"] = "";
        continue;
      }
    }
    if (!commandStarted && words.size() < 2) {
      words.push_back(a);
      continue;
    }
    args.positional.push_back(a);
  }
}

// ------------------------------------------------------------------ Context

Context::Context(GlobalOptions global) : global_(std::move(global)) {}

Context::~Context() {
  if (engine_) engine_->SetConfigDatabase(nullptr);
  configTr_.reset();
  if (configDb_ && configDb_->Connected()) {
    try {
      configDb_->Close();
    } catch (...) {
      configDb_->ForceClose();
    }
  }
}

TIniFile& Context::Settings() {
  if (!settings_) settings_ = std::make_unique<TIniFile>(global_.iniFile);
  return *settings_;
}

TTandor& Context::Engine() {
  if (!engine_) SetUpEngine();
  return *engine_;
}

TIBDatabase& Context::ConfigDatabase() {
  Engine();
  return *configDb_;
}

void Context::SetUpEngine() {
  TIniFile& ini = Settings();
  engine_ = std::make_unique<TTandor>();
  static TFdStream errStream(STDERR_FILENO);
  log_ = std::make_unique<TStreamLogger>();
  log_->SetLogStream(&errStream);
  TLogFormatFlags flags;
  flags.Include(lfStamp);
  flags.Include(lfAutoCR);
  log_->SetLogFlags(flags);
  log_->SetMaxLineLength(0);
  log_->Open();
  engine_->DBLog = log_.get();
  engine_->ReplLog = log_.get();
  engine_->SetEnvironment(global_.environment);
  engine_->TraceSQL = global_.traceSql;
  engine_->LogVerbose = global_.verbose || ini.ReadBool(kMainSection, "Log.Verbose", false);
  engine_->LogErrSQLCmds = ini.ReadBool(kMainSection, "DBLog.ErrSQLCmds", false);
  engine_->LogErrSQLParams = ini.ReadBool(kMainSection, "DBLog.ErrSQLParams", false);
  engine_->NowAsUTC = ini.ReadBool(kMainSection, "NowAsUTC", false);
  engine_->LogName = ini.ReadString(kMainSection, "Log.Name", "");
  const int maxPackageMB = ini.ReadInteger(kMainSection, "MaxPackageSizeMB", 0);
  engine_->MaxDecodedPackageSize =
      maxPackageMB > 0 ? int64_t{maxPackageMB} << 20 : TTandor::kDefaultMaxPackageSize;
  engine_->IBUtilPath = ini.ReadString(kMainSection, "IBUtilPath", "");
  engine_->ConfigDatabasePrefix = ini.ReadString2(kMainSection, kConfigSection, "ObjPrefix", "");

  configDb_ = std::make_unique<TIBDatabase>();
  const auto& env = global_.environment;
  configDb_->DatabaseName = ExpandSetting(ini.ReadString(kConfigSection, "DatabaseName", ""), env);
  if (configDb_->DatabaseName.empty())
    throw std::runtime_error("No configuration database: set DatabaseName in section [" +
                             std::string(kConfigSection) + "] of \"" + global_.iniFile + "\"");
  const std::string user = ExpandSetting(ini.ReadString(kConfigSection, "User", ""), env);
  if (!user.empty()) configDb_->Params.push_back("user_name=" + user);
  const std::string stored = ini.ReadString(kConfigSection, "Password", "");
  if (!stored.empty()) {
    // The password may be stored scrambled; it never reaches a message.
    const std::string password = text::ExpandPassword(
        stored, [&](std::string_view n) { return ExpandSetting("$(" + std::string(n) + ")", env); },
        "Password of [" + std::string(kConfigSection) + "]");
    configDb_->Params.push_back("password=" + password);
  }
  configDb_->Params.push_back("lc_ctype=" +
                              ExpandSetting(ini.ReadString(kConfigSection, "CharSet", "NONE"), env));
  configDb_->SQLDialect = ini.ReadInteger(kConfigSection, "SQLDialect", 3);
  if (global_.traceSql) configDb_->TraceFlags = 1023;
  configTr_ = std::make_unique<TIBTransaction>(
      configDb_.get(), std::vector<std::string>{"write", "read_committed", "rec_version", "wait"});
  configDb_->DefaultTransaction = configTr_.get();
  engine_->SetConfigDatabase(configDb_.get());
}

void Context::OpenConfigDatabase() {
  TIBDatabase& db = ConfigDatabase();
  if (!db.Connected()) db.Open();
}

void Context::OpenCheckedConfigDatabase() {
  OpenConfigDatabase();
  switch (Engine().ConfigVersionState()) {
    case 0:
      return;
    case 1:
      ConfigDatabase().Close();
      TandorError("Config database is not up to date. Upgrade it.");
    default:
      ConfigDatabase().Close();
      TandorError("Config database cannot be upgraded");
  }
}

std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}

Registration::Registration(std::vector<Command> commands) {
  for (auto& c : commands) Registry().push_back(std::move(c));
}

}  // namespace tandor::cli
