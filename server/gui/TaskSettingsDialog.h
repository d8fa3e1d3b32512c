#pragma once
// "Task settings": the widgets over TTaskSettingsForm. OK hands the form to
// a callback that validates and saves it; an error keeps the dialog open
// and shows its message.
#include <QDialog>
#include <functional>

#include "FieldControls.h"
#include "TaskSettingsForm.h"

class QComboBox;
class QPlainTextEdit;
class QRadioButton;
class QTabWidget;
class QDialogButtonBox;

namespace tandor::gui {

class TTaskSettingsDialog : public QDialog {
  Q_OBJECT
 public:
  using TApply = std::function<void(const ui::TTaskSettingsForm&)>;
  // Lookup(control, the dialog's current values) returns the edit's new
  // text, or nothing.
  using TLookup =
      std::function<std::optional<QString>(const QString&, const ui::TTaskSettingsForm&)>;

  TTaskSettingsDialog(const ui::TTaskSettingsForm& Form, TApply Apply, QWidget* Parent = nullptr);

  void SetOkEnabled(bool Enabled);
  void SetLookup(TLookup Lookup) { lookup_ = std::move(Lookup); }
  ui::TTaskSettingsForm Form() const;

  void accept() override;

 private:
  void UpdateEnabled();

  ui::TTaskSettingsForm form_;
  TApply apply_;
  TLookup lookup_;
  TFieldControls fields_;
  QTabWidget* pages_ = nullptr;
  QLineEdit* name_ = nullptr;
  QPlainTextEdit* comment_ = nullptr;
  QComboBox* type_ = nullptr;
  QRadioButton* records_ = nullptr;
  QRadioButton* logMode_ = nullptr;
  QCheckBox* repToSource_ = nullptr;
  QCheckBox* repToTarget_ = nullptr;
  QCheckBox* extConflict_ = nullptr;
  QDialogButtonBox* buttons_ = nullptr;
  QMap<QString, QWidget*> buttonsByEdit_;
};

}  // namespace tandor::gui
