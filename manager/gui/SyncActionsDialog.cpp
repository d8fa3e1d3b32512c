/*
 * Shows a TSyncActionsDesigner in an editable dialog. The constructor loads the text into the
 * designer, builds the widgets and wires each edit back into the designer. Rebuild refills the
 * action list and shows the panel of the current view. LoadControls copies the selected action's
 * settings into the panel, and StoreControls copies them back through Apply and refreshes that
 * list row. loading_ is set while the dialog itself writes to widgets, so the signals those writes
 * raise neither store half-loaded values nor move the selection. The conditions text is parsed
 * only when its edit loses focus.
 */
#include "SyncActionsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "HelpFiles.h"
#include "ManagerAbout.h"

namespace tandor::manager {

namespace {

// Gives a widget the same object name and accessible name, so it can be found by either, and
// returns it so the call can wrap a new-expression.
template <class W>
W* Named(W* w, const QString& name) {
  w->setObjectName(name);
  w->setAccessibleName(name);
  return w;
}

QComboBox* Editable(QWidget* parent, const QString& name) {
  auto* c = Named(new QComboBox(parent), name);
  c->setEditable(true);
  return c;
}

}  // namespace

TSyncActionsDialog::TSyncActionsDialog(const std::string& text, QWidget* parent) : QDialog(parent) {
  setWindowTitle("Sync actions designer");
  setObjectName("SchemaRelationsSyncActionsDialog");
  // The designer is loaded before any widget is built, so the conditions text and the list below
  // can be filled from it.
  designer_.Load(text);

  auto* type = new QGroupBox("Database &type", this);
  auto* th = new QHBoxLayout(type);
  interbase_ = Named(new QRadioButton("Interbase", type), "Interbase");
  sqlLog_ = Named(new QRadioButton("SQL log", type), "SqlLog");
  // The view signals are connected only at the end of the constructor, so this initial check
  // stores nothing in the designer.
  interbase_->setChecked(true);
  th->addWidget(interbase_);
  th->addWidget(sqlLog_);

  list_ = Named(new QListWidget(this), "ActionList");
  list_->setFont(QFont("Monospace"));
  list_->setMinimumWidth(420);
  auto* add = Named(new QPushButton("&Add", this), "AddBtn");
  delete_ = Named(new QPushButton("D&elete", this), "DeleteBtn");
  condition_ = Named(new QPlainTextEdit(this), "Condition");
  condition_->setLineWrapMode(QPlainTextEdit::NoWrap);
  condition_->setMaximumHeight(80);
  condition_->setPlainText(QString::fromStdString(designer_.ConditionsText()));
  // The dialog watches this edit's events so that eventFilter can parse the conditions when focus
  // leaves it.
  condition_->installEventFilter(this);

  dbPanel_ = Named(new QGroupBox("Database target", this), "DatabasePanel");
  auto* df = new QFormLayout(dbPanel_);
  loop_ = Named(new QComboBox(dbPanel_), "Loop");
  loop_->addItems({"loop source table", "loop target table"});
  update_ = Named(new QCheckBox("&UPDATE non equal records", dbPanel_), "Update");
  insert_ = Named(new QCheckBox("&INSERT new records", dbPanel_), "Insert");
  deleteBox_ = Named(new QCheckBox("&DELETE non existing records", dbPanel_), "Delete");
  log1_ = Named(new QComboBox(dbPanel_), "ComboBox1");
  log1_->addItems({"direct synchronization", "log differential SQL commands"});
  where1Src_ = Editable(dbPanel_, "Where1_Src");
  where1Tgt_ = Editable(dbPanel_, "Where1_Tgt");
  df->addRow("&Method", loop_);
  df->addRow(update_);
  df->addRow(insert_);
  df->addRow(deleteBox_);
  df->addRow("&Log", log1_);
  df->addRow("&Condition (source)", where1Src_);
  df->addRow("Condition (target)", where1Tgt_);

  sqlPanel_ = Named(new QGroupBox("SQL log target", this), "SqlLogPanel");
  auto* sf = new QFormLayout(sqlPanel_);
  log2_ = Named(new QComboBox(sqlPanel_), "ComboBox2");
  log2_->addItems({"log to SQL log defined in DATABASES", "log to DB Log"});
  where2Src_ = Editable(sqlPanel_, "Where2_Src");
  sf->addRow("&Log", log2_);
  sf->addRow("&Condition", where2Src_);

  auto* buttons = new QDialogButtonBox(
      QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("OKBtn");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("CancelBtn");
  buttons->button(QDialogButtonBox::Help)->setObjectName("HelpBtn");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(buttons, &QDialogButtonBox::helpRequested, this,
          [this] { gui::OpenHelp(this, ManagerHelpTopic("sync")); });

  auto* listButtons = new QVBoxLayout;
  listButtons->addWidget(add);
  listButtons->addWidget(delete_);
  listButtons->addStretch(1);
  auto* listRow = new QHBoxLayout;
  listRow->addWidget(list_, 1);
  listRow->addLayout(listButtons);
  auto* v = new QVBoxLayout(this);
  v->addWidget(type);
  v->addLayout(listRow, 1);
  auto* condLabel = new QLabel("Conditional &defines (WHERE)", this);
  condLabel->setBuddy(condition_);
  v->addWidget(condLabel);
  v->addWidget(condition_);
  v->addWidget(dbPanel_);
  v->addWidget(sqlPanel_);
  v->addWidget(buttons);

  // Only sqlLog_ is connected. The two buttons share one group box, so choosing Interbase unchecks
  // SQL log, raises toggled(false) and selects the database view.
  connect(sqlLog_, &QRadioButton::toggled, this, [this](bool on) {
    designer_.View = on ? TSyncView::SqlLog : TSyncView::Database;
    Rebuild();
  });
  // Rebuild and LoadControls clear and reselect the list under loading_, and the row changes this
  // raises must not overwrite Selected. A user's choice stores the row, which is -1 when none, and
  // loads its settings.
  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (loading_) return;
    designer_.Selected = row;
    LoadControls();
  });
  // Add and Delete change both the actions and the selection in the designer, so the whole list is
  // rebuilt rather than patched.
  connect(add, &QPushButton::clicked, this, [this] {
    designer_.Add();
    Rebuild();
  });
  connect(delete_, &QPushButton::clicked, this, [this] {
    designer_.Delete();
    Rebuild();
  });
  // Any change in any panel control writes the whole control set back. StoreControls ignores these
  // signals while loading_ is set.
  for (QComboBox* c : {loop_, log1_, log2_})
    connect(c, &QComboBox::currentIndexChanged, this, [this] { StoreControls(); });
  for (QComboBox* c : {where1Src_, where1Tgt_, where2Src_})
    connect(c, &QComboBox::editTextChanged, this, [this] { StoreControls(); });
  for (QCheckBox* c : {update_, insert_, deleteBox_})
    connect(c, &QCheckBox::toggled, this, [this] { StoreControls(); });
  // The condition names fill the where combos before Rebuild sets their edit texts, so the
  // selected action's conditions are shown rather than cleared.
  FillConditionNames();
  Rebuild();
}

void TSyncActionsDialog::Rebuild() {
  loading_ = true;
  list_->clear();
  for (size_t i = 0; i < designer_.Data().Actions.size(); ++i)
    list_->addItem(QString::fromStdString(designer_.ListText(i)));
  // Done under loading_, so currentRowChanged does not reach the designer. A Selected of -1 leaves
  // no row current.
  list_->setCurrentRow(designer_.Selected);
  loading_ = false;
  // Each panel is shown only in its view, and LoadControls then enables both only when an action
  // is selected.
  dbPanel_->setVisible(designer_.View == TSyncView::Database);
  sqlPanel_->setVisible(designer_.View == TSyncView::SqlLog);
  LoadControls();
}

void TSyncActionsDialog::LoadControls() {
  loading_ = true;
  const bool selected = designer_.Selected >= 0;
  dbPanel_->setEnabled(selected);
  sqlPanel_->setEnabled(selected);
  delete_->setEnabled(selected);
  // The checked states are loaded as stored. Insert is then enabled only when looping the source
  // table, and Delete only when looping the target.
  const TSyncControls c = designer_.Controls();
  loop_->setCurrentIndex(c.LoopTarget ? 1 : 0);
  update_->setChecked(c.Update);
  insert_->setChecked(c.Insert);
  deleteBox_->setChecked(c.Delete);
  insert_->setEnabled(!c.LoopTarget);
  deleteBox_->setEnabled(c.LoopTarget);
  log1_->setCurrentIndex(c.DiffLog ? 1 : 0);
  log2_->setCurrentIndex(c.ToDBLog ? 1 : 0);
  where1Src_->setEditText(QString::fromStdString(c.SrcWhere));
  where2Src_->setEditText(QString::fromStdString(c.SqlWhere));
  where1Tgt_->setEditText(QString::fromStdString(c.TgtWhere));
  loading_ = false;
}

void TSyncActionsDialog::StoreControls() {
  // Skipped while the dialog writes the widgets itself, and when no action is selected.
  if (loading_ || designer_.Selected < 0) return;
  // All nine settings are read back together, so one changed control also stores the others as
  // they are shown.
  TSyncControls c;
  c.LoopTarget = loop_->currentIndex() == 1;
  c.Update = update_->isChecked();
  c.Insert = insert_->isChecked();
  c.Delete = deleteBox_->isChecked();
  c.DiffLog = log1_->currentIndex() == 1;
  c.SrcWhere = where1Src_->currentText().toStdString();
  c.TgtWhere = where1Tgt_->currentText().toStdString();
  c.ToDBLog = log2_->currentIndex() == 1;
  c.SqlWhere = where2Src_->currentText().toStdString();
  designer_.Apply(c);
  const int row = designer_.Selected;
  loading_ = true;
  // Only the selected row's text is replaced, so the current row stays. item returns null for a
  // row out of range, which is skipped.
  if (auto* item = list_->item(row)) item->setText(QString::fromStdString(designer_.ListText(row)));
  // Same enable rule as in LoadControls, applied at once when the loop choice changes.
  insert_->setEnabled(!c.LoopTarget);
  deleteBox_->setEnabled(c.LoopTarget);
  loading_ = false;
}

void TSyncActionsDialog::FillConditionNames() {
  // Each where combo keeps what was typed in it. Its list of names is replaced under a signal
  // blocker, so no editTextChanged reaches StoreControls, and then the old text is put back.
  for (QComboBox* c : {where1Src_, where1Tgt_, where2Src_}) {
    const QString text = c->currentText();
    const QSignalBlocker block(c);
    c->clear();
    for (const auto& cond : designer_.Data().Conditions)
      c->addItem(QString::fromStdString(cond.Name));
    c->setEditText(text);
  }
}

bool TSyncActionsDialog::eventFilter(QObject* o, QEvent* e) {
  // Parsing only on focus loss lets half-typed conditions stand while editing. A refused text
  // shows the error, the edit keeps its text, and the combos keep their old names.
  if (o == condition_ && e->type() == QEvent::FocusOut) {
    try {
      designer_.SetConditionsText(condition_->toPlainText().toStdString());
      FillConditionNames();
    } catch (const std::exception& ex) {
      QMessageBox::critical(this, windowTitle(), QString::fromStdString(ex.what()));
    }
  }
  // The event is always passed on, so the edit still gets its own focus-out handling.
  return QDialog::eventFilter(o, e);
}

}  // namespace tandor::manager
