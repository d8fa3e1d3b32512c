/*
 * Holds the task settings dialog's state and moves it between the dialog and a task's section of
 * the settings file. The state is the name, comment, replication type, option flags, and two maps
 * keyed by control name, one for text fields and one for check boxes. The Fields table drives
 * Load, Validate and Save alike, pairing each control with its key, kind and default. Load fills
 * the state from the section, and Enabled tells the dialog which controls apply to the chosen type
 * and options. Save validates everything first and then rewrites the whole section in one batch.
 */
#include "TaskSettingsForm.h"

#include <fmt/format.h>
#include <strings.h>

#include "DataModule.h"
#include "IniFile.h"
#include "TaskSettings.h"
#include "core/RunParams.h"
#include "text/Trim.h"

namespace tandor::ui {

// Indexed by ReplType; its size sets the range that Validate accepts.
const std::vector<std::string> kReplTypeNames = {"online", "offline - source", "offline - target",
                                                 "target", "synchronization"};

namespace {

using K = TFieldKind;
constexpr TFieldSection T = TFieldSection::Task;

bool SameName(const std::string& a, const std::string& b) {
  // Names match without case and only at equal length, so "Task1" equals "TASK1" but not "Task10".
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// The batch settings of online runs: whole numbers in their range.
void CheckBatchText(const TFieldDef& f, const std::string& text) {
  const std::string_view key = f.Key;
  if (text.empty() || (key != "BatchSize" && key != "BatchMilliseconds")) return;
  const int max = key == "BatchSize" ? kMaxBatchSize : kMaxBatchMilliseconds;
  // CheckFieldText has already checked the Integer kind; this adds the range. The list must hold
  // exactly one number from 1 to the maximum, so "0" and "5,6" are refused.
  const std::vector<int32_t> v = ParseIntList(text);
  if (v.size() != 1 || v[0] < 1 || v[0] > max)
    throw ESettingsError(fmt::format("{} ({}): \"{}\" is not a whole number from 1 to {}",
                                     f.Control, f.Key, text, max));
}

}  // namespace

const std::vector<TFieldDef>& TTaskSettingsForm::Fields() {
  // The table is built once and shared. Its order is the order in which Load, Validate and Save
  // visit the fields, and the first field to fail names the error.
  static const std::vector<TFieldDef> fields = {
      {"SchemaId", "SchemaId", K::IdList, T, ""},
      {"GroupId", "GroupId", K::IdList, T, ""},
      {"SrcDBId", "SrcDBId", K::IdList, T, ""},
      {"TgtDBId", "TgtDBId", K::IdList, T, ""},
      {"NowAsUTC", "NowAsUTC", K::Check3, T, ""},
      {"OfflineDir", "OfflineDir", K::OfflineDir, T, ""},
      {"ReceiveData", "ReceiveData", K::Check, T, "1"},
      {"SendData", "SendData", K::Check, T, "1"},
      {"ResendData", "ResendData", K::Check, T, "1"},
      {"BatchSize", "BatchSize", K::Integer, T, ""},
      {"BatchMilliseconds", "BatchMilliseconds", K::Integer, T, ""},
      {"LogName", "Log.Name", K::Text, T, ""},
      {"ReplLog", "ReplLog.FileName", K::Text, T, ""},
      {"ReplLogMaxSize", "ReplLog.MaxSize", K::Integer, T, ""},
      {"ReplLogRotate", "ReplLog.RotateCount", K::Integer, T, ""},
      {"DBLog", "DBLog.FileName", K::Text, T, ""},
      {"DBLogMaxSize", "DBLog.MaxSize", K::Integer, T, ""},
      {"DBLogRotate", "DBLog.RotateCount", K::Integer, T, ""},
      {"DBSysLog", "DBLog.SysLogName", K::Text, T, ""},
      {"LogErrSQLCmds", "DBLog.ErrSQLCmds", K::Check3, T, ""},
      {"LogErrSQLParams", "DBLog.ErrSQLParams", K::Check3, T, ""},
      {"Disable", "Disabled", K::Check, T, "0"},
      {"Cron", "Scheduler.Cron", K::Cron, T, ""},
      {"FileLock", "Scheduler.FileLock", K::Text, T, ""},
      {"TimerInterval", "Scheduler.Interval", K::Duration, T, ""},
      {"MaxReplRunTime", "Scheduler.MaxRunTime", K::Duration, T, ""},
      {"OnEvent", "Scheduler.ReplOnEvent", K::Check3, T, ""},
      {"Event", "Scheduler.Event", K::Text, T, ""},
  };
  return fields;
}

bool TaskSectionExists(const TIniFile& Ini, const std::string& Name, const std::string& Except) {
  const std::string wanted = kTaskSectionPrefix + Name;
  // Sections under Except are skipped, so a task compared against its own name, even in another
  // case, does not count as a clash.
  const std::string skip = Except.empty() ? std::string() : kTaskSectionPrefix + Except;
  for (const std::string& s : Ini.ReadSections())
    if (SameName(s, wanted) && (skip.empty() || !SameName(s, skip))) return true;
  return false;
}

void TTaskSettingsForm::Load(const TIniFile& Ini, const std::string& Name) {
  TaskName = Name;
  const std::string section = kTaskSectionPrefix + Name;
  const bool exists = !Name.empty() && Ini.SectionExists(section);
  Comment = exists ? DecodeComment(Ini.ReadString(section, "Comment", "")) : std::string();
  // A missing section or an empty name loads the defaults. A negative ReplType in the file is
  // raised to 0.
  ReplType = exists ? std::max(0, Ini.ReadInteger(section, "ReplType", 0)) : 0;
  const int options = exists ? Ini.ReadInteger(section, "ReplOptions", 0) : 0;
  // ReplOptions bits: 1 ReplOpt, 2 RepToSource, 4 RepToTarget, 8 ExtConflict. For example, 13 sets
  // ReplOpt, RepToTarget and ExtConflict but not RepToSource.
  ReplOpt = options & 1;
  RepToSource = (options & 2) != 0;
  RepToTarget = (options & 4) != 0;
  ExtConflict = (options & 8) != 0;
  Text.clear();
  Checks.clear();
  for (const TFieldDef& f : Fields()) {
    const bool has = exists && Ini.ValueExists(section, f.Key);
    if (IsCheck(f.Kind)) {
      if (has)
        Checks[f.Control] =
            Ini.ReadBool(section, f.Key, false) ? TCheck::Checked : TCheck::Unchecked;
      else if (f.Kind == K::Check3)
        Checks[f.Control] = TCheck::Grayed;
      else  // the value the task itself assumes for a missing key
        Checks[f.Control] = std::string(f.Default) == "1" ? TCheck::Checked : TCheck::Unchecked;
    } else {
      // Text values are trimmed on load; a missing key takes the field's load default.
      Text[f.Control] = has ? text::Trim(Ini.ReadString(section, f.Key, "")) : f.Default;
    }
  }
}

bool TTaskSettingsForm::Enabled(const std::string& Control) const {
  auto in = [&](std::initializer_list<int> types) {
    for (int t : types)
      if (t == ReplType) return true;
    return false;
  };
  const bool records = ReplOpt == 0;
  // A trailing "Button" is cut off, so "OfflineDirButton" follows "OfflineDir". The control name
  // must be longer than "Button" itself for the cut to apply.
  const std::string c = Control.size() > 6 && Control.ends_with("Button")
                            ? Control.substr(0, Control.size() - 6)
                            : Control;
  if (c == "SrcDBId") return in({0, 1, 2});
  if (c == "OnEvent") return in({0, 1, 3});
  if (c == "Event") return in({0, 1});
  if (c == "OfflineDir" || c == "ReceiveData" || c == "SendData" || c == "ResendData")
    return in({1, 2});
  if (c == "BatchSize" || c == "BatchMilliseconds") return in({0, 3});
  if (c == "ReplOpt") return in({0, 2});
  if (c == "ExtConflict") return in({3}) || (in({0, 2}) && records);
  if (c == "RepToSource") return in({1, 3}) || (in({0, 2}) && records);
  // Records mode is ReplOpt 0, so type 2 with ReplOpt set disables RepToTarget. Controls not named
  // here are always enabled.
  if (c == "RepToTarget") return in({0, 2}) && records;
  return true;
}

int TTaskSettingsForm::ReplOptions() const {
  // The reverse of Load's decoding: RepToSource and ExtConflict alone give 2 + 8 = 10.
  return (ReplOpt ? 1 : 0) + (RepToSource ? 2 : 0) + (RepToTarget ? 4 : 0) + (ExtConflict ? 8 : 0);
}

void TTaskSettingsForm::Validate(const TIniFile& Ini, const std::string& PreviousName,
                                 const TExpandFn& Expand) const {
  const std::string name = CheckTaskName(TaskName);
  // A name equal to the previous one, ignoring case, is not checked for clashes, so renaming "A"
  // to "a" is allowed.
  if (!SameName(name, text::Trim(PreviousName)) && TaskSectionExists(Ini, name, {}))
    throw ESettingsError("Task name already exists");
  if (ReplType < 0 || ReplType >= static_cast<int>(kReplTypeNames.size()))
    throw ESettingsError("RType (ReplType): no valid replication type chosen");
  for (const TFieldDef& f : Fields()) {
    if (IsCheck(f.Kind)) continue;
    const auto it = Text.find(f.Control);
    // Text fields missing from the map are skipped. ReplType is passed as the number used to fill
    // the offline-folder pattern.
    if (it != Text.end()) CheckFieldText(f, text::Trim(it->second), Expand, ReplType);
    if (it != Text.end()) CheckBatchText(f, text::Trim(it->second));
  }
}

void TTaskSettingsForm::Save(TIniFile& Ini, const std::string& PreviousName,
                             const TExpandFn& Expand) const {
  // Validation runs before the batch starts, so a refused form writes nothing.
  Validate(Ini, PreviousName, Expand);
  const std::string name = text::Trim(TaskName);
  const std::string oldSection =
      PreviousName.empty() ? std::string() : kTaskSectionPrefix + PreviousName;
  const std::string section = kTaskSectionPrefix + name;
  // A renamed or edited task keeps the Index of its old section. A new task gets none here, so
  // RenumberTasks has to follow.
  const bool hadIndex = !oldSection.empty() && Ini.ValueExists(oldSection, "Index");
  const int index = hadIndex ? Ini.ReadInteger(oldSection, "Index", 0) : 0;

  TIniBatch batch(Ini);
  if (!oldSection.empty()) Ini.EraseSection(oldSection);
  // The target section is erased too, so the whole section is rewritten and keys that the form
  // does not hold disappear from it.
  Ini.EraseSection(section);
  if (hadIndex) Ini.WriteInteger(section, "Index", index);
  // The file cannot keep blanks at the start of a value.
  const std::string comment = EncodeComment(Comment);
  Ini.WriteString(section, "Comment",
                  comment.substr(std::min(comment.find_first_not_of(' '), comment.size())));
  Ini.WriteInteger(section, "ReplType", ReplType);
  for (const TFieldDef& f : Fields()) {
    if (IsCheck(f.Kind)) {
      const auto it = Checks.find(f.Control);
      // Grayed boxes and empty texts are not written, so the default of [Tandor] or the task
      // applies to them.
      if (it != Checks.end() && it->second != TCheck::Grayed)
        Ini.WriteBool(section, f.Key, it->second == TCheck::Checked);
    } else if (const auto it = Text.find(f.Control); it != Text.end()) {
      const std::string value = text::Trim(it->second);
      if (!value.empty()) Ini.WriteString(section, f.Key, value);
    }
  }
  Ini.WriteInteger(section, "ReplOptions", ReplOptions());
  batch.Commit();
}

}  // namespace tandor::ui
