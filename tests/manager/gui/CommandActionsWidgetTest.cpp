// The manager's commands in its window under the offscreen platform: the
// menus hold them in their order, the tool bar follows the focused grid,
// the configuration commands follow the connection, and a command asks
// and reports through message boxes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <fstream>

#include "CommandActions.h"
#include "IniFile.h"
#include "SchemaEditor.h"
#include "TestBed.h"
#include "TestDatabase.h"
#include "core/Tandor.h"
#include "logging/Terminal.h"

namespace tandor::manager::test {
namespace {

using tandor::test::Backend;

// Answers the next modal message box with a button of this text and keeps
// its text.
void AnswerBox(const QString& button, QString* text) {
  // The zero-delay timer fires once the triggered command has opened its modal box and runs that
  // box's event loop. Until a QMessageBox is modal, the timer re-arms itself, so the answer waits
  // for the box. The caller's text pointer must stay valid until then.
  QTimer::singleShot(0, [button, text] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) {
      AnswerBox(button, text);
      return;
    }
    *text = box->text();
    // Button texts may carry "&" mnemonic markers, which are removed before comparing; if no
    // button matches, the box is rejected so the test does not hang.
    for (QAbstractButton* b : box->buttons())
      if (b->text().remove('&') == button) {
        b->click();
        return;
      }
    box->reject();
  });
}

// Separators show as "-" and hidden actions in parentheses, so one list gives both order and
// visibility, as with "(Drop triggers)" in the target group menu.
QStringList Captions(QMenu* menu) {
  QStringList out;
  for (QAction* a : menu->actions())
    out << (a->isSeparator() ? "-" : a->isVisible() ? a->text() : "(" + a->text() + ")");
  return out;
}

class CommandActionsWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The embedded database gets empty config tables from a short-lived engine, which is detached
    // again before it goes out of scope.
    db_ = std::make_unique<tandor::test::TestDatabase>(Backend::Embedded);
    TTandor engine;
    engine.SetConfigDatabase(&db_->db());
    engine.CreateConfigDatabase(false);
    engine.SetConfigDatabase(nullptr);
    // The source file does not exist, so engine steps against the source fail; database 2, with
    // DBTYPE 1 and a .sql file, is the text-file database used below.
    db_->Exec("INSERT INTO DATABASES(DBID,NAME,FILENAME) VALUES (1,'source','/nonexistent/s.fdb')");
    db_->Exec("INSERT INTO DATABASES(DBID,NAME,FILENAME,DBTYPE) VALUES (2,'script','/x.sql',1)");
    db_->Exec("INSERT INTO SCHEMATA(SCHEMAID,NAME) VALUES (1,'main')");
    db_->Exec("INSERT INTO SCHEMADB(SCHEMAID,GROUPID,DBID,DBMASK) VALUES (1,0,1,0)");
    db_->Exec("INSERT INTO SCHEMADB(SCHEMAID,GROUPID,DBID,DBMASK) VALUES (1,1,2,1)");
    // The window finds the configuration database through this ini file, which names the test
    // database and its scrambled SYSDBA password.
    dir_ = std::make_unique<tandor::test::TempDir>("ini");
    const auto ini = (dir_->path() / "TANDOR.ini").string();
    std::ofstream(ini) << "[Tandor.ConfigDatabase]\nDatabaseName=" << db_->connectionString()
                       << "\nUser=SYSDBA\nPassword="
                       << TTandor::ScramblePassword(tandor::test::SysdbaPassword(), true) << "\n";
    ini_ = std::make_unique<TIniFile>(ini);
    // ini_ is created before the window and outlives it, because it is declared earlier and
    // TearDown resets the window first.
    window_ = std::make_unique<TSchemaEditor>(*ini_, TCmdLineOptions{});
    window_->show();
  }
  void TearDown() override { window_.reset(); }
  // The menu is looked up by object name among the menu bar's children, which gives null when none
  // matches.
  QMenu* Menu(const char* name) { return window_->menuBar()->findChild<QMenu*>(name); }

  std::unique_ptr<tandor::test::TestDatabase> db_;
  std::unique_ptr<tandor::test::TempDir> dir_;
  std::unique_ptr<TIniFile> ini_;
  std::unique_ptr<TSchemaEditor> window_;
};

TEST_F(CommandActionsWidgetTest, MenusHoldTheCommandsInTheirOrder) {
  EXPECT_EQ(
      Captions(Menu("Config.database")),
      QStringList({"Commit", "Rollback", "-", "Open database", "Close database", "Create database",
                   "Upgrade database", "Environment...", "-", "Backup...", "Restore...", "-",
                   "Export as text...", "Import from text...", "-", "Settings...", "Clear log"}));
  EXPECT_EQ(Captions(Menu("Database")),
            QStringList({"Insert...", "Edit...", "Delete...", "-", "Environment...",
                         "Upgrade database", "-", "Create system objects", "Drop system objects",
                         "Drop triggers", "-", "Add server user", "Remove server user", "-",
                         "Backup...", "Restore...", "-", "Order by..."}));
  EXPECT_EQ(Captions(Menu("Group (S)")),
            QStringList({"Insert...", "-", "Generate PK,FK and data fields", "-",
                         "Create system objects", "Drop system objects", "Drop triggers",
                         "Clean source data...", "-", "Add server users", "Remove server users"}));
  EXPECT_EQ(
      Captions(Menu("Group (T)")),
      QStringList({"Insert...", "Edit...", "Delete...", "-", "Create system objects",
                   "Drop system objects", "(Drop triggers)", "Clean source data...",
                   "Create stored procedures", "-", "Add server user", "Remove server user", "-",
                   "Clone from source...", "Clone empty from source...", "-", "Order by..."}));
  EXPECT_EQ(
      Captions(Menu("Statistics")),
      QStringList({"Clear schema statistics", "Clear group statistics", "Clear relation statistics",
                   "-", "Schema statistics order...", "Relation statistics order..."}));
  EXPECT_EQ(Captions(Menu("Help")).first(), "Contents");
  EXPECT_EQ(window_->Action("GroupCleanData")->toolTip(),
            "Wipe replication data in source database concerning to group");
}

TEST_F(CommandActionsWidgetTest, ActionsFollowTheConnectionAndTheFocusedGrid) {
  const auto on = [&](const char* n) { return window_->Action(n)->isEnabled(); };
  // Before page 1 is shown, the actions that create, restore or upgrade a configuration database
  // are on, and those that need an open configuration are off.
  EXPECT_TRUE(on("CreateDatabaseAction"));
  EXPECT_TRUE(on("RestoreDatabaseAction"));
  EXPECT_TRUE(on("UpgradeDatabaseAction"));
  for (const char* n : {"ConfigEnvironmentAction", "BackupDatabaseAction", "ExportConfigAction",
                        "ImportConfigAction", "GroupGenerateAction"})
    EXPECT_FALSE(on(n)) << n;

  // Showing page 1 opens the model; after that, creating and restoring are off while backup and
  // import turn on.
  window_->Pages()->setCurrentIndex(1);
  ASSERT_NE(window_->Model(), nullptr);
  EXPECT_FALSE(on("CreateDatabaseAction"));
  EXPECT_FALSE(on("RestoreDatabaseAction"));
  EXPECT_TRUE(on("UpgradeDatabaseAction"));
  EXPECT_TRUE(on("BackupDatabaseAction"));
  EXPECT_TRUE(on("ImportConfigAction"));

  // UpdateActions with the group grid acts as focusing it: the group commands come on, the
  // database-grid ones go off, and the shared tool buttons take the group grid's actions.
  window_->UpdateActions(window_->Grid(dsSchemaDB1));
  EXPECT_TRUE(on("GroupGenerateAction"));
  EXPECT_FALSE(on("DatabasesCreateObjectsAction"));
  auto* objects = window_->findChild<QToolButton*>("Prefix_CreateObjects_ToolButton");
  auto* users = window_->findChild<QToolButton*>("Prefix_CreateServerObjects_ToolButton");
  ASSERT_TRUE(objects && users);
  EXPECT_EQ(objects->defaultAction(), window_->Action("GroupCreateObjectsAction"));
  EXPECT_EQ(users->defaultAction(), window_->Action("GroupCreateServerObjectsAction"));
  // The second group grid swaps its own create-objects action onto the same button.
  window_->UpdateActions(window_->Grid(dsSchemaDB2));
  EXPECT_EQ(objects->defaultAction(), window_->Action("Group2CreateObjectsAction"));

  // On the statistics page, the stat button clears group statistics and schema-page commands such
  // as GroupGenerateAction are off; the grid carries the clear action itself as well.
  window_->Pages()->setCurrentIndex(2);
  window_->UpdateActions(window_->Grid(dsStatSchemaDB1));
  auto* stat = window_->findChild<QToolButton*>("StatToolButton");
  ASSERT_NE(stat, nullptr);
  EXPECT_EQ(stat->defaultAction(), window_->Action("StatClearGroupAction"));
  EXPECT_TRUE(on("StatClearGroupAction"));
  EXPECT_FALSE(on("GroupGenerateAction"));
  EXPECT_TRUE(
      window_->Grid(dsStatSchemaDB1)->actions().contains(window_->Action("StatClearGroupAction")));

  // Closing the database returns the actions to their first state.
  window_->CloseDatabase();
  EXPECT_TRUE(on("CreateDatabaseAction"));
  EXPECT_FALSE(on("ExportConfigAction"));
}

TEST_F(CommandActionsWidgetTest, ACommandAsksAndReportsInMessageBoxes) {
  window_->Pages()->setCurrentIndex(1);
  ASSERT_NE(window_->Model(), nullptr);
  TSchemaEditorModel& m = *window_->Model();
  // The text-file database: refused with the message, before any question.
  ASSERT_TRUE(m.Set(dsDatabases).Locate("DBID", Variant(int32_t{2})));
  window_->UpdateActions(window_->Grid(dsDatabases));
  // Modified is set beforehand, so the later check shows the refused command left it as it was.
  m.Modified = true;
  QString text;
  // The answer is armed before the trigger, since the trigger does not return until the box is
  // closed.
  AnswerBox("OK", &text);
  window_->Action("DatabasesDropTriggersAction")->trigger();
  EXPECT_EQ(text, "Not available for text file");
  EXPECT_TRUE(m.Modified);

  // No to the question: nothing else is asked or shown.
  m.Modified = false;
  window_->UpdateActions(window_->Grid(dsSchemaDB1));
  AnswerBox("No", &text);
  window_->Action("GroupDropObjectsAction")->trigger();
  EXPECT_EQ(text,
            "Do you want delete system objects of selected schema? All replication data will be "
            "lost.");
  // After "No", no box stays open, so no further question or report followed.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  // A failing engine step names itself and the database.
  window_->UpdateActions(window_->Grid(dsSchemaDB1));
  // The source file does not exist, so the engine step fails; the report names the step, the
  // schema and the database, and the command ends no longer busy.
  AnswerBox("OK", &text);
  window_->Action("GroupCreateObjectsAction")->trigger();
  EXPECT_TRUE(
      text.startsWith("Creating the replication objects of schema 1 in its source "
                      "database \"source\": "))
      << text.toStdString();
  EXPECT_FALSE(window_->Commands()->Busy());
}

// A command that takes a moment shows its progress; Stop asks the engine
// to stop only where the command allows it.
TEST_F(CommandActionsWidgetTest, ALongCommandShowsItsProgressAndStopsWhereItCan) {
  TCommandActions& c = *window_->Commands();
  TTandor& engine = window_->DataModule().Tandor;
  // The command runs twice, first not stoppable and then stoppable, each time from a cleared stop
  // request.
  for (const bool stoppable : {false, true}) {
    engine.ClearStopRequest();
    c.BeginWork("Backing up", stoppable);
    EXPECT_TRUE(c.Busy());
    // The pause makes the work last long enough that, once the next line is logged, the progress
    // dialog is the modal widget.
    QThread::msleep(450);
    // The line keeps its time prefix, and the dialog's LastLine label shows it.
    c.Log("12:00:00.000)gbak: writing data for table CUSTOMERS");
    auto* progress = qobject_cast<TCommandProgress*>(QApplication::activeModalWidget());
    ASSERT_NE(progress, nullptr) << stoppable;
    EXPECT_TRUE(progress->findChild<QLabel*>("LastLine")->text().contains("CUSTOMERS"));
    auto* stop = progress->findChild<QPushButton*>("StopButton");
    // Stop is enabled only for a stoppable command.
    EXPECT_EQ(stop->isEnabled(), stoppable);
    if (stoppable) stop->click();
    // The stop click is checked only after the engine has pumped its messages once.
    QThread::msleep(60);
    engine.PumpMessages();  // the engine's wait between two steps
    EXPECT_EQ(engine.StopRequested(), stoppable);
    // The line reached the log page as well.
    window_->Log()->ProcessPending();
    EXPECT_NE(window_->Log()->Lines().back().find("CUSTOMERS"), std::string::npos);
    // EndWork closes the dialog and clears Busy.
    c.EndWork();
    EXPECT_FALSE(c.Busy());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
  // The second pass left a stop request on the engine, which is cleared before the window and
  // engine go away.
  engine.ClearStopRequest();
}

}  // namespace
}  // namespace tandor::manager::test
