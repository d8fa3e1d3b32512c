/*
 * Builds the server settings dialog from a TServerSettingsForm. The field definitions place line
 * edits and check boxes on tab pages and groups. The form's text and check values then fill them,
 * fields named in Hidden are hidden, and groups and pages left with no shown field are dropped.
 * Form() reads the controls back into a copy of the form, and accept() passes that copy to the
 * Apply callback, keeping it only when the callback does not throw. Password scrambling, the
 * multi-threading warning and the local-database check react to edits; shown_ separates user
 * changes from those made while the dialog is being built.
 */
#include "ServerSettingsDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "HelpFiles.h"
#include "core/Tandor.h"

namespace tandor::gui {

namespace {

// A linear search by control name. A name missing from Fields() throws logic_error, so a mistyped
// name fails while the dialog is built instead of leaving an empty field.
const ui::TFieldDef& FieldDef(const char* control) {
  for (const auto& f : ui::TServerSettingsForm::Fields())
    if (std::string_view(f.Control) == control) return f;
  throw std::logic_error(std::string("no settings field ") + control);
}

// Each page gets its own form layout, with right-aligned captions and fields that grow to the page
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

QFormLayout* AddGroup(QFormLayout* page, const QString& title, const QString& name) {
  auto* box = new QGroupBox(title);
  NameControl(box, name, title);
  auto* form = new QFormLayout(box);
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
  page->addRow(box);
  return form;
}

// Hides a field's control together with its caption.
void HideField(QWidget* field) {
  field->setVisible(false);
  // The field must have a parent widget. Its caption is found only when that parent's layout is a
  // QFormLayout; a field placed inside a row widget, such as the password edit, keeps its caption.
  if (auto* form = qobject_cast<QFormLayout*>(field->parentWidget()->layout()))
    if (QWidget* label = form->labelForField(field)) label->setVisible(false);
}

}  // namespace

TServerSettingsDialog::TServerSettingsDialog(const ui::TServerSettingsForm& Form,
                                             const QString& IniFile, TApply Apply, TExpand Expand,
                                             QWidget* Parent)
    : QDialog(Parent), form_(Form), apply_(std::move(Apply)), expand_(std::move(Expand)) {
  setWindowTitle("Settings");
  NameControl(this, "TServerSettingsDialog", "Settings");
  auto* top = new QVBoxLayout(this);
  pages_ = new QTabWidget;
  NameControl(pages_, "PageControl1", "Pages");
  top->addWidget(pages_);

  QFormLayout* cfg = AddPage(pages_, "Config.database", "ConfigPage");
  fields_.Add(cfg, FieldDef("Database"), "&Database:");
  auto* note = new QLabel("For local server use preffered \"localhost:path/database.gdb\" syntax.");
  note->setWordWrap(true);
  cfg->addRow(QString(), note);
  fields_.Add(cfg, FieldDef("UserName"), "&User name:");
  {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    // The password edit is made outside Add so it can share a row with the scramble button, but
    // fields_ still returns it for "Password".
    QLineEdit* pw = fields_.MakeEdit(FieldDef("Password"));
    pw->setEchoMode(QLineEdit::Password);
    h->addWidget(pw);
    scramble_ = new QPushButton("*");
    NameControl(scramble_, "ScrambleButton", "Scramble password");
    scramble_->setFixedWidth(32);
    h->addWidget(scramble_);
    cfg->addRow("&Password:", row);
    connect(scramble_, &QPushButton::clicked, this, [this, pw] {
      // Scrambles the plain text; UpdatePassword then marks the text as scrambled and disables the
      // button.
      pw->setText(FromStd(TTandor::ScramblePassword(ToStd(pw->text()), true)));
      UpdatePassword();
    });
    // A scrambled value is never edited: the first key starts a new password.
    connect(pw, &QLineEdit::textEdited, this, [this, pw](const QString& t) {
      // UpdatePassword sets "scrambled" and "value" after every change, so here they describe the
      // text as it was before this edit.
      if (pw->property("scrambled").toBool()) {
        const QString old = pw->property("value").toString();
        const int at = pw->cursorPosition() - 1;
        // When exactly one character was typed, the cursor sits just after it, and that character
        // becomes the whole new password; any other edit, such as a deletion or a paste, empties
        // the field. Example: old "xyz" with "a" typed at position 1 gives "xayz", size 4 = 3 + 1,
        // cursor 2, at 1, so the new text is "a".
        pw->setText(t.size() == old.size() + 1 && at >= 0 ? QString(t[at]) : QString());
      }
      UpdatePassword();
    });
  }
  fields_.Add(cfg, FieldDef("ObjPrefix"), "Object &prefix:");
  dialect_ = new QComboBox;
  NameControl(dialect_, "SQLDialect", "SQL dialect");
  // Only 1 and 3 are offered; setCurrentText later selects the form's value when it is one of
  // them.
  dialect_->addItems({"1", "3"});
  cfg->addRow("SQL d&ialect:", dialect_);
  charSet_ = new QComboBox;
  NameControl(charSet_, "CharSet", "Character set");
  for (const auto& c : ui::kCharSets) charSet_->addItem(FromStd(c));
  // The list is editable, so a character set not in kCharSets can still be typed or kept.
  charSet_->setEditable(true);
  cfg->addRow("&Character set:", charSet_);
  // The settings file is shown read-only, with the cursor at 0 so the start of a long path stays
  // visible.
  auto* iniFile = new QLineEdit(IniFile);
  iniFile->setReadOnly(true);
  iniFile->setCursorPosition(0);
  NameControl(iniFile, "IniFile", "Settings file");
  cfg->addRow("Settings file:", iniFile);

  QFormLayout* look = AddPage(pages_, "Appearence", "AppearencePage");
  fields_.Add(look, FieldDef("MaxLines"), "Max. log &lines:");
  fields_.Add(look, FieldDef("ShowOnSysTray"), "Show in the notification area");
  fields_.Add(look, FieldDef("RunMinimized"), "Run minimized");
  fields_.Add(look, FieldDef("OnlyOneInstance"), "Only one instance");
  fields_.Add(look, FieldDef("InstanceId"), "&Instance id:");
  fields_.Add(look, FieldDef("MultiThreading"), "Multi-threading");
  fields_.Add(look, FieldDef("MaxReplThreads"), "Max. &threads:");
  auto* warning = new QLabel(
      "Multi-threading needs every database (configuration, sources and "
      "targets) named with a server part, such as \"localhost:\".");
  warning->setWordWrap(true);
  NameControl(warning, "MultiThreadingLabel", "Multi-threading warning");
  look->addRow(warning);

  QFormLayout* log = AddPage(pages_, "Log", "LogPage");
  QFormLayout* replLog = AddGroup(log, "Repl log", "ReplLogGroup");
  fields_.Add(replLog, FieldDef("ReplLog"), "&Replication log file:", true);
  fields_.Add(replLog, FieldDef("ReplLogMaxSize"), "Max. size [bytes]:", true);
  fields_.Add(replLog, FieldDef("ReplLogRotate"), "Rotated copies:", true);
  QFormLayout* dbLog = AddGroup(log, "DB Log", "DBLogGroup");
  fields_.Add(dbLog, FieldDef("DBLog"), "&DB log file:", true);
  fields_.Add(dbLog, FieldDef("DBLogMaxSize"), "Max. size [bytes]:", true);
  fields_.Add(dbLog, FieldDef("DBLogRotate"), "Rotated copies:", true);
  fields_.Add(dbLog, FieldDef("DBSysLog"), "System log name:", true);
  fields_.Add(dbLog, FieldDef("LogErrSQLCmds"), "Log SQL commands of errors", true);
  fields_.Add(dbLog, FieldDef("LogErrSQLParams"), "Log SQL parameters of errors", true);
  fields_.Add(log, FieldDef("LogVerbose"), "Verbose log", true);

  QFormLayout* repl = AddPage(pages_, "Replication", "ReplicationPage");
  fields_.Add(repl, FieldDef("NowAsUTC"), "Time stamps in UTC", true);
  fields_.Add(repl, FieldDef("OfflineDir"), "Offline &folder:", true);

  QFormLayout* sched = AddPage(pages_, "Scheduler", "SchedulerPage");
  fields_.Add(sched, FieldDef("DisableAll"), "Disable timers && events for all tasks");
  fields_.Add(sched, FieldDef("Cron"), "&Cron:", true);
  fields_.Add(sched, FieldDef("TimerInterval"), "Min. &interval:", true);
  fields_.Add(sched, FieldDef("MaxReplRunTime"), "Max. run &time:", true);
  fields_.Add(sched, FieldDef("FileLock"), "&Lock file:", true);
  fields_.Add(sched, FieldDef("OnEvent"), "Replicate on event", true);
  fields_.Add(sched, FieldDef("Event"), "&Event:", true);

  auto* blue = new QLabel(
      "Parameters indicated by blue color are default ones for replication server tasks and may "
      "be overriden in \"Task settings\" dialog of the replication server.");
  blue->setWordWrap(true);
  top->addWidget(blue);

  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel |
                                  QDialogButtonBox::Help);
  auto* env = buttons_->addButton("&Environment...", QDialogButtonBox::ActionRole);
  NameControl(env, "EnvironmentButton", "Environment");
  NameControl(buttons_->button(QDialogButtonBox::Ok), "OKBtn", "OK");
  NameControl(buttons_->button(QDialogButtonBox::Cancel), "CancelBtn", "Cancel");
  NameControl(buttons_->button(QDialogButtonBox::Help), "HelpBtn", "Help");
  top->addWidget(buttons_);
  connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(buttons_, &QDialogButtonBox::helpRequested, this, [this] { OpenHelp(this, helpTopic_); });
  AddPageKeys(this, pages_);
  connect(env, &QPushButton::clicked, this,
          [this] { EditEnvironment(this, "INI", form_.Environment); });

  // Values are filled only after every control has been added, so each defined control receives
  // its value.
  fields_.Show(form_.Text, form_.Checks);
  dialect_->setCurrentText(FromStd(form_.Text["SQLDialect"]));
  charSet_->setCurrentText(FromStd(form_.Text["CharSet"]));
  // A name in Hidden may match an edit, a check box or neither; a name that matches nothing is
  // ignored.
  for (const std::string& h : form_.Hidden) {
    const QString c = FromStd(h);
    if (QWidget* w = fields_.Edit(c)) HideField(w);
    if (QWidget* w = fields_.Check(c)) HideField(w);
  }
  // isHidden() is used rather than isVisible(), because nothing is visible before the dialog is
  // shown.
  if (fields_.Check("MultiThreading")->isHidden()) warning->setVisible(false);
  // A group or a page whose every field is hidden is not shown either.
  const auto allHidden = [this](const QWidget* w) {
    bool any = false;
    for (auto* e : w->findChildren<QLineEdit*>()) {
      if (fields_.Edit(e->objectName()) != e) continue;
      any = true;
      if (!e->isHidden()) return false;
    }
    for (auto* c : w->findChildren<QCheckBox*>()) {
      any = true;
      if (!c->isHidden()) return false;
    }
    return any;
  };
  for (auto* g : pages_->findChildren<QGroupBox*>())
    if (allHidden(g)) g->setVisible(false);
  // The loop goes backwards, so removing a tab does not shift the indexes still to be checked.
  for (int i = pages_->count() - 1; i >= 0; --i)
    if (allHidden(pages_->widget(i))) pages_->removeTab(i);
  connect(fields_.Check("OnlyOneInstance"), &QCheckBox::toggled, this,
          &TServerSettingsDialog::UpdateEnabled);
  connect(fields_.Check("MultiThreading"), &QCheckBox::toggled, this, [this](bool on) {
    // shown_ keeps the warning from appearing while the box is filled before the dialog shows.
    // Cancel unchecks the box, which re-enters this slot with on false and only updates the
    // enabled states.
    if (on && shown_ &&
        QMessageBox::warning(this, "Multi-threading", ui::kMultiThreadingWarning,
                             QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
      fields_.Check("MultiThreading")->setChecked(false);
    UpdateEnabled();
  });
  // textEdited fires only on user edits, not on setText, so a replacement written by
  // CheckLocalDatabase does not mark the field as edited again.
  connect(fields_.Edit("Database"), &QLineEdit::textEdited, this,
          [this] { databaseEdited_ = true; });
  connect(fields_.Edit("Database"), &QLineEdit::editingFinished, this, [this] {
    if (databaseEdited_) CheckLocalDatabase();
  });
  // Runs once so the dependent edits match the loaded check states before any toggle happens.
  UpdateEnabled();
  UpdatePassword();
  resize(560, 460);
}

void TServerSettingsDialog::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  // Set after the base showEvent, so the multi-threading warning can appear only once the dialog
  // is on screen.
  shown_ = true;
}

// Starts from the stored form, so Environment, Hidden and any values without a control carry over
// unchanged; the two combo box values are written last.
ui::TServerSettingsForm TServerSettingsDialog::Form() const {
  ui::TServerSettingsForm f = form_;
  fields_.Take(f.Text, f.Checks);
  f.Text["SQLDialect"] = ToStd(dialect_->currentText());
  f.Text["CharSet"] = ToStd(charSet_->currentText());
  return f;
}

void TServerSettingsDialog::UpdateEnabled() {
  // The instance id matters only with the single-instance lock, and the maximum thread count only
  // with multi-threading.
  fields_.Edit("InstanceId")->setEnabled(fields_.Check("OnlyOneInstance")->isChecked());
  fields_.Edit("MaxReplThreads")->setEnabled(fields_.Check("MultiThreading")->isChecked());
}

void TServerSettingsDialog::UpdatePassword() {
  QLineEdit* pw = fields_.Edit("Password");
  // "value" stores the text after this update as the base for the next edit's comparison. The
  // scramble button is enabled only for plain text that is not empty.
  const bool scrambled = TTandor::IsScrambled(ToStd(pw->text()));
  pw->setProperty("scrambled", scrambled);
  pw->setProperty("value", pw->text());
  scramble_->setEnabled(!pw->text().isEmpty() && !scrambled);
}

void TServerSettingsDialog::CheckLocalDatabase() {
  // Cleared first, so each edit is checked once, even when the check returns early.
  databaseEdited_ = false;
  QLineEdit* db = fields_.Edit("Database");
  std::string name = ToStd(db->text());
  try {
    // The caller's callback expands the name before the check; when expansion throws, the check is
    // skipped.
    if (expand_) name = expand_(name);
  } catch (const std::exception&) {
    return;  // the macro error shows when the settings are loaded
  }
  QCheckBox* mt = fields_.Check("MultiThreading");
  // Hidden means not shown by this program; a box on another page still counts.
  const auto w = ui::CheckLocalDatabase(name, !mt->isHidden() && mt->isChecked());
  if (!w) return;
  // The box is unchecked before the question is asked, so multi-threading is off whichever answer
  // is given.
  if (w->UncheckMultiThreading) {
    const bool wasShown = shown_;
    shown_ = false;
    mt->setChecked(false);
    shown_ = wasShown;
  }
  // Yes replaces the database name with the suggested one; No keeps the typed name.
  if (QMessageBox::warning(this, "Configuration database", FromStd(w->Message),
                           QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
    db->setText(FromStd(w->Replacement));
}

void TServerSettingsDialog::SetOkEnabled(bool Enabled) {
  buttons_->button(QDialogButtonBox::Ok)->setEnabled(Enabled);
}

void TServerSettingsDialog::accept() {
  // An edit that has not been checked yet is checked before the form is read, so an accepted
  // replacement goes into the form.
  if (databaseEdited_) CheckLocalDatabase();
  const ui::TServerSettingsForm f = Form();
  try {
    // When Apply throws, the dialog stays open with the message and form_ is unchanged; without an
    // Apply callback the form is kept directly.
    if (apply_) apply_(f);
  } catch (const std::exception& e) {
    QMessageBox::warning(this, windowTitle(), QString::fromStdString(e.what()));
    return;
  }
  // form_ changes only on success, so Form() after a failed OK still starts from the last applied
  // form.
  form_ = f;
  QDialog::accept();
}

// Changes Lines only on OK and returns false on Cancel, leaving Lines as it was. The NAME=VALUE
// shape of a line is not checked.
bool EditEnvironment(QWidget* Parent, const QString& Location, std::vector<std::string>& Lines) {
  QDialog d(Parent);
  d.setWindowTitle(QString("Environment [%1]").arg(Location));
  NameControl(&d, "TEnvironmentDialog", d.windowTitle());
  auto* top = new QVBoxLayout(&d);
  auto* keys = new QPlainTextEdit;
  NameControl(keys, "Keys", "Environment lines");
  QStringList text;
  for (const auto& l : Lines) text << FromStd(l);
  keys->setPlainText(text.join('\n'));
  top->addWidget(new QLabel("One NAME=VALUE per line:"));
  top->addWidget(keys);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel |
                                       QDialogButtonBox::Help);
  NameControl(buttons->button(QDialogButtonBox::Ok), "OKBtn", "OK");
  top->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
  QObject::connect(buttons, &QDialogButtonBox::helpRequested, &d,
                   [&d] { OpenHelp(&d, "environment"); });
  d.resize(420, 320);
  if (d.exec() != QDialog::Accepted) return false;
  Lines.clear();
  // Blank lines are dropped and the other lines are kept untrimmed; for example "A=1\n\n  B=2"
  // gives "A=1" and "  B=2".
  for (const QString& l : keys->toPlainText().split('\n'))
    if (!l.trimmed().isEmpty()) Lines.push_back(ToStd(l));
  return true;
}

}  // namespace tandor::gui
