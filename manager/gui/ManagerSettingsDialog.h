#pragma once
// The manager's own settings: the key length of generated log tables, the
// folder of the database utilities and the lines kept in the log terminal.
// The shared pages of the server's settings dialog (configuration
// database, logs) are not part of this dialog yet.
#include <QDialog>

class QLineEdit;

namespace tandor {
class TIniFile;
}

namespace tandor::manager {

class TManSettingsDialog : public QDialog {
  Q_OBJECT
 public:
  TManSettingsDialog(TIniFile& ini, QWidget* parent = nullptr);
  void LoadFromIni();
  void SaveToIni();
  void accept() override;

  QLineEdit* KeyLength;
  QLineEdit* IBUtilPath;
  QLineEdit* MaxLines;

 private:
  TIniFile& ini_;
};

}  // namespace tandor::manager
