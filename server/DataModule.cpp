/*
 * Holds the server's configuration database connection, the ordered list of tasks, the loggers
 * owned for each engine and the task status file, and rebuilds all of them from the settings file.
 * LoadSettings stops the tasks, applies the main and log settings, connects the configuration
 * database and recreates one task per task section, ordered by Index. Poll must be called
 * regularly: it runs a pending reload once no task is running, fires IniTimer, and checks each
 * task's thread, events and timer. A reload or reconnect that would disturb running tasks first
 * stops them, records this in stopping_ or reloadPending_, and completes on a later Poll or timer
 * tick. TTandorDataModule2 replaces the loggers with ones that share LogLock and can show in
 * terminal sinks.
 */
#include "DataModule.h"

#include <fmt/format.h>
#include <strings.h>

#include <algorithm>
#include <thread>

#include "Task.h"
#include "logging/LogTerm.h"
#include "offline/PluginLibrary.h"
#include "text/SecureParams.h"

namespace tandor {

namespace {

// Every SQL trace flag of the client connection.
constexpr int kAllTraceFlags = 1023;

bool StartsWithExact(const std::string& text, const std::string& prefix) {
  // The text must be strictly longer than the prefix, so a section named exactly the prefix is no
  // task.
  return text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Sets NAME=VALUE in lines, replacing a line of the same name (any case).
void SetNameValue(TStrings& lines, const std::string& name, const std::string& value) {
  for (auto& line : lines) {
    const auto eq = line.find('=');
    // Matches only where '=' follows the name directly, ignoring case, so SetNameValue(lines,
    // "PATH", "/b") turns "path=/a" into "PATH=/b". Only the first match is replaced; without one
    // the line is appended.
    if (eq == name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
      line = name + "=" + value;
      return;
    }
  }
  lines.push_back(name + "=" + value);
}

}  // namespace

TTandorDataModule::TTandorDataModule(TIniFile& Ini, TCmdLineOptions Options)
    : ini_(Ini), options_(std::move(Options)) {
  // The transaction and the database point at each other, and the engine reads its configuration
  // through IBCfgDB.
  IBCfgTransaction.SetDefaultDatabase(&IBCfgDB);
  IBCfgDB.DefaultTransaction = &IBCfgTransaction;
  Tandor.SetConfigDatabase(&IBCfgDB);
  Tandor.TraceSQL = options_.TraceSQL;
  iniChecking_ = options_.IniChecking;
  IniTimer.OnTimer = [this] { IniTimerTimer(); };
}

TTandorDataModule::~TTandorDataModule() {
  // Tasks are stopped and destroyed first, while the engine and its loggers still exist, so
  // shutdown can still log. The loggers are freed last.
  ShutdownTasks();
  Tandor.SetConfigDatabase(nullptr);
  try {
    if (IBCfgDB.Connected()) IBCfgDB.Close();
  } catch (...) {
    IBCfgDB.ForceClose();
  }
  FreeLoggers(Tandor);
}

// ------------------------------------------------------------------ tasks

TTandorTask& TTandorDataModule::AddTask(std::unique_ptr<TTandorTask> Task, int Index) {
  Task->ConfigDatabasePrefix = Tandor.ConfigDatabasePrefix;
  // Taken before the move; the unique_ptr keeps the task at the same address, so the reference
  // stays valid while the task remains in tasks_.
  TTandorTask& ref = *Task;
  if (Index < 0 || Index >= static_cast<int>(tasks_.size()))
    tasks_.push_back(std::move(Task));
  else
    tasks_.insert(tasks_.begin() + Index, std::move(Task));
  return ref;
}

std::unique_ptr<TTandorTask> TTandorDataModule::RemoveTask(int Index) {
  // OnTasksGoing fires only for a valid index; tasks_.at throws std::out_of_range for any other.
  if (Index >= 0 && Index < static_cast<int>(tasks_.size()) && OnTasksGoing) OnTasksGoing();
  std::unique_ptr<TTandorTask> task = std::move(tasks_.at(Index));
  tasks_.erase(tasks_.begin() + Index);
  return task;
}

void TTandorDataModule::MoveTask(int From, int To) {
  std::unique_ptr<TTandorTask> task = std::move(tasks_.at(From));
  tasks_.erase(tasks_.begin() + From);
  // To is clamped against the list after the erase, so any To outside it moves the task to the
  // front or the end.
  tasks_.insert(tasks_.begin() + std::clamp(To, 0, static_cast<int>(tasks_.size())),
                std::move(task));
}

void TTandorDataModule::ClearTasks() {
  if (!tasks_.empty() && OnTasksGoing) OnTasksGoing();
  // Destroyed one by one, so a task being destroyed still finds the others.
  while (!tasks_.empty()) tasks_.pop_back();
}

void TTandorDataModule::ShutdownTasks() noexcept {
  // BusyCount is never lowered again, so IniTimerTimer does nothing from here on; destroying_
  // silences the "Cfg disconnected" message.
  ++BusyCount;
  destroying_ = true;
  try {
    StopAllTasks();
  } catch (...) {
    // Logging never stops the shutdown.
  }
  ClearTasks();  // each task waits for its worker
}

void TTandorDataModule::StopAllTasks() {
  if (RunningTaskCount() > 0) LogMessage(0, "Stopping all tasks");
  // Only requests a stop and does not wait; callers learn the outcome through RunningTaskCount or
  // WaitForTasks.
  for (auto& t : tasks_) t->RequestStop();
}

int TTandorDataModule::RunningTaskCount() const {
  return static_cast<int>(
      std::count_if(tasks_.begin(), tasks_.end(), [](const auto& t) { return t->IsRunning(); }));
}

void TTandorDataModule::TaskProgress(TTandorTask&) {}

void TTandorDataModule::Poll() {
  // A reload requested while tasks were running happens here, once the last of them has finished.
  if (reloadPending_ && RunningTaskCount() == 0) ReloadNow();
  IniTimer.Poll();
  for (size_t i = 0; i < tasks_.size(); ++i) {
    tasks_[i]->CheckThread();
    tasks_[i]->CheckEvents();
    tasks_[i]->Timer.Poll();
  }
}

bool TTandorDataModule::WaitForTasks(std::chrono::milliseconds Timeout) {
  const auto end = std::chrono::steady_clock::now() + Timeout;
  while (true) {
    bool running = false;
    // CheckThread comes first in the expression, so it is called on every task in every round.
    for (auto& t : tasks_) running = t->CheckThread() || running;
    if (!running) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    // Polls every 10 ms. With a zero Timeout the tasks are checked once.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// ------------------------------------------------------------- reloading

void TTandorDataModule::RequestReload() {
  LogMessage(0, "Reloading the settings file");
  // Set before ReloadNow, which clears it. stopping_ ensures that the stop requests are sent only
  // once while waiting.
  reloadPending_ = true;
  if (RunningTaskCount() == 0) {
    ReloadNow();
  } else if (!stopping_) {
    StopAllTasks();
    stopping_ = true;
  }
}

void TTandorDataModule::ReloadNow() {
  // Cleared before the reload, so a broken file is not retried on every Poll but waits for the
  // next request.
  reloadPending_ = false;
  stopping_ = false;
  try {
    ini_.Reload();
  } catch (const std::exception& e) {
    // A broken file: keep everything as it is until it is fixed.
    LogMessage(3, e.what());
    return;
  }
  LoadSettings(true, true);
}

// ---------------------------------------------------------------- status

void TTandorDataModule::RecordRun(TTandorTask& Task) {
  // Keyed by task name, so a task recreated by a reload keeps its last run; the status file is
  // rewritten on every recorded run.
  runs_[Task.TaskName] = Task.RunStatus();
  WriteStatusFile();
}

TTaskStatus TTandorDataModule::LastRunStatus(const std::string& TaskName) const {
  const auto it = runs_.find(TaskName);
  return it == runs_.end() ? TTaskStatus{} : it->second;
}

void TTandorDataModule::WriteStatusFile() {
  if (statusFile_.empty()) return;
  std::vector<TTaskStatus> records;
  for (const auto& t : tasks_) {
    // One record per current task, in list order. A task without a recorded run is written with
    // its type and database only.
    TTaskStatus r = LastRunStatus(t->TaskName);
    r.Task = t->TaskName;
    if (r.Result.empty()) {  // never ran: what it is, without figures
      r.ReplType = t->ReplType;
      r.DBId = t->DBId;
      r.DBName = t->DBName;
    }
    records.push_back(std::move(r));
  }
  try {
    WriteFileAtomically(statusFile_, StatusFileText(records, Tandor.NowStamp().Value));
  } catch (const std::exception& e) {
    LogMessage(3, e.what());
  }
}

// ---------------------------------------------------------------- loggers

void TTandorDataModule::LogMessage(uint8_t Channel, const std::string& Text) {
  // Without a database logger the message is dropped.
  if (Tandor.DBLog) Tandor.DBLog->Log("", Channel, Text);
}

void TTandorDataModule::SetLoggers(TTandor& Engine, std::unique_ptr<TLogger> DBLog,
                                   std::unique_ptr<TLogger> ReplLog) {
  Engine.DBLog = DBLog.get();
  // ReplLog falls back to the database logger. Move-assigning into an existing entry destroys that
  // engine's previous loggers, after the engine already points at the new ones.
  Engine.ReplLog = ReplLog ? ReplLog.get() : DBLog.get();
  auto& entry = loggers_[&Engine];
  entry.DBLog = std::move(DBLog);
  entry.ReplLog = std::move(ReplLog);
}

void TTandorDataModule::FreeLoggers(TTandor& Engine) {
  // The engine's pointers are cleared before the loggers are destroyed, so the engine never points
  // at a freed logger.
  Engine.DBLog = nullptr;
  Engine.ReplLog = nullptr;
  loggers_.erase(&Engine);
}

void TTandorDataModule::CreateLoggers(TTandor& Engine) {
  SetLoggers(Engine, std::make_unique<TFileLogger>(), std::make_unique<TFileLogger>());
}

namespace {

// The server's logger. Errors must reach someone: while it writes to no file,
// shows in no terminal and copies nothing to the system log (the default
// settings of a server without a window), it copies them to standard error
// as well.
class TServerLogger : public TFileTermLogger2 {
 protected:
  void DoLog2(const std::string& aName, uint8_t aChannel, const std::string& aText) override {
    TFileTermLogger2::DoLog2(aName, aChannel, aText);
    // Channel 3 is the error channel; other channels are never copied.
    if (aChannel == 3 && !Terminal() && SysLogName().empty() &&
        (LogFile().empty() || IsNullDevice(LogFile())))
      fmt::print(stderr, "{}{}\n", aName.empty() ? std::string() : aName + "-", aText);
  }
};

}  // namespace

void TTandorDataModule2::CreateLoggers(TTandor& Engine) {
  // All loggers share LogLock. The OnException handler keeps a reference to the module's atomic
  // view and loads it on each call, so a later SetTerminals takes effect without rebuilding the
  // logger.
  auto make = [this](const char* name, std::atomic<TTerminalSink*>& view) {
    auto logger = std::make_unique<TServerLogger>();
    logger->SetExternalLock(&LogLock);
    // Shown in the logger's own terminal; without a window on standard error.
    logger->OnException = [name, &view](TConnection& Sender, const std::exception& E,
                                        const std::string&, uint8_t, const std::string& Message) {
      const std::string sender =
          Sender.Name().empty() ? std::string("=nil") : "='" + Sender.Name() + "'";
      const std::string text =
          fmt::format("{}.OnException(Sender{}; E.Message='{}'; Message: '{}')", name, sender,
                      E.what(), Message);
      if (TTerminalSink* t = view.load())
        t->Log(text);
      else
        fmt::print(stderr, "{}\n", text);
    };
    return logger;
  };
  SetLoggers(Engine, make("DBLog", dbLogView_), make("ReplLog", replLogView_));
  AttachTerminals(Engine);
}

void TTandorDataModule2::AttachTerminals(TTandor& Engine) {
  // Only loggers of type TFileTermLogger2 take a terminal; others are left as they are.
  if (auto* l = dynamic_cast<TFileTermLogger2*>(Engine.DBLog)) l->SetTerminal(dbLogView_.load());
  if (auto* l = dynamic_cast<TFileTermLogger2*>(Engine.ReplLog))
    l->SetTerminal(replLogView_.load());
}

void TTandorDataModule2::SetTerminals(TTerminalSink* DBLogView, TTerminalSink* ReplLogView) {
  dbLogView_ = DBLogView;
  replLogView_ = ReplLogView;
  AttachTerminals(Tandor);
  // The new views reach the main engine and every current task.
  for (const auto& t : Tasks()) AttachTerminals(*t);
}

void TTandorDataModule::ReadEnvironment(TTandor& Engine) {
  TStrings lines = ini_.ReadSectionValues(kEnvironmentSection);
  // Values given on the command line override those of the environment section.
  for (const auto& [name, value] : options_.Environment) SetNameValue(lines, name, value);
  Engine.SetEnvironment(lines);
}

void TTandorDataModule::ApplyLogSettings(TTandor& Engine, const std::string& Section) {
  // Fresh loggers are created on every call, so settings removed from the file fall back to their
  // defaults.
  FreeLoggers(Engine);
  CreateLoggers(Engine);
  auto* dbLog = dynamic_cast<TFileLogger*>(Engine.DBLog);
  auto* replLog =
      Engine.ReplLog != Engine.DBLog ? dynamic_cast<TFileLogger*>(Engine.ReplLog) : nullptr;
  for (TFileLogger* l : {dbLog, replLog}) {
    if (!l) continue;
    l->SetAutoOpen(true);
    l->SetLogFlags(TLogFormatFlags{lfStamp, lfAutoCR});
    l->SetMaxLineLength(0);
  }
  if (dbLog) dbLog->SetLogFlags(TLogFormatFlags{lfStamp, lfAutoCR, lfAggregate});

  ReadEnvironment(Engine);
  Engine.IBUtilPath = ini_.ReadString(kMainSection, "IBUtilPath", "");

  const std::string main = kMainSection;
  Engine.ConfigDatabasePrefix = ini_.ReadString2(main, kConfigSection, "ObjPrefix", "");
  Engine.NowAsUTC = ini_.ReadBool2(main, Section, "NowAsUTC", false);
  Engine.LogErrSQLCmds = ini_.ReadBool2(main, Section, "DBLog.ErrSQLCmds", false);
  Engine.LogErrSQLParams = ini_.ReadBool2(main, Section, "DBLog.ErrSQLParams", false);
  Engine.LogVerbose = ini_.ReadBool2(main, Section, "Log.Verbose", false);
  Engine.LogName = ini_.ReadString2(main, Section, "Log.Name", "");
  const int maxPackageMB = ini_.ReadInteger2(main, Section, "MaxPackageSizeMB", 0);
  Engine.MaxDecodedPackageSize =
      maxPackageMB > 0 ? int64_t{maxPackageMB} << 20 : TTandor::kDefaultMaxPackageSize;

  auto configure = [&](TFileLogger* l, const std::string& prefix) {
    if (!l) return;
    // Without a FileName setting the log goes to "NUL".
    l->SetLogFile(Engine.Expand(ini_.ReadString2(main, Section, prefix + "FileName", "NUL")));
    l->SetMaxFileSize(ini_.ReadInteger2(main, Section, prefix + "MaxSize", 0));
    l->SetRotateCount(ini_.ReadInteger2(main, Section, prefix + "RotateCount", 0));
    if (auto* s = dynamic_cast<TFileSysLogger*>(l))
      s->SetSysLogName(Engine.Expand(ini_.ReadString2(main, Section, prefix + "SysLogName", "")));
  };
  configure(dbLog, "DBLog.");
  configure(replLog, "ReplLog.");

  if (!Engine.LogName.empty()) {
    // The name is inserted only when Log.Name is set, on top of the flags set above.
    for (TFileLogger* l : {dbLog, replLog})
      if (l) l->SetLogFlags(TLogFormatFlags(l->LogFlags()).Include(lfInsertName));
  }
}

// ---------------------------------------------- configuration database

void TTandorDataModule::IBCfgDBBeforeConnect(TIBDatabase& Database, TTandor& Engine) {
  // TraceSQL turns on every trace flag; otherwise none are set.
  Database.TraceFlags = options_.TraceSQL ? kAllTraceFlags : 0;
  Database.DatabaseName = Engine.Expand(ini_.ReadString(kConfigSection, "DatabaseName", ""));
  Engine.CheckLocalServerThread(Database.DatabaseName, "CfgDB");
  // The parameters are rebuilt on each connect, so a user or password removed from the file is not
  // reused.
  Database.Params.clear();
  const std::string user = Engine.Expand(ini_.ReadString(kConfigSection, "User", ""));
  if (!user.empty()) Database.SetParamValue("user_name", user);
  const std::string stored = ini_.ReadString(kConfigSection, "Password", "");
  if (!stored.empty())
    Database.SetParamValue("password",
                           text::ExpandPassword(stored, Engine.VariableLookup(nullptr, {}),
                                                "the password of the configuration database"));
  Database.SetParamValue("lc_ctype",
                         Engine.Expand(ini_.ReadString(kConfigSection, "CharSet", "NONE")));
  Database.SQLDialect = ini_.ReadInteger(kConfigSection, "SQLDialect", 3);
}

void TTandorDataModule::ConnectConfigDatabase() {
  if (IBCfgDB.Connected()) return;
  IBCfgDBBeforeConnect(IBCfgDB, Tandor);
  IBCfgDB.Open();
  LogMessage(0, "Cfg connected");
  // When NoVersionCheck is positive, the version check is skipped entirely.
  if (NoVersionCheck > 0) return;
  int state = 0;
  try {
    // Any failure, or a state other than 0, disconnects before throwing, so a database that is
    // outdated or unreadable is never left open. State 1 means it needs an upgrade.
    state = Tandor.ConfigVersionState();
  } catch (...) {
    DisconnectConfigDatabase();
    throw;
  }
  if (state != 0) {
    DisconnectConfigDatabase();
    throw ETandorError(state == 1 ? "Config database is not up to date. Upgrade it."
                                  : "Config database cannot be upgraded",
                       ekPlain);
  }
}

void TTandorDataModule::DisconnectConfigDatabase() {
  if (!IBCfgDB.Connected()) return;
  try {
    // An open configuration transaction is committed before the close.
    if (Tandor.ConfigTransaction().InTransaction()) Tandor.ConfigTransaction().Commit();
  } catch (...) {
    // A lost connection leaves nothing to commit; it is closed below.
  }
  try {
    IBCfgDB.Close();
  } catch (...) {
    // A close that throws falls back to ForceClose, so the database ends up disconnected either
    // way.
    IBCfgDB.ForceClose();
  }
  if (!destroying_) LogMessage(0, "Cfg disconnected");
}

void TTandorDataModule::TryConnectConfigDatabase() {
  try {
    // Failures are only logged; callers test IBCfgDB.Connected() afterwards.
    ConnectConfigDatabase();
  } catch (const std::exception& e) {
    LogMessage(3, std::string("\"config database:\"") + e.what());
  }
}

// ------------------------------------------------------------ settings

void TTandorDataModule::LoadSettings(bool Connect, bool Reconnect) {
  // The tasks are asked to stop but are not waited for.
  StopAllTasks();
  if (Reconnect) DisconnectConfigDatabase();
  disableAll_ = ini_.ReadBool(kMainSection, "DisableAll", false);
  multiThreading_ = ini_.ReadBool(kMainSection, "MultiThreading", false);
  maxReplThreads_ = ini_.ReadInteger(kMainSection, "MaxReplThreads", 0);
  try {
    Tandor.ResetBuiltins({"TASK"}, false, {"main"});
    ApplyLogSettings(Tandor, kMainSection);
    const std::string statusFile = Tandor.Expand(ini_.ReadString(kMainSection, "StatusFile", ""));
    // The status file is read only when its path changes, so a reload with the same path keeps the
    // runs recorded in memory.
    if (statusFile != statusFile_) {
      // What an earlier server wrote there, so that a restart keeps the
      // last successful runs.
      statusFile_ = statusFile;
      runs_.clear();
      if (!statusFile_.empty()) {
        try {
          for (TTaskStatus& r : ReadStatusFile(statusFile_)) runs_[r.Task] = std::move(r);
        } catch (const std::exception& e) {
          LogMessage(3, e.what());
        }
      }
    }
    statusFileWanted_ = !statusFile_.empty();
    // Transfer and encoder libraries from a folder of the settings; without
    // one from the engine's default folder (or the one set by the caller).
    const std::string plugins = Tandor.Expand(ini_.ReadString(kMainSection, "PluginDir", ""));
    if (!plugins.empty()) SetPluginFolder(plugins);
  } catch (const std::exception& e) {
    // A failure in the settings is logged and the database part below still runs.
    LogMessage(3, std::string("\"settings:\"") + e.what());
  }
  try {
    if (Connect) {
      TryConnectConfigDatabase();
      // Without a connection the rebuild is abandoned and the old tasks are kept; the outer catch
      // logs the message.
      if (!IBCfgDB.Connected()) throw std::runtime_error("Operation aborted");
      ClearTasks();
      const std::string prefix = kTaskSectionPrefix;
      for (const std::string& section : ini_.ReadSections()) {
        if (!StartsWithExact(section, prefix)) continue;
        TTandorTask& task = AddTask(std::make_unique<TTandorTask>(*this), -1);
        try {
          // A task whose section fails to load stays in the list; only the error is logged.
          task.LoadTask(section.substr(prefix.size()));
        } catch (const std::exception& e) {
          LogMessage(3, task.TaskMessage(e.what()));
        }
        // Stable ordering by Index: in front of the first earlier task
        // whose Index is greater.
        auto pos = std::find_if(tasks_.begin(), tasks_.end() - 1,
                                [&](const auto& t) { return t->Index > task.Index; });
        std::rotate(pos, tasks_.end() - 1, tasks_.end());
      }
      if (OnTasksChanged) OnTasksChanged();
    } else if (!tasks_.empty()) {
      TryConnectConfigDatabase();
      for (auto& t : tasks_) {
        try {
          t->LoadTask(t->TaskName);
        } catch (const std::exception& e) {
          LogMessage(3, t->TaskMessage(e.what()));
        }
      }
    }
  } catch (const std::exception& e) {
    LogMessage(3, std::string("\"config database:\"") + e.what());
  }
}

void TTandorDataModule::IniTimerTimer() {
  // Nothing happens while the module is busy, while checking is off or while any task is being
  // edited.
  if (BusyCount > 0 || !iniChecking_) return;
  for (auto& t : tasks_)
    if (t->EditLock > 0) return;
  ++BusyCount;
  // The guard lowers BusyCount on every return from here on.
  struct Lower {
    int32_t& n;
    ~Lower() { --n; }
  } lower{BusyCount};
  try {
    ini_.Reload();
  } catch (const std::exception& e) {
    // A half-written or broken file: keep everything as it is and look again.
    LogMessage(3, e.what());
    return;
  }
  // A dead connection is closed here, so the checks below see it as disconnected and reconnect.
  if (IBCfgDB.Connected()) IBCfgDB.PingOrForceClose();

  std::string name;
  try {
    name = Tandor.Expand(ini_.ReadString(kConfigSection, "DatabaseName", ""));
  } catch (const std::exception& e) {
    LogMessage(3, std::string("\"config database:\"") + e.what());
    return;
  }
  if (IBCfgDB.Connected()) {
    if (!name.empty()) {
      std::string user;
      try {
        user = Tandor.Expand(ini_.ReadString(kConfigSection, "User", ""));
      } catch (const std::exception&) {
        user = "\x01";  // unreadable: treat as changed
      }
      // Only the database name and user are compared; other changes to the file do not reconnect
      // from here.
      if (name == IBCfgDB.DatabaseName && user == IBCfgDB.ParamValue("user_name")) return;
      LogMessage(0, "INI file change, disconnecting and connecting..");
      // With tasks running, they are stopped once. A later tick still sees the changed name and
      // reconnects after they have finished.
      if (RunningTaskCount() == 0) {
        LoadSettings(true, true);
        stopping_ = false;
      } else if (!stopping_) {
        StopAllTasks();
        stopping_ = true;
      }
    } else if (RunningTaskCount() == 0) {
      LogMessage(0, "INI file change, disconnecting..");
      // The database name was removed: once no task runs, the tasks are dropped and the database
      // is closed.
      ClearTasks();
      DisconnectConfigDatabase();
      stopping_ = false;
      if (OnTasksChanged) OnTasksChanged();
    } else if (!stopping_) {
      StopAllTasks();
      stopping_ = true;
    }
  } else if (!name.empty()) {
    // Stop requests of a reconnect that waited for the tasks are done with.
    LoadSettings(true, true);
    stopping_ = false;
    // While disconnected, a configured name makes every tick try to connect again.
    LogMessage(0, "INI file change, connecting..");
  }
}

}  // namespace tandor
