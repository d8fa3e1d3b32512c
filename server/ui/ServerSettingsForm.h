#pragma once
// The logic of the settings dialog without its widgets, shared by the
// server and the manager: loads the global settings, the configuration
// database connection, the program's own section and the environment into
// plain values, checks them, and saves them in one go.
//
// One thread at a time (the main thread).
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "SettingsFields.h"

namespace tandor {
class TIniFile;
}

namespace tandor::ui {

// Character sets offered for the configuration connection, "NONE" first.
extern const std::vector<std::string> kCharSets;

class TServerSettingsForm {
 public:
  // Every edit, list and check box of the dialog, page by page.
  static const std::vector<TFieldDef>& Fields();

  // OwnSection: the running program's section ("Tandor.Server").
  explicit TServerSettingsForm(std::string OwnSection);

  std::map<std::string, std::string> Text;  // edits and lists by control name
  std::map<std::string, TCheck> Checks;     // check boxes by control name
  std::vector<std::string> Environment;     // NAME=VALUE lines
  // Controls the program does not show; they keep what the file holds
  // (the server hides LogVerbose, which is written anyway).
  std::set<std::string> Hidden;
  // Further keys a program's dialog saves with the form, in the same save
  // (the manager's key length and utility folder).
  std::function<void(TIniFile&)> SaveExtra;

  void Load(const TIniFile& Ini);
  // Throws ESettingsError with the first problem.
  void Validate(const TExpandFn& Expand = nullptr) const;
  // Validates, then writes every visible control, LogVerbose, and the
  // environment section in one save. A refusal leaves the file as it was.
  // A password typed in clear is stored scrambled.
  void Save(TIniFile& Ini, const TExpandFn& Expand = nullptr) const;

  // The "*" button: enabled while the password is not already scrambled;
  // Scramble replaces it by its scrambled form.
  bool CanScramblePassword() const;
  void ScramblePassword();

 private:
  std::string SectionOf(const TFieldDef& Field) const;
  std::string own_;
};

// What the local-database check found for a configuration database name
// (after macro expansion): nothing for a name with a server part.
struct TLocalDatabaseWarning {
  std::string Message;      // to ask Yes/No
  std::string Replacement;  // "localhost:" + path, for Yes
  bool UncheckMultiThreading = false;
};
std::optional<TLocalDatabaseWarning> CheckLocalDatabase(const std::string& ExpandedName,
                                                        bool MultiThreadingChecked);

// The text shown when the multi-threading box is checked (OK/Cancel).
extern const char* const kMultiThreadingWarning;

}  // namespace tandor::ui
