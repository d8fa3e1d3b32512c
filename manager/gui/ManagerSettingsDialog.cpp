#include "ManagerSettingsDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "IniFile.h"
#include "ManagerDataModule.h"
#include "SchemaEditorModel.h"

namespace tandor::manager {

TManSettingsDialog::TManSettingsDialog(TIniFile& ini, QWidget* parent)
    : QDialog(parent), ini_(ini) {
  setWindowTitle("Settings");
  setObjectName("ManSettingsDialog");
  auto* form = new QFormLayout;
  const auto edit = [&](const QString& label, const QString& name) {
    auto* e = new QLineEdit(this);
    e->setObjectName(name);
    e->setAccessibleName(name);
    auto* l = new QLabel(label, this);
    l->setBuddy(e);
    form->addRow(l, e);
    return e;
  };
  MaxLines = edit("Max lines in terminal", "MaxLines");
  KeyLength = edit("Max.key length", "KeyLength");
  IBUtilPath = edit("Interbase/Firebird utility directory (gbak,...)", "IBUtilPath");
  IBUtilPath->setMinimumWidth(260);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("OKBtn");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("CancelBtn");
  connect(buttons, &QDialogButtonBox::accepted, this, &TManSettingsDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* v = new QVBoxLayout(this);
  v->addLayout(form);
  v->addWidget(buttons);
  LoadFromIni();
}

void TManSettingsDialog::LoadFromIni() {
  const TManagerSettings s = ReadManagerSettings(ini_);
  KeyLength->setText(QString::fromStdString(s.KeyLength));
  IBUtilPath->setText(QString::fromStdString(s.IBUtilPath));
  MaxLines->setText(QString::number(MaxLogLines(ini_, 100)));
}

void TManSettingsDialog::SaveToIni() {
  WriteManagerSettings(ini_, {KeyLength->text().toStdString(), IBUtilPath->text().toStdString()});
  ini_.WriteString(kManagerSection, "MaxLogLines", MaxLines->text().toStdString());
}

void TManSettingsDialog::accept() {
  SaveToIni();
  QDialog::accept();
}

}  // namespace tandor::manager
