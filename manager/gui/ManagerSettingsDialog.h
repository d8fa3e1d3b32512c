#pragma once
// The manager's "Settings": the shared settings dialog on the manager's own
// section, without the server's tray, instance, threading, replication-log,
// offline and scheduler controls, and with the key length of generated log
// tables and the folder of the database utilities on the "Replication"
// page. OK saves everything in one go; a refusal keeps the dialog open.
#include "ManagerSettingsForm.h"
#include "ServerSettingsDialog.h"

class QLineEdit;

namespace tandor::manager {

class TManSettingsDialog : public gui::TServerSettingsDialog {
  Q_OBJECT
 public:
  // expand: the data module's macro expansion, for the local-database check.
  TManSettingsDialog(TIniFile& ini, TExpand expand, QWidget* parent = nullptr);

  QLineEdit* KeyLength;
  QLineEdit* IBUtilPath;

 private:
  static ui::TServerSettingsForm LoadedBase(const TIniFile& ini);
  void Save(const ui::TServerSettingsForm& base);

  TIniFile& ini_;
  TExpand expand_;
};

}  // namespace tandor::manager
