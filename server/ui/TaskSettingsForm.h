#pragma once
// The logic of the task-settings dialog without its widgets: loads a task's
// section of the settings file into plain values, decides which fields the
// replication type enables, validates, and saves the section as a whole.
//
// Values are what the controls show: edits hold trimmed texts (empty = the
// key is not set, so the [Tandor] default applies), three-state boxes may
// be Grayed (key not set). One thread at a time (the main thread).
#include <map>
#include <string>
#include <vector>

#include "SettingsFields.h"

namespace tandor {
class TIniFile;
}

namespace tandor::ui {

// Names of the replication types, in ReplType order (the RType list).
extern const std::vector<std::string> kReplTypeNames;

class TTaskSettingsForm {
 public:
  // Edits and check boxes of the dialog other than name, comment, type and
  // the ReplOptions controls, in dialog order.
  static const std::vector<TFieldDef>& Fields();

  std::string TaskName;  // TaskNameEdit
  std::string Comment;   // decoded: may hold line breaks
  int ReplType = 0;      // RType
  int ReplOpt = 0;       // 0 "records", 1 "replication log" (ReplOptions bit 0)
  bool RepToSource = false, RepToTarget = false, ExtConflict = false;  // bits 1, 2, 3
  std::map<std::string, std::string> Text;                             // edits by control name
  std::map<std::string, TCheck> Checks;  // check boxes by control name

  // Loads [Tandor.Task.<Name>]; an empty name gives the values of a new task.
  void Load(const TIniFile& Ini, const std::string& Name);

  // Whether the replication type (and the records/replication-log choice)
  // enables a control; the "..." button of an id edit follows its edit.
  bool Enabled(const std::string& Control) const;

  // Checks everything Save would write; throws ESettingsError with the
  // first problem. PreviousName is the task's name before editing (empty
  // for a new task).
  void Validate(const TIniFile& Ini, const std::string& PreviousName,
                const TExpandFn& Expand = nullptr) const;

  // Validates, then replaces the section of PreviousName (if any) by the
  // section of the new name in one save; Index is kept. A refusal or a
  // failed save leaves the file as it was.
  void Save(TIniFile& Ini, const std::string& PreviousName,
            const TExpandFn& Expand = nullptr) const;

  // ReplOptions as stored: ReplOpt + 2 RepToSource + 4 RepToTarget + 8 ExtConflict.
  int ReplOptions() const;
};

// True when a section other than [Tandor.Task.<Except>] is named
// [Tandor.Task.<Name>], ignoring case.
bool TaskSectionExists(const TIniFile& Ini, const std::string& Name, const std::string& Except);

}  // namespace tandor::ui
