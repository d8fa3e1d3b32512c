#pragma once
// "Settings": the widgets over TServerSettingsForm, shared with the manager
// (which adds its own fields and hides the server's). A field named in the
// form's Hidden set is not shown, with its caption; so are a group or a
// page whose every field is hidden. OK hands the form to a
// callback that saves it; an error keeps the dialog open with its message.
#include <QDialog>
#include <functional>

#include "FieldControls.h"
#include "ServerSettingsForm.h"

class QComboBox;
class QDialogButtonBox;
class QTabWidget;
class QPushButton;

namespace tandor::gui {

class TServerSettingsDialog : public QDialog {
  Q_OBJECT
 public:
  using TApply = std::function<void(const ui::TServerSettingsForm&)>;
  using TExpand = std::function<std::string(const std::string&)>;

  TServerSettingsDialog(const ui::TServerSettingsForm& Form, const QString& IniFile, TApply Apply,
                        TExpand Expand, QWidget* Parent = nullptr);

  void SetOkEnabled(bool Enabled);
  ui::TServerSettingsForm Form() const;
  QTabWidget* Pages() const { return pages_; }
  // The help page the Help button opens ("settings" by default).
  void SetHelpTopic(const QString& Topic) { helpTopic_ = Topic; }

  void accept() override;

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  void UpdateEnabled();
  void UpdatePassword();
  // The local-database check; false when the user keeps a local name and
  // the check asked (nothing to do then either).
  void CheckLocalDatabase();

  ui::TServerSettingsForm form_;
  TApply apply_;
  TExpand expand_;
  TFieldControls fields_;
  QTabWidget* pages_ = nullptr;
  QComboBox* dialect_ = nullptr;
  QComboBox* charSet_ = nullptr;
  QPushButton* scramble_ = nullptr;
  QDialogButtonBox* buttons_ = nullptr;
  QString helpTopic_ = "settings";
  bool shown_ = false;
  bool databaseEdited_ = false;
};

// "Environment [%s]": NAME=VALUE lines in one memo.
bool EditEnvironment(QWidget* Parent, const QString& Location, std::vector<std::string>& Lines);

}  // namespace tandor::gui
