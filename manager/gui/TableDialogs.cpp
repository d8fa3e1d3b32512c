/*
 * Builds one record dialog per configuration table on top of TRecordDialog. Each function takes a
 * record editor from the model, adds controls bound to column names, adds the table's extra
 * buttons and enable rules, and then shows the dialog. OnChange holds the rules for controls that
 * depend on other fields. The "*" and "..." buttons rewrite a bound control's text in place. On
 * acceptance, AfterDialog hands the edited record back to the model together with its dataset. The
 * source, relation and field dialogs end with their own copy of Run, because they must record
 * starting values after Load.
 */
#include "TableDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTextCursor>

#include "RecordDialog.h"
#include "SmallDialogs.h"
#include "SyncActionsDialog.h"
#include "core/Tandor.h"

namespace tandor::manager {

// Empty unless a caller sets it. Each dialog calls it after Load and just before exec.
std::function<void(TRecordDialog&)> OnRecordDialogShown;

namespace {

using Items = std::vector<std::pair<QString, QString>>;

// Load fills the controls from the editor before sizing, so the dialog is sized to its content.
// Cancelling returns false and never reaches AfterDialog.
bool Run(TRecordDialog& d, TSchemaEditorModel& m, TEditorSet set, TRecordEditor& e) {
  d.Load();
  d.adjustSize();
  if (OnRecordDialogShown) OnRecordDialogShown(d);
  if (d.exec() != QDialog::Accepted) return false;
  m.AfterDialog(set, e);
  return true;
}

// The "*" beside a password: scrambles the typed value in place; enabled
// while the password can be edited and is not scrambled yet. Returns the
// refresh of its enabled state, for changes of the record.
std::function<void()> PasswordButton(TRecordDialog& d, TRecordEditor& e, const std::string& column,
                                     const QString& name) {
  // The column must already have been added with AddEdit, because the cast assumes a QLineEdit.
  auto* edit = static_cast<QLineEdit*>(d.Control(column));
  edit->setEchoMode(QLineEdit::Password);
  auto* star = d.AddButton(edit, "*", name);
  // The refresh reads the edit's own enabled state, so it must run after that state changes. That
  // is why the dialogs call it last in OnChange.
  const auto update = [edit, star] {
    star->setEnabled(edit->isEnabled() && !TTandor::IsScrambled(edit->text().toStdString()));
  };
  QObject::connect(edit, &QLineEdit::textChanged, star, update);
  // The typed text goes into the editor first, the editor scrambles its own value, and the result
  // replaces the edit's text. The editor is captured by reference, so it must outlive the dialog,
  // as it does in each dialog function.
  QObject::connect(star, &QPushButton::clicked, edit, [&e, column, edit, update] {
    e.SetText(column, edit->text().toStdString());
    e.ScramblePassword(column);
    edit->setText(QString::fromStdString(e.Text(column)));
    update();
  });
  // Sets the button state for the text the edit holds now.
  update();
  return update;
}

// Pairs each database's name, which is shown, with its id as the item data.
Items DatabaseItems(TSchemaDBRecord& e) {
  Items items;
  for (const auto& [id, name] : e.DatabaseList())
    items.emplace_back(QString::fromStdString(name), QString::number(id));
  return items;
}

// Common part of the source and target dialogs; returns the refresh of the
// password button.
std::function<void()> SchemaDBControls(TRecordDialog& d, TRecordEditor& e) {
  auto* user = d.AddEdit("Repl &user", "REPLUSER");
  // Upper-cases each user edit and puts the cursor back where it was. textEdited fires only for
  // user edits, so the setText here does not call this again.
  QObject::connect(user, &QLineEdit::textEdited, user, [user](const QString& t) {
    const int pos = user->cursorPosition();
    user->setText(t.toUpper());
    user->setCursorPosition(pos);
  });
  d.AddEdit("Repl &password", "REPLPSW");
  auto update = PasswordButton(d, e, "REPLPSW", "ReplPswBtn");
  d.AddEdit("Repl &role", "REPLROLE");
  d.AddEdit("&Separator", "SEPARATOR");
  d.AddCheck("&Disabled", "DISABLED");
  return update;
}

// The "*" beside the offline parameters: scrambles the selected value.
void ScrambleSelectionButton(TRecordDialog& d, QPlainTextEdit* memo) {
  auto* star = d.AddButton(memo, "*", "OffParamsBtn");
  QObject::connect(star, &QPushButton::clicked, memo, [&d, memo] {
    QTextCursor cursor = memo->textCursor();
    // A selection over lines holds paragraph separators, not line feeds.
    QString selected = cursor.selectedText();
    selected.replace(QChar::ParagraphSeparator, '\n').replace(QChar::LineSeparator, '\n');
    // ScrambleSelection decides the outcome. No selection or a bad character gives only a message.
    // Confirm asks first, and Yes replaces the selection through the saved cursor.
    const TScrambleSelection r = ScrambleSelection(selected.toStdString());
    const QString text = QString::fromStdString(r.Message);
    switch (r.Kind) {
      case TScrambleSelection::NoSelection:
        QMessageBox::information(&d, d.windowTitle(), text);
        break;
      case TScrambleSelection::BadCharacter:
        QMessageBox::critical(&d, d.windowTitle(), text);
        break;
      case TScrambleSelection::Confirm:
        if (QMessageBox::question(&d, d.windowTitle(), text, QMessageBox::Yes | QMessageBox::No) ==
            QMessageBox::Yes)
          cursor.insertText(QString::fromStdString(r.Replacement));
        break;
    }
  });
}

}  // namespace

bool DatabaseDialog(TSchemaEditorModel& m, bool insert, QWidget* parent) {
  // insert picks a new record or the current one. The editor is owned here and lives until the
  // function returns.
  auto e = m.DatabaseEditor(insert);
  TRecordDialog d(*e, "Database properties", parent);
  d.setObjectName("SchemaDatabasesDialog");
  d.HelpSection = "databases";
  d.AddEdit("DB&ID", "DBID");
  d.AddEdit("&Name", "NAME");
  auto* file = d.AddEdit("&File name", "FILENAME");
  auto* hint = d.AddNote("Syntax:  \"server:path/db.gdb\"", "SyntaxLabel");
  d.AddList("SQL &dialect", "SQLDIALECT", {{"1", "1"}, {"2", "2"}, {"3", "3"}});
  d.AddEdit("Admin &user", "ADMINUSER");
  d.AddEdit("Admin &password", "ADMINPSW");
  const auto updateStar = PasswordButton(d, *e, "ADMINPSW", "AdminPswBtn");
  d.AddEdit("Admin &role", "ADMINROLE");
  Items charsets;
  for (const std::string& cs : e->CharacterSets())
    charsets.emplace_back(QString::fromStdString(cs), QString::fromStdString(cs));
  d.AddList("&Char set", "CHARSET", charsets, true);
  d.AddEdit("Object prefi&x", "OBJPREFIX")->setMaxLength(6);
  d.AddMemo("Custom fi&elds", "CUSTOMFIELDS", false);
  auto* type = d.AddList("&Type", "DBTYPE", {{"0..database", "0"}, {"1..text file", "1"}});
  d.AddEdit("E&xternal file path", "EXTFILEPATH");
  d.AddMemo("Co&mment", "COMMENT");
  // The chosen type's item data as a number, e.g. 1 for "1..text file", or -1 when nothing is
  // chosen.
  const auto chosenType = [type] {
    const QString t = type->currentData().toString();
    return t.isEmpty() ? -1 : t.toInt();
  };
  // Admin logon, custom fields and the syntax note apply only to the types DatabaseControlsEnabled
  // accepts. The star refresh runs last because it reads the password edit's new enabled state.
  d.OnChange = [&d, hint, chosenType, updateStar] {
    const bool database = TDatabaseRecord::DatabaseControlsEnabled(chosenType());
    for (const char* c : {"ADMINUSER", "ADMINPSW", "ADMINROLE", "CUSTOMFIELDS"})
      d.SetEnabled(c, database);
    hint->setVisible(database);
    updateStar();
  };
  // A typed local path is offered the "localhost:" prefix.
  QObject::connect(file, &QLineEdit::editingFinished, &d, [&d, &m, file, chosenType] {
    // isModified is set only by typing since the last check. Clearing it means that leaving the
    // field again without typing asks nothing, and the setText after Yes also leaves it clear.
    if (!file->isModified()) return;
    file->setModified(false);
    // An empty result means nothing is offered. Otherwise the user is asked with its message, and
    // Yes puts its replacement in the edit.
    const auto w = LocalDatabaseWarning(file->text().toStdString(), chosenType(), m.Expand);
    if (w && QMessageBox::warning(&d, d.windowTitle(), QString::fromStdString(w->Message),
                                  QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
      file->setText(QString::fromStdString(w->Replacement));
  });
  return Run(d, m, dsDatabases, *e);
}

bool SchemaDialog(TSchemaEditorModel& m, bool insert, QWidget* parent) {
  auto e = m.SchemaEditor(insert);
  TRecordDialog d(*e, "Schema properties", parent);
  d.setObjectName("SchemaDialog");
  d.HelpSection = "schema";
  d.AddEdit("Schema&ID", "SCHEMAID");
  d.AddEdit("&Name", "NAME");
  auto* type =
      d.AddList("&Type", "SCHEMATYPE", {{"0..replication", "0"}, {"1..record history", "1"}});
  d.AddCheck("&Keep statistic", "S_KEEP");
  d.AddMemo("Co&mment", "COMMENT");
  // Statistics can be kept only for schema type 0. The list's data is compared as text.
  d.OnChange = [&d, type] { d.SetEnabled("S_KEEP", type->currentData().toString() == "0"); };
  return Run(d, m, dsSchema, *e);
}

bool SourceDialog(TSchemaEditorModel& m, QWidget* parent) {
  auto e = m.SourceEditor();
  TRecordDialog d(*e, "Source database properties", parent);
  d.setObjectName("SchemaSourceDialog");
  d.HelpSection = "schema";
  d.AddEdit("Schema&ID", "SCHEMAID", true);
  auto* db = d.AddList("S&ource database", "DBID", DatabaseItems(*e));
  db->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  db->setMaxVisibleItems(10);
  const auto updateStar = SchemaDBControls(d, *e);
  // The source dialog has no other dependent control, so the star refresh is its whole OnChange.
  d.OnChange = updateStar;
  d.AddMemo("Co&mment", "COMMENT");
  // The choice is checked when it is made; a refused one goes back.
  auto previous = std::make_shared<int>(-1);
  // activated fires only for a user choice. ChooseDatabase may refuse by throwing; then the combo
  // goes back to the last accepted index under a signal blocker, so the restore raises no change
  // signals, and the error is shown.
  QObject::connect(db, &QComboBox::activated, &d, [&d, db, previous, src = e.get()](int i) {
    try {
      src->ChooseDatabase(db->itemData(i).toInt());
      *previous = i;
    } catch (const std::exception& ex) {
      const QSignalBlocker block(db);
      db->setCurrentIndex(*previous);
      QMessageBox::critical(&d, d.windowTitle(), QString::fromStdString(ex.what()));
    }
  });
  // Load sets the combo from the record, and that loaded index, not -1, is what a refusal goes
  // back to.
  d.Load();
  *previous = db->currentIndex();
  if (OnRecordDialogShown) OnRecordDialogShown(d);
  if (d.exec() != QDialog::Accepted) return false;
  m.AfterDialog(dsSchema, *e);
  return true;
}

bool TargetDialog(TSchemaEditorModel& m, TSchemaEditorModel::TTargetMode mode, QWidget* parent) {
  auto e = m.TargetEditor(mode);
  TRecordDialog d(*e, "Target database properties", parent);
  d.setObjectName("SchemaTargetDialog");
  d.HelpSection = "members";
  d.AddEdit("Schema&ID", "SCHEMAID", true);
  auto* group =
      d.AddEdit("&Group ID", "GROUPID", mode != TSchemaEditorModel::TTargetMode::NewGroup);
  group->setObjectName("GroupId");
  group->setAccessibleName("GroupId");
  const Items dbs = DatabaseItems(*e);
  d.AddList("&Target database", "DBID", dbs)
      ->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  Items masks;
  // One list entry for each bit, so only single-bit masks can be chosen, e.g. bit 4 gives the mask
  // 16. The shift is done unsigned, and bit 31 becomes the negative int32 value.
  for (int bit = 0; bit < 32; ++bit) {
    const QString t = MaskText(static_cast<int32_t>(1u << bit));
    masks.emplace_back(t, t);
  }
  d.AddList("DB Mas&k", "DBMASK", masks);
  const auto updateStar = SchemaDBControls(d, *e);
  d.AddMemo("Co&mment", "COMMENT");
  d.BeginGroup("Offline", "OfflineGroup");
  // An empty data item stands for no alternate database. It is followed by the same databases as
  // the target list.
  Items alternates = {{"<no database>", ""}};
  alternates.insert(alternates.end(), dbs.begin(), dbs.end());
  d.AddList("&Alternate database", "OFFDBID", alternates)
      ->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  d.AddList("Transfer &library", "OFFTRANSFER",
            {{"email", "email"}, {"ftp", "ftp"}, {"netdir", "netdir"}, {"", ""}}, true);
  d.AddList("En&coder(s)", "OFFENCODER", {{"cmdline", "cmdline"}}, true);
  ScrambleSelectionButton(d, d.AddMemo("Param&eters", "OFFPARAMS", false));
  // DBID was added with AddList, so the cast holds.
  auto* target = static_cast<QComboBox*>(d.Control("DBID"));
  d.OnChange = [&d, target, t = e.get(), updateStar] {
    const QString id = target->currentData().toString();
    // With no target chosen the id is NULL rather than 0, and SeparatorEnabled and
    // AlternateEnabled judge that NULL.
    const Variant dbid = id.isEmpty() ? Variant::MakeNull() : Variant(int32_t{id.toInt()});
    d.SetEnabled("SEPARATOR", t->SeparatorEnabled(dbid));
    d.SetEnabled("OFFDBID", t->AlternateEnabled(dbid));
    updateStar();
  };
  return Run(d, m, mode == TSchemaEditorModel::TTargetMode::NewGroup ? dsSchemaDB1 : dsSchemaDB2,
             *e);
}

bool RelationDialog(TSchemaEditorModel& m, bool insert, QWidget* parent) {
  auto e = m.RelationEditor(insert);
  TRecordDialog d(*e, "Relation properties", parent);
  d.setObjectName("SchemaRelationsDialog");
  d.HelpSection = "relations";
  d.AddEdit("&Index", "RELATIONID");
  auto* source = d.AddEdit("&Source relation", "RELATIONNAME");
  auto* target = d.AddEdit("&Target relation", "TARGETNAME");
  auto* type =
      d.AddList("T&arget type", "TARGETTYPE", {{"T..table", "T"}, {"P..stored procedure", "P"}});
  d.AddCheck("&Keep statistic", "S_KEEP");
  d.AddCheck("&Disabled", "DISABLED");
  d.AddMemo("&Condition", "CONDITION", false);
  d.AddMemo("Co&mment", "COMMENT");
  d.AddMemo("Sync.acti&ons", "SYNCACTIONS", false);
  d.AddEdit("S&ync.order", "SYNCORDER");
  auto* options = d.AddEdit("&Options", "OPTIONS");
  auto* dots = d.AddButton(options, "...", "OptionsBtn");
  auto* designer = d.AddPanelButton("Action editor..", "ActionEditorBtn");
  auto* syncMemo = static_cast<QPlainTextEdit*>(d.Control("SYNCACTIONS"));
  // The designer works on the memo's current text, not the stored value, and writes back only on
  // OK. A text it cannot read shows the error and leaves the memo as it was.
  QObject::connect(designer, &QPushButton::clicked, &d, [&d, syncMemo] {
    try {
      TSyncActionsDialog a(syncMemo->toPlainText().toStdString(), &d);
      if (a.exec() == QDialog::Accepted) syncMemo->setPlainText(QString::fromStdString(a.Text()));
    } catch (const std::exception& ex) {
      QMessageBox::critical(&d, d.windowTitle(), QString::fromStdString(ex.what()));
    }
  });
  // Holds the source name as it was before each edit, so FollowedTargetName can tell whether the
  // target still follows the source.
  auto previous = std::make_shared<QString>(source->text());
  QObject::connect(source, &QLineEdit::textEdited, &d,
                   [source, target, previous](const QString& t) {
                     target->setText(QString::fromStdString(FollowedTargetName(
                         previous->toStdString(), t.toStdString(), target->text().toStdString())));
                     *previous = source->text();
                   });
  // An options text that StrToInt cannot read shows its error and opens nothing. With no target
  // type chosen, the options dialog gets 'T'.
  QObject::connect(dots, &QPushButton::clicked, &d, [&d, options, type] {
    try {
      const int value = StrToInt(options->text().toStdString());
      const QString t = type->currentData().toString();
      TOptionsDlg o(false, 0, t.isEmpty() ? 'T' : t[0].toLatin1(), value, &d);
      if (o.exec() == QDialog::Accepted) options->setText(QString::number(o.Options()));
    } catch (const std::exception& ex) {
      QMessageBox::critical(&d, d.windowTitle(), QString::fromStdString(ex.what()));
    }
  });
  // The replication flag is read once, and its controls are set here rather than in OnChange.
  const bool replication = e->ReplicationControlsEnabled();
  for (const char* c :
       {"TARGETNAME", "TARGETTYPE", "OPTIONS", "SYNCACTIONS", "SYNCORDER", "S_KEEP"})
    d.SetEnabled(c, replication);
  dots->setEnabled(replication);
  designer->setEnabled(replication);
  // Load replaces the source text, so previous is reset afterwards to the loaded name.
  d.Load();
  *previous = source->text();
  if (OnRecordDialogShown) OnRecordDialogShown(d);
  if (d.exec() != QDialog::Accepted) return false;
  m.AfterDialog(dsRelations, *e);
  return true;
}

bool FieldDialog(TSchemaEditorModel& m, bool insert, QWidget* parent) {
  auto e = m.FieldEditor(insert);
  TRecordDialog d(*e, "Field properties", parent);
  d.setObjectName("SchemaFieldsDialog");
  d.HelpSection = "fields";
  d.AddEdit("&Index", "FIELDID");
  auto* source = d.AddEdit("&Source field", "FIELDNAME");
  auto* target = d.AddEdit("&Target field", "TARGETNAME");
  auto* type = d.AddList(
      "&Field type", "FIELDTYPE",
      {{"1..primary field", "1"}, {"2..foreign/required field", "2"}, {"3..common field", "3"}});
  auto* options = d.AddEdit("&Conflict options", "OPTIONS");
  auto* dots = d.AddButton(options, "...", "OptionsBtn");
  // Starts empty and is set to the loaded source name after Load.
  auto previous = std::make_shared<QString>();
  QObject::connect(source, &QLineEdit::textEdited, &d,
                   [source, target, previous](const QString& t) {
                     target->setText(QString::fromStdString(FollowedTargetName(
                         previous->toStdString(), t.toStdString(), target->text().toStdString())));
                     *previous = source->text();
                   });
  // Alt+Down in the options edit opens the options as "..." does.
  auto* drop = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Down), options, nullptr, nullptr,
                             Qt::WidgetShortcut);
  // Alt+Down clicks the button, so both paths run the same handler.
  QObject::connect(drop, &QShortcut::activated, dots, &QPushButton::click);
  QObject::connect(dots, &QPushButton::clicked, &d, [&d, options, type] {
    try {
      const int value = StrToInt(options->text().toStdString());
      // A field's options dialog gets the field type's data as a number and always 'T'.
      TOptionsDlg o(true, type->currentData().toInt(), 'T', value, &d);
      if (o.exec() == QDialog::Accepted) options->setText(QString::number(o.Options()));
    } catch (const std::exception& ex) {
      QMessageBox::critical(&d, d.windowTitle(), QString::fromStdString(ex.what()));
    }
  });
  const bool replication = e->ReplicationControlsEnabled();
  d.SetEnabled("TARGETNAME", replication);
  // Unlike TARGETNAME, the options edit and its button are set again on every change.
  d.OnChange = [&d, dots, replication] {
    d.SetEnabled("OPTIONS", replication);
    dots->setEnabled(replication);
  };
  // Load must come before previous is set, for the same reason as in the relation dialog.
  d.Load();
  *previous = source->text();
  if (OnRecordDialogShown) OnRecordDialogShown(d);
  if (d.exec() != QDialog::Accepted) return false;
  m.AfterDialog(dsFields, *e);
  return true;
}

}  // namespace tandor::manager
