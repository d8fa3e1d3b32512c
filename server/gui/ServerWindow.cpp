/*
 * Builds the server's main window (commands, menus, toolbar, seven tabs and a tray icon) and, from
 * Start on, drives the data module from the GUI thread. A 100 ms timer polls the module, follows
 * the selection, refreshes the task rows and the command states; a 5 s timer feeds the monitor.
 * runDepth_, raised by TDepth around polls and runs on this thread, makes Busy() true, which
 * disables most commands and delays closing. The table pages belong to one task, kept by its
 * Serial in boundTask_; another selection makes them leave, committing and letting go of the
 * task's connection. New task and Settings raise the module's BusyCount while their modal dialog
 * is open.
 */
#include "ServerWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QShortcut>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "AboutDialog.h"
#include "DBNavigator.h"
#include "DataModule.h"
#include "FieldControls.h"
#include "HelpFiles.h"
#include "Images.h"
#include "IniFile.h"
#include "LookupDialog.h"
#include "MonitorPage.h"
#include "Placement.h"
#include "ServerApplication.h"
#include "ServerSettingsDialog.h"
#include "TablePage.h"
#include "Task.h"
#include "TaskSettingsDialog.h"
#include "logging/Terminal.h"

namespace tandor::gui {

namespace {
// Counts nested work of the main thread (a run pumping events, a poll).
struct TDepth {
  // Holds a reference to the counter; being a scope guard, the count drops again even when the
  // guarded call throws.
  int& n;
  explicit TDepth(int& d) : n(d) { ++n; }
  ~TDepth() { --n; }
};
}  // namespace

// Only widgets are built here; module_ stays null until Start, so until then SelectedTask returns
// -1 and Tick, UpdateActions and SampleMonitor return at once.
TServerWindow::TServerWindow(TIniFile& Ini, TCmdLineOptions Options, QWidget* Parent)
    : QMainWindow(Parent),
      ini_(Ini),
      options_(std::move(Options)),
      sampler_(std::make_unique<ui::TMonitorSampler>()) {
  NameControl(this, "TTandorServerForm", "Tandor replication server");
  setWindowTitle("Tandor replication server");
  setWindowIcon(AppIcon());
  BuildActions();
  BuildMenus();
  BuildPages();
  BuildTray();
  auto* status = statusBar();
  NameControl(status, "StatusBar", "Status");
  // Hints replace this label while they show; it names the configuration
  // database otherwise.
  dbName_ = new QLabel;
  NameControl(dbName_, "StatusDatabase", "Configuration database");
  dbName_->setMinimumWidth(250);
  status->addWidget(dbName_, 1);
  resize(1120, 640);
}

TServerWindow::~TServerWindow() {
  // The child widgets go after this body; what they signal then must not
  // reach members that are gone.
  disconnect(pages_, nullptr, this, nullptr);
  disconnect(taskList_, nullptr, this, nullptr);
  // No later exception may reach the handler, which captures this window and uses module_.
  TServerApplication::SetExceptionHandler(nullptr);
  // With the timers stopped, Tick and SampleMonitor no longer fire during the teardown.
  if (updateTimer_) updateTimer_->stop();
  if (monitorTimer_) monitorTimer_->stop();
  // The pump's lambda captures this window and writes runDepth_; it must be gone before the
  // members are.
  InstallMessagePump(nullptr);
  // Open table pages commit and let go of their tasks' connections.
  LeaveTablePages();
  // The module stops and waits for its tasks while the views still exist;
  // then the loggers lose their views.
  if (module_) {
    // Cleared before reset, so nothing the module does from here calls back into this
    // half-destroyed window.
    module_->OnTasksGoing = nullptr;
    module_->OnTasksChanged = nullptr;
    // The sampler lets go of the module before reset destroys it.
    sampler_->Release(*module_);
    module_->SetTerminals(nullptr, nullptr);
    module_.reset();
  }
}

// Every action is added to the window and, with a key, gets an application-wide shortcut context,
// so the key works whichever control has the focus; an empty Key means no shortcut.
QAction* TServerWindow::MakeAction(const char* Name, const QString& Caption, const QString& Hint,
                                   const QKeySequence& Key) {
  auto* a = new QAction(Caption, this);
  a->setObjectName(Name);
  // The long hint: the status bar shows it while the mouse is on a menu
  // item or tool button.
  a->setStatusTip(Hint);
  if (!Key.isEmpty()) {
    a->setShortcut(Key);
    a->setShortcutContext(Qt::ApplicationShortcut);
  }
  addAction(a);
  return a;
}

// Enabled states are set later by UpdateActions; several slots still check the selection and Busy
// themselves, since the states only catch up at the next tick.
void TServerWindow::BuildActions() {
  newTask_ = MakeAction("NewTaskAction", "New task...", "Create a new replication task",
                        QKeySequence(Qt::CTRL | Qt::Key_N));
  editTask_ = MakeAction("EditTaskAction", "Edit task...", "Edit the settings of the selected task",
                         QKeySequence(Qt::ALT | Qt::Key_Return));
  deleteTask_ = MakeAction("DeleteTaskAction", "Delete task...", "Delete the selected task",
                           QKeySequence(Qt::CTRL | Qt::Key_Delete));
  moveUp_ = MakeAction("MoveTaskUpAction", "Move up", "Move the selected task one place up",
                       QKeySequence(Qt::CTRL | Qt::Key_Up));
  moveDown_ = MakeAction("MoveTaskDownAction", "Move down", "Move the selected task one place down",
                         QKeySequence(Qt::CTRL | Qt::Key_Down));
  setup_ = MakeAction("SetupAction", "Settings..",
                      "Edit the configuration database, logs and defaults of all tasks");
  clear_ = MakeAction("ClearAction", "Clear log", "Clear the log shown on this page");
  clearCache_ =
      MakeAction("ClearCacheAction", "Clear cached settings",
                 "Read the replication settings of the selected task afresh at its next run");
  replicate_ = MakeAction("ReplicateAction", "Replicate", "Start the selected task now",
                          QKeySequence(Qt::CTRL | Qt::Key_G));
  stop_ = MakeAction("StopAction", "Stop", "Ask the selected task to stop at its next safe point",
                     QKeySequence(Qt::CTRL | Qt::Key_Q));
  stat_ = MakeAction("StatAction", "Refresh log record counts",
                     "Count the changes in the log and the manual log of the selected task",
                     QKeySequence(Qt::CTRL | Qt::Key_R));
  stopAll_ = MakeAction("StopAllAction", "Stop all", "Ask every running task to stop");
  // The doubled ampersand shows one literal '&' instead of marking a mnemonic.
  disable_ = MakeAction("DisableAction", "Disable all timers && events",
                        "While checked, no schedule and no database event starts a task");
  disable_->setCheckable(true);
  disableIni_ = MakeAction("DisableINICheckingAction", "Disable INI checking",
                           "Do not watch the settings file for a changed configuration database");
  disableIni_->setCheckable(true);
  restore_ = MakeAction("RestoreAction", "Restore", "Show the window");
  exit_ = MakeAction("ExitAction", "Exit", "Stop all tasks and end the server");
  helpContents_ = MakeAction("HelpContentsAction", "Contents", "Open the help page of the window",
                             QKeySequence::HelpContents);
  about_ = MakeAction("AboutAction", "About...", "Version and home page of the program");
  homePage_ = MakeAction("HomePageAction", "Home page", "Open the home page in the browser");
  support_ = MakeAction("SupportAction", "Support forum", "Open the support forum in the browser");

  connect(newTask_, &QAction::triggered, this, &TServerWindow::NewTask);
  connect(editTask_, &QAction::triggered, this, &TServerWindow::EditTask);
  connect(deleteTask_, &QAction::triggered, this, &TServerWindow::DeleteTask);
  // Delta -1 moves toward the top of the list, +1 toward the bottom.
  connect(moveUp_, &QAction::triggered, this, [this] { MoveSelected(-1); });
  connect(moveDown_, &QAction::triggered, this, [this] { MoveSelected(+1); });
  connect(setup_, &QAction::triggered, this, &TServerWindow::Settings);
  // Clears the replication log when its page is current and the database log on any other page.
  connect(clear_, &QAction::triggered, this,
          [this] { (pages_->currentWidget() == replLog_ ? replLog_ : dbLog_)->Clear(); });
  connect(clearCache_, &QAction::triggered, this, [this] {
    const int i = SelectedTask();
    if (i >= 0 && !Busy()) module_->Tasks()[i]->ResetCache(false);
  });
  connect(replicate_, &QAction::triggered, this, &TServerWindow::Replicate);
  connect(stop_, &QAction::triggered, this, [this] {
    const int i = SelectedTask();
    // Not gated by Busy: a stop request may reach a task even while a run on this thread pumps the
    // events.
    if (i >= 0) module_->Tasks()[i]->RequestStop();
  });
  connect(stat_, &QAction::triggered, this, &TServerWindow::RefreshCounts);
  connect(stopAll_, &QAction::triggered, this, [this] { module_->StopAllTasks(); });
  // Checked means disabled, so the timer gets the negation; the settings are reloaded and the
  // actions refreshed afterward.
  connect(disable_, &QAction::toggled, this, [this](bool on) {
    if (!module_) return;
    module_->IniTimer.SetEnabled(!on);
    module_->LoadSettings(false, false);
    UpdateActions();
  });
  connect(disableIni_, &QAction::toggled, this, [this](bool on) {
    if (module_) module_->SetIniChecking(!on);
  });
  connect(restore_, &QAction::triggered, this, [this] {
    showNormal();
    raise();
    activateWindow();
  });
  // Exit goes through close, so closeEvent decides whether the close must wait for a run.
  connect(exit_, &QAction::triggered, this, &QWidget::close);
  connect(helpContents_, &QAction::triggered, this, [this] { OpenHelp(this, "server"); });
  connect(about_, &QAction::triggered, this, [this] { ShowAbout(this); });
  connect(homePage_, &QAction::triggered, this, [this] { OpenAddress(this, HomePageAddress()); });
  connect(support_, &QAction::triggered, this, [this] { OpenAddress(this, SupportAddress()); });
}

void TServerWindow::BuildMenus() {
  QMenu* file = menuBar()->addMenu("&File");
  file->addActions({newTask_, editTask_, deleteTask_});
  file->addSeparator();
  file->addActions({moveUp_, moveDown_});
  file->addSeparator();
  file->addAction(setup_);
  file->addSeparator();
  file->addAction(exit_);
  QMenu* edit = menuBar()->addMenu("&Edit");
  edit->addActions({clear_, clearCache_});
  QMenu* run = menuBar()->addMenu("&Run");
  run->addActions({replicate_, stat_, stop_});
  run->addSeparator();
  run->addActions({stopAll_, disable_, disableIni_});
  QMenu* help = menuBar()->addMenu("&Help");
  help->addAction(helpContents_);
  help->addSeparator();
  help->addActions({homePage_, support_});
  help->addSeparator();
  help->addAction(about_);

  QToolBar* bar = addToolBar("Tools");
  NameControl(bar, "ToolBar1", "Tools");
  bar->setMovable(false);
  bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  bar->addActions({newTask_, editTask_, deleteTask_, clear_, setup_, replicate_, stop_, stat_});
  bar->addSeparator();
  // The navigator is pointed at the current table page on each page change; it gets nullptr on
  // other pages.
  navigator_ = new TDBNavigator;
  bar->addWidget(navigator_);
  bar->addSeparator();
  curName_ = new QLabel;
  NameControl(curName_, "CurName", "Selected task");
  curName_->setContentsMargins(8, 0, 8, 0);
  QFont f = curName_->font();
  f.setBold(true);
  curName_->setFont(f);
  bar->addWidget(curName_);
}

void TServerWindow::BuildPages() {
  pages_ = new QTabWidget;
  NameControl(pages_, "PageControl1", "Pages");
  setCentralWidget(pages_);

  taskList_ = new QTreeWidget;
  NameControl(taskList_, "TaskList", "Tasks");
  taskList_->setRootIsDecorated(false);
  taskList_->setUniformRowHeights(true);
  taskList_->setAllColumnsShowFocus(true);
  taskList_->setAlternatingRowColors(true);
  taskList_->setSelectionBehavior(QAbstractItemView::SelectRows);
  taskList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  QStringList headers;
  for (const auto& c : ui::kTaskListColumns) headers << FromStd(c);
  taskList_->setHeaderLabels(headers);
  // The width of '0' is the character unit: with ch = 7 the first column gets max(16 * 7 + 10 =
  // 122, caption width + 14).
  const int ch = taskList_->fontMetrics().horizontalAdvance('0');
  // Characters per column; never narrower than the caption.
  const int widths[] = {16, 3, 3, 3, 4, 12, 6, 6, 6, 6, 5, 6, 7, 19, 5, 5};
  for (int i = 0; i < ui::colCount_; ++i) {
    const int caption = taskList_->fontMetrics().horizontalAdvance(headers[i]) + 14;
    taskList_->setColumnWidth(i, std::max(widths[i] * ch + 10, caption));
    // Columns from colTime on are right-aligned, except colLastStarted; RebuildTaskList applies
    // the same rule to each row's cells.
    taskList_->headerItem()->setTextAlignment(i, i >= ui::colTime && i != ui::colLastStarted
                                                     ? Qt::AlignRight | Qt::AlignVCenter
                                                     : Qt::AlignLeft | Qt::AlignVCenter);
  }
  // A double click goes through the action, so it does nothing while Edit is disabled.
  connect(taskList_, &QTreeWidget::itemDoubleClicked, this, [this] { editTask_->trigger(); });
  pages_->addTab(taskList_, "Tasks");

  replLog_ = new TTerminal;
  NameControl(replLog_, "ReplLog", "Replication log");
  replLog_->SetMaxLines(1000);
  pages_->addTab(replLog_, "Replication log");
  dbLog_ = new TTerminal;
  NameControl(dbLog_, "DBLog", "DB log");
  dbLog_->SetMaxLines(1000);
  pages_->addTab(dbLog_, "DB log");

  // Handed to each table page to find its task; it yields nullptr when no valid row is selected.
  auto selected = [this]() -> TTandorTask* {
    const int i = SelectedTask();
    return i >= 0 ? module_->Tasks()[i].get() : nullptr;
  };
  logTable_ = new TTablePage(ui::TTableKind::ReplLog, selected);
  NameControl(logTable_, "ReplLogPage", "Repl log table");
  manTable_ = new TTablePage(ui::TTableKind::ManLog, selected);
  NameControl(manTable_, "ReplManPage", "Manual log table");
  transferTable_ = new TTablePage(ui::TTableKind::Transfer, selected);
  NameControl(transferTable_, "TransferPage", "Transfer table");
  pages_->addTab(logTable_, "Repl log table");
  pages_->addTab(manTable_, "Manual log table");
  pages_->addTab(transferTable_, "Transfer table");
  monitor_ = new TMonitorPage;
  NameControl(monitor_, "MonitorPage", "Monitor");
  pages_->addTab(monitor_, "Monitor");
  // Ctrl+PgDown / Ctrl+PgUp turn the visible pages from any control.
  AddPageKeys(this, pages_);
  // The index argument is not used; the slot reads currentWidget instead.
  connect(pages_, &QTabWidget::currentChanged, this, [this](int) {
    // Leaving a table page commits and lets go of the task's connection.
    for (TTablePage* p : {logTable_, manTable_, transferTable_})
      if (p != pages_->currentWidget()) p->Leave();
    auto* page = qobject_cast<TTablePage*>(pages_->currentWidget());
    navigator_->SetPage(page);
    if (page) {
      // The page reads the task selected now: that is the one it shows.
      BindSelected();
      // While busy the page is bound but not entered, so it opens no table work during a run.
      if (!Busy()) page->Enter();
    }
    // The monitor shows what is there now, not what was there at its last tick.
    if (pages_->currentWidget() == monitor_ && !Busy()) SampleMonitor();
    UpdateActions();
  });
}

// The icon starts hidden; ApplyTraySetting decides whether it shows.
void TServerWindow::BuildTray() {
  tray_ = new QSystemTrayIcon(AppIcon(), this);
  tray_->setObjectName("SysTray1");
  trayMenu_ = new QMenu(this);
  trayMenu_->setObjectName("SysTrayPopupMenu");
  trayMenu_->addAction(restore_);
  trayMenu_->setDefaultAction(restore_);
  trayMenu_->addSeparator();
  trayReplicate_ = trayMenu_->addMenu("Replicate");
  trayReplicate_->setObjectName("TrayReplicateMenu");
  trayMenu_->addSeparator();
  trayMenu_->addActions({stopAll_, disable_, setup_});
  trayMenu_->addSeparator();
  trayMenu_->addAction(exit_);
  tray_->setContextMenu(trayMenu_);
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    // A single click and a double click both restore the window.
    if (r == QSystemTrayIcon::DoubleClick || r == QSystemTrayIcon::Trigger) restore_->trigger();
  });
}

// Callbacks, terminals, loggers, the exception handler and the pump are in place before the
// settings load at the end of this method.
void TServerWindow::Start() {
  module_ = std::make_unique<TTandorDataModule2>(ini_, options_);
  module_->OnTasksChanged = [this] { RebuildTaskList(); };
  // An open page holds a transaction on its task's connection: it commits
  // and lets go while the task is still there.
  module_->OnTasksGoing = [this] { LeaveTablePages(); };
  module_->SetTerminals(dbLog_, replLog_);
  module_->CreateLoggers(module_->Tandor);
  // What escapes a handler goes to the database log; the window goes on.
  TServerApplication::SetExceptionHandler([this](QObject* receiver, const std::string& message) {
    if (module_) module_->Tandor.LogError(ExceptionText(receiver, message));
  });
  // A run on this thread keeps the window alive; Exit asks it to stop.
  InstallMessagePump([this] {
    // The whole event pass counts as nested work, so Busy() holds and commands stay disabled while
    // a run pumps events.
    TDepth depth(runDepth_);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Returning false once closing_ is set is how a run learns that the window is closing.
    return !closing_;
  });
  // Every 100 ms: poll the module and bring rows, selection and actions up to date.
  updateTimer_ = new QTimer(this);
  updateTimer_->setObjectName("UpdateTimer");
  updateTimer_->setInterval(100);
  connect(updateTimer_, &QTimer::timeout, this, &TServerWindow::Tick);
  updateTimer_->start();
  // The monitor samples every few seconds, also while its page is hidden,
  // so the last hour is there when the page is opened.
  monitorTimer_ = new QTimer(this);
  monitorTimer_->setObjectName("MonitorTimer");
  monitorTimer_->setInterval(5000);
  connect(monitorTimer_, &QTimer::timeout, this, &TServerWindow::SampleMonitor);
  monitorTimer_->start();

  const bool min = options_.Minimized || ini_.ReadBool(kServerSection, "RunMinimized", false);
  ApplyTraySetting();
  // Minimized to the tray means Hidden, because only a visible icon can bring the window back;
  // without it the window starts Minimized. StartMode reads the result after Start.
  if (min) startMode_ = tray_->isVisible() ? TStartMode::Hidden : TStartMode::Minimized;
  pages_->setCurrentIndex(0);
  // If this changes the check, the toggled slot already runs here, since module_ exists now.
  disable_->setChecked(options_.Disabled);
  // Checked means INI checking is off, so the action shows the negation of the module's state.
  disableIni_->setChecked(!module_->IniChecking());
  // A failing display setting is reported, but the start goes on.
  try {
    ApplyDisplaySettings();
  } catch (const std::exception& e) {
    ShowError(e);
  }
  module_->IniTimer.SetEnabled(!disable_->isChecked());
  module_->LoadSettings(true, true);
  UpdateActions();
  SampleMonitor();
}

void TServerWindow::SampleMonitor() {
  if (!module_ || closing_) return;
  const auto now = ui::TMonitorClock::now();
  // The third argument tells the sampler whether the main thread is inside a run or a poll, or the
  // list is being rebuilt.
  sampler_->Sample(*module_, now, Busy() || rebuilding_);
  monitor_->Show(sampler_->Series(), now);
}

void TServerWindow::ApplyDisplaySettings() {
  // The default of 1000 lines matches the limit set when the terminals were built.
  const int lines = ini_.ReadInteger(kServerSection, "MaxLogLines", 1000);
  replLog_->SetMaxLines(lines);
  dbLog_->SetMaxLines(lines);
  tray_->setToolTip(windowTitle());
}

void TServerWindow::ApplyTraySetting() {
  // The icon shows only when the setting asks for it and the platform offers a tray.
  const bool want = ini_.ReadBool(kServerSection, "ShowOnSysTray", false) &&
                    QSystemTrayIcon::isSystemTrayAvailable();
  // If the icon is going away while the window sits hidden in the tray, the window is restored
  // first; otherwise nothing would be left to bring it back.
  if (!want && tray_->isVisible() && isHidden()) restore_->trigger();
  tray_->setVisible(want);
}

// Returns the current row only when it indexes an existing task; -1 for no module, no current
// item, or a row past the end of the task list.
int TServerWindow::SelectedTask() const {
  if (!module_) return -1;
  const QTreeWidgetItem* item = taskList_->currentItem();
  // indexOfTopLevelItem takes a non-const pointer; the item is not changed.
  const int i = item ? taskList_->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item)) : -1;
  return i >= 0 && i < static_cast<int>(module_->Tasks().size()) ? i : -1;
}

void TServerWindow::SelectTask(int Index) {
  if (Index >= 0 && Index < taskList_->topLevelItemCount())
    taskList_->setCurrentItem(taskList_->topLevelItem(Index));
}

// Rows are created empty and filled by RefreshRows. The selection is kept by index: with row 4
// selected and three tasks left, row min(4, 2) = 2 is selected. With no selection row 0 is kept;
// with an empty list min(0, -1) = -1, which SelectTask ignores.
void TServerWindow::RebuildTaskList() {
  // Tick returns at once while this is set.
  rebuilding_ = true;
  const int keep = std::max(0, SelectedTask());
  taskList_->clear();
  // counts_ is keyed by task address; the rebuilt list may hold other objects, and old counts must
  // not attach to a new task at a reused address.
  counts_.clear();
  for (size_t i = 0; i < module_->Tasks().size(); ++i) {
    auto* item = new QTreeWidgetItem(taskList_);
    for (int c = ui::colTime; c < ui::colCount_; ++c)
      if (c != ui::colLastStarted) item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
  }
  rebuilding_ = false;
  // The row count now matches the task count, so RefreshRows fills the rows and does not call back
  // here.
  RefreshRows();
  SelectTask(std::min(keep, taskList_->topLevelItemCount() - 1));
  RebuildTrayMenu();
}

void TServerWindow::RefreshRows() {
  const auto& tasks = module_->Tasks();
  // A list whose row count differs from the task count is rebuilt; the rebuild calls back here
  // once with matching counts.
  if (taskList_->topLevelItemCount() != static_cast<int>(tasks.size())) {
    RebuildTaskList();
    return;
  }
  for (size_t i = 0; i < tasks.size(); ++i) {
    const auto it = counts_.find(tasks[i].get());
    const ui::TTaskRow row = ui::MakeTaskRow(
        *tasks[i],
        it == counts_.end() ? std::nullopt : std::optional<ui::TRecordCounts>(it->second));
    QTreeWidgetItem* item = taskList_->topLevelItem(static_cast<int>(i));
    for (int c = 0; c < ui::colCount_; ++c) {
      const QString text = FromStd(row.Cells[c]);
      // Text is set only when it differs, since this runs on every tick.
      if (item->text(c) != text) item->setText(c, text);
    }
    item->setIcon(ui::colName, TaskImage(row.NameImage));
    item->setIcon(ui::colType, TaskImage(row.TypeImage));
    item->setIcon(ui::colState, TaskImage(row.StateImage));
    item->setIcon(ui::colRunning, TaskImage(row.RunningImage));
  }
}

// Each entry captures the task's pointer, not its index; a click acts only if that pointer is
// still in the module's list. A running task is asked to stop; any other is started, unless busy,
// with runDepth_ raised for the run.
void TServerWindow::RebuildTrayMenu() {
  trayReplicate_->clear();
  const auto& tasks = module_->Tasks();
  trayReplicate_->setEnabled(!tasks.empty());
  for (size_t i = 0; i < tasks.size(); ++i) {
    QAction* a = trayReplicate_->addAction(FromStd(tasks[i]->TaskName));
    a->setObjectName(QString("TrayTask%1").arg(i));
    connect(a, &QAction::triggered, this, [this, task = tasks[i].get()] {
      for (const auto& t : module_->Tasks())
        if (t.get() == task) {
          if (task->IsRunning())
            task->RequestStop();
          else if (!Busy()) {
            TDepth depth(runDepth_);
            task->Start(true);
          }
        }
    });
  }
}

// The poll runs only when not already busy, so it never nests inside a run or another poll.
// FollowSelection comes before RefreshRows, so table pages leave a task before the rows show the
// new state.
void TServerWindow::Tick() {
  if (rebuilding_ || !module_) return;
  if (!Busy()) {
    TDepth depth(runDepth_);
    module_->Poll();
  }
  FollowSelection();
  RefreshRows();
  UpdateActions();
  // Tray sub-items show whether a click starts or stops their task.
  const auto items = trayReplicate_->actions();
  // Bounded by both sizes, since the menu and the task list may differ until the next rebuild.
  for (int i = 0; i < items.size() && i < static_cast<int>(module_->Tasks().size()); ++i)
    items[i]->setIcon(
        TaskImage(module_->Tasks()[i]->IsRunning() ? ui::imgRunning : ui::imgEnabled));
  // The status label is empty while the configuration database is not connected.
  const QString db =
      module_->IBCfgDB.Connected() ? FromStd(module_->IBCfgDB.DatabaseName) : QString();
  if (dbName_->text() != db) dbName_->setText(db);
}

// Compares Serials rather than indexes, so another task object at the same row also counts as a
// new selection; 0 stands for no selection, as in boundTask_.
void TServerWindow::FollowSelection() {
  const int sel = SelectedTask();
  if ((sel >= 0 ? module_->Tasks()[sel]->Serial : 0) == boundTask_) return;
  // A table page on view would show the wrong task, so the Tasks page is brought forward before
  // the pages leave.
  if (qobject_cast<TTablePage*>(pages_->currentWidget())) pages_->setCurrentIndex(0);
  LeaveTablePages();
  BindSelected();
}

void TServerWindow::BindSelected() {
  const int sel = SelectedTask();
  boundTask_ = sel >= 0 ? module_->Tasks()[sel]->Serial : 0;
  const QString name = sel >= 0 ? FromStd(module_->Tasks()[sel]->TaskName) : QString();
  if (curName_->text() != name) curName_->setText(name);
}

void TServerWindow::LeaveTablePages() {
  for (TTablePage* p : {logTable_, manTable_, transferTable_})
    if (p) p->Leave();
}

// States come from ComputeActionStates over a snapshot. The current index is clamped to 0..6, the
// seven tabs added in BuildPages, before the cast to TPage. Stop, Stop all, Clear and INI checking
// ignore Busy; the other commands need the main thread free.
void TServerWindow::UpdateActions() {
  if (!module_) return;
  const ui::TActionStates a = ui::ComputeActionStates(ui::Snapshot(
      *module_, SelectedTask(), static_cast<ui::TPage>(std::clamp(pages_->currentIndex(), 0, 6)),
      disable_->isChecked()));
  const bool free = !Busy();
  clear_->setEnabled(a.Clear);
  newTask_->setEnabled(a.NewTask && free);
  editTask_->setEnabled(a.EditTask && free);
  deleteTask_->setEnabled(a.DeleteTask && free);
  moveUp_->setEnabled(a.MoveUp && free);
  moveDown_->setEnabled(a.MoveDown && free);
  replicate_->setEnabled(a.Replicate && free);
  stop_->setEnabled(a.Stop);
  stat_->setEnabled(a.Stat && free);
  clearCache_->setEnabled(a.ClearCache && free);
  stopAll_->setEnabled(a.StopAll);
  disableIni_->setEnabled(a.DisableINIChecking);
  setup_->setEnabled(free);
  // No table work while a run on this thread pumps the events.
  navigator_->setEnabled(free);
  navigator_->UpdateButtons();
  // Tabs 3 to 5 are the three table pages, in the order BuildPages adds them.
  pages_->setTabVisible(3, a.ReplLogTablePage);
  pages_->setTabVisible(4, a.ManLogTablePage);
  pages_->setTabVisible(5, a.TransferTablePage);
  const bool disabledAll = module_->DisableAll() || disable_->isChecked();
  // With no tasks the Tasks tab has no icon; otherwise it shows whether timers and events are off,
  // by the module or by the action.
  pages_->setTabIcon(0, module_->Tasks().empty()
                            ? QIcon()
                            : TaskImage(disabledAll ? ui::imgDisabled : ui::imgEnabled));
}

void TServerWindow::ShowError(const std::exception& E) {
  QMessageBox::critical(this, windowTitle(), QString::fromStdString(E.what()));
}

std::optional<QString> TServerWindow::Lookup(QWidget* Dialog, const QString& Control,
                                             const ui::TTaskSettingsForm& Form) {
  try {
    // A field absent from the form reads as an empty string.
    auto text = [&](const char* c) {
      const auto it = Form.Text.find(c);
      return it == Form.Text.end() ? std::string() : it->second;
    };
    const ui::TLookup lookup =
        ui::MakeLookup(ToStd(Control), text("SchemaId"), text("GroupId"), Form.ReplType,
                       module_->Tandor.ConfigDatabasePrefix, module_->IBCfgDB.SQLDialect);
    const std::vector<ui::TLookupRow> rows = ui::RunLookup(module_->Tandor, lookup);
    // The control's name also keys its current text in the form, which preselects the ids in the
    // selection dialog.
    return SelectIds(Dialog, lookup, rows, FromStd(text(ToStd(Control).c_str())));
  } catch (const std::exception& e) {
    // Any failure, building or running the lookup, becomes a warning over the task dialog and an
    // empty result.
    QMessageBox::warning(Dialog, "Select item(s)", QString::fromStdString(e.what()));
    return std::nullopt;
  }
}

void TServerWindow::NewTask() {
  if (Busy() || !newTask_->isEnabled()) return;
  ui::TTaskSettingsForm form;
  form.Load(ini_, "");
  // The apply callback sets this to the new task's index; it stays -1 when the dialog is cancelled
  // or creation fails.
  int created = -1;
  // The selected row (-1 for none) tells CreateTask where to place the new task.
  const int at = SelectedTask();
  TTaskSettingsDialog dialog(
      form, [&](const ui::TTaskSettingsForm& f) { created = ui::CreateTask(*module_, f, at); },
      this);
  dialog.SetLookup([this, &dialog](const QString& c, const ui::TTaskSettingsForm& f) {
    return Lookup(&dialog, c, f);
  });
  // BusyCount stays raised for the whole modal dialog and drops again once it closes.
  ++module_->BusyCount;
  dialog.exec();
  --module_->BusyCount;
  if (created >= 0) {
    RebuildTaskList();
    SelectTask(created);
  }
}

void TServerWindow::EditTask() {
  const int i = SelectedTask();
  if (i < 0 || Busy()) return;
  TTandorTask* task = module_->Tasks()[i].get();
  // BeginEdit and EndEdit bracket the whole dialog; EndEdit runs whether it was accepted or not.
  task->BeginEdit();
  ui::TTaskSettingsForm form;
  form.Load(ini_, task->TaskName);
  TTaskSettingsDialog dialog(
      form, [&](const ui::TTaskSettingsForm& f) { ui::EditTask(*module_, i, f); }, this);
  // OK is enabled only if the task was not running when the dialog opened.
  dialog.SetOkEnabled(!task->IsRunning());
  dialog.SetLookup([this, &dialog](const QString& c, const ui::TTaskSettingsForm& f) {
    return Lookup(&dialog, c, f);
  });
  const bool ok = dialog.exec() == QDialog::Accepted;
  task->EndEdit();
  if (ok) {
    RebuildTaskList();
    // After an accepted edit the list is rebuilt and the same row selected again.
    SelectTask(i);
  }
}

void TServerWindow::DeleteTask() {
  const int i = SelectedTask();
  if (i < 0 || Busy()) return;
  TTandorTask* task = module_->Tasks()[i].get();
  task->BeginEdit();
  // A running task is never deleted; it and a "No" answer both end the edit and return.
  if (task->IsRunning() ||
      QMessageBox::question(this, windowTitle(),
                            QString("Delete task \"%1\" ?").arg(FromStd(task->TaskName))) !=
          QMessageBox::Yes) {
    task->EndEdit();
    return;
  }
  // The edit ends before DeleteTask, so the task is not left in edit on either outcome.
  task->EndEdit();
  try {
    ui::DeleteTask(*module_, i);
  } catch (const std::exception& e) {
    ShowError(e);
  }
  // The list is rebuilt even when the deletion failed.
  RebuildTaskList();
}

void TServerWindow::MoveSelected(int Delta) {
  const int i = SelectedTask();
  if (i < 0 || Busy()) return;
  try {
    // Only when MoveTask reports a move is the list rebuilt and the selection moved to i + Delta.
    if (ui::MoveTask(*module_, i, Delta)) {
      RebuildTaskList();
      SelectTask(i + Delta);
    }
  } catch (const std::exception& e) {
    ShowError(e);
  }
}

void TServerWindow::Settings() {
  if (Busy()) return;
  ui::TServerSettingsForm form(kServerSection);
  // LogVerbose is left out of the server's settings dialog.
  form.Hidden = {"LogVerbose"};
  form.Load(ini_);
  // Worked count: 0 before, 1 while the dialog is open, 0 while the callback applies, back to 1 by
  // the guard, even if ApplyServerSettings throws, and 0 after exec.
  ++module_->BusyCount;
  TServerSettingsDialog dialog(
      form, FromStd(ini_.FileName()),
      [this](const ui::TServerSettingsForm& f) {
        // Saving reloads every task: nothing may run meanwhile.
        --module_->BusyCount;
        struct Raise {
          int32_t& n;
          ~Raise() { ++n; }
        } raise{module_->BusyCount};
        ui::ApplyServerSettings(*module_, f);
      },
      [this](const std::string& s) { return module_->Tandor.Expand(s); }, this);
  // OK can be pressed only if no task was running when the dialog opened.
  dialog.SetOkEnabled(module_->RunningTaskCount() == 0);
  const bool ok = dialog.exec() == QDialog::Accepted;
  --module_->BusyCount;
  if (ok) {
    // The tray and the log limits are read again from the settings file once they were saved.
    ApplyTraySetting();
    ApplyDisplaySettings();
  }
}

void TServerWindow::Replicate() {
  const int i = SelectedTask();
  if (i < 0 || Busy()) return;
  // While the run pumps events, Busy() is true and the commands that need a free thread stay
  // disabled.
  TDepth depth(runDepth_);
  module_->Tasks()[i]->Start(true);
}

void TServerWindow::RefreshCounts() {
  const int i = SelectedTask();
  if (i < 0 || Busy()) return;
  TTandorTask* task = module_->Tasks()[i].get();
  try {
    // The counts are kept per task pointer and shown in its row until the next rebuild clears
    // them.
    counts_[task] = ui::ReadRecordCounts(*task);
  } catch (const std::exception& e) {
    // A failure goes both to the task's log and to a message box.
    task->LogError(task->TaskMessage(e.what()));
    ShowError(e);
  }
  RefreshRows();
}

void TServerWindow::closeEvent(QCloseEvent* Event) {
  // A busy close sets closing_, which the pump reports to the run, asks every task to stop and
  // retries every 200 ms until the run has ended.
  if (Busy()) {
    // A run on this thread ends at its next check; the close follows.
    closing_ = true;
    module_->StopAllTasks();
    Event->ignore();
    QTimer::singleShot(200, this, &QWidget::close);
    return;
  }
  closing_ = true;
  // The placement is saved only with Shift held and a layout file set; a failure is shown, but the
  // close goes on.
  if (ShiftHeld() && layoutFile_) {
    try {
      SavePlacement(this, *layoutFile_, layoutSection_);
    } catch (const std::exception& e) {
      ShowError(e);
    }
  }
  Event->accept();
  // Closing the window ends the program, also while it sits in the tray.
  QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

void TServerWindow::changeEvent(QEvent* Event) {
  QMainWindow::changeEvent(Event);
  // Minimized with a tray icon: the window hides; the icon brings it back.
  if (Event->type() == QEvent::WindowStateChange && isMinimized() && tray_->isVisible())
    QTimer::singleShot(0, this, &QWidget::hide);
}

}  // namespace tandor::gui
