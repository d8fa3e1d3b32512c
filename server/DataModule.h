#pragma once
// The shared data module of the programs: the settings file, the
// configuration-database connection, the main engine with its loggers, and
// the server's replication tasks.
//
// Owns IBCfgDB with its default transaction, the main engine Tandor, the
// loggers of every engine it configures (main engine and tasks), IniTimer
// and the tasks. The settings file belongs to the caller and must outlive
// the module.
//
// Threads: every member runs on the main thread (the one that polls the
// timers). Workers of tasks reach the module only through their loggers and
// the read-only settings copies (MultiThreading, options).
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CmdLine.h"
#include "IBDatabase.h"
#include "IBTransaction.h"
#include "IniFile.h"
#include "StatusFile.h"
#include "Timer.h"
#include "core/Tandor.h"

class TLogger;
class TTerminalSink;

namespace tandor {

class TTandorTask;

// Section names of the settings file.
inline constexpr const char* kMainSection = "Tandor";
inline constexpr const char* kConfigSection = "Tandor.ConfigDatabase";
inline constexpr const char* kEnvironmentSection = "Tandor.Environment";
inline constexpr const char* kServerSection = "Tandor.Server";
inline constexpr const char* kTaskSectionPrefix = "Tandor.Task.";

class TTandorDataModule {
 public:
  // Ini: the settings file (not owned). Options: the parsed command line.
  TTandorDataModule(TIniFile& Ini, TCmdLineOptions Options);
  virtual ~TTandorDataModule();
  TTandorDataModule(const TTandorDataModule&) = delete;
  TTandorDataModule& operator=(const TTandorDataModule&) = delete;

  TIniFile& Ini() const { return ini_; }
  const TCmdLineOptions& Options() const { return options_; }

  TIBDatabase IBCfgDB;
  TIBTransaction IBCfgTransaction;
  TTandor Tandor;
  TTimer IniTimer{std::chrono::milliseconds(10000)};

  // Fired after the task list was rebuilt or cleared.
  std::function<void()> OnTasksChanged;
  // Fired before task objects leave the list (and are destroyed), while
  // they still work: what holds on to one lets go here.
  std::function<void()> OnTasksGoing;

  // Tasks ordered by their Index.
  const std::vector<std::unique_ptr<TTandorTask>>& Tasks() const { return tasks_; }
  // The task gets this module's ConfigDatabasePrefix; appended when Index
  // is -1, else inserted at Index.
  TTandorTask& AddTask(std::unique_ptr<TTandorTask> Task, int Index = -1);
  // Takes the task at Index out of the list (the caller frees it, which
  // waits for its worker).
  std::unique_ptr<TTandorTask> RemoveTask(int Index);
  // Moves the task at From to position To (both valid indexes).
  void MoveTask(int From, int To);

  // While above 0 no task starts and IniTimerTimer does nothing. Main thread only.
  int32_t BusyCount = 0;
  // While above 0 connecting the configuration database skips the version
  // check (creating or upgrading that database).
  uint8_t NoVersionCheck = 0;

  bool DisableAll() const { return disableAll_; }
  bool MultiThreading() const { return multiThreading_; }
  int MaxReplThreads() const { return maxReplThreads_; }
  bool IniChecking() const { return iniChecking_; }
  void SetIniChecking(bool Value) { iniChecking_ = Value; }
  bool Stopping() const { return stopping_; }

  // (Re)reads the global settings and, with Connect, connects the
  // configuration database and rebuilds the task list; without it reloads
  // the existing tasks. Never throws: failures are logged.
  void LoadSettings(bool Connect, bool Reconnect);

  // Recreates Engine's two loggers and sets its log, time and environment
  // settings from Section (two-level keys fall back to [Tandor]).
  virtual void ApplyLogSettings(TTandor& Engine, const std::string& Section);
  // Called (on the worker's thread) when a running task reports progress.
  virtual void TaskProgress(TTandorTask& Task);
  // Creates Engine's DBLog and ReplLog, owned by this module.
  virtual void CreateLoggers(TTandor& Engine);
  // Frees the loggers created for Engine (once if they are the same).
  void FreeLoggers(TTandor& Engine);

  // Sets the stop request of every task; logs "Stopping all tasks" when
  // any task runs.
  void StopAllTasks();
  int RunningTaskCount() const;

  // The connection settings of the configuration database from the file,
  // for IBCfgDB and for the private connections of worker threads. Engine
  // expands the macros: the main engine on the main thread, a task's own
  // engine on its worker (reads the file only, no module state).
  void IBCfgDBBeforeConnect(TIBDatabase& Database, TTandor& Engine);
  // Opens IBCfgDB (nothing when connected) with the version check; throws.
  void ConnectConfigDatabase();
  // Closes IBCfgDB (by force when closing fails) and logs "Cfg disconnected".
  void DisconnectConfigDatabase();

  // The 10-second check of the configuration-database settings.
  void IniTimerTimer();

  // Event loop work of the main thread: polls IniTimer and the task timers
  // and finishes tasks whose worker thread ended.
  void Poll();
  // Waits (polling) until no task runs or Timeout passes; true when none runs.
  bool WaitForTasks(std::chrono::milliseconds Timeout);

  // Re-reads the settings file and rebuilds the task list, as a changed
  // configuration database does: running tasks are asked to stop first and
  // the reload happens at the Poll after the last one ended. Main thread.
  void RequestReload();
  bool ReloadPending() const { return reloadPending_; }

  // The status file ([Tandor] StatusFile, macros expanded); empty = none.
  std::string StatusFile() const { return statusFile_; }
  // Whether runs collect the figures of their targets. Any thread.
  bool StatusFileWanted() const { return statusFileWanted_; }
  // Main thread, when a run of Task has ended: keeps its record and
  // rewrites the status file. Failures are logged.
  void RecordRun(TTandorTask& Task);
  // The record of the last run of the task of that name (empty when none).
  TTaskStatus LastRunStatus(const std::string& TaskName) const;

 protected:
  // Messages of the module: main engine's DBLog, empty name.
  void LogMessage(uint8_t Channel, const std::string& Text);
  // What the engine loggers share (the server's LogLock); null in the base.
  virtual std::recursive_mutex* SharedLogLock() { return nullptr; }
  void SetLoggers(TTandor& Engine, std::unique_ptr<TLogger> DBLog,
                  std::unique_ptr<TLogger> ReplLog);
  // Opens IBCfgDB; a failure is logged as "config database:" + message.
  void TryConnectConfigDatabase();
  void ClearTasks();
  // Stops every task, waits for the workers and frees the tasks. A class
  // that overrides TaskProgress or CreateLoggers calls it in its own
  // destructor, before workers could reach a half-destroyed object.
  void ShutdownTasks() noexcept;

 private:
  void ReadEnvironment(TTandor& Engine);
  void ReloadNow();
  void WriteStatusFile();

  TIniFile& ini_;
  const TCmdLineOptions options_;
  std::vector<std::unique_ptr<TTandorTask>> tasks_;
  struct EngineLoggers {
    std::unique_ptr<TLogger> DBLog;
    std::unique_ptr<TLogger> ReplLog;
  };
  std::map<const TTandor*, EngineLoggers> loggers_;
  bool disableAll_ = false;
  bool multiThreading_ = false;
  int maxReplThreads_ = 0;
  bool iniChecking_ = true;
  bool stopping_ = false;
  bool destroying_ = false;
  bool reloadPending_ = false;
  std::string statusFile_;
  std::atomic<bool> statusFileWanted_{false};
  // Records of the last runs by task name: they outlive a rebuilt task list.
  std::map<std::string, TTaskStatus> runs_;
};

// Holds the server's shared log lock. A base listed before the data module,
// so the lock exists before the module's constructor runs and outlives its
// destructor, which frees the loggers that use it.
struct TLogLockHolder {
  std::recursive_mutex LogLock;
};

// The server's module: loggers that also copy into the system log and can
// show in the window's terminals, all sharing LogLock.
class TTandorDataModule2 : private TLogLockHolder, public TTandorDataModule {
 public:
  using TTandorDataModule::TTandorDataModule;

  ~TTandorDataModule2() override { ShutdownTasks(); }

  using TLogLockHolder::LogLock;
  void CreateLoggers(TTandor& Engine) override;

  // The window's two terminal views (not owned; null without a window).
  // Every logger shows in them, also the ones rebuilt when settings are
  // reloaded. Call with nulls before the views are destroyed.
  void SetTerminals(TTerminalSink* DBLogView, TTerminalSink* ReplLogView);

 protected:
  std::recursive_mutex* SharedLogLock() override { return &LogLock; }

 private:
  void AttachTerminals(TTandor& Engine);
  std::atomic<TTerminalSink*> dbLogView_{nullptr}, replLogView_{nullptr};
};

}  // namespace tandor
