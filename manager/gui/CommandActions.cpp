/*
 * Builds the manager window's command actions and runs them. The constructor creates each action
 * with Make, inserts it into the window's menus next to fixed anchor actions, adds some to the
 * context menus of the statistics grids, reorders the shared action list into menu order and hands
 * out standard icons. Triggering an action goes through Run, which drops the trigger while a
 * command is busy, shows a thrown exception in a message box and then refreshes the window's
 * actions. While a command runs, BeginWork installs a pump that, at most every 50 ms, ticks the
 * progress dialog, flushes the log view and processes events; EndWork removes it again.
 */
#include "CommandActions.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStyle>
#include <QTableView>
#include <QThread>
#include <QToolBar>
#include <QToolButton>

#include "CommandProgress.h"
#include "ManagerDataModule.h"
#include "SchemaEditor.h"
#include "ServerSettingsDialog.h"
#include "core/Tandor.h"
#include "logging/Terminal.h"

namespace tandor::manager {

namespace {

QString FromStd(const std::string& s) { return QString::fromStdString(s); }

// The system's texts break lines with CR LF.
QString Shown(const std::string& text) { return FromStd(text).replace("\r\n", "\n"); }

// Returns null when no action has that object name; a null anchor makes Insert append at the end
// of the menu.
QAction* Find(QMenu* menu, const QString& name) {
  for (QAction* a : menu->actions())
    if (a->objectName() == name) return a;
  return nullptr;
}

// The action after `after` in its menu (null: the end).
QAction* Next(QMenu* menu, QAction* after) {
  // Also null when `after` is null or not in the menu, so items meant for after a missing or last
  // anchor are appended.
  const auto list = menu->actions();
  const int i = list.indexOf(after);
  return i >= 0 && i + 1 < list.size() ? list[i + 1] : nullptr;
}

// A null entry becomes a separator. Every item goes before the same anchor, so the items keep the
// given order; a null anchor appends them.
void Insert(QMenu* menu, QAction* before, const QList<QAction*>& items) {
  for (QAction* a : items) {
    if (!a) {
      menu->insertSeparator(before);
      continue;
    }
    menu->insertAction(before, a);
  }
}

// The action of a tool bar that holds the widget named name.
QAction* BarAction(QToolBar* bar, const QString& name) {
  // A widget added to a tool bar is reached through its action; widgetForAction maps back from the
  // action to the widget. Returns null when no widget has that name.
  for (QAction* a : bar->actions())
    if (QWidget* w = bar->widgetForAction(a); w && w->objectName() == name) return a;
  return nullptr;
}

}  // namespace

// The window is the QObject parent, so this object is destroyed with the window. commands_ is
// given the data module and this object.
TCommandActions::TCommandActions(TSchemaEditor& window, TManagerDataModule& module,
                                 QMap<QString, QAction*>& actions, QList<QAction*>& actionList)
    : QObject(&window),
      window_(window),
      dm_(module),
      actions_(actions),
      actionList_(actionList),
      commands_(module, *this) {
  // The lambdas hold a reference to the member commands_, so they stay valid as long as this
  // object exists.
  TEditorCommands& c = commands_;
  // Configuration database.
  QMenu* config = window.menuBar()->findChild<QMenu*>("Config.database");
  // The configuration items go directly after CloseDatabaseAction, or at the end of the menu when
  // that action is missing or last.
  Insert(config, Next(config, Find(config, "CloseDatabaseAction")),
         {Make("CreateDatabaseAction", "Create database", "", 0, "Create configuration database",
               [&c] { return c.CreateDatabase(); }),
          Make("UpgradeDatabaseAction", "Upgrade database", "", 0, "Upgrade configuration database",
               [&c] { return c.UpgradeDatabase(); }),
          Make("ConfigEnvironmentAction", "Environment...", "", 0,
               "Setup configuration database environment values",
               [&c] { return c.ConfigEnvironment(); }),
          nullptr,
          Make("BackupDatabaseAction", "Backup...", "", 0, "Backup configuration database",
               [&c] { return c.BackupDatabase(); }),
          Make("RestoreDatabaseAction", "Restore...", "", 0,
               "Restore configuration database from backup (while it is closed)",
               [&c] { return c.RestoreDatabase(); }),
          nullptr,
          Make("ExportConfigAction", "Export as text...", "", 0,
               "Write the whole configuration to a text file",
               [&c] { return c.ExportConfiguration(); }),
          Make("ImportConfigAction", "Import from text...", "", 0,
               "Bring the configuration to the content of a text file",
               [&c] { return c.ImportConfiguration(); })});

  QMenu* databases = window.menuBar()->findChild<QMenu*>("Database");
  // Inserted before DatabasesSortAction; the trailing null puts a separator between these items
  // and that action.
  Insert(
      databases, Find(databases, "DatabasesSortAction"),
      {Make("DatabasesEnvironmentAction", "Environment...", "Databases", 1,
            "Setup replication database environment values",
            [&c] { return c.DatabasesEnvironment(); }),
       Make("DatabasesUpgradeAction", "Upgrade database", "Databases", 1, "Upgrade database",
            [&c] { return c.DatabasesUpgrade(); }),
       nullptr,
       Make("DatabasesCreateObjectsAction", "Create system objects", "Databases", 1,
            "Create system objects in database", [&c] { return c.DatabasesCreateObjects(); }),
       Make("DatabasesDropObjectsAction", "Drop system objects", "Databases", 1,
            "Drop system objects in database", [&c] { return c.DatabasesDropObjects(); }),
       Make("DatabasesDropTriggersAction", "Drop triggers", "Databases", 1,
            "Drop system triggers in database", [&c] { return c.DatabasesDropTriggers(); }),
       nullptr,
       Make("DatabasesCreateServerObjectsAction", "Add server user", "Databases", 1,
            "Create server objects (users) in database",
            [&c] { return c.DatabasesCreateServerObjects(); }),
       Make("DatabasesDropServerObjectsAction", "Remove server user", "Databases", 1,
            "Drop server objects (users) from database",
            [&c] { return c.DatabasesDropServerObjects(); }),
       nullptr,
       Make("DatabasesBackupAction", "Backup...", "Databases", 1,
            "Backup database to transportable backup format", [&c] { return c.DatabasesBackup(); }),
       Make("DatabasesRestoreAction", "Restore...", "Databases", 1, "Restore database from backup",
            [&c] { return c.DatabasesRestore(); }),
       nullptr});

  QMenu* groups = window.menuBar()->findChild<QMenu*>("Group (S)");
  // Appended at the end of the menu, behind a leading separator.
  Insert(groups, nullptr,
         {nullptr,
          Make("GroupGenerateAction", "Generate PK,FK and data fields", "SchemaDB1", 1,
               "Read relations from source database (only new data will be merged)",
               [&c] { return c.GroupGenerate(); }),
          nullptr,
          Make("GroupCreateObjectsAction", "Create system objects", "SchemaDB1", 1,
               "Create system objects in source database", [&c] { return c.GroupCreateObjects(); }),
          Make("GroupDropObjectsAction", "Drop system objects", "SchemaDB1", 1,
               "Drop system objects in source database", [&c] { return c.GroupDropObjects(); }),
          Make("GroupDropTriggersAction", "Drop triggers", "SchemaDB1", 1,
               "Drop system triggers in source database", [&c] { return c.GroupDropTriggers(); }),
          Make("GroupCleanData", "Clean source data...", "SchemaDB1", 1,
               "Wipe replication data in source database concerning to group",
               [&c] { return c.GroupCleanData(); }),
          nullptr,
          Make("GroupCreateServerObjectsAction", "Add server users", "SchemaDB1", 1,
               "Create server objects (users) in source database",
               [&c] { return c.GroupCreateServerObjects(); }),
          Make("GroupDropServerObjectsAction", "Remove server users", "SchemaDB1", 1,
               "Drop server objects (users) from source database",
               [&c] { return c.GroupDropServerObjects(); })});

  QMenu* members = window.menuBar()->findChild<QMenu*>("Group (T)");
  QAction* dropTriggers =
      Make("Group2DropTriggersAction", "Drop triggers", "SchemaDB2", 1,
           "Drop triggers from target database", [&c] { return c.Group2DropTriggers(); });
  // Make has already registered the hidden action in actions_ and actionList_, so it still takes
  // part in the enabling and the icon loop.
  dropTriggers->setVisible(false);  // hidden in the menu and in the context menu
  Insert(
      members, Find(members, "Group2SortAction"),
      {Make("Group2CreateObjectsAction", "Create system objects", "SchemaDB2", 1,
            "Create system objects in target database", [&c] { return c.Group2CreateObjects(); }),
       Make("Group2DropObjectsAction", "Drop system objects", "SchemaDB2", 1,
            "Drop system objects in target database", [&c] { return c.Group2DropObjects(); }),
       dropTriggers,
       Make("Group2CleanData", "Clean source data...", "SchemaDB2", 1,
            "Wipe replication data in source database concerning to target database",
            [&c] { return c.Group2CleanData(); }),
       Make("Group2CreateStoredProcAction", "Create stored procedures", "SchemaDB2", 1,
            "Create stored procedure skeletons for 'P' field in target database",
            [&c] { return c.Group2CreateStoredProc(); }),
       nullptr,
       Make("Group2CreateServerObjectsAction", "Add server user", "SchemaDB2", 1,
            "Create server objects (users) in target database",
            [&c] { return c.Group2CreateServerObjects(); }),
       Make("Group2DropServerObjectsAction", "Remove server user", "SchemaDB2", 1,
            "Drop server objects (users) from target database",
            [&c] { return c.Group2DropServerObjects(); }),
       nullptr,
       Make("Group2CloneSourceDatabaseAction", "Clone from source...", "SchemaDB2", 1,
            "Clone source database and delete source replication data",
            [&c] { return c.Group2CloneSourceDatabase(false); }),
       Make("Group2CloneEmptySourceDatabaseAction", "Clone empty from source...", "SchemaDB2", 1,
            "Clone source database structure but do not clone data",
            [&c] { return c.Group2CloneSourceDatabase(true); }),
       nullptr});

  QMenu* stats = window.menuBar()->findChild<QMenu*>("Statistics");
  QAction* clearSchema =
      Make("StatClearSchemaAction", "Clear schema statistics", "Statistics", 1,
           "Clear statistics for selected schema", [&c] { return c.StatClearSchema(); });
  QAction* clearGroup = Make("StatClearGroupAction", "Clear group statistics", "Statistics", 1,
                             "Clear statistics for all relations in selected group",
                             [&c] { return c.StatClearGroup(); });
  QAction* clearRelation =
      Make("StatClearRelationAction", "Clear relation statistics", "Statistics", 1,
           "Clear statistics for selected relation", [&c] { return c.StatClearRelation(); });
  // value(0) gives null for an empty menu, in which case Insert appends.
  Insert(stats, stats->actions().value(0), {clearSchema, clearGroup, clearRelation, nullptr});
  // The fixed context menus of the statistics grids.
  QTableView* schemaGrid = window.Grid(dsStatSchema);
  // Goes before the grid's first action, or is appended when the grid has none.
  schemaGrid->insertAction(schemaGrid->actions().value(0), clearSchema);
  // Switching this grid to ActionsContextMenu makes its actions appear as its context menu.
  window.Grid(dsStatSchemaDB1)->setContextMenuPolicy(Qt::ActionsContextMenu);
  window.Grid(dsStatSchemaDB1)->addAction(clearGroup);
  QTableView* relationGrid = window.Grid(dsStatRelations);
  relationGrid->insertAction(relationGrid->actions().value(0), clearRelation);

  // The enabling rule reads the actions in menu order.
  QList<QAction*> ordered;
  // Only the direct actions of each menu bar menu are collected, not those of submenus.
  for (QAction* m : window.menuBar()->actions())
    if (m->menu())
      for (QAction* a : m->menu()->actions())
        if (actionList_.contains(a)) ordered << a;
  // Actions found in no menu keep their relative order after the menu ones.
  for (QAction* a : actionList_)
    if (!ordered.contains(a)) ordered << a;
  actionList_ = ordered;

  const auto icon = [&](QStyle::StandardPixmap p) { return window.style()->standardIcon(p); };
  const std::pair<const char*, QStyle::StandardPixmap> icons[] = {
      {"Generate", QStyle::SP_BrowserReload},           {"CreateObjects", QStyle::SP_ArrowUp},
      {"CreateServerObjects", QStyle::SP_ComputerIcon}, {"StatClear", QStyle::SP_DialogResetButton},
      {"Backup", QStyle::SP_DialogSaveButton},          {"Restore", QStyle::SP_DialogOpenButton},
  };
  // Icons are chosen by a part of the object name, and only for actions without an icon. As soon
  // as one entry sets an icon, later entries skip that action, so the first match in table order
  // wins: "GroupCreateObjectsAction" gets the up arrow, and "DatabasesCreateServerObjectsAction",
  // which does not contain "CreateObjects", gets the computer icon.
  for (QAction* a : actions_)
    for (const auto& [part, pixmap] : icons)
      if (a->objectName().contains(part) && a->icon().isNull()) a->setIcon(icon(pixmap));
  // Starts in the closed state: create and restore enabled; environment, backup, export and import
  // disabled.
  ConnectionChanged(false);
}

// Puts the GroupGenerate button before the copy-from button, then a separator and the
// CreateObjects and CreateServerObjects buttons before the action that followed copy-from. This
// gives: generate, copy-from, separator, the two object buttons, then the rest. When copy-from is
// last, the separator and buttons go to the end. The two object buttons are also handed back
// through prefixButtons.
void TCommandActions::AddToolButtons(QToolBar& bar, QList<QToolButton*>& prefixButtons) {
  // Generate before Copy from, the object buttons after it.
  const auto button = [&](const QString& name, QAction* a) {
    auto* b = new QToolButton(&bar);
    b->setObjectName(name);
    b->setAccessibleName(name);
    b->setDefaultAction(a);
    b->setAutoRaise(true);
    return b;
  };
  QAction* copyFrom = BarAction(&bar, "Prefix_CopyFrom_ToolButton");
  bar.insertWidget(copyFrom, button("GroupGenerate_ToolButton", actions_["GroupGenerateAction"]));
  // Taken after the generate button went in, so it is the action following copy-from.
  QAction* afterCopy = bar.actions().value(bar.actions().indexOf(copyFrom) + 1);
  bar.insertSeparator(afterCopy);
  for (const char* n : {"CreateObjects", "CreateServerObjects"}) {
    QToolButton* b = button(QString("Prefix_%1_ToolButton").arg(n),
                            actions_[QString("Databases%1Action").arg(n)]);
    bar.insertWidget(afterCopy, b);
    prefixButtons << b;
  }
}

// Deletes a progress dialog that is still open when this object goes.
TCommandActions::~TCommandActions() {
  if (progress_) delete progress_.data();
}

// The action belongs to the window. Category and tag are stored as dynamic properties for code
// that reads them from the action. The name keys actions_, so a repeated name replaces the earlier
// entry there, while actionList_ gets every action. Each trigger goes through Run.
QAction* TCommandActions::Make(const char* name, const char* caption, const char* category, int tag,
                               const char* hint, std::function<bool()> run) {
  auto* a = new QAction(caption, &window_);
  a->setObjectName(name);
  a->setProperty("category", QString(category));
  a->setProperty("tag", tag);
  a->setToolTip(hint);
  a->setStatusTip(hint);
  // Grid commands have no shortcuts; those of the window would be global.
  if (!*category) window_.addAction(a);
  actions_[name] = a;
  actionList_ << a;
  connect(a, &QAction::triggered, this, [this, run] { Run(run); });
  return a;
}

// Pump processes events while a command runs, so triggers can arrive meanwhile; Busy drops them
// instead of starting a second command. The boolean result of run is not used here.
void TCommandActions::Run(const std::function<bool()>& run) {
  if (Busy()) return;
  try {
    run();
  } catch (const std::exception& e) {
    QMessageBox::critical(&window_, window_.windowTitle(), Shown(e.what()));
  }
  // Runs after a failure too, so the actions reflect whatever state the command left.
  window_.UpdateActions();
}

// Create and restore need a closed database, the environment, backup, export and import commands
// an open one; upgrade stays enabled either way.
void TCommandActions::ConnectionChanged(bool open) {
  for (const char* n : {"CreateDatabaseAction", "RestoreDatabaseAction"})
    if (QAction* a = actions_.value(n)) a->setEnabled(!open);
  for (const char* n : {"ConfigEnvironmentAction", "BackupDatabaseAction", "ExportConfigAction",
                        "ImportConfigAction"})
    if (QAction* a = actions_.value(n)) a->setEnabled(open);
  if (QAction* a = actions_.value("UpgradeDatabaseAction")) a->setEnabled(true);
}

void TCommandActions::RequestStop() {
  // Forwarded only while a command runs that was started as stoppable.
  if (Busy() && stoppable_) dm_.Tandor.RequestStop();
}

// ------------------------------------------------------------ questions

TSchemaEditorModel* TCommandActions::Model() { return window_.Model(); }

bool TCommandActions::Confirm(const std::string& text) {
  // True only for Yes; any other answer counts as no.
  return QMessageBox::question(&window_, window_.windowTitle(), Shown(text),
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool TCommandActions::Warn(const std::string& text) {
  // True only for Ok.
  return QMessageBox::warning(&window_, window_.windowTitle(), Shown(text),
                              QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

void TCommandActions::Inform(const std::string& text) {
  QMessageBox::information(&window_, window_.windowTitle(), Shown(text));
}

namespace {

// Returns an empty string when the dialog is cancelled or nothing is selected, so callers take
// empty as no choice. In save mode a name typed without a suffix gets the default one, e.g.
// "backup" becomes "backup.gbk".
std::string ChooseFile(QWidget* parent, const char* name, const QString& title,
                       const QStringList& filters, const QString& suffix, bool save,
                       const std::string& proposed) {
  QFileDialog d(parent, title);
  d.setObjectName(name);
  // The same dialog on every desktop (and under a test's X server).
  d.setOption(QFileDialog::DontUseNativeDialog);
  d.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  d.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  d.setDefaultSuffix(suffix);
  d.setNameFilters(filters);
  if (!proposed.empty()) d.selectFile(FromStd(proposed));
  if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return {};
  return d.selectedFiles().first().toStdString();
}

}  // namespace

std::string TCommandActions::BackupFile(bool save, const std::string& proposed) {
  // Save and open dialogs get different object names and titles.
  return ChooseFile(&window_, save ? "BackupSaveDialog" : "BackupOpenDialog",
                    save ? "Select database backup file" : "Select database backup to restore",
                    {"Database backup (*.gbk)", "All files (*.*)"}, "gbk", save, proposed);
}

std::string TCommandActions::TextFile(bool save, const std::string& proposed) {
  return ChooseFile(&window_, save ? "ConfigTextSaveDialog" : "ConfigTextOpenDialog",
                    save ? "Export the configuration as text" : "Import a configuration text",
                    {"Configuration text (*.txt)", "All files (*)"}, "txt", save, proposed);
}

bool TCommandActions::EditEnvironment(const std::string& title, std::vector<std::string>& lines) {
  return gui::EditEnvironment(&window_, FromStd(title), lines);
}

void TCommandActions::OpenDatabase() { window_.OpenDatabase(); }

// ------------------------------------------------------------ progress

void TCommandActions::BeginWork(const std::string& step, bool stoppable) {
  // Order matters: the dialog exists before the pump is installed, and Pump does nothing without
  // it.
  stoppable_ = stoppable;
  progress_ = new TCommandProgress(FromStd(step), stoppable, &window_);
  QApplication::setOverrideCursor(Qt::BusyCursor);
  // Zero makes the first Pump call run at once instead of waiting 50 ms.
  lastPump_ = 0;
  InstallMessagePump([this] {
    Pump();
    return true;
  });
}

void TCommandActions::EndWork() {
  // The pump is removed before the dialog is deleted. restoreOverrideCursor balances the
  // setOverrideCursor of BeginWork.
  InstallMessagePump(nullptr);
  QApplication::restoreOverrideCursor();
  delete progress_.data();
  stoppable_ = false;
  // Shows the log text queued during the command right away instead of waiting for the queued
  // wake-up.
  window_.Log()->ProcessPending();
}

void TCommandActions::Pump() {
  // Pump does nothing off the GUI thread or when no command is running.
  if (!progress_ || QThread::currentThread() != qApp->thread()) return;
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  // At most once per 50 ms: calls at t, t+30 and t+60 run at t and t+60 only.
  if (now - lastPump_ < 50) return;
  lastPump_ = now;
  progress_->Tick();
  window_.Log()->ProcessPending();
  // User input is left queued while the progress dialog is hidden, so the window cannot be used
  // during a command that shows no dialog.
  QApplication::processEvents(progress_->isVisible() ? QEventLoop::AllEvents
                                                     : QEventLoop::ExcludeUserInputEvents);
  // progress_ is checked again because processing events may have removed the dialog.
  if (progress_ && progress_->StopRequested()) RequestStop();
}

// Text from any thread goes to the log view. On the GUI thread during a command it also becomes
// the dialog's last line and pumps, so a loop that only logs keeps the window responsive.
void TCommandActions::Log(const std::string& text) {
  window_.Log()->Log(text);
  if (progress_ && QThread::currentThread() == qApp->thread()) {
    progress_->SetLastLine(FromStd(text));
    Pump();
  }
}

// Stream text neither reaches the progress dialog nor pumps events.
void TCommandActions::LogTerm(const std::string& text) { window_.Log()->LogTerm(text); }

}  // namespace tandor::manager
