/*
 * Extends the shared settings dialog with two manager-only edits on its Replication page. The base
 * dialog gets the loaded shared settings and a callback that calls Save. Save merges the two edits
 * with the shared values and writes the whole form in one go.
 */
#include "ManagerSettingsDialog.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>

#include "FieldControls.h"
#include "IniFile.h"

namespace tandor::manager {

// Static because it runs in the base-class initializer, before any member exists. It loads the
// full form and hands on only its shared part.
ui::TServerSettingsForm TManSettingsDialog::LoadedBase(const TIniFile& ini) {
  TManSettingsForm f;
  f.Load(ini);
  return f.Base;
}

TManSettingsDialog::TManSettingsDialog(TIniFile& ini, TExpand expand, QWidget* parent)
    : gui::TServerSettingsDialog(
          LoadedBase(ini), QString::fromStdString(ini.FileName()),
          [this](const ui::TServerSettingsForm& f) { Save(f); }, expand, parent),
      ini_(ini),
      expand_(std::move(expand)) {
  gui::NameControl(this, "TManSettingsDialog", "Settings");
  SetHelpTopic("manager#settings");
  // The form is loaded a second time to get the manager-only values, which the base part does not
  // carry.
  TManSettingsForm loaded;
  loaded.Load(ini_);

  // Relies on the base dialog having a page named "ReplicationPage" laid out by a QFormLayout.
  QWidget* page = Pages()->findChild<QWidget*>("ReplicationPage");
  auto* form = qobject_cast<QFormLayout*>(page->layout());
  KeyLength = new QLineEdit(QString::fromStdString(loaded.KeyLength));
  gui::NameControl(KeyLength, "KeyLength");
  form->addRow("Max.&key length:", KeyLength);
  KeyLength->setMaximumWidth(80);
  // The long caption goes above its edit, which takes the whole width.
  IBUtilPath = new QLineEdit(QString::fromStdString(loaded.IBUtilPath));
  gui::NameControl(IBUtilPath, "IBUtilPath");
  auto* l = new QLabel("Interbase/Firebird &utility directory (gbak,...):");
  l->setBuddy(IBUtilPath);
  form->addRow(l);
  form->addRow(IBUtilPath);
}

void TManSettingsDialog::Save(const ui::TServerSettingsForm& base) {
  TManSettingsForm f;
  f.Base = base;
  f.KeyLength = KeyLength->text().toStdString();
  f.IBUtilPath = IBUtilPath->text().toStdString();
  // expand_ is passed so that saving can expand macros for the local-database check.
  f.Save(ini_, expand_);
}

}  // namespace tandor::manager
