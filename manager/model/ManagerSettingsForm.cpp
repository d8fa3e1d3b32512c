/*
 * Loads and saves the manager's settings dialog by delegating to the shared form and adding the
 * manager's two own keys.
 */
#include "ManagerSettingsForm.h"

#include "IniFile.h"
#include "ManagerDataModule.h"
#include "SchemaEditorModel.h"

namespace tandor::manager {

TManSettingsForm::TManSettingsForm() : Base(kManagerSection) { Base.Hidden = HiddenControls(); }

const std::set<std::string>& TManSettingsForm::HiddenControls() {
  static const std::set<std::string> hidden = {
      "ShowOnSysTray",  "RunMinimized",  "OnlyOneInstance", "InstanceId",    "MultiThreading",
      "MaxReplThreads", "ReplLog",       "ReplLogMaxSize",  "ReplLogRotate", "OfflineDir",
      "DisableAll",     "Cron",          "FileLock",        "TimerInterval", "OnEvent",
      "Event",          "MaxReplRunTime"};
  return hidden;
}

void TManSettingsForm::Load(const TIniFile& Ini) {
  Base.Load(Ini);
  const TManagerSettings s = ReadManagerSettings(Ini);
  KeyLength = s.KeyLength;
  IBUtilPath = s.IBUtilPath;
}

void TManSettingsForm::Save(TIniFile& Ini, const ui::TExpandFn& Expand) const {
  // Save is const, so it works on a copy of Base. Hidden is set again, and SaveExtra writes the
  // two keys inside the shared form's single save.
  ui::TServerSettingsForm f = Base;
  f.Hidden = HiddenControls();
  // f.Save runs within this call, so the captured this still holds KeyLength and IBUtilPath.
  f.SaveExtra = [this](TIniFile& ini) { WriteManagerSettings(ini, {KeyLength, IBUtilPath}); };
  f.Save(Ini, Expand);
}

}  // namespace tandor::manager
