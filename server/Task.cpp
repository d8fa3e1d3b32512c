/*
 * Loads a replication task from its settings section, works out which schema, group and database
 * it serves, and decides when it runs. A timer tick checks the interval and the cron schedule, an
 * event alert calls Start(false) and a user request calls Start(true); Start refuses silently
 * under the module's limits. A run executes inline or on a TTandorThread worker, and for a worker,
 * CheckThread on the main thread notices its end and ThreadTerminated records the run and rearms
 * the timer. The task's own database connection is counted through ConnectSource and
 * DisconnectSource, and the run status sits behind a mutex so any thread can read it.
 */
#include "Task.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <filesystem>

#include "DataModule.h"
#include "Duration.h"
#include "TaskSettings.h"
#include "TaskThread.h"

namespace tandor {

namespace {

// Strips only spaces and tabs from both ends; an all-blank string gives an empty one.
std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

bool Contains(const TIntegerOpenArray& ids, int32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

namespace {
// Process-wide counter, so Serial starts at 1 and no two task objects share a value, even one
// built at a freed object's address.
std::atomic<uint64_t> lastSerial{0};
}

// The timer's callback is TimerTick, so schedule checks run wherever the timer fires its callback.
TTandorTask::TTandorTask(TTandorDataModule& Module) : Serial(++lastSerial), module_(Module) {
  Cron.Extended = true;
  Timer.OnTimer = [this] { TimerTick(); };
  SetConfigDatabase(&module_.IBCfgDB);
}

// destroying_ is set first so DisconnectSource skips RearmTimer. The timer is disabled and the
// worker stopped before the events, the connection and the loggers go, because a run may still use
// them.
TTandorTask::~TTandorTask() {
  destroying_ = true;
  Timer.SetEnabled(false);
  StopWorker();
  Events.UnRegisterEvents();
  while (sourceRefCount_ > 0) DisconnectSource();
  taskDatabase_.reset();
  SetConfigDatabase(nullptr);
  module_.FreeLoggers(*this);
}

// For example, TaskName Nightly and Text "x" give "\"Nightly\":x".
std::string TTandorTask::TaskMessage(const std::string& Text) const {
  if (TaskName.empty()) return Text;
  return "\"" + TaskName + "\":" + Text;
}

// ---------------------------------------------------------------- loading

void TTandorTask::LoadTask(const std::string& Name) {
  // Settings and loggers must not change under a running worker: a reload
  // (after StopAllTasks) waits for the run to end at its next check.
  StopWorker();
  ResetCache(false);
  TaskName = Name;
  const std::string section = kTaskSectionPrefix + Name;
  const std::string main = kMainSection;
  TIniFile& ini = module_.Ini();
  // Messages are collected rather than logged because the task's loggers are only set up by
  // ApplyLogSettings further down.
  std::vector<std::string> errors, infos;  // logged once the loggers exist

  Index = ini.ReadInteger(section, "Index", 0);
  ReplType = ini.ReadInteger(section, "ReplType", 0);
  Cron.SetText(Expand(ini.ReadString2(main, section, "Scheduler.Cron", "")));
  for (const auto& w : Cron.Warnings()) errors.push_back(w);
  FileLock = Expand(ini.ReadString2(main, section, "Scheduler.FileLock", ""));
  bool badDuration = false;
  // A duration that fails to parse is reported under its key, counts as 0 and marks the task for
  // disabling below.
  auto duration = [&](const char* key) {
    const std::string text = ini.ReadString2(main, section, key, "");
    try {
      return ParseDurationDays(text);
    } catch (const std::exception& e) {
      errors.push_back(fmt::format("{}: {}", key, e.what()));
      badDuration = true;
      return 0.0;
    }
  };
  MaxRunTime = duration("Scheduler.MaxRunTime");
  Interval = duration("Scheduler.Interval");
  try {
    // The folder is expanded with the replication type; a bad pattern is reported and leaves
    // OfflineDir empty.
    OfflineDir = FormatOfflineDir(ini.ReadString2(main, section, "OfflineDir", ""), ReplType);
  } catch (const std::exception& e) {
    errors.push_back(e.what());
    OfflineDir.clear();
  }
  Disabled = ini.ReadBool(section, "Disabled", false);
  SendData = ini.ReadBool(section, "SendData", true);
  ResendData = ini.ReadBool(section, "ResendData", true);
  ReceiveData = ini.ReadBool(section, "ReceiveData", true);
  ReplOptions = static_cast<uint16_t>(ini.ReadInteger(section, "ReplOptions", 0));
  // A batch setting that cannot be read is reported and the default used:
  // it changes how fast the task delivers, never what.
  auto batchKey = [&](const char* key, int32_t def, int32_t max) {
    // For example, "0", "5,6", "abc" or a value above max each give the default with an error.
    // ParseIntList returns an empty list for "abc", so the size check catches it.
    const std::string text = Trim(ini.ReadString(section, key, ""));
    if (text.empty()) return def;
    const std::vector<int32_t> v = ParseIntList(text);
    if (v.size() != 1 || v[0] < 1 || v[0] > max) {
      errors.push_back(fmt::format("{}: \"{}\" is not a whole number from 1 to {}, {} is used", key,
                                   text, max, def));
      return def;
    }
    return v[0];
  };
  BatchSize = batchKey("BatchSize", kDefaultBatchSize, kMaxBatchSize);
  BatchMilliseconds =
      batchKey("BatchMilliseconds", kDefaultBatchMilliseconds, kMaxBatchMilliseconds);
  // The name is trimmed, and a blank one turns replicate-on-event off rather than subscribing to
  // an empty event.
  EventName = Trim(ini.ReadString2(main, section, "Scheduler.Event", "REPL$REPLICATENOW"));
  ReplOnEvent = ini.ReadBool2(main, section, "Scheduler.ReplOnEvent", false);
  if (ReplOnEvent && EventName.empty()) {
    ReplOnEvent = false;
    infos.push_back("Empty \"replicate on event\" name, replicate on event is disabled");
  }
  if (badDuration) {
    // A misread interval or run time would change how often or how long the
    // task runs; it runs only on demand until the section is fixed.
    Disabled = true;
    errors.push_back("The task is disabled until its durations are fixed");
  }

  // Resolved ids are zeroed so that a reload recomputes them from the lists alone.
  DBId = SchemaId = GroupId = SrcDBId = 0;
  // An entry with any unreadable item becomes an empty list, which the run log shows as "*".
  SchemaIds = ParseIntList(ini.ReadString(section, "SchemaId", ""));
  GroupIds = ParseIntList(ini.ReadString(section, "GroupId", ""));
  SrcDBIds = ParseIntList(ini.ReadString(section, "SrcDBId", ""));
  TgtDBIds = ParseIntList(ini.ReadString(section, "TgtDBId", ""));

  // Seeded from the module's record for this name. Execute starts each run from RunStatus(), so
  // the targets' last successful deliveries survive a reload.
  SetRunStatus(module_.LastRunStatus(Name));
  ResetBuiltins({"TASK"}, false, {TaskName});
  module_.ApplyLogSettings(*this, section);
  for (const auto& m : errors) LogError(TaskMessage(m));
  for (const auto& m : infos) LogInfo(TaskMessage(m));

  SetConfigDatabase(&module_.IBCfgDB);
  // Runs after the configuration database is set, since the lookups query it.
  ResolveIds();

  while (sourceRefCount_ > 0) DisconnectSource();
  TraceSQL = module_.Options().TraceSQL;
  // Sync tasks (type 4) never subscribe to events, and no task subscribes while the module's
  // settings timer is off.
  if (module_.IniTimer.Enabled() && ReplType != 4) SubscribeEvents();
  RearmTimer();
}

// Either clears the subscription, or takes a counted use of the task's connection and registers
// the one event name on it. Errors, including a failed connect, are logged, not thrown.
void TTandorTask::SubscribeEvents() {
  try {
    if (!ReplOnEvent || Disabled || module_.DisableAll()) {
      Events.UnRegisterEvents();
      Events.Events.clear();
      return;
    }
    ConnectSource();
    Events.UnRegisterEvents();
    Events.Events = {EventName};
    Events.RegisterEvents(*taskDatabase_->db());
  } catch (const std::exception& e) {
    LogError(TaskMessage(e.what()));
  }
}

void TTandorTask::CheckEvents() {
  try {
    // Pending alerts are consumed even when Start then refuses the run.
    if (!Events.TakeAlerts().empty()) Start(false);
  } catch (const std::exception& e) {
    LogError(TaskMessage(e.what()));
  }
}

// Derives DBId, SchemaId, GroupId and DBName from the id lists. Lookups happen only with a
// connected configuration database, and their failures are swallowed.
void TTandorTask::ResolveIds() {
  const bool cfg = module_.IBCfgDB.Connected();
  auto lookup = [&](auto&& f) {
    if (!cfg) return;
    try {
      f();
    } catch (const std::exception&) {
      // Lookups while loading are best effort; the run reports what is missing.
    }
  };
  // Types 2 and 3 work on a target database, which needs a non-zero group as well as a schema.
  const bool targetSide = ReplType == 2 || ReplType == 3;
  switch (ReplType) {
    case 0:
    case 1:
      if (!SrcDBIds.empty()) {
        // Only the first source id is kept, and the list is cut to it.
        SrcDBIds.resize(1);
        DBId = SrcDBIds[0];
      } else if (!SchemaIds.empty()) {
        lookup([&] { DBId = SourceDbId(SchemaIds[0]); });
      }
      break;
    case 2:
    case 3:
      if (!TgtDBIds.empty()) {
        TgtDBIds.resize(1);
        DBId = TgtDBIds[0];
      }
      break;
    case 4:
      // A sync task takes its database from the first schema's source, never from SrcDBIds.
      SrcDBIds.clear();
      if (!SchemaIds.empty()) lookup([&] { DBId = SourceDbId(SchemaIds[0]); });
      break;
    default:
      break;
  }
  if (!GroupIds.empty()) GroupId = GroupIds[0];

  if (!SchemaIds.empty()) {
    if (DBId != 0 && cfg) {
      // Reset so that only a matching configuration row can supply the target's group; otherwise
      // the message below reports it.
      if (targetSide) GroupId = 0;
      lookup([&] {
        // Picks the first row whose schema is listed (and, for a target, whose group is listed).
        // For example, with DBId 3 on the target side, SchemaIds {5,7} and rows (4,1),(7,2), row 4
        // is skipped and SchemaId 7, GroupId 2 result.
        TIBTransaction& tr = ConfigTransaction();
        // A transaction is started only if none is open, so an open one is reused, not restarted.
        if (!tr.InTransaction()) StartTrans(tr);
        TIBSQL q(ConfigDatabase(), &tr);
        q.SetSQL(fmt::sprintf("SELECT SCHEMAID,GROUPID FROM %s WHERE DBID=%d AND GROUPID%s0",
                              ConfigTable("SCHEMADB"), DBId, targetSide ? "<>" : "="));
        RunQuery(q);
        for (; !q.Eof(); NextQuery(q)) {
          const int32_t s = q.Fields(0).AsInteger();
          const int32_t g = q.Fields(1).AsInteger();
          if (!Contains(SchemaIds, s)) continue;
          if (targetSide && !GroupIds.empty() && !Contains(GroupIds, g)) continue;
          SchemaId = s;
          if (targetSide) GroupId = g;
          break;
        }
        CloseQuery(q, true);
        CommitTrans(tr, false);
      });
    } else if (DBId == 0) {
      // Without a database the first listed schema is taken as is. With a database but no
      // configuration connection, SchemaId stays 0.
      SchemaId = SchemaIds[0];
    }
    // The same condition makes ConnectTaskDatabase connect under the admin account.
    if (SchemaId == 0 || (targetSide && GroupId == 0))
      LogInfo(
          TaskMessage(fmt::format("Database #{} is not contained in required schema/group", DBId)));
  }
  // A group found in the configuration becomes the group list, so the run is limited to it.
  if (GroupIds.empty() && GroupId > 0) GroupIds = {GroupId};
  DBName.clear();
  if (DBId != 0) lookup([&] { DBName = DatabaseName(DBId); });
  // No transaction stays open on the module's connection after a failed lookup.
  if (ConfigTransaction().InTransaction())
    lookup([&] { RollbackTrans(ConfigTransaction(), false, true); });
}

// ------------------------------------------------------------ scheduling

void TTandorTask::RearmTimer() {
  // Does nothing while a run is in progress; the end of the run rearms the timer. A cron text the
  // parser finds incomplete keeps the timer off.
  if (IsRunning()) return;
  Timer.SetEnabled(!Cron.IsIncomplete() && !Disabled && !module_.DisableAll() &&
                   module_.IniTimer.Enabled());
}

void TTandorTask::TimerTick() {
  // Dates are in days. For example, LastRun 45000.0 and Interval 0.5 make every tick before
  // 45000.5 return at once. After that the cron text must match the current time.
  const double now = NowStamp().Value;
  if (now <= LastRun + Interval || Disabled) return;
  if (Cron.Matches(now)) Start(false);
}

void TTandorTask::Start(bool Force) {
  // Force bypasses only the disabled and timer checks; stopping, editing, busy and thread limits
  // still apply.
  if (!(Force || (!Disabled && !module_.DisableAll() && module_.IniTimer.Enabled()))) return;
  if (module_.Stopping() || EditLock > 0 || module_.BusyCount > 0 || IsRunning() || destroying_)
    return;
  // Without multithreading only one task runs at a time; with it, a MaxReplThreads of 0 means no
  // limit.
  const int running = module_.RunningTaskCount();
  if (!module_.MultiThreading()) {
    if (running > 0) return;
  } else if (module_.MaxReplThreads() > 0 && running >= module_.MaxReplThreads()) {
    return;
  }
  // The stop request is cleared and StartTime set before the check, so the maximum run time counts
  // from now. A present lock file still keeps the run from starting.
  ClearStopRequest();
  StartTime = NowStamp().Value;
  if (StopRequested()) return;

  thread_ = std::make_unique<TTandorThread>(*this, module_.MultiThreading());
  // The timer stays off for the whole run; RearmTimer turns it back on afterwards.
  Timer.SetEnabled(false);
  if (module_.MultiThreading()) {
    thread_->Resume();  // ThreadTerminated runs from CheckThread on the main thread
  } else {
    // The inline run finishes before Start returns, so the thread object is freed and the run
    // recorded right here.
    thread_->Execute();
    thread_.reset();
    module_.RecordRun(*this);
    RearmTimer();
  }
}

bool TTandorTask::CheckThread() {
  if (thread_ && thread_->Finished()) ThreadTerminated();
  return IsRunning();
}

// Join first, so the worker has fully left before its object is freed. A worker that was told to
// terminate, as StopWorker does, does not rearm the timer in multithreaded mode.
void TTandorTask::ThreadTerminated() {
  thread_->Join();
  const bool asked = thread_->Terminated();
  thread_.reset();
  module_.RecordRun(*this);
  if (!(module_.MultiThreading() && asked)) RearmTimer();
}

void TTandorTask::StopWorker() {
  if (!thread_) return;
  RequestStop();
  thread_->Terminate();
  // Only a worker thread can be joined here.
  if (thread_->Threaded()) thread_->Join();
  // A run on the calling thread is below us on the stack and ends by itself.
  if (thread_->Finished()) thread_.reset();
}

// Called by the run, possibly on the worker thread. Each check that fires logs its reason again on
// every call. A lock-file test that fails counts as no lock. For example, MaxRunTime 1/24 and
// StartTime 45000.0 ask to stop after 45000.0417.
bool TTandorTask::StopRequested() {
  if (TTandor::StopRequested()) return true;
  if (!FileLock.empty()) {
    std::error_code ec;
    if (std::filesystem::exists(FileLock, ec)) {
      LogInfo(TaskMessage(fmt::format("File lock \"{}\" acquired", FileLock)));
      return true;
    }
  }
  if (MaxRunTime > 0 && NowStamp().Value - StartTime > MaxRunTime) {
    LogInfo(TaskMessage("Max.runtime elapsed"));
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- status

TTaskStatus TTandorTask::RunStatus() const {
  std::lock_guard lock(statusMutex_);
  return status_;
}

void TTandorTask::SetRunStatus(TTaskStatus Status) {
  std::lock_guard lock(statusMutex_);
  status_ = std::move(Status);
}

int64_t TTandorTask::CurrentSeqIdOf(TIBDatabase* Database) {
  return CurrentSeqId(*this, Database, DBProps);
}

TSourceStatus TTandorTask::ReadFigures(TIBDatabase* Database, int64_t SeqLimit) {
  // The targets come from the task's lists, and SeqLimit bounds which pending changes count as
  // waiting since the start.
  return ReadSourceStatus(*this, Database, DBProps,
                          SourceTargets(*this, DBId, SchemaIds, GroupIds, TgtDBIds), SeqLimit);
}

// ------------------------------------------------------------ connection

std::unique_ptr<TTandor::TReplConnection> TTandorTask::ConnectTaskDatabase(TTandor& Engine) {
  // Connects under the admin account while the schema or a target's group is unresolved. The
  // connection's properties are copied into DBProps, which the run uses for its figures.
  std::unique_ptr<TReplConnection> conn;
  const bool targetSide = ReplType == 2 || ReplType == 3;
  if (SchemaId == 0 || (targetSide && GroupId == 0)) {
    LogInfo(TaskMessage("Connecting under admin account"));
    conn = Engine.ConnectAdmin(DBId);
  } else if (targetSide) {
    conn = Engine.ConnectRepl(SchemaId, true, DBId, GroupId);
  } else {
    conn = Engine.ConnectRepl(SchemaId, false, DBId, 0);
  }
  if (!conn || !conn->db()->Connected())
    throw ETandorError("Cannot connect to replication database", ekPlain);
  DBProps = conn->Props;
  return conn;
}

void TTandorTask::ConnectSource() {
  // Only the first use connects; later ones only count. If connecting throws, the count does not
  // rise.
  if (sourceRefCount_ == 0) {
    LogInfo(TaskMessage("Source database connecting"));
    taskDatabase_ = ConnectTaskDatabase(module_.Tandor);
    RearmTimer();
  }
  ++sourceRefCount_;
}

void TTandorTask::DisconnectSource() {
  // If the connection has been lost while other uses remain, the count drops to 0 so it is closed
  // now. For example, a count of 2 with a dead connection goes to 1, then to 0.
  if (sourceRefCount_ > 0) --sourceRefCount_;
  if (sourceRefCount_ > 0 && !(taskDatabase_ && taskDatabase_->db()->Connected()))
    sourceRefCount_ = 0;
  if (sourceRefCount_ > 0 || !taskDatabase_) return;
  // Before disconnecting: nothing may go on using the connection. A run on
  // this thread uses it and stops; a worker thread has its own and goes on.
  if (thread_ && !thread_->Threaded()) {
    RequestStop();
    thread_->Terminate();
  }
  Timer.SetEnabled(false);
  Events.UnRegisterEvents();
  // Moved out so that TaskDatabase() is already null while the connection closes.
  auto conn = std::move(taskDatabase_);
  try {
    if (conn->Transaction->InTransaction()) conn->Transaction->Rollback();
    if (conn->db()->Connected()) conn->db()->Close();
  } catch (const std::exception&) {
    // Any failure while rolling back or closing falls back to a forced close, so the connection is
    // gone either way.
    conn->db()->ForceClose();
  }
  LogInfo(TaskMessage(fmt::format("Disconnected \"{}\"", DBName)));
  // The schedule does not depend on the connection (the window lets go of
  // it after reading counts or tables).
  if (!destroying_) RearmTimer();
}

}  // namespace tandor
