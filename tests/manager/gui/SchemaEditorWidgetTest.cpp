// The manager's window under the offscreen platform on a real
// configuration database: grids, enabling of actions, a record dialog
// driven through its controls, a refused dialog, and the close question.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>

#include "RecordDialog.h"
#include "SchemaPictureView.h"
#include "SmallDialogs.h"
#include "SyncActionsDialog.h"
#include "WindowFixture.h"

namespace tandor::manager::test {
namespace {

// The window tests without a backend parameter, so each test runs once.
class SchemaEditorWidgetTest : public WindowTest {};

TEST_F(SchemaEditorWidgetTest, EditorPageOpensTheDatabaseAndActionsFollowTheFocusedGrid) {
  Exec("INSERT INTO DATABASES(DBID,NAME,FILENAME) VALUES (1,'source','h:/s.fdb')");
  Exec("INSERT INTO SCHEMATA(SCHEMAID,NAME) VALUES (1,'main')");
  // Before the editor page opens there is no model, so there is nothing to commit.
  EXPECT_FALSE(window_->Action("CommitAction")->isEnabled());
  // Switching to page 1 opens the configuration database and builds the model whose grids are read
  // below.
  window_->Pages()->setCurrentIndex(1);
  ASSERT_NE(window_->Model(), nullptr);
  EXPECT_TRUE(window_->Action("CommitAction")->isEnabled());
  EXPECT_EQ(window_->Grid(dsDatabases)->model()->rowCount(), 1);
  EXPECT_EQ(window_->Grid(dsSchema)->model()->rowCount(), 1);

  // UpdateActions treats the given grid as the focused one: its own actions are enabled and those
  // of other grids are disabled.
  window_->UpdateActions(window_->Grid(dsDatabases));
  EXPECT_TRUE(window_->Action("DatabasesInsertAction")->isEnabled());
  EXPECT_TRUE(window_->Action("DatabasesEditAction")->isEnabled());
  EXPECT_FALSE(window_->Action("SchemaInsertAction")->isEnabled());
  window_->UpdateActions(window_->Grid(dsRelations));
  // The schema has no group yet: nothing to insert relations into.
  EXPECT_FALSE(window_->Action("RelationsInsertAction")->isEnabled());
  EXPECT_FALSE(window_->Action("DatabasesInsertAction")->isEnabled());
  window_->UpdateActions(window_->Grid(dsSchemaDB1));
  EXPECT_TRUE(window_->Action("Group1InsertAction")->isEnabled());
  // The shared insert tool button takes on the insert action of the focused grid.
  auto* insertButton = window_->findChild<QToolButton*>("Prefix_Insert_ToolButton");
  ASSERT_NE(insertButton, nullptr);
  EXPECT_EQ(insertButton->defaultAction(), window_->Action("Group1InsertAction"));
  Screenshot(window_.get(), "editor");

  // On page 2, schemas cannot be inserted, and sorting is offered for the schema grid but not for
  // the group grid.
  window_->Pages()->setCurrentIndex(2);
  window_->UpdateActions(window_->Grid(dsStatSchemaDB1));
  EXPECT_FALSE(window_->Action("SchemaInsertAction")->isEnabled());
  EXPECT_FALSE(window_->findChild<QToolButton*>("Prefix_Sort_ToolButton")->isEnabled());
  window_->UpdateActions(window_->Grid(dsStatSchema));
  EXPECT_TRUE(window_->Action("StatSortSchemaAction")->isEnabled());

  // The picture of the current schema; its source is not reachable here.
  Exec("INSERT INTO DATABASES(DBID,NAME) VALUES (2,'branch')");
  Exec("INSERT INTO DATABASES(DBID,NAME,DBTYPE) VALUES (3,'audit.sql',1)");
  // Group 0 holds the source, and groups 1 and 2 hold targets, so the picture shows two groups.
  Exec("INSERT INTO SCHEMADB(SCHEMAID,GROUPID,DBID,DBMASK) VALUES (1,0,1,0)");
  Exec("INSERT INTO SCHEMADB(SCHEMAID,GROUPID,DBID,DBMASK,OFFTRANSFER) VALUES (1,1,2,1,'netdir')");
  Exec("INSERT INTO SCHEMADB(SCHEMAID,GROUPID,DBID,DBMASK,DISABLED) VALUES (1,1,3,2,'Y')");
  Exec("INSERT INTO SCHEMADB(SCHEMAID,GROUPID,DBID,DBMASK) VALUES (1,2,2,1)");
  window_->Pages()->setCurrentIndex(kPicturePage);
  const auto& picture = window_->PictureView()->Picture();
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->Name, "main");
  EXPECT_EQ(picture->Groups.size(), 2u);
  // The connection failure is kept as a pending error, while the name and groups are still filled.
  EXPECT_NE(picture->PendingError, "");
  Screenshot(window_.get(), "picture");
}

TEST_F(SchemaEditorWidgetTest, RecordDialogSavesWhatWasTypedAndKeepsARefusalOpen) {
  Exec("INSERT INTO DATABASES(DBID,NAME,FILENAME) VALUES (1,'source','h:/s.fdb')");
  window_->Pages()->setCurrentIndex(1);
  window_->UpdateActions(window_->Grid(dsDatabases));

  QString refusal;
  int shown = 0;
  // The hook runs when the dialog is shown, before its loop starts. Edits here are plain setText
  // calls, and the clicks are deferred to the loop.
  OnRecordDialogShown = [&](TRecordDialog& d) {
    ++shown;
    Screenshot(&d, "database-dialog");
    auto* id = d.findChild<QLineEdit*>("DBID");
    ASSERT_NE(id, nullptr);
    // Next to DBID 1, the dialog proposes 2.
    EXPECT_EQ(id->text(), "2");
    id->setText("1");  // taken
    d.findChild<QLineEdit*>("NAME")->setText("target");
    d.findChild<QLineEdit*>("FILENAME")->setText("localhost:/data/t.fdb");
    // The first click is refused with a box and the dialog stays open. The inner timer then fires
    // in the same loop, restores the id and accepts.
    QTimer::singleShot(0, [&d, &refusal] {
      AnswerNextBox("OK", &refusal);
      d.findChild<QPushButton*>("OKBtn")->click();
      // Still open: fix the id and save.
      QTimer::singleShot(0, [&d] {
        d.findChild<QLineEdit*>("DBID")->setText("2");
        d.findChild<QPushButton*>("OKBtn")->click();
      });
    });
  };
  window_->Action("DatabasesInsertAction")->trigger();
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(refusal, "Target index (ID) already exists");
  ASSERT_NE(window_->Model(), nullptr);
  // The insert sits in the model uncommitted, and the grid's current row follows the new record.
  EXPECT_TRUE(window_->Model()->Modified);
  auto& dbs = window_->Model()->Set(dsDatabases);
  EXPECT_EQ(dbs.RecordCount(), 2u);
  EXPECT_EQ(dbs.Value("NAME").AsString(), "target");
  EXPECT_EQ(window_->Grid(dsDatabases)->currentIndex().row(), dbs.RecNo());
}

TEST_F(SchemaEditorWidgetTest, ClosingWithPendingChangesAsks) {
  Exec("INSERT INTO DATABASES(DBID,NAME) VALUES (1,'one')");
  window_->Pages()->setCurrentIndex(1);
  window_->UpdateActions(window_->Grid(dsDatabases));
  // "Yes" confirms the delete, which leaves the model with an uncommitted change.
  AnswerNextBox("Yes");
  window_->Action("DatabasesDeleteAction")->trigger();
  ASSERT_TRUE(window_->Model()->Modified);

  QString question;
  // "Cancel" on the commit question keeps the window open; "Yes" commits and lets it close.
  AnswerNextBox("Cancel", &question);
  EXPECT_FALSE(window_->close());
  EXPECT_EQ(question, "Commit changes?");
  AnswerNextBox("Yes");
  EXPECT_TRUE(window_->close());
  // Reading through the test's own connection proves the delete was committed.
  EXPECT_EQ(tandor::test::QueryRows(db_->db(), "SELECT COUNT(*) FROM DATABASES"), "0\n");
}

TEST_F(SchemaEditorWidgetTest, IncrementalSearchMovesToTheTypedPrefix) {
  // Each DBID is computed as the previous maximum plus one, giving 1, 2 and 3.
  for (const char* n : {"alpha", "beta", "Berlin"})
    Exec(
        std::string("INSERT INTO DATABASES(DBID,NAME) VALUES ((SELECT COALESCE(MAX(DBID),0)+1 FROM "
                    "DATABASES),'") +
        n + "')");
  window_->Pages()->setCurrentIndex(1);
  QTableView* g = window_->Grid(dsDatabases);
  g->setFocus();
  g->setCurrentIndex(g->model()->index(0, 1));
  for (const char* key : {"b", "E", "r", "x"}) {
    // Key 0 with text models a typed character. The search matches prefixes without regard to
    // case: "b" and "bE" find beta, and "bEr" finds Berlin.
    QKeyEvent e(QEvent::KeyPress, 0, Qt::NoModifier, key);
    QApplication::sendEvent(g, &e);
  }
  EXPECT_EQ(window_->Model()->Set(dsDatabases).Value("NAME").AsString(), "Berlin");
  // The search text keeps the case as typed. A key that finds nothing is dropped, and the record
  // stays on the last match.
  EXPECT_EQ(window_->IncSearchText(), "bEr");  // "x" matched nothing
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(g, &esc);
  EXPECT_TRUE(window_->IncSearchText().isEmpty());
}

TEST_F(SchemaEditorWidgetTest, OrderByDialogMovesWithCtrlArrowsAndSavesTheSortString) {
  for (const char* n : {"b", "a", "c"})
    Exec(
        std::string("INSERT INTO DATABASES(DBID,NAME) VALUES ((SELECT COALESCE(MAX(DBID),0)+1 FROM "
                    "DATABASES),'") +
        n + "')");
  window_->Pages()->setCurrentIndex(1);
  window_->UpdateActions(window_->Grid(dsDatabases));
  // The timer fires inside the sort dialog's modal loop, which the trigger below starts.
  QTimer::singleShot(0, [this] {
    auto* d = qobject_cast<TSortDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    auto* list = d->findChild<QTreeWidget*>("ListBox");
    list->setCurrentItem(list->topLevelItem(1));  // " 2. Name"
    // Ctrl+Up moves the item up one place and renumbers the labels.
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::ControlModifier);
    QApplication::sendEvent(list, &up);
    EXPECT_EQ(list->topLevelItem(0)->text(0), " 1. Name");
    list->topLevelItem(0)->setCheckState(0, Qt::Checked);
    list->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    Screenshot(d, "sort-dialog");
    d->findChild<QPushButton*>("OKBtn")->click();
  });
  window_->Action("DatabasesSortAction")->trigger();
  // The order is saved under Sort.1 in the manager's section, and the rows are re-sorted: the
  // first is now "a".
  EXPECT_EQ(ini_->ReadString(kManagerSection, "Sort.1", ""), "*1,0,2,3");
  auto& dbs = window_->Model()->Set(dsDatabases);
  EXPECT_EQ(dbs.Value(0, dbs.FieldIndex("NAME")).AsString(), "a");
}

TEST_F(SchemaEditorWidgetTest, CopyFromWithANonNumberShowsTheErrorAndCopiesNothing) {
  Exec("INSERT INTO DATABASES(DBID,NAME) VALUES (1,'one')");
  Exec("INSERT INTO SCHEMATA(SCHEMAID,NAME) VALUES (1,'main')");
  Exec("INSERT INTO SCHEMADB(SCHEMAID,GROUPID,DBID,DBMASK) VALUES (1,1,1,1)");
  window_->Pages()->setCurrentIndex(1);
  window_->UpdateActions(window_->Grid(dsRelations));
  QString error;
  QTimer::singleShot(0, [this, &error] {
    auto* d = qobject_cast<TCopyFromDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    // The schema and group are preset from the focused group, and no relation can be picked.
    EXPECT_EQ(d->SchemaId->text(), "1");
    EXPECT_EQ(d->GroupId->text(), "1");
    EXPECT_FALSE(d->RelationId->isEnabled());
    Screenshot(d, "copy-from");
    d->SchemaId->setText("one");
    AnswerNextBox("OK", &error);
    d->findChild<QPushButton*>("OKBtn")->click();
  });
  window_->Action("RelationsCopyFromAction")->trigger();
  // A non-numeric schema id shows the conversion error, and nothing reaches the model.
  EXPECT_EQ(error, "'one' is not a valid integer value");
  EXPECT_FALSE(window_->Model()->Modified);
}

TEST(SyncActionsDialogTest, ControlsRewriteTheSelectedAction) {
  // The dialog is built straight from the action text, without a window; its first line gives the
  // single list entry.
  TSyncActionsDialog d("1\r\nACTIVE=A='Y'");
  auto* list = d.findChild<QListWidget*>("ActionList");
  ASSERT_EQ(list->count(), 1);
  // The database controls stay disabled until an action is selected.
  EXPECT_FALSE(d.findChild<QWidget*>("DatabasePanel")->isEnabled());  // nothing selected
  list->setCurrentRow(0);
  d.findChild<QComboBox*>("Loop")->setCurrentIndex(1);
  auto* del = d.findChild<QCheckBox*>("Delete");
  EXPECT_TRUE(del->isEnabled());
  // Loop index 1 allows deleting but not inserting.
  EXPECT_FALSE(d.findChild<QCheckBox*>("Insert")->isEnabled());
  del->setChecked(true);
  d.findChild<QComboBox*>("Where1_Src")->setEditText("ACTIVE");
  // The list entry is rewritten on each control change, and Text() rewrites only the first line,
  // keeping the rest.
  EXPECT_EQ(list->item(0)->text().toStdString(), "$7: Loop target  WHERE UPDATE DELETE Direct");
  EXPECT_EQ(d.Text(), "7;WHERE:SRC=ACTIVE\r\nACTIVE=A='Y'");
  // A screenshot is saved only when TANDOR_SCREENSHOTS names a directory.
  if (const char* dir = std::getenv("TANDOR_SCREENSHOTS"))
    d.grab().save(QString(dir) + "/sync-designer.png");
}

}  // namespace
}  // namespace tandor::manager::test
