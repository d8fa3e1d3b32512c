/*
 * Edits a task's settings in a tabbed dialog. The name, comment, replication type, mode and
 * conflict boxes are the dialog's own widgets; the other fields are created by TFieldControls from
 * field definitions found by control name. The constructor shows the form's values and only then
 * connects the type and mode widgets to UpdateEnabled. UpdateEnabled rebuilds a form from the
 * widgets and asks it which controls are enabled. Form() reads the widgets back, and accept passes
 * that result to the apply callback; only if the callback succeeds is form_ replaced and the
 * dialog closed.
 */
#include "TaskSettingsDialog.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

#include "HelpFiles.h"

namespace tandor::gui {

namespace {

// Linear search over the form's field list. An unknown control name throws std::logic_error, so a
// misspelt name fails while the dialog is being built.
const ui::TFieldDef& FieldDef(const char* control) {
  for (const auto& f : ui::TTaskSettingsForm::Fields())
    if (std::string_view(f.Control) == control) return f;
  throw std::logic_error(std::string("no task field ") + control);
}

// Adds a tab holding a form layout with right-aligned labels and fields that grow to the page
// width.
QFormLayout* AddPage(QTabWidget* tabs, const QString& title, const QString& name) {
  auto* page = new QWidget;
  NameControl(page, name, title);
  auto* form = new QFormLayout(page);
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
  tabs->addTab(page, title);
  return form;
}

}  // namespace

TTaskSettingsDialog::TTaskSettingsDialog(const ui::TTaskSettingsForm& Form, TApply Apply,
                                         QWidget* Parent)
    : QDialog(Parent), form_(Form), apply_(std::move(Apply)) {
  setWindowTitle("Task settings");
  NameControl(this, "TServerTaskSettingsDialog", "Task settings");
  auto* top = new QVBoxLayout(this);
  pages_ = new QTabWidget;
  NameControl(pages_, "PageControl1", "Pages");
  top->addWidget(pages_);

  // Common
  QFormLayout* common = AddPage(pages_, "Common", "CommonPage");
  name_ = new QLineEdit;
  NameControl(name_, "TaskNameEdit", "Task name");
  common->addRow("Task &name:", name_);
  comment_ = new QPlainTextEdit;
  NameControl(comment_, "Comment", "Comment");
  common->addRow("&Comment:", comment_);

  // General
  QFormLayout* general = AddPage(pages_, "General", "GeneralPage");
  type_ = new QComboBox;
  NameControl(type_, "RType", "Replication type");
  for (const auto& t : ui::kReplTypeNames) type_->addItem(FromStd(t));
  general->addRow("Replication &type:", type_);
  const std::pair<const char*, const char*> ids[] = {{"SchemaId", "&SchemaId:"},
                                                     {"GroupId", "&GroupId:"},
                                                     {"SrcDBId", "S&rcDBId:"},
                                                     {"TgtDBId", "Tgt&DBId:"}};
  // Each id gets its edit and a "..." button in one row. The button is stored by control name so
  // UpdateEnabled can enable and disable it together with the edit. The focus proxy passes focus
  // on the row, and the label's mnemonic, to the edit.
  for (const auto& [id, caption] : ids) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    QWidget* edit = fields_.MakeEdit(FieldDef(id));
    h->addWidget(edit);
    auto* button = new QPushButton("...");
    NameControl(button, QString(id) + "Button", QString("Select ") + id);
    button->setFixedWidth(32);
    h->addWidget(button);
    buttonsByEdit_.insert(id, button);
    row->setFocusProxy(edit);
    auto* label = new QLabel(caption);
    label->setBuddy(edit);
    general->addRow(label, row);
    const QString control = id;
    // Without a lookup the button does nothing. The lookup receives the dialog's current values,
    // not the form it was opened with, and the edit changes only when a value comes back.
    connect(button, &QPushButton::clicked, this, [this, control] {
      if (!lookup_) return;
      QLineEdit* e = fields_.Edit(control);
      if (auto v = lookup_(control, this->Form())) e->setText(*v);
    });
    // Ctrl+Up or Ctrl+Down in the edit presses its button.
    for (auto key : {QKeySequence(Qt::CTRL | Qt::Key_Up), QKeySequence(Qt::CTRL | Qt::Key_Down)}) {
      // WidgetShortcut makes the keys act only while this edit has focus.
      auto* sc = new QShortcut(key, edit, nullptr, nullptr, Qt::WidgetShortcut);
      connect(sc, &QShortcut::activated, button, &QPushButton::click);
    }
  }
  auto* modes = new QGroupBox("Mode");
  NameControl(modes, "ReplOpt", "Mode");
  auto* modesLayout = new QHBoxLayout(modes);
  records_ = new QRadioButton("records");
  logMode_ = new QRadioButton("replication log");
  NameControl(records_, "ReplOptRecords", "records");
  NameControl(logMode_, "ReplOptLog", "replication log");
  modesLayout->addWidget(records_);
  modesLayout->addWidget(logMode_);
  general->addRow(modes);
  repToSource_ = new QCheckBox("Report conflicts to source");
  repToTarget_ = new QCheckBox("Report conflicts to target");
  extConflict_ = new QCheckBox("Extended conflict check");
  NameControl(repToSource_, "RepToSource");
  NameControl(repToTarget_, "RepToTarget");
  NameControl(extConflict_, "ExtConflict");
  // An empty label puts each check box in the field column.
  for (QCheckBox* b : {repToSource_, repToTarget_, extConflict_}) general->addRow(QString(), b);
  fields_.Add(general, FieldDef("NowAsUTC"), "Time stamps in UTC", true);
  fields_.Add(general, FieldDef("BatchSize"), "&Batch size [changes]:");
  fields_.Add(general, FieldDef("BatchMilliseconds"), "Batch &time [ms]:");

  QFormLayout* offline = AddPage(pages_, "Offline", "OfflinePage");
  fields_.Add(offline, FieldDef("OfflineDir"), "Offline &folder:", true);
  fields_.Add(offline, FieldDef("ReceiveData"), "Receive data");
  fields_.Add(offline, FieldDef("SendData"), "Send data");
  fields_.Add(offline, FieldDef("ResendData"), "Resend data");

  QFormLayout* log = AddPage(pages_, "Log", "LogPage");
  fields_.Add(log, FieldDef("LogName"), "Log &name:", true);
  fields_.Add(log, FieldDef("ReplLog"), "&Replication log file:", true);
  fields_.Add(log, FieldDef("ReplLogMaxSize"), "Max. size [bytes]:", true);
  fields_.Add(log, FieldDef("ReplLogRotate"), "Rotated copies:", true);
  fields_.Add(log, FieldDef("DBLog"), "&DB log file:", true);
  fields_.Add(log, FieldDef("DBLogMaxSize"), "Max. size [bytes]:", true);
  fields_.Add(log, FieldDef("DBLogRotate"), "Rotated copies:", true);
  fields_.Add(log, FieldDef("DBSysLog"), "System log name:", true);
  fields_.Add(log, FieldDef("LogErrSQLCmds"), "Log SQL commands of errors", true);
  fields_.Add(log, FieldDef("LogErrSQLParams"), "Log SQL parameters of errors", true);

  QFormLayout* sched = AddPage(pages_, "Scheduler", "SchedulerPage");
  // "&&" shows a literal ampersand instead of marking a mnemonic.
  fields_.Add(sched, FieldDef("Disable"), "Disable timer && event");
  fields_.Add(sched, FieldDef("Cron"), "&Cron:", true);
  fields_.Add(sched, FieldDef("TimerInterval"), "Min. &interval:", true);
  fields_.Add(sched, FieldDef("MaxReplRunTime"), "Max. run &time:", true);
  fields_.Add(sched, FieldDef("FileLock"), "&Lock file:", true);
  fields_.Add(sched, FieldDef("OnEvent"), "Repl.on event", true);
  fields_.Add(sched, FieldDef("Event"), "&Event:", true);

  auto* note = new QLabel(
      "Parameters indicated by blue color may override default settings from global settings "
      "dialog.");
  note->setWordWrap(true);
  NameControl(note, "NoteLabel", "Note");
  top->addWidget(note);
  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel |
                                  QDialogButtonBox::Help);
  NameControl(buttons_->button(QDialogButtonBox::Ok), "OKBtn", "OK");
  NameControl(buttons_->button(QDialogButtonBox::Cancel), "CancelBtn", "Cancel");
  NameControl(buttons_->button(QDialogButtonBox::Help), "HelpBtn", "Help");
  top->addWidget(buttons_);
  connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(buttons_, &QDialogButtonBox::helpRequested, this,
          [this] { OpenHelp(this, "task-settings"); });

  AddPageKeys(this, pages_);

  // Show the form.
  name_->setText(FromStd(form_.TaskName));
  comment_->setPlainText(FromStd(form_.Comment));
  // An out-of-range ReplType is clamped: with five entries, 9 shows as index 4 and -1 as index 0.
  type_->setCurrentIndex(std::clamp(form_.ReplType, 0, type_->count() - 1));
  (form_.ReplOpt ? logMode_ : records_)->setChecked(true);
  repToSource_->setChecked(form_.RepToSource);
  repToTarget_->setChecked(form_.RepToTarget);
  extConflict_->setChecked(form_.ExtConflict);
  fields_.Show(form_.Text, form_.Checks);
  // A new task, with an empty name, opens on the Common tab with the cursor in the name; an
  // existing task opens on General.
  pages_->setCurrentIndex(form_.TaskName.empty() ? 0 : 1);
  if (form_.TaskName.empty()) name_->setFocus();
  // These are connected after the values are set, so showing the form does not fire UpdateEnabled;
  // it runs once below. One signal on records_ is enough, because the two radio buttons in the
  // group box switch each other.
  connect(type_, &QComboBox::currentIndexChanged, this, &TTaskSettingsDialog::UpdateEnabled);
  connect(records_, &QRadioButton::toggled, this, &TTaskSettingsDialog::UpdateEnabled);
  UpdateEnabled();
  resize(520, 480);
}

// Starts from a copy of form_, so values the dialog has no widget for pass through unchanged.
ui::TTaskSettingsForm TTaskSettingsDialog::Form() const {
  ui::TTaskSettingsForm f = form_;
  f.TaskName = ToStd(name_->text());
  // Line ends as the file stores them.
  f.Comment = ToStd(comment_->toPlainText().replace("\n", "\r\n"));
  f.ReplType = type_->currentIndex();
  f.ReplOpt = logMode_->isChecked() ? 1 : 0;
  f.RepToSource = repToSource_->isChecked();
  f.RepToTarget = repToTarget_->isChecked();
  f.ExtConflict = extConflict_->isChecked();
  fields_.Take(f.Text, f.Checks);
  return f;
}

// Rebuilds the whole form from the widgets on each change. For every field definition it enables
// or disables the edit, the check box and the lookup button together; null lookups skip controls
// that have none. The mode box is found by the object name given to it above.
void TTaskSettingsDialog::UpdateEnabled() {
  const ui::TTaskSettingsForm f = Form();
  for (const auto& decl : ui::TTaskSettingsForm::Fields()) {
    const QString c = decl.Control;
    const bool on = f.Enabled(decl.Control);
    if (QWidget* w = fields_.Edit(c)) w->setEnabled(on);
    if (QWidget* w = fields_.Check(c)) w->setEnabled(on);
    if (QWidget* b = buttonsByEdit_.value(c)) b->setEnabled(on);
  }
  findChild<QWidget*>("ReplOpt")->setEnabled(f.Enabled("ReplOpt"));
  repToSource_->setEnabled(f.Enabled("RepToSource"));
  repToTarget_->setEnabled(f.Enabled("RepToTarget"));
  extConflict_->setEnabled(f.Enabled("ExtConflict"));
}

void TTaskSettingsDialog::SetOkEnabled(bool Enabled) {
  buttons_->button(QDialogButtonBox::Ok)->setEnabled(Enabled);
}

// If the apply callback throws, its message is shown and the dialog stays open with form_
// unchanged. With no callback, the values are accepted as they are.
void TTaskSettingsDialog::accept() {
  const ui::TTaskSettingsForm f = Form();
  try {
    if (apply_) apply_(f);
  } catch (const std::exception& e) {
    QMessageBox::warning(this, windowTitle(), QString::fromStdString(e.what()));
    return;
  }
  form_ = f;
  QDialog::accept();
}

}  // namespace tandor::gui
