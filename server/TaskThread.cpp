/*
 * Executes one run of a task. It opens a configuration connection (a private one on a worker, the
 * module's inline) and the replicated-database connection, then notes the sequence limit and runs
 * the operation for the replication type. Afterwards it builds the run's status record with the
 * source figures and the targets' successes, and releases the connections. finished_ is set on
 * every way out, which lets CheckThread and StopWorker free the object.
 */
#include "TaskThread.h"

#include <fmt/format.h>

#include "DataModule.h"
#include "StatusFile.h"
#include "Task.h"
#include "TaskSettings.h"
#include "logging/Connect.h"

namespace tandor {

namespace {

// No prefix for synchronization, whose line already says "Synchronization: ".
const char* TypePrefix(int replType) {
  switch (replType) {
    case 0:
      return "online: ";
    case 1:
      return "offline-src: ";
    case 2:
      return "offline-tgt: ";
    case 3:
      return "online-tgt: ";
    default:
      return "";
  }
}

// The four parameters of every default transaction.
const std::vector<std::string> kTransactionParams{"write", "read_committed", "rec_version", "wait"};

}  // namespace

// Joining here keeps a still-running worker from outliving its object.
TTandorThread::~TTandorThread() { Join(); }

void TTandorThread::Resume() {
  thread_ = std::thread([this] { Run(); });
}

void TTandorThread::Join() {
  if (thread_.joinable()) thread_.join();
}

void TTandorThread::Run() { Execute(); }

void TTandorThread::Execute() {
  // Sets finished_ on every exit, including the early return for a terminated thread and
  // exceptions.
  struct Done {
    std::atomic<bool>& f;
    ~Done() { f = true; }
  } done{finished_};
  if (terminated_) return;

  TTandorTask& t = Task;
  TTandorDataModule& module = t.Module();
  const bool threaded = multiThreaded_;
  std::unique_ptr<TIBDatabase> cfg;
  std::unique_ptr<TIBTransaction> cfgTr;
  std::unique_ptr<TTandor::TReplConnection> privateDb;
  bool sourceUsed = false;
  TIBDatabase* database = nullptr;
  // The status file's record of this run; the previous one keeps the
  // targets' last successful deliveries.
  TTaskStatus status = t.RunStatus();
  status.Task = t.TaskName;
  status.ReplType = t.ReplType;
  status.DBId = t.DBId;
  status.DBName = t.DBName;
  status.LastStart = t.StartTime;
  status.Error.clear();
  status.FiguresError.clear();
  status.Figures.reset();
  // Figures are kept only when a status file is wanted, and only for source-side types 0 and 1.
  const bool figures = module.StatusFileWanted() && (t.ReplType == 0 || t.ReplType == 1);
  int64_t seqLimit = 0;
  bool seqKnown = false;
  // Captured by the progress callback to turn per-phase counts into additions.
  uint32_t reported = 0;  // this run's count so far
  try {
    if (t.ReplType < 0 || t.ReplType > 4)
      throw ETandorError("No valid replication type specified", ekPlain);

    // Configuration connection: a private one on a worker thread.
    if (threaded) {
      cfg = std::make_unique<TIBDatabase>();
      // The private configuration connection uses the write, read_committed, rec_version, wait
      // transaction.
      cfgTr = std::make_unique<TIBTransaction>(cfg.get(), kTransactionParams);
      cfg->DefaultTransaction = cfgTr.get();
      // Nothing of the main thread's: the task's own engine expands, with
      // no configuration connection until the private one is open.
      t.SetConfigDatabase(nullptr);
      module.IBCfgDBBeforeConnect(*cfg, t);
      cfg->Open();
      t.LogInfo(t.TaskMessage("Cfg connected"));
      t.SetConfigDatabase(cfg.get());
    } else {
      module.ConnectConfigDatabase();
      t.SetConfigDatabase(&module.IBCfgDB);
    }

    // Replicated-database connection.
    if (t.ReplType != 4) {
      if (threaded) {
        // A worker opens its own replicated connection through the task's engine, while an inline
        // run takes a counted use of the shared one.
        privateDb = t.ConnectTaskDatabase(t);
        database = privateDb->db();
      } else {
        t.ConnectSource();
        sourceUsed = true;
        database = t.TaskDatabase()->db();
      }
    }

    if (figures) {
      // Changes up to this number were waiting when the run began.
      try {
        seqLimit = t.CurrentSeqIdOf(database);
        seqKnown = true;
      } catch (const std::exception& e) {
        status.FiguresError = e.what();
      }
    }

    // Example: counts 10, 50, then a new phase at 20 and 60 add 10, 40, 0 and 40, a total of 90.
    t.OnUpdateStatus = [&t, &module, &reported](TTandor*, uint32_t ticks, uint32_t count) {
      t.Ticks = ticks;
      t.Count = count;
      // A phase that counts from 0 again (offline: prepare, then process)
      // adds from there.
      if (count > reported) t.TotalCount += count - reported;
      reported = count;
      module.TaskProgress(t);
    };
    if (t.ReplLog)
      t.ReplLog->Log(
          t.LogName, 0,
          t.TaskMessage(fmt::format(
              "Executing: {}{}SchemaId: {}, GroupId: {}, DBId: {}/{}",
              t.ReplType == 4 ? "Synchronization: " : "Replication: ", TypePrefix(t.ReplType),
              FormatIntList(t.SchemaIds), FormatIntList(t.GroupIds), FormatIntList(t.SrcDBIds),
              FormatIntList(t.TgtDBIds))));

    switch (t.ReplType) {
      case 0:
        // Online runs clear option bit 16; type 3 clears bit 1 and adds roTargetMode.
        t.ReplicateOnline({database, t.DBProps, static_cast<uint16_t>(t.ReplOptions & ~16u),
                           t.TgtDBIds, t.GroupIds, t.SchemaIds, t.BatchSize, t.BatchMilliseconds});
        break;
      case 3:
        t.ReplicateOnline({database, t.DBProps,
                           static_cast<uint16_t>((t.ReplOptions & ~1u) | roTargetMode), t.TgtDBIds,
                           t.GroupIds, t.SchemaIds, t.BatchSize, t.BatchMilliseconds});
        break;
      case 1:
        t.ReplicateOfflineSource({database,
                                  t.DBProps,
                                  t.ReplOptions,
                                  {t.ReceiveData, true, true, t.SendData, t.ResendData},
                                  t.OfflineDir,
                                  t.TgtDBIds,
                                  t.GroupIds,
                                  t.SchemaIds});
        break;
      case 2:
        t.ReplicateOfflineTarget({database,
                                  t.DBProps,
                                  t.ReplOptions,
                                  {t.ReceiveData, true, false, t.SendData, t.ResendData},
                                  t.OfflineDir,
                                  t.TgtDBIds,
                                  t.GroupIds,
                                  t.SchemaIds});
        break;
      default: {
        // The synchronization's table lines read better without stamps and
        // folding; the log's own flags come back whatever happens.
        auto* log = dynamic_cast<TStreamLogger*>(t.ReplLog);
        const TLogFormatFlags flags = log ? log->LogFlags() : TLogFormatFlags();
        if (log) log->SetLogFlags(TLogFormatFlags(flags).Exclude(lfStamp).Exclude(lfAggregate));
        try {
          t.Synchronize(t.SchemaId, t.GroupIds, t.TgtDBIds);
        } catch (...) {
          if (log) log->SetLogFlags(flags);
          throw;
        }
        if (log) log->SetLogFlags(flags);
        break;
      }
    }
    // Set only when the operation did not throw, so the interval in TimerTick counts from the last
    // run that completed.
    t.LastRun = t.NowStamp().Value;
    if (t.ReplType == 4) {
      status.Result = t.LastSyncResult().Failures ? "incomplete" : "delivered";
    } else {
      const TTandor::TRunOutcome& o = t.LastRunOutcome();
      status.Result = o.Failed() ? "incomplete" : o.Stopped ? "stopped" : "delivered";
    }
  } catch (const std::exception& e) {
    t.LogError(t.TaskMessage(e.what()));
    status.Result = "error";
    status.Error = e.what();
  }
  // LastSuccess changes only on "delivered"; otherwise the previous value stays.
  status.LastEnd = t.NowStamp().Value;
  if (status.Result == "delivered") status.LastSuccess = status.LastEnd;
  // Figures are read even after an error, as long as the source connection still works.
  if (figures && database && database->Connected() && status.FiguresError.empty()) {
    try {
      status.Figures = t.ReadFigures(database, seqLimit);
      // A target is served when nothing that waited for it at the start is
      // still waiting and no change failed in the run.
      const TTandor::TRunOutcome& o = t.LastRunOutcome();
      // A target whose changes are still pending, or a run that was not clean, leaves that
      // target's earlier success time as it was.
      const bool clean =
          status.Result != "error" && !o.Stopped && !o.FailedChanges && !o.FailedSteps;
      for (const TTargetStatus& target : status.Figures->Targets)
        if (clean && seqKnown && target.PendingUpToLimit == 0)
          status.TargetSuccess[KeyOf(target)] = status.LastEnd;
    } catch (const std::exception& e) {
      status.Figures.reset();
      status.FiguresError = e.what();
    }
  } else if (figures && status.FiguresError.empty()) {
    status.FiguresError = "The source database is not connected";
  }
  // Published before the connections close, so the status does not wait on disconnect errors.
  t.SetRunStatus(std::move(status));

  // Cleared because the callback refers to this function's local count.
  t.OnUpdateStatus = nullptr;
  try {
    // Freeing privateDb closes the worker's connection, while an inline run gives back its counted
    // use.
    privateDb.reset();
    if (sourceUsed) t.DisconnectSource();
  } catch (const std::exception& e) {
    t.LogError(t.TaskMessage(e.what()));
  }
  if (cfg) {
    t.SetConfigDatabase(nullptr);
    try {
      if (cfg->Connected()) cfg->Close();
    } catch (...) {
      // A failed close falls back to a forced one; the task then returns to the module's
      // connection.
      cfg->ForceClose();
    }
    t.LogInfo(t.TaskMessage("Cfg disconnected"));
    // Back to the module's connection for lookups on the main thread.
    t.SetConfigDatabase(&module.IBCfgDB);
  }
}

}  // namespace tandor
