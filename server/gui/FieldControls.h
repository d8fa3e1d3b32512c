#pragma once
// Controls for the fields of a settings dialog, built from the field tables
// of the display-free layer: an edit or a check box per field, named after
// the field (objectName and accessible name), with a caption.
#include <QCheckBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMap>
#include <QString>

class QTabWidget;

#include "SettingsFields.h"

namespace tandor::gui {

// The controls of one dialog by field control name.
class TFieldControls {
 public:
  // Adds a row for Field to Layout with Caption; a Check3 field gets a
  // three-state box. Blue captions mark values that are task defaults.
  QWidget* Add(QFormLayout* Layout, const ui::TFieldDef& Field, const QString& Caption,
               bool Blue = false);

  // An edit for Field without a layout row (the caller places it).
  QLineEdit* MakeEdit(const ui::TFieldDef& Field);

  QLineEdit* Edit(const QString& Control) const { return edits_.value(Control); }
  QCheckBox* Check(const QString& Control) const { return checks_.value(Control); }

  // Moves values between the controls and the display-free form.
  void Show(const std::map<std::string, std::string>& Text,
            const std::map<std::string, ui::TCheck>& Checks);
  void Take(std::map<std::string, std::string>& Text,
            std::map<std::string, ui::TCheck>& Checks) const;

 private:
  QMap<QString, QLineEdit*> edits_;
  QMap<QString, QCheckBox*> checks_;
};

// Ctrl+PgDown / Ctrl+PgUp in Dialog turn the pages of Pages from any control.
void AddPageKeys(QWidget* Dialog, QTabWidget* Pages);

// Names a control for tools that drive the window from outside.
void NameControl(QWidget* Widget, const QString& Name, const QString& Accessible = {});

// Settings texts are bytes of the file; shown as UTF-8, stored as UTF-8.
inline QString FromStd(const std::string& s) { return QString::fromStdString(s); }
inline std::string ToStd(const QString& s) { return s.toStdString(); }

}  // namespace tandor::gui
