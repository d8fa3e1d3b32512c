#pragma once
// The generic record dialog: labelled controls bound to the columns of a
// record editor, OK / Cancel / Help on the right. OK stores what was
// typed and saves; a refusal or database error is shown and the dialog
// stays open with the typed values.
#include <QDialog>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "RecordEditor.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace tandor::manager {

class TRecordDialog : public QDialog {
  Q_OBJECT
 public:
  TRecordDialog(TRecordEditor& editor, const QString& caption, QWidget* parent = nullptr);

  QLineEdit* AddEdit(const QString& label, const std::string& column, bool readOnly = false);
  QPlainTextEdit* AddMemo(const QString& label, const std::string& column, bool wrap = true);
  QCheckBox* AddCheck(const QString& label, const std::string& column);
  // items: shown text and stored value.
  QComboBox* AddList(const QString& label, const std::string& column,
                     const std::vector<std::pair<QString, QString>>& items, bool editable = false);
  // A button right of a control (the password "*", the options "...").
  QPushButton* AddButton(QWidget* beside, const QString& text, const QString& name);
  // Any widget right of a control.
  void AddBeside(QWidget* beside, QWidget* extra);
  // Controls added from now on go into a titled group.
  void BeginGroup(const QString& title, const QString& name);
  // A note under the last control (the file name's syntax hint).
  QLabel* AddNote(const QString& text, const QString& name);
  QPushButton* AddPanelButton(const QString& text, const QString& name);

  // The section of the help page the Help button opens.
  QString HelpSection = "dialogs";
  // Runs after loading and after every change of a control.
  std::function<void()> OnChange;
  // Writes the controls into the editor (conversion errors throw).
  void Store();
  // Reads the editor into the controls.
  void Load();
  QWidget* Control(const std::string& column) const;
  void SetEnabled(const std::string& column, bool enabled);

  void accept() override;

 private:
  enum class Kind { Edit, Memo, Check, List };
  struct Binding {
    std::string Column;
    Kind K;
    QWidget* W;
  };
  void Add(const QString& label, const std::string& column, Kind k, QWidget* w);
  void Changed();

  TRecordEditor& editor_;
  QFormLayout* form_;
  QVBoxLayout* panel_;
  std::vector<Binding> bindings_;
  bool loading_ = false;
};

// "$%.8x" of a mask.
QString MaskText(int32_t mask);

}  // namespace tandor::manager
