// The server window and its dialogs under the offscreen platform, on real
// databases: controls found by their names, a task run from its shortcut
// reaching the target and filling the log view, and the task dialog
// writing what its controls hold.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QChart>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include "DBNavigator.h"
#include "DataModule.h"
#include "IBSQL.h"
#include "IBTransaction.h"
#include "Images.h"
#include "MonitorPage.h"
#include "Placement.h"
#include "ReplFixture.h"
#include "ServerApplication.h"
#include "ServerFixture.h"
#include "ServerSettingsForm.h"
#include "ServerWindow.h"
#include "TablePage.h"
#include "Task.h"
#include "TaskList.h"
#include "TaskSettingsDialog.h"
#include "logging/Terminal.h"

namespace tandor::test {
namespace {

using namespace tandor::gui;

class ServerWindowTest : public ReplTest {
 protected:
  void SetUp() override {
    ReplTest::SetUp();
    CreateTable("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40))");
    AddRelation(1, "T", {{"ID", 1}, {"NAME", 2}});
    Deploy();
  }
  void TearDown() override {
    window_.reset();
    ReplTest::TearDown();
  }
  TServerWindow& Open(const std::string& tasks, const std::string& main = "") {
    file_.Write("[Tandor]\n" + file_.LogKeys() + main + ConfigSection(db_->connectionString()) +
                tasks);
    TCmdLineOptions options;
    options.Disabled = true;  // only the test starts runs
    window_ = std::make_unique<TServerWindow>(file_.ini(), options);
    window_->Start();
    window_->show();
    return *window_;
  }
  template <class Pred>
  bool WaitFor(Pred p, int ms = 20000) {
    for (int i = 0; i < ms / 20 && !p(); ++i) QTest::qWait(20);
    return p();
  }
  // Selects a task and waits for the window's update tick to take the
  // selection: the tick leaves the table pages of a task no longer
  // selected, so a page used before that tick may be emptied under the
  // test (under load the tick can come late).
  void Select(TServerWindow& w, int index) {
    w.SelectTask(index);
    const QString name = QString::fromStdString(w.Module().Tasks()[index]->TaskName);
    auto* current = w.findChild<QLabel*>("CurName");
    ASSERT_TRUE(current);
    ASSERT_TRUE(WaitFor([&] { return current->text() == name; })) << "task " << index;
  }

  SettingsFile file_;
  std::unique_ptr<TServerWindow> window_;
};

TEST_P(ServerWindowTest, ReplicateShortcutRunsTheSelectedTaskAndTheLogViewFills) {
  App({"INSERT INTO T (ID,NAME) VALUES (1,'one')", "INSERT INTO T (ID,NAME) VALUES (2,'two')"});
  TServerWindow& w = Open(
      "[Tandor.Task.first]\nIndex=0\nReplType=0\nSchemaId=1\n"
      "[Tandor.Task.second]\nIndex=1\nReplType=4\nSchemaId=1\n");
  auto* list = w.findChild<QTreeWidget*>("TaskList");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(list->topLevelItem(0)->text(0), "first");
  EXPECT_EQ(list->topLevelItem(0)->text(5), "source");
  EXPECT_EQ(list->headerItem()->text(15), "#Man");

  struct Want {
    const char* name;
    const char* caption;
    QKeySequence key;
  } actions[] = {
      {"NewTaskAction", "New task...", QKeySequence(Qt::CTRL | Qt::Key_N)},
      {"EditTaskAction", "Edit task...", QKeySequence(Qt::ALT | Qt::Key_Return)},
      {"DeleteTaskAction", "Delete task...", QKeySequence(Qt::CTRL | Qt::Key_Delete)},
      {"MoveTaskUpAction", "Move up", QKeySequence(Qt::CTRL | Qt::Key_Up)},
      {"ReplicateAction", "Replicate", QKeySequence(Qt::CTRL | Qt::Key_G)},
      {"StopAction", "Stop", QKeySequence(Qt::CTRL | Qt::Key_Q)},
      {"StatAction", "Refresh log record counts", QKeySequence(Qt::CTRL | Qt::Key_R)},
      {"DisableAction", "Disable all timers && events", {}},
      {"SetupAction", "Settings..", {}},
  };
  for (const auto& a : actions) {
    auto* act = w.findChild<QAction*>(a.name);
    ASSERT_TRUE(act) << a.name;
    EXPECT_EQ(act->text(), a.caption);
    EXPECT_EQ(act->shortcut(), a.key) << a.name;
  }
  EXPECT_TRUE(w.findChild<QAction*>("DisableAction")->isChecked());

  // Run the first task with its shortcut: the change reaches the target and
  // the replication log view shows the run.
  Select(w, 0);
  w.activateWindow();
  EXPECT_TRUE(w.findChild<QAction*>("ReplicateAction")->isEnabled());
  QTest::keyClick(list, Qt::Key_G, Qt::ControlModifier);
  EXPECT_TRUE(WaitFor([&] { return Tgt1("SELECT COUNT(*) FROM T") == "2\n"; })) << file_.DBLog();
  auto* view = w.findChild<TTerminal*>("ReplLog");
  ASSERT_TRUE(view);
  EXPECT_TRUE(WaitFor([&] {
    return view->toPlainText().contains("\"first\":Executing: Replication: online:");
  })) << view->toPlainText().toStdString();
  // Last started: the list shows it on its next update tick.
  EXPECT_TRUE(WaitFor([&] { return list->topLevelItem(0)->text(13) != ""; }));

  // Counts on request; the sync task hides the table pages.
  // The commands come back once the run has ended (next update tick).
  ASSERT_TRUE(WaitFor([&] { return w.findChild<QAction*>("StatAction")->isEnabled(); }));
  EXPECT_TRUE(w.findChild<QAction*>("ReplicateAction")->isEnabled());
  w.findChild<QAction*>("StatAction")->trigger();
  EXPECT_EQ(list->topLevelItem(0)->text(14), "0");
  auto* pages = w.findChild<QTabWidget*>("PageControl1");
  EXPECT_TRUE(pages->isTabVisible(4));
  Select(w, 1);
  EXPECT_TRUE(WaitFor([&] { return !pages->isTabVisible(3); }));
  EXPECT_FALSE(w.findChild<QAction*>("StatAction")->isEnabled());
}

TEST_P(ServerWindowTest, TaskDialogWritesItsControlsAndFollowsTheType) {
  file_.Write("[Tandor]\n");
  ui::TTaskSettingsForm form;
  form.Load(file_.ini(), "");
  std::optional<ui::TTaskSettingsForm> saved;
  TTaskSettingsDialog d(form, [&](const ui::TTaskSettingsForm& f) {
    f.Save(file_.ini(), "");
    saved = f;
  });
  d.show();
  auto edit = [&](const char* name) { return d.findChild<QLineEdit*>(name); };
  ASSERT_TRUE(edit("TaskNameEdit") && edit("SchemaId") && edit("Cron") && edit("TimerInterval"));
  auto* type = d.findChild<QComboBox*>("RType");
  ASSERT_TRUE(type);
  EXPECT_FALSE(edit("OfflineDir")->isEnabled());
  type->setCurrentIndex(1);
  EXPECT_TRUE(edit("OfflineDir")->isEnabled());
  EXPECT_FALSE(d.findChild<QCheckBox*>("RepToTarget")->isEnabled());
  EXPECT_FALSE(d.findChild<QWidget*>("TgtDBIdButton") == nullptr);

  edit("TaskNameEdit")->setText("nightly");
  edit("SchemaId")->setText("1, 2");
  edit("TimerInterval")->setText("10m");
  edit("OfflineDir")->setText("/var/spool/tandor/%d");
  d.findChild<QCheckBox*>("SendData")->setChecked(false);
  d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  ASSERT_TRUE(saved);
  EXPECT_EQ(d.result(), QDialog::Accepted);
  const std::string s = "Tandor.Task.nightly";
  EXPECT_EQ(file_.ini().ReadString(s, "ReplType", ""), "1");
  EXPECT_EQ(file_.ini().ReadString(s, "SchemaId", ""), "1, 2");
  EXPECT_EQ(file_.ini().ReadString(s, "Scheduler.Interval", ""), "10m");
  EXPECT_EQ(file_.ini().ReadString(s, "OfflineDir", ""), "/var/spool/tandor/%d");
  EXPECT_EQ(file_.ini().ReadString(s, "SendData", ""), "0");
  EXPECT_FALSE(file_.ini().ValueExists(s, "NowAsUTC"));  // grayed: the default applies
}

// An exception that escapes a slot is written to the database log (channel
// 3, "TTandorServerForm.OnException(...)") and the window goes on working.
TEST_P(ServerWindowTest, AnExceptionInASlotGoesToTheDatabaseLog) {
  TServerWindow& w = Open("");
  auto* boom = new QAction("Boom", &w);
  boom->setObjectName("BoomAction");
  boom->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
  boom->setShortcutContext(Qt::ApplicationShortcut);
  w.addAction(boom);
  int calls = 0;
  QObject::connect(boom, &QAction::triggered, [&] {
    ++calls;
    throw std::runtime_error("boom in a slot");
  });
  w.activateWindow();
  QTest::qWait(100);
  QTest::keyClick(&w, Qt::Key_B, Qt::ControlModifier);
  QTimer::singleShot(0, &w, [] { throw ETandorError("timer failed", ekPlain); });
  QTest::qWait(100);
  QTest::keyClick(&w, Qt::Key_B, Qt::ControlModifier);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(WaitFor([&] { return Contains(file_.DBLog(), "timer failed"); })) << file_.DBLog();
  const std::string log = file_.DBLog();
  EXPECT_TRUE(Contains(log, "TTandorServerForm.OnException(Sender"));
  EXPECT_TRUE(Contains(log, "; E.Message:'boom in a slot')")) << log;
  EXPECT_TRUE(Contains(log,
                       "TTandorServerForm.OnException(Sender='TTandorServerForm'; "
                       "E.Message:'timer failed')"))
      << log;
  EXPECT_EQ(ExceptionText(nullptr, "x"),
            "TTandorServerForm.OnException(Sender=nil; E.Message:'x')");
  QObject anonymous;
  EXPECT_EQ(ExceptionText(&anonymous, "x"),
            "TTandorServerForm.OnException(Sender is QObject; E.Message:'x')");
}

// Runs Check on the modal dialog that Open shows, then closes it.
template <class Open, class Check>
void WithModal(Open open, Check check) {
  bool seen = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (QWidget* m = QApplication::activeModalWidget(); m && !seen) {
      seen = true;
      check(m);
      if (auto* d = qobject_cast<QDialog*>(m)) d->reject();
    }
  });
  poll.start(50);
  open();
  poll.stop();
  EXPECT_TRUE(seen) << "no dialog was shown";
}

// Hints on the status bar, which names the configuration database
// otherwise; the update timer by its name; the about box without a gap
// between icon and texts; Ctrl+PgDown in the settings dialog.
TEST_P(ServerWindowTest, StatusBarAboutBoxAndSettingsPageKeys) {
  TServerWindow& w = Open("");
  auto* dbName = w.findChild<QLabel*>("StatusDatabase");
  ASSERT_TRUE(dbName);
  EXPECT_TRUE(WaitFor([&] { return !dbName->text().isEmpty(); }));
  EXPECT_EQ(dbName->text().toStdString(), db_->connectionString());
  auto* timer = w.findChild<QTimer*>("UpdateTimer");
  ASSERT_TRUE(timer);
  EXPECT_EQ(timer->interval(), 100);
  // The long hint of a command shows while the mouse is on it.
  auto* newTask = w.findChild<QAction*>("NewTaskAction");
  EXPECT_FALSE(newTask->statusTip().isEmpty());
  QStatusTipEvent tip(newTask->statusTip());
  QApplication::sendEvent(&w, &tip);
  EXPECT_EQ(w.statusBar()->currentMessage(), newTask->statusTip());
  QStatusTipEvent none{QString()};
  QApplication::sendEvent(&w, &none);
  EXPECT_TRUE(w.statusBar()->currentMessage().isEmpty());

  WithModal([&] { w.findChild<QAction*>("AboutAction")->trigger(); },
            [](QWidget* d) {
              EXPECT_EQ(d->objectName(), "TAboutDlg");
              auto* icon = d->findChild<QLabel*>("ProgramIcon");
              auto* product = d->findChild<QLabel*>("ProductName");
              ASSERT_TRUE(icon && product);
              EXPECT_TRUE(product->font().bold());
              const int gap = product->geometry().left() - icon->geometry().right();
              EXPECT_GT(gap, 0);
              EXPECT_LT(gap, 40) << "icon and texts drift apart";
            });

  WithModal([&] { w.findChild<QAction*>("SetupAction")->trigger(); },
            [](QWidget* d) {
              auto* pages = d->findChild<QTabWidget*>("PageControl1");
              ASSERT_TRUE(pages);
              EXPECT_EQ(pages->currentIndex(), 0);
              QTest::keyClick(d->focusWidget() ? d->focusWidget() : d, Qt::Key_PageDown,
                              Qt::ControlModifier);
              EXPECT_EQ(pages->currentIndex(), 1);
              QTest::keyClick(d->focusWidget() ? d->focusWidget() : d, Qt::Key_PageUp,
                              Qt::ControlModifier);
              QTest::keyClick(d->focusWidget() ? d->focusWidget() : d, Qt::Key_PageUp,
                              Qt::ControlModifier);
              EXPECT_EQ(pages->currentIndex(), pages->count() - 1);
            });
}

// The transfer page: its editable cells are written as they are edited,
// the navigator's Post commits and Cancel rolls back, a bad value is
// refused with a message and the cell shows the stored value again,
// leaving the page commits.
TEST_P(ServerWindowTest, TransferPageEditsWithPostAndCancel) {
  src_->Exec(
      "INSERT INTO REPL$TRANSFER (TRANSFERID,STATUS,SCHEMAID,GROUPID,DBID,STAMP,RESEND_FLAG) "
      "VALUES (7,'S',1,1,2,'2024-01-02 03:04:05','N')");
  TServerWindow& w = Open("[Tandor.Task.src]\nReplType=1\nSchemaId=1\n");
  // The page is entered before the window's first update tick, as a quick
  // user (or a slow machine) gets it: that tick keeps the page.
  auto* ticks = w.findChild<QTimer*>("UpdateTimer");
  ticks->stop();
  auto stored = [&] {
    return Src("SELECT RESEND_FLAG,OFFTRANSFER,STAMP_SENT FROM REPL$TRANSFER WHERE TRANSFERID=7");
  };
  w.SelectTask(0);  // the tick is stopped: nothing to wait for
  auto* pages = w.findChild<QTabWidget*>("PageControl1");
  ASSERT_TRUE(pages->isTabVisible(5));
  auto* nav = w.findChild<TDBNavigator*>("DBNavigator1");
  ASSERT_TRUE(nav);
  EXPECT_FALSE(nav->Button(TDBNavigator::nbRefresh)->isEnabled());  // no table page yet
  const int uses = w.Module().Tasks()[0]->SourceRefCount();         // the monitor keeps one
  pages->setCurrentIndex(5);
  EXPECT_EQ(w.Module().Tasks()[0]->SourceRefCount(), uses + 1);
  auto* grid = w.findChild<QTableWidget*>("TransferGrid");
  ASSERT_TRUE(grid);
  ticks->start();
  QTest::qWait(3 * ticks->interval());
  EXPECT_EQ(pages->currentIndex(), 5);
  ASSERT_EQ(grid->rowCount(), 1);
  auto column = [&](const char* name) {
    for (int c = 0; c < grid->columnCount(); ++c)
      if (grid->horizontalHeaderItem(c)->text() == name) return c;
    return -1;
  };
  const int resend = column("RESEND_FLAG"), off = column("OFFTRANSFER"),
            sent = column("STAMP_SENT");
  ASSERT_GE(resend, 0);
  EXPECT_FALSE(grid->item(0, column("DBID"))->flags() & Qt::ItemIsEditable);
  EXPECT_TRUE(grid->item(0, resend)->flags() & Qt::ItemIsEditable);
  QToolButton* post = nav->Button(TDBNavigator::nbPost);
  QToolButton* cancel = nav->Button(TDBNavigator::nbCancel);
  EXPECT_TRUE(post->isVisible());
  EXPECT_FALSE(nav->Button(TDBNavigator::nbInsert)->isVisible());
  EXPECT_FALSE(nav->Button(TDBNavigator::nbDelete)->isVisible());
  EXPECT_FALSE(post->isEnabled());

  grid->item(0, resend)->setText("Y");
  EXPECT_EQ(stored(), "N,<null>,<null>\n");  // written, not committed
  EXPECT_TRUE(post->isEnabled());
  post->click();
  EXPECT_EQ(stored(), "Y,<null>,<null>\n");
  EXPECT_FALSE(post->isEnabled());

  grid->item(0, off)->setText("ftp");
  cancel->click();
  EXPECT_EQ(grid->item(0, off)->text(), "");
  EXPECT_EQ(stored(), "Y,<null>,<null>\n");

  // The warning shows once the edit has returned.
  WithModal(
      [&] {
        grid->item(0, sent)->setText("tomorrow");
        QCoreApplication::processEvents();
      },
      [](QWidget* box) {
        EXPECT_TRUE(qobject_cast<QMessageBox*>(box)->text().contains("STAMP_SENT must be"))
            << qobject_cast<QMessageBox*>(box)->text().toStdString();
      });
  EXPECT_EQ(grid->item(0, sent)->text(), "");

  grid->item(0, off)->setText("netdir");
  pages->setCurrentIndex(0);  // leaving commits
  EXPECT_EQ(stored(), "Y,netdir,<null>\n");
  EXPECT_EQ(w.Module().Tasks()[0]->SourceRefCount(), uses);
  EXPECT_FALSE(nav->Button(TDBNavigator::nbRefresh)->isEnabled());
}

// Tasks reloaded under an open table page (a changed settings file): the
// page commits its edits and lets go of the old task before that goes,
// and shows the new task's rows when entered again.
TEST_P(ServerWindowTest, ReloadedTasksLetGoOfAnOpenTablePage) {
  src_->Exec(
      "INSERT INTO REPL$TRANSFER (TRANSFERID,STATUS,SCHEMAID,GROUPID,DBID,STAMP,RESEND_FLAG) "
      "VALUES (7,'S',1,1,2,'2024-01-02 03:04:05','N')");
  TServerWindow& w = Open("[Tandor.Task.src]\nReplType=1\nSchemaId=1\n");
  w.SelectTask(0);
  auto* pages = w.findChild<QTabWidget*>("PageControl1");
  ASSERT_TRUE(WaitFor([&] { return pages->isTabVisible(5); }));
  pages->setCurrentIndex(5);
  auto* grid = w.findChild<QTableWidget*>("TransferGrid");
  ASSERT_EQ(grid->rowCount(), 1);
  int resend = 0;
  while (resend < grid->columnCount() &&
         grid->horizontalHeaderItem(resend)->text() != "RESEND_FLAG")
    ++resend;
  ASSERT_LT(resend, grid->columnCount());
  grid->item(0, resend)->setText("Y");
  const uint64_t old = w.Module().Tasks()[0]->Serial;

  w.Module().LoadSettings(true, true);
  ASSERT_EQ(w.Module().Tasks().size(), 1u);
  EXPECT_NE(w.Module().Tasks()[0]->Serial, old);
  EXPECT_EQ(Src("SELECT RESEND_FLAG FROM REPL$TRANSFER WHERE TRANSFERID=7"), "Y\n");
  EXPECT_EQ(grid->rowCount(), 0);
  // The next tick sees another task object selected: back to the list.
  EXPECT_TRUE(WaitFor([&] { return pages->currentIndex() == 0; }));
  ASSERT_TRUE(WaitFor([&] { return pages->isTabVisible(5); }));
  pages->setCurrentIndex(5);
  ASSERT_EQ(grid->rowCount(), 1);
  EXPECT_EQ(grid->item(0, resend)->text(), "Y");
  pages->setCurrentIndex(0);
}

// The monitor page: a line per task in the applied chart, a line per task
// with a log in the pending chart, fed as tasks run.
TEST_P(ServerWindowTest, MonitorPagePlotsEachTask) {
  App({"INSERT INTO T (ID,NAME) VALUES (1,'one')", "INSERT INTO T (ID,NAME) VALUES (2,'two')"});
  TServerWindow& w = Open(
      "[Tandor.Task.first]\nIndex=0\nReplType=0\nSchemaId=1\n"
      "[Tandor.Task.sync]\nIndex=1\nReplType=4\nSchemaId=1\n");
  auto* pages = w.findChild<QTabWidget*>("PageControl1");
  auto* monitor = w.findChild<TMonitorPage*>("MonitorPage");
  ASSERT_TRUE(monitor);
  EXPECT_EQ(pages->tabText(pages->indexOf(monitor)), "Monitor");
  ASSERT_TRUE(w.findChild<QTimer*>("MonitorTimer"));
  auto line = [](QChart* chart, const char* name) -> QLineSeries* {
    for (QAbstractSeries* s : chart->series())
      if (s->name() == name) return qobject_cast<QLineSeries*>(s);
    return nullptr;
  };
  // Sampled at start: two changes wait for "first"; "sync" has no log.
  QLineSeries* pending = line(monitor->PendingChart(), "first");
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->count(), 1);
  EXPECT_EQ(pending->at(0).y(), 2);
  EXPECT_FALSE(line(monitor->PendingChart(), "sync"));
  ASSERT_TRUE(line(monitor->AppliedChart(), "sync"));

  Select(w, 0);
  w.findChild<QAction*>("ReplicateAction")->trigger();
  ASSERT_EQ(Tgt1("SELECT COUNT(*) FROM T"), "2\n") << file_.DBLog();
  w.SampleMonitor();
  QLineSeries* applied = line(monitor->AppliedChart(), "first");
  ASSERT_TRUE(applied && applied->count() >= 1);
  EXPECT_EQ(applied->at(applied->count() - 1).y(), 2);
  pages->setCurrentWidget(monitor);
  EXPECT_FALSE(w.findChild<QAction*>("NewTaskAction")->isEnabled());  // only on "Tasks"
  if (const char* dir = std::getenv("TANDOR_SCREENSHOT_DIR")) {
    QTest::qWait(100);
    w.grab().save(QString::fromLocal8Bit(dir) + "/server-monitor-offscreen.png");
  }
}

bool SameImage(const QIcon& a, const QIcon& b) {
  return a.pixmap(16, 16).toImage() == b.pixmap(16, 16).toImage();
}

// The tray icon's menu: its items in order, Restore as the default, one
// Replicate sub-item per task (none and disabled without tasks), and the
// window's caption as its tooltip.
TEST_P(ServerWindowTest, TrayMenuAndTooltip) {
  TServerWindow& w = Open(
      "[Tandor.Task.first]\nIndex=0\nReplType=0\nSchemaId=1\n"
      "[Tandor.Task.second]\nIndex=1\nReplType=4\nSchemaId=1\n");
  QSystemTrayIcon* tray = w.Tray();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->objectName(), "SysTray1");
  EXPECT_EQ(tray->toolTip(), "Tandor replication server");
  QMenu* menu = tray->contextMenu();
  ASSERT_TRUE(menu);
  QStringList items;
  for (QAction* a : menu->actions()) items << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(items.join("|").toStdString(),
            "Restore|-|Replicate|-|Stop all|Disable all timers && events|Settings..|-|Exit");
  EXPECT_EQ(menu->defaultAction(), w.findChild<QAction*>("RestoreAction"));
  QMenu* replicate = menu->actions()[2]->menu();
  ASSERT_TRUE(replicate);
  ASSERT_EQ(replicate->actions().size(), 2);
  EXPECT_EQ(replicate->actions()[0]->text(), "first");
  EXPECT_EQ(replicate->actions()[1]->text(), "second");
  EXPECT_TRUE(menu->actions()[2]->isEnabled());
  // Idle tasks offer the Replicate image; the update tick sets it.
  EXPECT_TRUE(WaitFor(
      [&] { return SameImage(replicate->actions()[0]->icon(), TaskImage(ui::imgEnabled)); }));

  // Restore brings a hidden window back.
  w.hide();
  menu->actions()[0]->trigger();
  EXPECT_TRUE(w.isVisible());

  // Without tasks the sub-menu is empty and disabled.
  file_.Write("[Tandor]\n" + file_.LogKeys() + ConfigSection(db_->connectionString()));
  w.Module().LoadSettings(true, true);
  EXPECT_TRUE(replicate->actions().isEmpty());
  EXPECT_FALSE(menu->actions()[2]->isEnabled());
}

// A run on the main thread pumps the window's events; meanwhile the window
// starts nothing else: its commands are off, and neither a shortcut nor
// the tray reaches a dialog or another run.
TEST_P(ServerWindowTest, ARunOnTheMainThreadBlocksReentry) {
  App({"INSERT INTO T (ID,NAME) VALUES (1,'one')", "INSERT INTO T (ID,NAME) VALUES (2,'two')"});
  TServerWindow& w = Open(
      "[Tandor.Task.first]\nIndex=0\nReplType=0\nSchemaId=1\n"
      "[Tandor.Task.second]\nIndex=1\nReplType=0\nSchemaId=1\n");
  TTandorTask& first = *w.Module().Tasks()[0];
  TTandorTask& second = *w.Module().Tasks()[1];
  Select(w, 0);
  bool checked = false, dialog = false;
  QTimer closer;  // a dialog that should not open must not hold the test
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      dialog = true;
      d->reject();
    }
  });
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (checked || !first.IsRunning()) return;
    checked = true;
    closer.start(20);
    QTest::qWait(300);  // update ticks while the run waits below us
    for (const char* a : {"ReplicateAction", "NewTaskAction", "EditTaskAction", "DeleteTaskAction",
                          "StatAction", "SetupAction"})
      EXPECT_FALSE(w.findChild<QAction*>(a)->isEnabled()) << a;
    EXPECT_TRUE(w.findChild<QAction*>("StopAction")->isEnabled());
    auto* list = w.findChild<QTreeWidget*>("TaskList");
    QTest::keyClick(list, Qt::Key_N, Qt::ControlModifier);
    QTest::keyClick(list, Qt::Key_Return, Qt::AltModifier);
    w.findChild<QAction*>("TrayTask1")->trigger();
    QTest::qWait(100);
    EXPECT_FALSE(second.IsRunning());
    EXPECT_FALSE(dialog);
    closer.stop();
  });
  probe.start(0);
  w.findChild<QAction*>("ReplicateAction")->trigger();  // returns when the run ended
  probe.stop();
  EXPECT_TRUE(checked) << "the run never pumped the window's events";
  EXPECT_EQ(Tgt1("SELECT COUNT(*) FROM T"), "2\n") << file_.DBLog();
  EXPECT_EQ(second.StartTime.load(), 0);
  EXPECT_TRUE(WaitFor([&] { return w.findChild<QAction*>("NewTaskAction")->isEnabled(); }));
}

// Through the private server: a run in a worker thread, held up by a row
// lock in the target. Its row and tray item show it running; the task
// dialog and the settings dialog open with OK disabled.
class RunningWindowTest : public ServerWindowTest {};

TEST_P(RunningWindowTest, WhileATaskRunsItsRowShowsItAndTheDialogsRefuseOK) {
  App({"INSERT INTO T (ID,NAME) VALUES (1,'one')"});
  TIBTransaction blocker(&tgt1_->db(), {"write", "read_committed", "rec_version", "wait"});
  blocker.StartTransaction();
  {
    TIBSQL q(&tgt1_->db(), &blocker);
    q.SetSQL("INSERT INTO T (ID,NAME) VALUES (1,'held')");
    q.ExecQuery();
    q.Close();
  }
  TServerWindow& w = Open(
      "[Tandor.Task.on]\nIndex=0\nReplType=0\nSchemaId=1\n"
      "[Tandor.Task.other]\nIndex=1\nReplType=4\nSchemaId=1\n",
      "MultiThreading=1\n");
  TTandorTask& task = *w.Module().Tasks()[0];
  Select(w, 0);
  w.findChild<QAction*>("ReplicateAction")->trigger();
  ASSERT_TRUE(task.IsRunning()) << file_.DBLog();
  auto* list = w.findChild<QTreeWidget*>("TaskList");
  // The next update tick shows the run, in the list, the tray and the commands.
  EXPECT_TRUE(WaitFor([&] {
    return SameImage(list->topLevelItem(0)->icon(ui::colRunning), TaskImage(ui::imgRunning));
  }));
  EXPECT_TRUE(list->topLevelItem(1)->icon(ui::colRunning).isNull());
  auto* trayItem = w.findChild<QAction*>("TrayTask0");
  EXPECT_TRUE(SameImage(trayItem->icon(), TaskImage(ui::imgRunning)));
  EXPECT_FALSE(w.findChild<QAction*>("ReplicateAction")->isEnabled());
  EXPECT_FALSE(w.findChild<QAction*>("DeleteTaskAction")->isEnabled());
  EXPECT_TRUE(w.findChild<QAction*>("StopAction")->isEnabled());
  EXPECT_TRUE(w.findChild<QAction*>("StopAllAction")->isEnabled());
  auto okEnabled = [](QWidget* d) {
    auto* ok = d->findChild<QPushButton*>("OKBtn");
    return ok && ok->isEnabled();
  };
  WithModal([&] { w.findChild<QAction*>("EditTaskAction")->trigger(); },
            [&](QWidget* d) {
              EXPECT_EQ(d->objectName(), "TServerTaskSettingsDialog");
              EXPECT_FALSE(okEnabled(d));
            });
  EXPECT_EQ(task.EditLock, 0);
  WithModal([&] { w.findChild<QAction*>("SetupAction")->trigger(); },
            [&](QWidget* d) {
              EXPECT_EQ(d->objectName(), "TServerSettingsDialog");
              EXPECT_FALSE(okEnabled(d));
            });
  // Behind the dialogs the same refusals hold, and the file stays as it was.
  const std::string before = file_.Read("TANDOR.ini");
  ui::TTaskSettingsForm form;
  form.Load(file_.ini(), "on");
  form.Text["SchemaId"] = "2";
  EXPECT_THROW(ui::EditTask(w.Module(), 0, form), ui::ESettingsError);
  ui::TServerSettingsForm settings(kServerSection);
  settings.Load(file_.ini());
  settings.Text["MaxLines"] = "50";
  EXPECT_THROW(ui::ApplyServerSettings(w.Module(), settings), ui::ESettingsError);
  EXPECT_EQ(file_.Read("TANDOR.ini"), before);

  blocker.Rollback();
  ASSERT_TRUE(WaitFor([&] { return !task.IsRunning(); })) << file_.DBLog();
  EXPECT_EQ(Tgt1("SELECT ID,NAME FROM T"), "1,one\n") << file_.DBLog();
  EXPECT_TRUE(WaitFor([&] { return list->topLevelItem(0)->icon(ui::colRunning).isNull(); }));
  EXPECT_TRUE(SameImage(trayItem->icon(), TaskImage(ui::imgEnabled)));
  WithModal([&] { w.findChild<QAction*>("EditTaskAction")->trigger(); },
            [&](QWidget* d) { EXPECT_TRUE(okEnabled(d)); });
}

INSTANTIATE_TEST_SUITE_P(Server, RunningWindowTest, ::testing::Values(Backend::Server),
                         BackendTestName);

TEST(Placement, LayoutFileFollowsTheSwitchesAndSizeAndStateRoundTrip) {
  TempDir dir("layout");
  const std::string iniPath = (dir.path() / "TANDOR.ini").string();
  TIniFile ini(iniPath);
  TCmdLineOptions o;
  EXPECT_TRUE(LayoutFile(o, ini)->endsWith("/TANDOR.DSK"));
  ini.WriteString("Global", "Ini.Layout", "/etc/tandor/layout.dsk");
  EXPECT_EQ(*LayoutFile(o, ini), "/etc/tandor/layout.dsk");
  o.LayoutFile = (dir.path() / "my.dsk").string();
  EXPECT_EQ(*LayoutFile(o, ini), QString::fromStdString(*o.LayoutFile));
  o.NoSettings = true;
  EXPECT_FALSE(LayoutFile(o, ini));
  EXPECT_EQ(LayoutSection("TandorServer", 1280, 800), "TandorServer-1280x800");

  const QString file = QString::fromStdString((dir.path() / "my.dsk").string());
  QWidget a;
  a.setGeometry(40, 50, 640, 420);
  a.show();
  QTest::qWait(50);
  SavePlacement(&a, file, "TandorServer-1280x800");
  TIniFile dsk(file.toStdString());
  EXPECT_EQ(dsk.ReadString("TandorServer-1280x800", "Form.WindowState", ""), "0");
  EXPECT_EQ(dsk.ReadString("TandorServer-1280x800", "Form.Width", ""), "640");
  QWidget b;
  EXPECT_EQ(RestorePlacement(&b, file, "TandorServer-1280x800"), 0);
  EXPECT_EQ(b.size(), QSize(640, 420));
  // Another screen size has its own section: nothing to restore.
  QWidget c;
  c.resize(300, 200);
  EXPECT_EQ(RestorePlacement(&c, file, "TandorServer-1920x1080"), 0);
  EXPECT_EQ(c.size(), QSize(300, 200));
}

INSTANTIATE_TEST_SUITE_P(Backends, ServerWindowTest, ::testing::Values(Backend::Embedded),
                         BackendTestName);

}  // namespace
}  // namespace tandor::test

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  tandor::gui::TServerApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
