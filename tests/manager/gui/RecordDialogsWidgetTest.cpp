// The record dialogs driven through their controls on each backend: what
// follows the chosen types, the checks of typed names, the source refusal,
// the target's masks and scrambled parameters, name following and the
// option dialogs.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>

#include "RecordDialog.h"
#include "SmallDialogs.h"
#include "WindowFixture.h"

namespace tandor::manager::test {
namespace {

// Each test runs once per backend from AllBackends(). The action triggers used here return only
// after the dialog they open has closed. That is why the assertions after a trigger can check what
// the callbacks armed by WithDialog recorded.
class RecordDialogsWidgetTest : public WindowBackendTest {
 protected:
  // Runs f once the dialog's own event loop runs, so f may open further
  // modal dialogs; counts the dialogs shown.
  void WithDialog(std::function<void(TRecordDialog&)> f) {
    // Assigning the hook replaces any earlier one, so only the latest WithDialog applies. f is
    // captured by value because the hook is called after this method has returned.
    OnRecordDialogShown = [this, f](TRecordDialog& d) {
      ++shown_;
      // A zero-delay timer with the dialog as context fires once the dialog's event loop is
      // running, and Qt drops it if the dialog is destroyed first. So f, and any message box it
      // opens, runs inside the modal dialog.
      QTimer::singleShot(0, &d, [&d, f] {
        // Keys reach shortcuts only in the active window.
        d.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&d));
        // A failed activation wait is recorded, but f still runs.
        f(d);
      });
    };
  }
  // Searches every descendant of d by object name. A missing child records a failure that names it
  // and returns null.
  template <class T>
  static T* Get(QWidget& d, const char* name) {
    auto* w = d.findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  // Setting the index alone does not emit activated, which Qt keeps for choices made by the user.
  // Handlers connected to activated, such as the source refusal, therefore run only because of the
  // emit at the end. The ASSERT leaves only Choose, not the test.
  static void Choose(QComboBox* c, const QString& text) {
    const int i = c->findText(text);
    ASSERT_GE(i, 0) << text.toStdString();
    c->setCurrentIndex(i);
    emit c->activated(i);  // as when the user picks it
  }
  // keyClicks sends real key events to the focused edit, so handlers that follow typing run, which
  // setText would not trigger. Typing appends at the cursor rather than replacing the text.
  static void Type(QLineEdit* e, const QString& text) {
    e->setFocus();
    QTest::keyClicks(e, text);
  }
  // Clicking OKBtn takes the dialog's own accept path, including every check it makes before
  // saving.
  static void Ok(QWidget& d) { Get<QPushButton>(d, "OKBtn")->click(); }
  // Databases 1 and 2 have the default type. Database 3 has DBTYPE 1, the type that the first test
  // selects as index 1 and that these dialogs treat as a text file. Schema 1 is the one the other
  // tests insert into.
  void Databases() {
    Exec("INSERT INTO DATABASES(DBID,NAME,FILENAME) VALUES (1,'src','h:/s.fdb')");
    Exec("INSERT INTO DATABASES(DBID,NAME,FILENAME) VALUES (2,'tgt','h:/t.fdb')");
    Exec("INSERT INTO DATABASES(DBID,NAME,FILENAME,DBTYPE) VALUES (3,'audit','/x.sql',1)");
    Exec("INSERT INTO SCHEMATA(SCHEMAID,NAME) VALUES (1,'main')");
  }
  // What another connection sees after the window committed.
  std::string Committed(const std::string& sql) {
    // Modified turning false proves the commit succeeded before Rows reads through its own
    // connection. Rows gives one line per row with comma-separated fields, each line ending in a
    // newline.
    window_->Action("CommitAction")->trigger();
    EXPECT_FALSE(window_->Model()->Modified);
    return Rows(sql);
  }
  // Counts dialogs shown in the test; an expectation of 1 shows the action opened exactly one.
  int shown_ = 0;
};

TEST_P(RecordDialogsWidgetTest, DatabaseDialogFollowsTheTypeAndAdvisesLocalhost) {
  // DBDIR is written to the environment section and the settings are reloaded, so $(DBDIR) is a
  // known macro when the file name is checked.
  ini_->WriteString("Tandor.Environment", "DBDIR", "/data");
  window_->DataModule().LoadSettings(false, false);
  Focus(dsDatabases);
  QString warning;
  WithDialog([&](TRecordDialog& d) {
    auto* charset = Get<QComboBox>(d, "CHARSET");
    EXPECT_GT(charset->count(), 20);  // the server's character sets
    EXPECT_GE(charset->findText("UTF8"), 0);
    EXPECT_EQ(charset->currentText(), "NONE");
    auto* hint = Get<QLabel>(d, "SyntaxLabel");
    auto* star = Get<QPushButton>(d, "AdminPswBtn");
    auto* type = Get<QComboBox>(d, "DBTYPE");
    EXPECT_FALSE(hint->isHidden());
    EXPECT_TRUE(star->isEnabled());
    Type(Get<QLineEdit>(d, "ADMINPSW"), "pw");
    star->click();
    // The star button replaced the typed "pw" with its scrambled form and then disabled itself.
    EXPECT_TRUE(TTandor::IsScrambled(Get<QLineEdit>(d, "ADMINPSW")->text().toStdString()));
    EXPECT_FALSE(star->isEnabled());  // scrambled already
    Screenshot(&d, "database-dialog-" + std::string(tandor::test::BackendName(GetParam())));

    // A local path, written with a macro of the environment.
    auto* file = Get<QLineEdit>(d, "FILENAME");
    Type(file, "$(DBDIR)/x.fdb");
    // The warning box opens inside editingFinished, so its answer must be armed before the emit.
    // "Yes" accepts the advice.
    AnswerNextBox("Yes", &warning);
    emit file->editingFinished();
    // The prefix is added in front of the unexpanded macro.
    EXPECT_EQ(file->text(), "localhost:$(DBDIR)/x.fdb");

    // A text file: no administrator, no hint, no advice.
    type->setCurrentIndex(1);
    EXPECT_TRUE(hint->isHidden());
    EXPECT_FALSE(Get<QLineEdit>(d, "ADMINPSW")->isEnabled());
    EXPECT_FALSE(star->isEnabled());
    file->clear();
    Type(file, "/data/audit.sql");
    emit file->editingFinished();
    // No box was armed; the dialog still being the active modal widget shows that no advice was
    // raised for a text file.
    EXPECT_EQ(QApplication::activeModalWidget(), &d);
    Type(Get<QLineEdit>(d, "NAME"), "audit");
    Ok(d);
  });
  window_->Action("DatabasesInsertAction")->trigger();
  EXPECT_EQ(shown_, 1);
  EXPECT_EQ(warning.toStdString(),
            "You have probably entered database name as Local server database. This is not "
            "compatible to multi-threading. Use \"localhost:$(DBDIR)/x.fdb\" prefix to enable it.");
  // CHARSET keeps its default NONE, and type index 1 is stored as DBTYPE 1.
  const std::string row = Committed("SELECT NAME,FILENAME,DBTYPE,CHARSET FROM DATABASES");
  EXPECT_EQ(row, "audit,/data/audit.sql,1,NONE\n");
}

TEST_P(RecordDialogsWidgetTest, SourceDialogRefusesATextFileThroughItsList) {
  Databases();
  Focus(dsSchema);
  QString refusal;
  WithDialog([&](TRecordDialog& d) {
    auto* db = Get<QComboBox>(d, "DBID");
    // Nothing is preselected, so a source cannot be saved by accident.
    EXPECT_EQ(db->currentIndex(), -1);  // the user must choose
    // The refusal box opens within Choose's activated emit, so its answer is armed just before.
    AnswerNextBox("OK", &refusal);
    Choose(db, "audit");
    EXPECT_EQ(db->currentIndex(), -1);  // refused: back to what it was
    Choose(db, "src");
    EXPECT_EQ(db->currentText(), "src");
    Ok(d);
  });
  window_->Action("SchemaSourceAction")->trigger();
  EXPECT_EQ(refusal, "\"Database\" type of source database is required");
  // Only DBID was chosen. GROUPID 0, REPLUSER REPL and SEPARATOR 5 are what the dialog filled in
  // by itself.
  EXPECT_EQ(Committed("SELECT SCHEMAID,GROUPID,DBID,REPLUSER,SEPARATOR FROM SCHEMADB"),
            "1,0,1,REPL,5\n");
  // The schema row's SRCNAME now shows the name of the chosen source.
  EXPECT_EQ(window_->Model()->Set(dsSchema).Value("SRCNAME").AsString(), "src");
}

TEST_P(RecordDialogsWidgetTest, TargetDialogProposesMasksAndScramblesSelectedParameters) {
  Databases();
  Focus(dsSchemaDB1);
  QStringList messages;
  WithDialog([&](TRecordDialog& d) {
    EXPECT_EQ(d.objectName(), "SchemaTargetDialog");
    auto* group = Get<QLineEdit>(d, "GroupId");
    // The first target opens a new group with an editable id of 1 and mask $00000001.
    EXPECT_FALSE(group->isReadOnly());  // a new group
    EXPECT_EQ(group->text(), "1");
    EXPECT_EQ(Get<QComboBox>(d, "DBMASK")->currentText(), "$00000001");
    auto* db = Get<QComboBox>(d, "DBID");
    Choose(db, "audit");
    // A text-file target disables SEPARATOR and enables OFFDBID; a database target does the
    // reverse.
    EXPECT_FALSE(Get<QLineEdit>(d, "SEPARATOR")->isEnabled());
    EXPECT_TRUE(Get<QComboBox>(d, "OFFDBID")->isEnabled());
    Choose(db, "tgt");
    EXPECT_TRUE(Get<QLineEdit>(d, "SEPARATOR")->isEnabled());
    EXPECT_FALSE(Get<QComboBox>(d, "OFFDBID")->isEnabled());

    auto* params = Get<QPlainTextEdit>(d, "OFFPARAMS");
    auto* star = Get<QPushButton>(d, "OffParamsBtn");
    params->setPlainText("HOST=ftp.example.org\nPASSWORD=s3cret");
    // Places the anchor at from and the cursor at to, as a mouse drag would.
    const auto select = [params](int from, int to) {
      QTextCursor c = params->textCursor();
      c.setPosition(from);
      c.setPosition(to, QTextCursor::KeepAnchor);
      params->setTextCursor(c);
    };
    QString text;
    AnswerNextBox("OK", &text);
    star->click();  // nothing selected
    messages << text;
    // In the text, "HOST=" is positions 0 to 4, the host 5 to 19 and the line break 20, so 10 to
    // 30 spans the break and contains a character below #33.
    select(10, 30);  // over the line break
    AnswerNextBox("OK", &text);
    star->click();
    messages << text;
    const int at = params->toPlainText().indexOf("s3cret");
    // Exactly the six characters of the value are selected; "Yes" confirms the scrambling.
    select(at, at + 6);
    AnswerNextBox("Yes", &text);
    star->click();
    messages << text;
    Screenshot(&d, "target-dialog");
    Ok(d);
  });
  window_->Action("Group1InsertAction")->trigger();
  ASSERT_EQ(messages.size(), 3);
  EXPECT_EQ(messages[0], "First select text to scramble. Part of line right to equation sign");
  EXPECT_EQ(messages[1],
            "Selected text contains unallowed char in interval [#0..#32]. Do not select text in "
            "multiple lines.");
  EXPECT_EQ(messages[2], "Encode text \"s3cret\" ?");
  const std::string params = Committed("SELECT OFFPARAMS FROM SCHEMADB WHERE GROUPID=1");
  // rfind(...,0)==0 tests that the text starts with this prefix; the scrambled value begins with
  // '~'.
  ASSERT_EQ(params.rfind("HOST=ftp.example.org\nPASSWORD=~", 0), 0u) << params;
  // This takes the text from '~' up to, but not including, the newline that Rows puts after the
  // row.
  const std::string scrambled =
      params.substr(params.find('~'), params.size() - 1 - params.find('~'));
  // Unscrambling gives back the selected text, so only the selection was replaced.
  EXPECT_EQ(TTandor::ScramblePassword(scrambled, false), "s3cret");

  // A further member of that group: its group is fixed, its mask the next.
  Focus(dsSchemaDB2);
  WithDialog([&](TRecordDialog& d) {
    EXPECT_TRUE(Get<QLineEdit>(d, "GroupId")->isReadOnly());
    EXPECT_EQ(Get<QComboBox>(d, "DBMASK")->currentText(), "$00000002");
    Choose(Get<QComboBox>(d, "DBID"), "src");
    Ok(d);
  });
  window_->Action("GroupInsertAction")->trigger();
  // Ordered by DBID, src (1) is the member with mask 2 and tgt (2) the first target with mask 1,
  // both in group 1.
  EXPECT_EQ(Committed("SELECT GROUPID,DBID,DBMASK FROM SCHEMADB ORDER BY DBID"), "1,1,2\n1,2,1\n");
  // The group row's COUNT follows the member just added.
  EXPECT_EQ(window_->Model()->Set(dsSchemaDB1).Value("COUNT").AsInteger(), 2);
}

TEST_P(RecordDialogsWidgetTest, RelationTargetNameFollowsAndProcedureOptionsKeepMangling) {
  Databases();
  // A target group must exist; without one, relations cannot be inserted (see the editor test).
  Exec("INSERT INTO SCHEMADB(SCHEMAID,GROUPID,DBID,DBMASK) VALUES (1,1,2,1)");
  Focus(dsRelations);
  QStringList optionStates;
  WithDialog([&](TRecordDialog& d) {
    auto* source = Get<QLineEdit>(d, "RELATIONNAME");
    auto* target = Get<QLineEdit>(d, "TARGETNAME");
    Type(source, "ORDERS");
    // While the two names are equal, typing in the source also updates the target.
    EXPECT_EQ(target->text(), "ORDERS");
    target->setText("T_ORDERS");
    Type(source, "_X");
    EXPECT_EQ(target->text(), "T_ORDERS");  // changed by hand: no longer follows
    // Setting the target equal to the source again resumes the following; the source now reads
    // "ORDERS_X".
    target->setText("ORDERS_X");
    Type(source, "Y");
    EXPECT_EQ(target->text(), "ORDERS_XY");  // equal again: follows again

    Get<QComboBox>(d, "TARGETTYPE")->setCurrentIndex(1);  // "P"
    Get<QLineEdit>(d, "OPTIONS")->setText("6");           // mangling and a bit without a box
    // The callback runs when the options dialog becomes modal, so it is armed before the click
    // that opens it.
    OnNextModal<TOptionsDlg>([&](TOptionsDlg* o) {
      // Each entry reads "box:enabledchecked", with the bools formatted as 1 or 0.
      optionStates << QString("0:%1%2").arg(o->Box(0)->isEnabled()).arg(o->Box(0)->isChecked())
                   << QString("1:%1%2").arg(o->Box(1)->isEnabled()).arg(o->Box(1)->isChecked());
      o->Box(0)->click();
      Screenshot(o, "relation-options");
      Get<QPushButton>(*o, "OKBtn")->click();
    });
    Get<QPushButton>(d, "OptionsBtn")->click();
    // 6 is bits 1 and 2. Clicking box 0 adds bit 0, bit 1 is kept because its box stays checked,
    // and bit 2 has no box and is dropped: 1+2=3.
    EXPECT_EQ(Get<QLineEdit>(d, "OPTIONS")->text(), "3");
    Ok(d);
  });
  window_->Action("RelationsInsertAction")->trigger();
  // For a procedure, box 0 is editable and unchecked, while the mangling box 1 is checked but
  // locked.
  EXPECT_EQ(optionStates, QStringList({"0:10", "1:01"}));
  EXPECT_EQ(
      Committed("SELECT RELATIONID,RELATIONNAME,TARGETNAME,TARGETTYPE,OPTIONS FROM RELATIONS"),
      "1,ORDERS_XY,ORDERS_XY,P,3\n");
}

TEST_P(RecordDialogsWidgetTest, FieldOptionsFollowTheFieldType) {
  Databases();
  Exec("INSERT INTO SCHEMADB(SCHEMAID,GROUPID,DBID,DBMASK) VALUES (1,1,2,1)");
  Exec("INSERT INTO RELATIONS(SCHEMAID,GROUPID,RELATIONID,RELATIONNAME) VALUES (1,1,1,'R')");
  Focus(dsFields);
  std::vector<std::string> enabled;
  // Records the enabled flags of bits 0–5, 8 and 9 as a string of 1s and 0s in that order.
  const auto record = [&](TOptionsDlg* o) {
    std::string s;
    for (int bit : {0, 1, 2, 3, 4, 5, 8, 9}) s += o->Box(bit)->isEnabled() ? '1' : '0';
    enabled.push_back(s);
  };
  WithDialog([&](TRecordDialog& d) {
    auto* type = Get<QComboBox>(d, "FIELDTYPE");
    auto* options = Get<QLineEdit>(d, "OPTIONS");
    type->setCurrentIndex(0);  // a key field
    OnNextModal<TOptionsDlg>([&](TOptionsDlg* o) {
      record(o);
      // Rejecting the dialog leaves OPTIONS unchanged.
      o->reject();
    });
    Get<QPushButton>(d, "OptionsBtn")->click();
    // A required field with "do not update": the update conflicts are off.
    type->setCurrentIndex(1);
    options->setText("2");
    OnNextModal<TOptionsDlg>([&](TOptionsDlg* o) {
      record(o);
      o->Box(1)->click();  // clear it: they come back
      record(o);
      o->Box(4)->click();  // "record update and report": "leave target value" goes
      record(o);
      Get<QPushButton>(*o, "OKBtn")->click();
    });
    // Alt+Down in the options edit opens the dialog too.
    d.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    options->setFocus();
    QTest::keyClick(options, Qt::Key_Down, Qt::AltModifier);
    // The options were 2 (bit 1). Clearing bit 1 and setting bit 4 gives 16.
    EXPECT_EQ(options->text(), "16");
    Type(Get<QLineEdit>(d, "FIELDNAME"), "ID");
    Ok(d);
  });
  window_->Action("FieldsInsertAction")->trigger();
  // A key field locks boxes 2–5. A required field with bit 1 also locks them. With bit 1 cleared
  // all eight are enabled, and with bit 4 set, bit 3 is locked.
  EXPECT_EQ(enabled, (std::vector<std::string>{"11000011", "11000011", "11111111", "11101111"}));
  // Type index 1 is stored as FIELDTYPE 2. The target name followed the field name "ID".
  EXPECT_EQ(Committed("SELECT FIELDID,FIELDNAME,FIELDTYPE,TARGETNAME,OPTIONS FROM FIELDS"),
            "1,ID,2,ID,16\n");
}

// Each backend's name becomes the suffix of the test names.
INSTANTIATE_TEST_SUITE_P(Backends, RecordDialogsWidgetTest,
                         ::testing::ValuesIn(tandor::test::AllBackends()),
                         [](const auto& i) { return std::string(BackendName(i.param)); });

}  // namespace
}  // namespace tandor::manager::test
