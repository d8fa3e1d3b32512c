/*
 * Turns the tool's command line into a command and its checked arguments, then gives that command
 * a lazily built working context. ParseCommandLine first takes out the single-dash global
 * switches. FindCommand then matches the next one or two words against the Registry, and only
 * global flags may come before them. ParseOptions checks the remaining words against that
 * command's declared options. A Context creates the settings, an engine logging to standard error
 * and the configuration database on first use. OpenCheckedConfigDatabase then checks the
 * configuration's version and that every id option names a row. The Registry is filled during
 * static initialisation by the Registration objects of the command files.
 */
#include "Cli.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "FdStream.h"
#include "IniFile.h"
#include "logging/Connect.h"
#include "text/Macros.h"
#include "text/SecureParams.h"
#include "text/Variables.h"

namespace tandor::cli {

namespace {

// Section of the settings file that describes the configuration database.
const char* const kConfigSection = "Tandor.ConfigDatabase";
// Section of the settings file that holds the engine and logging settings.
const char* const kMainSection = "Tandor";

// Matches a switch that starts with '-' or '/' but not "--". The name must be given in upper case,
// and the argument's letters are upper-cased before comparing. It is a prefix match, and any text
// after the name is handed back as the value. For example, "-i:x.ini" against "I:" gives the value
// "x.ini".
bool SwitchMatches(const std::string& arg, const std::string& name, std::string& value) {
  if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/') || arg.rfind("--", 0) == 0) return false;
  // Keeps the loop below inside the argument: the text after the first character must be at least
  // as long as the name.
  if (arg.size() - 1 < name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(arg[i + 1])) != name[i]) return false;
  value = arg.substr(1 + name.size());
  return true;
}

// A value of the settings with its macros expanded (built-in variables, the
// "E:" environment and the operating system's variables).
std::string ExpandSetting(const std::string& text, const std::vector<std::string>& environment) {
  // Computed once per process and shared by every expansion, with TASK fixed to "main".
  static const std::vector<std::string> builtins = [] {
    std::vector<std::string> b;
    text::ResetBuiltinVariables(b, true, {{"TASK", "main"}}, kTandorVersion,
                                text::ProgramDirectory());
    return b;
  }();
  text::VariableSources sources;
  sources.builtins = &builtins;
  sources.environment = &environment;
  return text::ExpandMacros(
      text, [&](std::string_view name) { return text::LookupVariable(name, "", sources); });
}

}  // namespace

std::optional<std::string> Args::Get(const std::string& name) const {
  auto it = options.find(name);
  if (it == options.end()) return std::nullopt;
  return it->second;
}

// An option that is absent and an option given as "--name=" are both treated as missing.
std::string Args::Required(const std::string& name) const {
  auto v = Get(name);
  if (!v || v->empty()) throw UsageError("option --" + name + " is required");
  return *v;
}

namespace {

// Command-line text as a message shows it: short, unprintable bytes escaped.
std::string Shown(const std::string& text) {
  // The cap is checked before each character is added. So "..." is appended only when more input
  // remains past about 60 shown characters, and a text of exactly 60 plain characters comes back
  // whole.
  constexpr size_t kMaxShown = 60;
  std::string out;
  for (const char ch : text) {
    if (out.size() >= kMaxShown) return out + "...";
    const auto c = static_cast<unsigned char>(ch);
    // Control bytes are shown as hex escapes; for example, a tab becomes "\x09".
    if (c < 0x20 || c == 0x7F)
      out += fmt::format("\\x{:02X}", c);
    else
      out += ch;
  }
  return out;
}

// std::stoi skips leading whitespace and stops at the first non-digit, so both cases are refused
// by hand. "12a" leaves used at 2, and " 5" starts with a space, so both give nullopt. "+5" and
// "-3" are accepted. Out-of-range or non-numeric text throws inside stoi and also gives nullopt.
std::optional<int> WholeNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  try {
    size_t used = 0;
    const int r = std::stoi(text, &used);
    if (used != text.size() || std::isspace(static_cast<unsigned char>(text[0])))
      return std::nullopt;
    return r;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// An absent option yields def. A present option, even an empty one, must parse as a whole number
// or this throws UsageError.
int Args::IntOption(const std::string& name, int def) const {
  auto v = Get(name);
  if (!v) return def;
  const auto r = WholeNumber(*v);
  if (!r) throw UsageError("option --" + name + " needs a whole number, not \"" + Shown(*v) + "\"");
  return *r;
}

// An absent option gives an empty list. Each comma-separated part must be a whole number. Ranges
// are checked in CheckValue, not here.
TIntegerOpenArray Args::IdList(const std::string& name) const {
  TIntegerOpenArray ids;
  auto v = Get(name);
  if (!v) return ids;
  for (const auto& part : TTandor::SplitString(*v, ',')) {
    const auto id = WholeNumber(part);
    if (!id)
      throw UsageError("option --" + name + " needs ids separated by commas, not \"" + Shown(*v) +
                       "\"");
    ids.push_back(*id);
  }
  return ids;
}

const std::vector<OptionDecl>& GlobalOptionDecls() {
  // Every command also accepts these two flags, and they may appear before the command word.
  static const std::vector<OptionDecl> decls = {{"help", OptionKind::Flag},
                                                {"verbose", OptionKind::Flag}};
  return decls;
}

void ParseCommandLine(int argc, const char* const* argv, GlobalOptions& global,
                      std::vector<std::string>& rest) {
  // The default is the settings file beside the program, replaced by any "-I:" switch.
  global.iniFile = (std::filesystem::path(text::ProgramDirectory()) / "TANDOR.ini").string();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    std::string value;
    if (SwitchMatches(a, "I:", value)) {
      if (value.empty()) throw UsageError("switch I: needs the path of the settings file");
      // A relative path is resolved against the current directory at parse time.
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
    // Only the exact words "-h" and "-?" set help here, while "--help" is handled as a global
    // option later. Every other argument, including command words and "--" options, passes to rest
    // in its original order.
    if (a == "-h" || a == "-?") {
      global.help = true;
      continue;
    }
    rest.push_back(a);
  }
}

namespace {

// A bare "--" is not an option, so it is treated as a word.
bool IsOption(const std::string& a) { return a.size() > 2 && a.rfind("--", 0) == 0; }

// "--name" or "--name=value".
std::pair<std::string, std::optional<std::string>> SplitOption(const std::string& a) {
  const std::string body = a.substr(2);
  const auto eq = body.find('=');
  if (eq == std::string::npos) return {body, std::nullopt};
  return {body.substr(0, eq), body.substr(eq + 1)};
}

const OptionDecl* FindDecl(const std::vector<OptionDecl>& decls, const std::string& name) {
  for (const auto& s : decls)
    if (s.name == name) return &s;
  return nullptr;
}

// Levenshtein distance kept in a single row. Before row[j] is overwritten, diagonal holds the
// previous row's value at j-1. For example, "db" against "dbs" gives 1.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string UnknownOption(const std::string& name, const std::vector<OptionDecl>& decls) {
  std::string text = "unknown option --" + Shown(name);
  const OptionDecl* best = nullptr;
  // Only distances 0 to 2 lead to a suggestion. Because the comparison is strict, the first
  // declaration at the smallest distance wins a tie.
  size_t bestDistance = 3;  // suggest only close spellings
  for (const auto& s : decls) {
    const size_t d = EditDistance(name, s.name);
    if (d < bestDistance) {
      best = &s;
      bestDistance = d;
    }
  }
  if (best) text += " (did you mean --" + best->name + "?)";
  return text;
}

// Called only for id kinds; the default covers GroupId and GroupIds.
const char* IdWhat(OptionKind kind) {
  switch (kind) {
    case OptionKind::DbId:
    case OptionKind::DbIds:
    case OptionKind::TargetIds:
      return "database";
    case OptionKind::SchemaId:
    case OptionKind::SchemaIds:
      return "schema";
    default:
      return "group";
  }
}

// Refuses a value that does not fit the option's kind.
void CheckValue(const OptionDecl& decl, const std::string& value) {
  const std::string& name = decl.name;
  switch (decl.kind) {
    case OptionKind::Flag:
    case OptionKind::Text:
      return;
    case OptionKind::Integer:
      if (!WholeNumber(value))
        throw UsageError("option --" + name + " needs a whole number, not \"" + Shown(value) +
                         "\"");
      return;
    case OptionKind::DbId:
    case OptionKind::SchemaId:
    case OptionKind::GroupId: {
      const int min = decl.kind == OptionKind::GroupId ? 0 : 1;
      const auto id = WholeNumber(value);
      if (!id || *id < min)
        throw UsageError(fmt::format("option --{} needs a {} id (a whole number, {}), not \"{}\"",
                                     name, IdWhat(decl.kind), min ? "above 0" : "0 or above",
                                     Shown(value)));
      return;
    }
    case OptionKind::DbIds:
    case OptionKind::SchemaIds:
    case OptionKind::GroupIds:
    case OptionKind::TargetIds: {
      // Target lists allow 0, which stands for every target; database and schema lists start at 1.
      const int min =
          decl.kind == OptionKind::GroupIds || decl.kind == OptionKind::TargetIds ? 0 : 1;
      const auto parts = TTandor::SplitString(value, ',');
      for (const auto& part : parts) {
        const auto id = WholeNumber(part);
        if (!id || *id < min)
          throw UsageError(
              fmt::format("option --{} needs {} ids (whole numbers, {}) separated by commas, not "
                          "\"{}\"",
                          name, IdWhat(decl.kind), min ? "above 0" : "0 or above", Shown(value)));
      }
      return;
    }
  }
}

}  // namespace

// Options before the command must be global flags with no value. Each one is stored in
// args.options with an empty value, and in global. The loop takes the first registry entry whose
// name matches either the two words or the first word. A second word counts only when it is
// non-empty and does not start with '-'.
const Command* FindCommand(std::vector<std::string>& rest, Args& args, GlobalOptions& global,
                           std::string& name) {
  size_t i = 0;
  for (; i < rest.size() && IsOption(rest[i]); ++i) {
    const auto [option, value] = SplitOption(rest[i]);
    if (!FindDecl(GlobalOptionDecls(), option) || value)
      throw UsageError("option " + Shown(rest[i]) +
                       " comes before the command; write the command first");
    if (option == "help") global.help = true;
    if (option == "verbose") global.verbose = true;
    args.options[option] = "";
  }
  name.clear();
  // With no command word, rest is emptied, name stays empty and the result is nullptr.
  if (i >= rest.size()) {
    rest.clear();
    return nullptr;
  }
  const std::string first = rest[i];
  const bool hasSecond = i + 1 < rest.size() && !rest[i + 1].empty() && rest[i + 1][0] != '-';
  const std::string two = hasSecond ? first + " " + rest[i + 1] : std::string();
  const Command* found = nullptr;
  size_t used = 0;
  for (const auto& c : Registry()) {
    if (hasSecond && c.name == two) {
      found = &c;
      used = 2;
      break;
    }
    if (c.name == first) {
      found = &c;
      used = 1;
      break;
    }
  }
  // An unknown command keeps the words it was looked up by, so the error can show them.
  name = found ? found->name : (hasSecond ? two : first);
  // Removes the leading global options and the matched command words. When no command matched,
  // only the options are removed, so rest then starts at the unknown word.
  rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(i + (found ? used : 0)));
  return found;
}

void ParseOptions(const Command& command, const std::vector<std::string>& rest,
                  GlobalOptions& global, Args& args) {
  std::vector<OptionDecl> decls = command.options;
  // The global flags are appended after the command's own options, so the command's own
  // declaration is found first for a shared name.
  decls.insert(decls.end(), GlobalOptionDecls().begin(), GlobalOptionDecls().end());
  for (size_t i = 0; i < rest.size(); ++i) {
    const std::string& a = rest[i];
    // Words not starting with "--" become positional, including single-dash words such as "-x".
    if (!IsOption(a)) {
      args.positional.push_back(a);
      continue;
    }
    auto [name, value] = SplitOption(a);
    const OptionDecl* decl = FindDecl(decls, name);
    // Only the command's own options are offered as spelling suggestions.
    if (!decl) throw UsageError(UnknownOption(name, command.options));
    // Global flags may repeat, including a flag that FindCommand already stored before the
    // command; any other option may appear only once.
    if (args.Has(name) && !FindDecl(GlobalOptionDecls(), name))
      throw UsageError("option --" + name + " is given twice");
    if (decl->kind == OptionKind::Flag) {
      if (value) throw UsageError("option --" + name + " takes no value");
      value = "";
    } else if (!value) {
      // The next word is taken as the value unless it starts with "--". So "--file -x" gives the
      // value "-x".
      if (i + 1 >= rest.size() || IsOption(rest[i + 1]))
        throw UsageError("option --" + name + " needs a value");
      value = rest[++i];
    }
    CheckValue(*decl, *value);
    if (name == "help") global.help = true;
    if (name == "verbose") global.verbose = true;
    args.options[name] = *value;
  }
}

// ------------------------------------------------------------------ Context

Context::Context(GlobalOptions global, const Command* command, const Args* args)
    : global_(std::move(global)), command_(command), args_(args) {}

Context::~Context() {
  // The engine is detached from the configuration database first, and the transaction released,
  // before the connection is closed. If the orderly close throws, a forced close is tried instead,
  // and the exception does not leave the destructor.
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
  // The settings file is read on the first call only.
  if (!settings_) settings_ = std::make_unique<TIniFile>(global_.iniFile);
  return *settings_;
}

TTandor& Context::Engine() {
  if (!engine_) SetUpEngine();
  return *engine_;
}

TIBDatabase& Context::ConfigDatabase() {
  // Called only for its side effect: it creates configDb_ through SetUpEngine.
  Engine();
  return *configDb_;
}

void Context::SetUpEngine() {
  TIniFile& ini = Settings();
  engine_ = std::make_unique<TTandor>();
  // A single standard-error stream shared by every Context in the process and never destroyed.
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
  // Verbose logging is on if either the command line or the settings ask for it.
  engine_->LogVerbose = global_.verbose || ini.ReadBool(kMainSection, "Log.Verbose", false);
  engine_->LogErrSQLCmds = ini.ReadBool(kMainSection, "DBLog.ErrSQLCmds", false);
  engine_->LogErrSQLParams = ini.ReadBool(kMainSection, "DBLog.ErrSQLParams", false);
  engine_->NowAsUTC = ini.ReadBool(kMainSection, "NowAsUTC", false);
  engine_->LogName = ini.ReadString(kMainSection, "Log.Name", "");
  const int maxPackageMB = ini.ReadInteger(kMainSection, "MaxPackageSizeMB", 0);
  // The size is given in megabytes: 16 becomes 16 << 20 = 16777216 bytes. Zero or a negative value
  // keeps the engine's default, and the 64-bit shift cannot overflow an int.
  engine_->MaxDecodedPackageSize =
      maxPackageMB > 0 ? int64_t{maxPackageMB} << 20 : TTandor::kDefaultMaxPackageSize;
  engine_->IBUtilPath = ini.ReadString(kMainSection, "IBUtilPath", "");
  engine_->ConfigDatabasePrefix = ini.ReadString2(kMainSection, kConfigSection, "ObjPrefix", "");

  configDb_ = std::make_unique<TIBDatabase>();
  const auto& env = global_.environment;
  configDb_->DatabaseName = ExpandSetting(ini.ReadString(kConfigSection, "DatabaseName", ""), env);
  // A missing database name is a runtime_error rather than a UsageError, and the message names the
  // section and the settings file.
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
  // The character set is always passed, and it is NONE when the settings do not give one.
  configDb_->Params.push_back(
      "lc_ctype=" + ExpandSetting(ini.ReadString(kConfigSection, "CharSet", "NONE"), env));
  // SQL dialect 3 is used unless the settings choose another.
  configDb_->SQLDialect = ini.ReadInteger(kConfigSection, "SQLDialect", 3);
  if (global_.traceSql) configDb_->TraceFlags = 1023;
  // The transaction is made the database's default, so statements without an explicit transaction
  // run in it.
  configTr_ = std::make_unique<TIBTransaction>(
      configDb_.get(), std::vector<std::string>{"write", "read_committed", "rec_version", "wait"});
  configDb_->DefaultTransaction = configTr_.get();
  // The engine is given the database only after all its parameters are in place.
  engine_->SetConfigDatabase(configDb_.get());
}

void Context::OpenConfigDatabase() {
  TIBDatabase& db = ConfigDatabase();
  // Does nothing when the database is already connected.
  if (!db.Connected()) db.Open();
}

void Context::OpenCheckedConfigDatabase() {
  OpenConfigDatabase();
  // State 0 means the configuration is current, and ids are then checked. For the other states the
  // connection is closed before the conflict is reported.
  switch (Engine().ConfigVersionState()) {
    case 0:
      CheckIdsExist();
      return;
    case 1:
      ConfigDatabase().Close();
      TandorError("Config database is not up to date. Upgrade it.", ekConflict);
    default:
      ConfigDatabase().Close();
      TandorError("Config database cannot be upgraded", ekConflict);
  }
}

void Context::CheckIdsExist() {
  // A Context built without a command or arguments checks nothing.
  if (!command_ || !args_) return;
  TTandor& engine = Engine();
  const auto count = [&](const std::string& sql) {
    return engine.QueryValue(&ConfigDatabase(), sql).AsInt64();
  };
  // The schemas a group id must belong to: those given with it, if any.
  TIntegerOpenArray schemas;
  // Schema ids are collected before the loop so that any group check can be limited to them.
  for (const auto& decl : command_->options)
    if (decl.kind == OptionKind::SchemaId || decl.kind == OptionKind::SchemaIds)
      for (int32_t id : args_->IdList(decl.name)) schemas.push_back(id);
  for (const auto& decl : command_->options) {
    const bool isId = decl.kind != OptionKind::Flag && decl.kind != OptionKind::Text &&
                      decl.kind != OptionKind::Integer;
    if (!isId || !args_->Has(decl.name)) continue;
    for (const int32_t id : args_->IdList(decl.name)) {
      switch (decl.kind) {
        case OptionKind::TargetIds:
          // Target 0 stands for every target and is not looked up; any other target is checked as
          // a database.
          if (id == 0) break;  // every target
          [[fallthrough]];
        case OptionKind::DbId:
        case OptionKind::DbIds:
          if (!count(fmt::format("SELECT COUNT(*) FROM {} WHERE DBID={}",
                                 engine.ConfigTable("DATABASES"), id)))
            throw UsageError(fmt::format("option --{}: database {} is not defined", decl.name, id));
          break;
        case OptionKind::SchemaId:
        case OptionKind::SchemaIds:
          if (!count(fmt::format("SELECT COUNT(*) FROM {} WHERE SCHEMAID={}",
                                 engine.ConfigTable("SCHEMATA"), id)))
            throw UsageError(fmt::format("option --{}: schema {} is not defined", decl.name, id));
          break;
        case OptionKind::GroupId:
        case OptionKind::GroupIds:
          // With no schema given, IdCondition adds nothing, and the group may belong to any
          // schema.
          if (!count(fmt::format("SELECT COUNT(*) FROM {} WHERE GROUPID={}{}",
                                 engine.ConfigTable("SCHEMADB"), id,
                                 TTandor::IdCondition(schemas, "SCHEMAID", " AND ", ""))))
            throw UsageError(fmt::format(
                "option --{}: group {} is not defined in {}", decl.name, id,
                schemas.empty()
                    ? std::string("any schema")
                    : "schema " + TTandor::JoinStrings(TTandor::IntsToStrings(schemas), ",")));
          break;
        default:
          break;
      }
    }
  }
}

// A function-local static is created on first call. So Registration objects in other files can add
// to it safely during their own static initialisation.
std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}

// Appends the commands in the order given, so registry order follows the order of static
// initialisation.
Registration::Registration(std::vector<Command> commands) {
  for (auto& c : commands) Registry().push_back(std::move(c));
}

}  // namespace tandor::cli
