#pragma once
// TTandorServerForm: the server's main window over the shared data module.
// Lists the tasks with their live state, shows the two logs and the table
// pages of the selected task's database, and offers the task commands.
// Everything runs on the GUI thread; workers are observed by polling.
#include <QMainWindow>
#include <QPointer>
#include <map>
#include <memory>
#include <optional>

#include "ActionRules.h"
#include "CmdLine.h"
#include "Monitor.h"
#include "TaskList.h"
#include "TaskSettingsForm.h"

class QAction;
class QLabel;
class QMenu;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QTreeWidget;
class TTerminal;

namespace tandor {
class TIniFile;
class TTandorDataModule2;
}  // namespace tandor

namespace tandor::gui {

class TDBNavigator;
class TTablePage;
class TMonitorPage;

class TServerWindow : public QMainWindow {
  Q_OBJECT
 public:
  TServerWindow(TIniFile& Ini, TCmdLineOptions Options, QWidget* Parent = nullptr);
  ~TServerWindow() override;

  TTandorDataModule2& Module() const { return *module_; }
  // Creates the module, loggers and tasks (FormCreate); call once.
  void Start();
  // Whether the window should be shown at start ("MIN", RunMinimized, tray).
  enum class TStartMode { Normal, Minimized, Hidden };
  TStartMode StartMode() const { return startMode_; }
  QSystemTrayIcon* Tray() const { return tray_; }
  // Where the placement is saved when the window closes with Shift held.
  void SetLayout(std::optional<QString> File, QString Section) {
    layoutFile_ = std::move(File);
    layoutSection_ = std::move(Section);
  }
  int SelectedTask() const;
  void SelectTask(int Index);
  // One sample of the monitor (MonitorTimer), shown on its page.
  void SampleMonitor();

 protected:
  void closeEvent(QCloseEvent* Event) override;
  void changeEvent(QEvent* Event) override;

 private:
  QAction* MakeAction(const char* Name, const QString& Caption, const QString& Hint,
                      const QKeySequence& Key = {});
  void BuildActions();
  void BuildMenus();
  void BuildPages();
  void BuildTray();

  void Tick();  // UpdateTimer: poll the module, refresh rows and actions
  // The table pages show the task selected when one of them was entered;
  // another selection (or another task object in its place) leaves them.
  void FollowSelection();
  void BindSelected();
  void LeaveTablePages();
  void RebuildTaskList();
  void RefreshRows();
  void UpdateActions();
  void ApplyDisplaySettings();
  void ApplyTraySetting();
  void RebuildTrayMenu();
  bool Busy() const { return runDepth_ > 0; }

  std::optional<QString> Lookup(QWidget* Dialog, const QString& Control,
                                const ui::TTaskSettingsForm& Form);
  void NewTask();
  void EditTask();
  void DeleteTask();
  void MoveSelected(int Delta);
  void Settings();
  void Replicate();
  void RefreshCounts();
  void ShowError(const std::exception& E);

  TIniFile& ini_;
  const TCmdLineOptions options_;
  std::unique_ptr<TTandorDataModule2> module_;
  std::map<const void*, ui::TRecordCounts> counts_;
  std::unique_ptr<ui::TMonitorSampler> sampler_;
  TStartMode startMode_ = TStartMode::Normal;
  int runDepth_ = 0;  // > 0 while the main thread is inside a run or a poll
  bool rebuilding_ = false;
  bool closing_ = false;

  QTabWidget* pages_ = nullptr;
  QTreeWidget* taskList_ = nullptr;
  TTerminal* replLog_ = nullptr;
  TTerminal* dbLog_ = nullptr;
  TTablePage* logTable_ = nullptr;
  TTablePage* manTable_ = nullptr;
  TTablePage* transferTable_ = nullptr;
  TMonitorPage* monitor_ = nullptr;
  TDBNavigator* navigator_ = nullptr;
  QLabel* curName_ = nullptr;
  QLabel* dbName_ = nullptr;  // on the status bar
  QTimer* updateTimer_ = nullptr;
  QTimer* monitorTimer_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  QMenu* trayMenu_ = nullptr;
  QMenu* trayReplicate_ = nullptr;
  uint64_t boundTask_ = 0;  // Serial of the task the table pages show; 0 for none
  std::optional<QString> layoutFile_;
  QString layoutSection_;

  QAction *newTask_, *editTask_, *deleteTask_, *moveUp_, *moveDown_, *setup_, *clear_, *clearCache_,
      *replicate_, *stop_, *stat_, *stopAll_, *disable_, *disableIni_, *restore_, *exit_,
      *helpContents_, *about_, *homePage_, *support_;
};

}  // namespace tandor::gui
