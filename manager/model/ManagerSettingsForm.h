#pragma once
// The manager's settings dialog without its widgets: the shared settings
// form on the manager's own section, without the controls the manager does
// not show (their keys keep what the file holds), plus the manager's key
// length and the folder of the database utilities.
//
// Main thread only.
#include <set>
#include <string>

#include "ServerSettingsForm.h"

namespace tandor {
class TIniFile;
}

namespace tandor::manager {

class TManSettingsForm {
 public:
  TManSettingsForm();
  // Controls of the shared dialog the manager hides: tray, instance and
  // threading, the replication log, the offline folder and the scheduler.
  static const std::set<std::string>& HiddenControls();

  ui::TServerSettingsForm Base;
  std::string KeyLength;  // as typed; loaded as the number in effect (255 unset)
  std::string IBUtilPath;

  void Load(const TIniFile& Ini);
  // The shared form's checks and keys, then KeyLength (manager section) and
  // IBUtilPath (main section), all in one save; a refusal writes nothing.
  void Save(TIniFile& Ini, const ui::TExpandFn& Expand = nullptr) const;
};

}  // namespace tandor::manager
