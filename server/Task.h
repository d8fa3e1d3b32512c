#pragma once
// A replication task: one configured job of the server, loaded from its
// section [Tandor.Task.<name>] of the settings file. The task is itself an
// engine with its own replicated-database connection, timer and cron
// schedule; it decides when to start and runs its operation on the calling
// thread or, with MultiThreading, in a TTandorThread worker.
//
// Owned by its TTandorDataModule. Every member runs on the main thread
// except the run itself (TTandorThread::Execute) and StopRequested, which
// the run calls; the run reads the settings, which do not change while it
// runs (LoadTask waits for a running worker first).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Cron.h"
#include "EventListener.h"
#include "StatusFile.h"
#include "Timer.h"
#include "core/Tandor.h"

namespace tandor {

class TTandorDataModule;
class TTandorThread;

class TTandorTask : public TTandor {
 public:
  explicit TTandorTask(TTandorDataModule& Module);
  ~TTandorTask() override;

  TTandorDataModule& Module() const { return module_; }
  // Tells task objects apart, also one created where a freed one was.
  const uint64_t Serial;

  // ------------------------------------------------------------ settings
  int Index = 0;
  int ReplType = 0;  // 0 online, 1 offline source, 2 offline target, 3 online from target, 4 sync
  TIntegerOpenArray SchemaIds, GroupIds, SrcDBIds, TgtDBIds;
  bool Disabled = false;
  TCron Cron;
  double Interval = 0;    // days
  double MaxRunTime = 0;  // days; 0 = unlimited
  std::string FileLock;
  bool ReplOnEvent = false;
  std::string EventName = "REPL$REPLICATENOW";
  std::string OfflineDir;
  bool SendData = true, ResendData = true, ReceiveData = true;
  uint16_t ReplOptions = 0;
  // Online runs: changes per target transaction, and the age at which a
  // batch closes anyway.
  int32_t BatchSize = kDefaultBatchSize;
  int32_t BatchMilliseconds = kDefaultBatchMilliseconds;

  // ------------------------------------------------------------ run state
  TTimer Timer{std::chrono::milliseconds(1000)};
  // Database events on the task's own connection; an alert starts a run.
  TEventListener Events;
  std::string TaskName;
  std::string DBName;
  std::atomic<double> StartTime{0};  // date-time value
  std::atomic<double> LastRun{0};    // date-time value
  int32_t DBId = 0, SchemaId = 0, GroupId = 0, SrcDBId = 0;
  TReplDatabaseProperties DBProps;
  std::atomic<uint32_t> Ticks{0}, Count{0};
  // Records reported by every run of this task object, for the monitor.
  std::atomic<uint64_t> TotalCount{0};
  uint8_t EditLock = 0;

  // Loads or reloads the task from [Tandor.Task.<Name>].
  void LoadTask(const std::string& Name);
  // Starts a run if the rules allow; Force for a run the user asked for.
  // Refusals are silent.
  void Start(bool Force);
  bool IsRunning() const { return thread_ != nullptr; }
  void TimerTick();
  void RearmTimer();

  // Counted use of the task's own database connection.
  void ConnectSource();
  void DisconnectSource();
  int SourceRefCount() const { return sourceRefCount_; }
  // The task's connection while connected, else null.
  TReplConnection* TaskDatabase() const { return taskDatabase_.get(); }

  // "\"name\":text", or the text alone for a task without a name.
  std::string TaskMessage(const std::string& Text) const;

  void BeginEdit() { ++EditLock; }
  void EndEdit() {
    if (EditLock > 0) --EditLock;
  }

  // The engine's stop request, the lock file, or the maximum run time.
  bool StopRequested() override;

  // Main thread: finishes the run of a worker thread that has ended.
  // Returns whether the task is still running.
  bool CheckThread();
  // Main thread: starts a run (Start(false)) when a subscribed event was
  // posted since the last call. Errors are logged.
  void CheckEvents();

  // What the last run did and, for runs on a source, the figures of its
  // targets afterwards (for the status file). Any thread.
  TTaskStatus RunStatus() const;
  void SetRunStatus(TTaskStatus Status);

 private:
  friend class TTandorThread;
  // Connects Database for this task's kind through Engine (the task itself
  // or another engine on the main thread).
  std::unique_ptr<TReplConnection> ConnectTaskDatabase(TTandor& Engine);
  void ThreadTerminated();
  void StopWorker();
  void ResolveIds();
  void SubscribeEvents();
  // The run's figures of the source Database (types 0 and 1).
  int64_t CurrentSeqIdOf(TIBDatabase* Database);
  TSourceStatus ReadFigures(TIBDatabase* Database, int64_t SeqLimit);

  TTandorDataModule& module_;
  std::unique_ptr<TTandorThread> thread_;
  std::unique_ptr<TReplConnection> taskDatabase_;
  uint8_t sourceRefCount_ = 0;
  bool destroying_ = false;
  mutable std::mutex statusMutex_;
  TTaskStatus status_;  // guarded by statusMutex_
};

}  // namespace tandor
