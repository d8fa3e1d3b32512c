/*
 * Holds the settings dialog's values in plain maps and moves them between an ini file and the
 * dialog. The static Fields table ties each control to an ini key, a kind, a section tag and a
 * default. SectionOf turns the tag into the configuration section, the program's own section or
 * the main section. Load fills Text, Checks and Environment from the file. Validate checks those
 * values against the field kinds, and Save runs Validate first and then writes everything through
 * one TIniBatch that is committed only at the end. CheckLocalDatabase is separate: it builds the
 * Yes/No question for a configuration database named without a server part.
 */
#include "ServerSettingsForm.h"

#include <fmt/format.h>

#include "DataModule.h"
#include "IniFile.h"
#include "core/Tandor.h"
#include "text/ConnectionString.h"
#include "text/Trim.h"

namespace tandor::ui {

const std::vector<std::string> kCharSets = {
    "NONE",      "ASCII",     "BIG_5",    "CYRL",    "DOS437",  "DOS850",    "DOS852",
    "DOS857",    "DOS860",    "DOS861",   "DOS863",  "DOS865",  "EUCJ_0208", "GB_2312",
    "ISO8859_1", "ISO8859_2", "KSC_5601", "NEXT",    "OCTETS",  "SJIS_0208", "UNICODE_FSS",
    "UTF8",      "WIN1250",   "WIN1251",  "WIN1252", "WIN1253", "WIN1254"};

const char* const kMultiThreadingWarning =
    "Interbase Express (IBX) causes machine crash when ANY local server database - database name "
    "without server prefix - is used in ANY non-VCL thread. This may cause data lost and a serious "
    "problem.\r\nDouble check that none of used databases (configuration database, all "
    "source/target databases) are defined as local database.";

namespace {
using K = TFieldKind;
// Short section tags keep the rows of the table below on one line each.
constexpr TFieldSection C = TFieldSection::Config;
constexpr TFieldSection O = TFieldSection::Own;
constexpr TFieldSection M = TFieldSection::Main;
}  // namespace

const std::vector<TFieldDef>& TServerSettingsForm::Fields() {
  // Each row gives the control name, the ini key, the kind, the section tag and the default text.
  // Check-box defaults are the texts "0" or "1", which Load turns into a bool by comparing with
  // "1".
  static const std::vector<TFieldDef> fields = {
      // "Config.database"
      {"Database", "DatabaseName", K::Text, C, ""},
      {"UserName", "User", K::Text, C, ""},
      {"Password", "Password", K::Text, C, ""},
      {"ObjPrefix", "ObjPrefix", K::Text, C, ""},
      {"SQLDialect", "SQLDialect", K::Integer, C, "3"},
      {"CharSet", "CharSet", K::Text, C, "NONE"},
      // "Appearence"
      {"MaxLines", "MaxLogLines", K::Integer, O, ""},
      {"ShowOnSysTray", "ShowOnSysTray", K::Check, O, "0"},
      {"RunMinimized", "RunMinimized", K::Check, O, "0"},
      {"OnlyOneInstance", "OnlyOneInstance", K::Check, O, "0"},
      {"InstanceId", "InstanceId", K::Integer, O, "20"},
      {"MultiThreading", "MultiThreading", K::Check, M, "0"},
      {"MaxReplThreads", "MaxReplThreads", K::Integer, M, ""},
      // "Log"
      {"ReplLog", "ReplLog.FileName", K::Text, M, "NUL"},
      {"ReplLogMaxSize", "ReplLog.MaxSize", K::Integer, M, ""},
      {"ReplLogRotate", "ReplLog.RotateCount", K::Integer, M, ""},
      {"DBLog", "DBLog.FileName", K::Text, M, "NUL"},
      {"DBLogMaxSize", "DBLog.MaxSize", K::Integer, M, ""},
      {"DBLogRotate", "DBLog.RotateCount", K::Integer, M, ""},
      {"DBSysLog", "DBLog.SysLogName", K::Text, M, ""},
      {"LogErrSQLCmds", "DBLog.ErrSQLCmds", K::Check, M, "0"},
      {"LogErrSQLParams", "DBLog.ErrSQLParams", K::Check, M, "0"},
      {"LogVerbose", "Log.Verbose", K::Check, M, "0"},
      // "Replication"
      {"NowAsUTC", "NowAsUTC", K::Check, M, "0"},
      {"OfflineDir", "OfflineDir", K::OfflineDir, M, ""},
      // "Scheduler"
      {"DisableAll", "DisableAll", K::Check, M, "0"},
      {"Cron", "Scheduler.Cron", K::Cron, M, ""},
      {"FileLock", "Scheduler.FileLock", K::Text, M, ""},
      {"TimerInterval", "Scheduler.Interval", K::Duration, M, ""},
      {"OnEvent", "Scheduler.ReplOnEvent", K::Check, M, "0"},
      {"Event", "Scheduler.Event", K::Text, M, "REPL$REPLICATENOW"},
      {"MaxReplRunTime", "Scheduler.MaxRunTime", K::Duration, M, ""},
  };
  return fields;
}

TServerSettingsForm::TServerSettingsForm(std::string OwnSection) : own_(std::move(OwnSection)) {}

std::string TServerSettingsForm::SectionOf(const TFieldDef& Field) const {
  switch (Field.Section) {
    case TFieldSection::Config:
      return kConfigSection;
    case TFieldSection::Own:
      return own_;
    // Main, and any tag not matched above, maps to the main section.
    default:
      return kMainSection;
  }
}

// Every field is loaded, hidden ones too; Save later skips the hidden ones, so the values the file
// holds for them stay.
void TServerSettingsForm::Load(const TIniFile& Ini) {
  Text.clear();
  Checks.clear();
  for (const TFieldDef& f : Fields()) {
    const std::string section = SectionOf(f);
    if (IsCheck(f.Kind))
      Checks[f.Control] = Ini.ReadBool(section, f.Key, std::string(f.Default) == "1")
                              ? TCheck::Checked
                              : TCheck::Unchecked;
    else
      Text[f.Control] = Ini.ReadString(section, f.Key, f.Default);
  }
  // The environment is kept as raw lines and split into name and value only when checked or saved.
  Environment = Ini.ReadSectionValues(kEnvironmentSection);
}

// Check boxes, hidden controls and controls missing from Text are skipped. Every text is trimmed
// before it is checked, and OfflineValue 0 is used for the offline-folder pattern.
void TServerSettingsForm::Validate(const TExpandFn& Expand) const {
  for (const TFieldDef& f : Fields()) {
    if (IsCheck(f.Kind) || Hidden.contains(f.Control)) continue;
    const auto it = Text.find(f.Control);
    if (it == Text.end()) continue;
    const std::string value = text::Trim(it->second);
    CheckFieldText(f, value, Expand, 0);
    // Although CheckFieldText accepts empty text, an empty SQLDialect fails here because it is
    // neither "1" nor "3".
    if (std::string(f.Control) == "SQLDialect" && value != "1" && value != "3")
      throw ESettingsError(fmt::format("SQLDialect (SQLDialect): \"{}\" is not 1 or 3", value));
  }
  // Blank lines and lines starting with '=' are ignored. The name is the trimmed text before the
  // first '=', or the whole line when there is none. It cannot be empty here, because the trimmed
  // line starts with neither whitespace nor '='.
  for (const std::string& line : Environment) {
    const std::string l = text::Trim(line);
    if (l.empty() || l.front() == '=') continue;
    const std::string name = text::Trim(l.substr(0, l.find('=')));
    // In an ini file, a name starting with these characters would be read back as a comment or a
    // section header.
    if (name.front() == ';' || name.front() == '#' || name.front() == '[')
      throw ESettingsError(
          fmt::format("Environment: the name \"{}\" cannot start with '{}'", name, name.front()));
  }
}

void TServerSettingsForm::Save(TIniFile& Ini, const TExpandFn& Expand) const {
  // Validate throws before the batch exists, so a refused save writes nothing.
  Validate(Expand);
  TIniBatch batch(Ini);
  for (const TFieldDef& f : Fields()) {
    // LogVerbose is written even when the server hides it.
    const bool alwaysWritten = std::string(f.Control) == "LogVerbose";
    if (Hidden.contains(f.Control) && !alwaysWritten) continue;
    const std::string section = SectionOf(f);
    if (IsCheck(f.Kind)) {
      const auto it = Checks.find(f.Control);
      // A check box is written only when it has an entry in Checks.
      if (it != Checks.end()) Ini.WriteBool(section, f.Key, it->second == TCheck::Checked);
      continue;
    }
    const auto it = Text.find(f.Control);
    if (it == Text.end()) continue;
    std::string value = text::Trim(it->second);
    // An empty password stays empty, and one already scrambled is not scrambled twice.
    if (std::string(f.Control) == "Password" && !value.empty() && !TTandor::IsScrambled(value))
      value = TTandor::ScramblePassword(value, true);
    Ini.WriteString(section, f.Key, value);
  }
  // The section is erased and then rewritten, so lines removed in the dialog also disappear from
  // the file. A line without '=' is stored with an empty value.
  Ini.EraseSection(kEnvironmentSection);
  for (const std::string& line : Environment) {
    const std::string l = text::Trim(line);
    if (l.empty() || l.front() == '=') continue;
    const auto eq = l.find('=');
    const std::string name = text::Trim(l.substr(0, eq));
    const std::string value =
        eq == std::string::npos ? std::string() : text::Trim(l.substr(eq + 1));
    Ini.WriteString(kEnvironmentSection, name, value);
  }
  // Extra keys go into the same batch, before the commit.
  if (SaveExtra) SaveExtra(Ini);
  batch.Commit();
}

// Unlike Save, this tests the untrimmed text.
bool TServerSettingsForm::CanScramblePassword() const {
  const auto it = Text.find("Password");
  return it != Text.end() && !it->second.empty() && !TTandor::IsScrambled(it->second);
}

void TServerSettingsForm::ScramblePassword() {
  if (CanScramblePassword()) Text["Password"] = TTandor::ScramblePassword(Text["Password"], true);
}

// Returns nothing for an empty or non-local name. Otherwise it offers "localhost:" plus the parsed
// path as the replacement, and asks to uncheck multi-threading only when that box was checked; in
// that case it also says so in the message.
std::optional<TLocalDatabaseWarning> CheckLocalDatabase(const std::string& ExpandedName,
                                                        bool MultiThreadingChecked) {
  const std::string name = text::Trim(ExpandedName);
  if (name.empty() || !text::IsLocalConnection(name)) return std::nullopt;
  const std::string path = text::ParseConnectionString(name).path;
  TLocalDatabaseWarning w;
  w.Message = fmt::format(
      "You have probably entered configuration database as Local server database. This is not "
      "compatible to multi-threading. Use \"localhost:{}\" prefix to enable it. ",
      path);
  if (MultiThreadingChecked) {
    w.Message += "Multi-threading checkbox has been unchecked.";
    w.UncheckMultiThreading = true;
  }
  w.Replacement = "localhost:" + path;
  return w;
}

}  // namespace tandor::ui
