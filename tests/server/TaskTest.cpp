// Replication tasks on real databases (embedded and the private server):
// loading a task's section, the start rules, runs on the calling thread and
// in worker threads, and the ways a run is asked to stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "DataModule.h"
#include "ReplFixture.h"
#include "ServerFixture.h"
#include "ServerLoop.h"
#include "Task.h"
#include "offline/PluginLibrary.h"

namespace tandor::test {
namespace {

// A server module whose progress hook a test can use to act in the middle
// of a run (on the thread that runs it).
class HookModule : public TTandorDataModule2 {
 public:
  using TTandorDataModule2::TTandorDataModule2;
  // Called from the derived destructor because this class's members, OnProgress among them, are
  // destroyed before the base destructor runs; any task that ends here can still reach
  // TaskProgress with the hook in place.
  ~HookModule() override { ShutdownTasks(); }
  // Left empty unless a test sets it, and then TaskProgress does nothing. It runs on whichever
  // thread runs the task, so tests that use worker threads share state with it through a mutex, a
  // condition variable or an atomic.
  std::function<void(TTandorTask&)> OnProgress;
  void TaskProgress(TTandorTask& Task) override {
    if (OnProgress) OnProgress(Task);
  }
};

// Each test starts with table T on the source, relation 1 mapping its ID and NAME columns, and
// that set-up deployed. Tests drive one HookModule loaded from the settings file of file_.
class TaskTest : public ReplTest {
 protected:
  void SetUp() override {
    ReplTest::SetUp();
    CreateTable("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40))");
    AddRelation(1, "T", {{"ID", 1}, {"NAME", 2}});
    Deploy();
  }
  void TearDown() override {
    // The module goes first because its tasks work on the fixture's databases, so they must end
    // before ReplTest::TearDown runs.
    module_.reset();
    ReplTest::TearDown();
  }

  // Loads a module from [Tandor] lines and task sections.
  HookModule& Load(const std::string& main, const std::string& tasks, bool timers = false) {
    // The previous module is destroyed before the file is rewritten, so it never reads the new
    // settings and two modules never hold the configuration database at once.
    module_.reset();
    // main is placed after the log keys and before ConfigSection opens the next section, so its
    // keys land in [Tandor]; task sections come last.
    file_.Write("[Tandor]\n" + file_.LogKeys() + main + ConfigSection(db_->connectionString()) +
                tasks);
    module_ = std::make_unique<HookModule>(file_.ini(), TCmdLineOptions{});
    // Timers are off unless asked for, so only explicit Start, TimerTick or Poll calls begin runs.
    // Tests of the timer rules pass true.
    module_->IniTimer.SetEnabled(timers);
    module_->LoadSettings(true, true);
    // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function that
    // returns a reference.
    EXPECT_TRUE(module_->IBCfgDB.Connected()) << file_.DBLog();
    return *module_;
  }
  // at() throws when fewer tasks were loaded than the test expects, instead of reading past the
  // end.
  TTandorTask& Task(size_t i = 0) { return *module_->Tasks().at(i); }

  // IDs run from from to from+count-1; for example (1,3) inserts rows 1, 2 and 3 on the source.
  void InsertRows(int from, int count) {
    std::vector<std::string> sql;
    for (int i = from; i < from + count; ++i)
      sql.push_back(fmt::format("INSERT INTO T (ID,NAME) VALUES ({},'row {}')", i, i));
    App(sql);
  }
  // Counts only target 1; target 2 is queried directly where a test needs it.
  int TargetRows() { return std::stoi(Tgt1("SELECT COUNT(*) FROM T")); }
  // Counts rows of the source's change log, which drops to 0 once every target has received every
  // change.
  int PendingChanges() { return std::stoi(Src("SELECT COUNT(*) FROM REPL$LOG")); }
  // Counts each "Executing: " in the replication log, one per run started. For example, two
  // completed runs give 2. The search restarts at p+1 so the same match is not counted twice.
  int Runs() {
    const std::string log = file_.ReplLog();
    int n = 0;
    for (size_t p = log.find("Executing: "); p != std::string::npos;
         p = log.find("Executing: ", p + 1))
      ++n;
    return n;
  }

  SettingsFile file_;
  std::unique_ptr<HookModule> module_;
};

// An online task on schema 1; tests append more keys or whole sections to it.
const char* kOnline = "[Tandor.Task.online]\nReplType=0\nSchemaId=1\n";

TEST_P(TaskTest, ForcedStartOfAnOnlineTaskReplicatesCapturedChanges) {
  InsertRows(1, 3);
  Load("", kOnline);
  TTandorTask& task = Task();
  EXPECT_EQ(task.DBId, 1);
  EXPECT_EQ(task.SchemaId, 1);
  EXPECT_EQ(task.DBName, "source");
  // Forced and without worker threads, the run completes on this thread before Start returns,
  // which the checks below rely on.
  task.Start(true);
  EXPECT_FALSE(task.IsRunning());
  EXPECT_EQ(Tgt1("SELECT ID,NAME FROM T ORDER BY ID"), Src("SELECT ID,NAME FROM T ORDER BY ID"));
  EXPECT_EQ(TargetRows(), 3);
  EXPECT_EQ(PendingChanges(), 0);
  EXPECT_GT(task.LastRun.load(), 0);
  // An unset group or database list is logged as "*", as FormatIntList shows an empty list.
  EXPECT_TRUE(Contains(file_.ReplLog(),
                       "\"online\":Executing: Replication: online: SchemaId: 1, GroupId: *, "
                       "DBId: */*"))
      << file_.ReplLog();
  const std::string log = file_.DBLog();
  EXPECT_TRUE(Contains(log, "\"online\":Source database connecting")) << log;
  EXPECT_TRUE(Contains(log, "\"online\":Disconnected \"source\"")) << log;
}

// Offline source and target tasks carry the changes for target 2 through a
// folder; a synchronization task then brings target 3, which no task
// serves online, into line with the source.
TEST_P(TaskTest, OfflineAndSynchronizationTasksRunTheirOperations) {
  TempDir transport{"transport"}, srcDir{"srcdir"}, tgtDir{"tgtdir"};
  SetPluginFolder(TANDOR_PLUGIN_DIR);
  // Only the schema's link to database 2 is given the file transport, whose folder is transport.
  Cfg("UPDATE SCHEMADB SET OFFTRANSFER='file', OFFPARAMS='Dir=" + transport.path().string() +
      "' WHERE SCHEMAID=1 AND DBID=2");
  Cfg("UPDATE RELATIONS SET SYNCACTIONS='3' WHERE RELATIONID=1");
  InsertRows(1, 3);
  // The update comes after the inserts, so the log holds an update of row 2 as well as the
  // inserts.
  App({"UPDATE T SET NAME='changed' WHERE ID=2"});
  Load("",
       "[Tandor.Task.src]\nIndex=1\nReplType=1\nSchemaId=1\nOfflineDir=" + srcDir.path().string() +
           "\n[Tandor.Task.tgt]\nIndex=2\nReplType=2\nSchemaId=1\nGroupId=1\nTgtDBId=2\n"
           "OfflineDir=" +
           tgtDir.path().string() + "\n[Tandor.Task.sync]\nIndex=3\nReplType=4\nSchemaId=1\n");
  // The expected state is read before any task runs.
  const std::string want = Src("SELECT ID,NAME FROM T ORDER BY ID");
  Task(0).Start(true);  // packs and sends
  Task(1).Start(true);  // receives, applies and acknowledges
  Task(0).Start(true);  // receives the acknowledgement and releases
  EXPECT_EQ(Tgt1("SELECT ID,NAME FROM T ORDER BY ID"), want) << file_.DBLog();
  // Nothing waits for target 2 (bit 1) any more; target 3 still waits.
  EXPECT_EQ(Src("SELECT COUNT(*) FROM REPL$LOG WHERE BIN_AND(BIN_OR(DBMASK,DBMASK_PENDING),1)<>0"),
            "0\n");
  // Target 3 has not been touched by the offline tasks.
  EXPECT_EQ(Tgt2("SELECT COUNT(*) FROM T"), "0\n");

  // The synchronization task works without the change log and brings target 3 to the source's
  // rows.
  Task(2).Start(true);
  EXPECT_EQ(Tgt2("SELECT ID,NAME FROM T ORDER BY ID"), want) << file_.ReplLog();
  for (size_t i = 0; i < 3; ++i) EXPECT_GT(Task(i).LastRun.load(), 0) << i;
  const std::string log = file_.ReplLog();
  EXPECT_TRUE(Contains(log, "\"src\":Executing: Replication: offline-src: SchemaId: 1")) << log;
  EXPECT_TRUE(Contains(log, "\"tgt\":Executing: Replication: offline-tgt: SchemaId: 1")) << log;
  EXPECT_TRUE(Contains(log, "\"sync\":Executing: Synchronization: SchemaId: 1")) << log;
  // Reset so that later tests do not load plugins from this folder; only EXPECTs come before, so
  // this line is always reached.
  SetPluginFolder("");
}

TEST_P(TaskTest, SettingsResolveDatabaseSchemaAndGroup) {
  struct Case {
    const char* section;
    int32_t dbId, schemaId, groupId;
    TIntegerOpenArray schemaIds, groupIds, srcDBIds, tgtDBIds;
    bool notContained;
  };
  // The database is the first item of SrcDBId, or of TgtDBId for ReplType=3. If it is not in the
  // schema or group, SchemaId and GroupId stay 0 and a message is logged. "1,a" drops the whole
  // list, so every field stays 0. ReplType=4 ignores SrcDBId and takes database 1.
  const Case cases[] = {
      {"ReplType=0\nSchemaId=1", 1, 1, 0, {1}, {}, {}, {}, false},
      {"ReplType=0\nSrcDBId=1,2\nSchemaId=1", 1, 1, 0, {1}, {}, {1}, {}, false},
      {"ReplType=3\nTgtDBId=3,2\nSchemaId=1", 3, 1, 1, {1}, {1}, {}, {3}, false},
      {"ReplType=3\nTgtDBId=3\nSchemaId=1\nGroupId=2", 3, 0, 0, {1}, {2}, {}, {3}, true},
      {"ReplType=0\nSrcDBId=2\nSchemaId=1", 2, 0, 0, {1}, {}, {2}, {}, true},
      {"ReplType=0\nSchemaId=1,a", 0, 0, 0, {}, {}, {}, {}, false},
      {"ReplType=4\nSrcDBId=2\nSchemaId=1", 1, 1, 0, {1}, {}, {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section);
    Load("", std::string("[Tandor.Task.t]\n") + c.section + "\n");
    const TTandorTask& t = Task();
    EXPECT_EQ(t.DBId, c.dbId);
    EXPECT_EQ(t.SchemaId, c.schemaId);
    EXPECT_EQ(t.GroupId, c.groupId);
    EXPECT_EQ(t.SchemaIds, c.schemaIds);
    EXPECT_EQ(t.GroupIds, c.groupIds);
    EXPECT_EQ(t.SrcDBIds, c.srcDBIds);
    EXPECT_EQ(t.TgtDBIds, c.tgtDBIds);
    const std::string message =
        fmt::format("\"t\":Database #{} is not contained in required schema/group", c.dbId);
    EXPECT_EQ(Contains(file_.DBLog(), message), c.notContained) << file_.DBLog();
    // The file is emptied and the log deleted, so the next case's log check sees only its own
    // messages.
    file_.Write("");
    std::filesystem::remove(file_.Path("db.log"));
  }
}

TEST_P(TaskTest, TaskKeysFallBackToTheMainSectionAndBadValuesAreReported) {
  Load(
      "Scheduler.Interval=10m\nScheduler.MaxRunTime=1h30m\nOfflineDir=/off/%d/\n"
      "Scheduler.Event=  MYEVENT  \nScheduler.Cron=0 * * * *\n",
      "[Tandor.Task.inherits]\nReplType=1\nReplOptions=5\nSendData=0\nBatchSize=20\n"
      "BatchMilliseconds= 250 \n"
      "[Tandor.Task.bad]\nIndex=1\nScheduler.Interval=90\nScheduler.MaxRunTime=1.5h\n"
      "OfflineDir=/off/%s\nBatchSize=0\nBatchMilliseconds=1s\n",
      true);
  const TTandorTask& inherits = Task(0);
  // Durations are kept in days: 10m is 10/1440 of a day.
  EXPECT_DOUBLE_EQ(inherits.Interval, 10.0 / 1440);
  // 1h30m is 1.5 hours, or 1.5/24 of a day.
  EXPECT_DOUBLE_EQ(inherits.MaxRunTime, 1.5 / 24);
  EXPECT_EQ(inherits.OfflineDir, "/off/1/");
  // Blanks around the event name are trimmed.
  EXPECT_EQ(inherits.EventName, "MYEVENT");
  EXPECT_EQ(inherits.ReplOptions, 5);
  EXPECT_EQ(inherits.BatchSize, 20);
  EXPECT_EQ(inherits.BatchMilliseconds, 250);
  EXPECT_FALSE(inherits.SendData);
  EXPECT_TRUE(inherits.ReceiveData);
  EXPECT_FALSE(inherits.Disabled);
  // Inherits both interval and cron from [Tandor], and timers are on, so its timer is armed.
  EXPECT_TRUE(inherits.Timer.Enabled());

  // A duration that cannot be read keeps the task off the timer rather
  // than running it at a guessed interval; a pattern that is not an integer
  // placeholder is refused, never handed to printf.
  const TTandorTask& bad = Task(1);
  // A bare 90 is read as seconds, 90/86400 of a day, so the duration that cannot be read here is
  // MaxRunTime=1.5h.
  EXPECT_DOUBLE_EQ(bad.Interval, 90.0 / 86400);
  EXPECT_TRUE(bad.Disabled);
  EXPECT_FALSE(bad.Timer.Enabled());
  // Refused patterns give an empty folder; the task's own bad key does not fall back to /off/%d/
  // from [Tandor].
  EXPECT_EQ(bad.OfflineDir, "");
  // A batch setting out of range or not a number: the default, reported.
  EXPECT_EQ(bad.BatchSize, kDefaultBatchSize);
  EXPECT_EQ(bad.BatchMilliseconds, kDefaultBatchMilliseconds);
  const std::string log = file_.DBLog();
  EXPECT_TRUE(Contains(log, "\"bad\":BatchSize: \"0\" is not a whole number from 1 to 100000"))
      << log;
  EXPECT_TRUE(Contains(log, "\"bad\":BatchMilliseconds: \"1s\"")) << log;
  EXPECT_TRUE(Contains(log, "\"bad\":Scheduler.MaxRunTime: ")) << log;
  EXPECT_TRUE(Contains(log, "\"bad\":Offline folder pattern \"/off/%s\"")) << log;
}

TEST_P(TaskTest, StartIsRefusedWhileARuleForbidsIt) {
  InsertRows(1, 2);
  const std::string lock = file_.Path("task.lock");
  struct Case {
    const char* name;
    std::string main, section;
    std::function<void(TTandorDataModule&, TTandorTask&)> prepare;
    bool force;
  };
  // Force is true where the rule holds for forced starts too (busy module, task being edited, lock
  // file), and false where the rule applies only to timer starts.
  const std::vector<Case> cases = {
      {"busy module", "", "", [](auto& m, auto&) { m.BusyCount = 1; }, true},
      {"task being edited", "", "", [](auto&, auto& t) { t.BeginEdit(); }, true},
      {"disabled task on timer", "", "Disabled=1\n", nullptr, false},
      {"everything disabled on timer", "DisableAll=1\n", "", nullptr, false},
      {"timers off", "", "", [](auto& m, auto&) { m.IniTimer.SetEnabled(false); }, false},
      {"lock file present", "", "Scheduler.FileLock=" + lock + "\n",
       [&](auto&, auto&) { std::ofstream(lock) << "x"; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Load(c.main, kOnline + c.section, true);
    // prepare runs after Load, because Load replaces the module that prepare changes.
    if (c.prepare) c.prepare(*module_, Task());
    Task().Start(c.force);
    EXPECT_FALSE(Task().IsRunning());
    EXPECT_EQ(Task().LastRun.load(), 0);
    EXPECT_EQ(TargetRows(), 0);
    // Removed after every case, so only the lock case finds the file.
    std::filesystem::remove(lock);
  }
  EXPECT_TRUE(Contains(file_.DBLog(), "\"online\":File lock \"" + lock + "\" acquired"))
      << file_.DBLog();
  // db.log is never cleared in this loop, so both checks cover every case.
  EXPECT_EQ(Runs(), 0);

  // The same task with nothing in the way runs, also when disabled but forced.
  Load("DisableAll=1\n", std::string(kOnline) + "Disabled=1\n", true);
  Task().Start(true);
  EXPECT_EQ(TargetRows(), 2);
}

TEST_P(TaskTest, WithoutWorkerThreadsOnlyOneTaskRunsAtATime) {
  InsertRows(1, 3);
  Load("", std::string(kOnline) + "[Tandor.Task.second]\nReplType=0\nSchemaId=1\n");
  TTandorTask& first = Task(0);
  TTandorTask& second = Task(1);
  bool tried = false;
  module_->OnProgress = [&](TTandorTask& t) {
    // Acts once, on the first progress call of the first task; the nested Start calls below also
    // call the hook.
    if (&t != &first || tried) return;
    tried = true;
    EXPECT_EQ(module_->RunningTaskCount(), 1);
    second.Start(true);  // no free slot
    first.Start(true);   // already running
    EXPECT_FALSE(second.IsRunning());
  };
  first.Start(true);
  EXPECT_TRUE(tried);
  // A single run: neither nested Start began one.
  EXPECT_EQ(Runs(), 1);
  EXPECT_EQ(second.LastRun.load(), 0);
  EXPECT_EQ(TargetRows(), 3);
  second.Start(true);  // the slot is free again
  EXPECT_EQ(Runs(), 2);
}

// A run is asked to stop by a lock file that appears, or by its maximum
// run time; it ends at a change boundary and the next run applies the rest.
struct StopCase {
  const char* name;
  const char* keys;
  bool createLock;
  int sleepMs;
  const char* message;
};

TEST_P(TaskTest, RunStopsAtLockFileOrMaxRunTimeAndLosesNothing) {
  const std::string lock = file_.Path("run.lock");
  const StopCase cases[] = {
      {"lock file", "", true, 0, "File lock \""},
      {"max run time", "Scheduler.MaxRunTime=1s\n", false, 150, "\"online\":Max.runtime elapsed"},
  };
  // Each case inserts fresh IDs: 1 to 20, then 21 to 40.
  int next = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InsertRows(next, 20);
    next += 20;
    const int before = TargetRows();
    // The lock key is set in both cases; in the max-run-time case the file is never created, so it
    // cannot stop that run.
    Load("", std::string(kOnline) + "Scheduler.FileLock=" + lock + "\n" + c.keys);
    module_->OnProgress = [&](TTandorTask&) {
      if (c.createLock && !std::filesystem::exists(lock)) std::ofstream(lock) << "x";
      // At 150 ms a call, 1 s passes after about seven calls if the hook comes once per change,
      // well before all 20 are applied.
      if (c.sleepMs) std::this_thread::sleep_for(std::chrono::milliseconds(c.sleepMs));
    };
    Task().Start(true);
    EXPECT_TRUE(Contains(file_.DBLog(), c.message)) << file_.DBLog();
    // Stopped early, so fewer than 20 of this case's rows reached target 1.
    EXPECT_LT(TargetRows() - before, 20);
    EXPECT_GT(PendingChanges(), 0);

    std::filesystem::remove(lock);
    // Without the lock and the hook, the second run completes and applies the rest exactly once.
    module_->OnProgress = nullptr;
    Task().Start(true);
    EXPECT_EQ(TargetRows() - before, 20);
    EXPECT_EQ(PendingChanges(), 0);
  }
  EXPECT_EQ(Tgt1("SELECT ID,NAME FROM T ORDER BY ID"), Src("SELECT ID,NAME FROM T ORDER BY ID"));
}

TEST_P(TaskTest, TimerStartsDueTasksOnlyAfterTheirInterval) {
  // Every second matches; the interval decides.
  Load("Scheduler.Cron=* * * * * * * *\n",
       std::string(kOnline) +
           "Scheduler.Interval=10m\n[Tandor.Task.noInterval]\n"
           "ReplType=0\nSchemaId=1\nIndex=1\n[Tandor.Task.noCron]\n"
           "Index=2\nReplType=0\nSchemaId=1\nScheduler.Cron=\n",
       true);
  // Online task with a 10-minute interval; the noInterval task takes the cron from [Tandor] and
  // has no interval.
  TTandorTask& interval = Task(0);
  TTandorTask& none = Task(1);
  EXPECT_TRUE(interval.Timer.Enabled());
  EXPECT_FALSE(Task(2).Timer.Enabled());  // an empty schedule keeps the timer off
  // LastRun is still 0, so the first tick runs; the tick 20 ms later falls inside the 10-minute
  // interval and is skipped, leaving Runs at 1.
  interval.TimerTick();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  interval.TimerTick();
  EXPECT_EQ(Runs(), 1);
  // With no interval, each tick whose cron matches runs: 1 + 2 = 3.
  none.TimerTick();
  // Time stamps count milliseconds: the next tick is a moment later.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  none.TimerTick();
  EXPECT_EQ(Runs(), 3) << file_.ReplLog();
  EXPECT_TRUE(interval.Timer.Enabled());  // rearmed after its run
}

TEST_P(TaskTest, RunErrorsAreLoggedWithTheTaskNameAndLeaveLastRun) {
  struct Case {
    const char* section;
    const char* message;
  };
  const Case cases[] = {
      {"ReplType=5\n", "\"t\":No valid replication type specified"},
      {"ReplType=0\nSrcDBId=9\n", "\"t\":Cannot connect to replication database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section);
    Load("", std::string("[Tandor.Task.t]\n") + c.section);
    // A failed run leaves the task startable; the second Start fails and logs again, and LastRun
    // stays 0.
    Task().Start(true);
    Task().Start(true);
    EXPECT_TRUE(Contains(file_.DBLog(), c.message)) << file_.DBLog();
    EXPECT_EQ(Task().LastRun.load(), 0);
  }
}

TEST_P(TaskTest, WorkerThreadsRunUpToMaxReplThreads) {
  InsertRows(1, 3);
  Load("MultiThreading=1\nMaxReplThreads=1\n",
       std::string(kOnline) + "[Tandor.Task.second]\nReplType=0\nSchemaId=1\nIndex=1\n");
  TTandorTask& first = Task(0);
  TTandorTask& second = Task(1);
  std::mutex mutex;
  std::condition_variable cv;
  bool inRun = false, release = false;
  std::thread::id worker;
  // Holds the first task's worker inside its run until the test sets release, so a slot stays
  // taken while the test acts.
  module_->OnProgress = [&](TTandorTask& t) {
    if (&t != &first) return;
    std::unique_lock<std::mutex> lock(mutex);
    worker = std::this_thread::get_id();
    inRun = true;
    cv.notify_all();
    // wait releases the mutex while blocked, so the main thread can read inRun and later set
    // release.
    cv.wait(lock, [&] { return release; });
  };
  first.Start(true);
  if (GetParam() == Backend::Embedded) {
    // The client refuses local database names off the main thread: the
    // worker fails with a message and nothing is replicated.
    ASSERT_TRUE(module_->WaitForTasks(std::chrono::seconds(60)));
    EXPECT_EQ(first.LastRun.load(), 0);
    EXPECT_TRUE(Contains(file_.DBLog(), "\"online\":")) << file_.DBLog();
    EXPECT_EQ(TargetRows(), 0);
    return;
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return inRun; }));
  }
  // The hook ran on a thread other than the test's.
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_TRUE(first.IsRunning());
  EXPECT_EQ(module_->RunningTaskCount(), 1);
  second.Start(true);  // no free slot: refused, not queued
  EXPECT_FALSE(second.IsRunning());
  {
    // release is set under the mutex so the worker's wait predicate cannot miss it.
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(module_->WaitForTasks(std::chrono::seconds(60)));
  EXPECT_GT(first.LastRun.load(), 0);
  EXPECT_EQ(TargetRows(), 3);
  const std::string log = file_.DBLog();
  // The worker logs its own configuration connection under the task's name.
  EXPECT_TRUE(Contains(log, "\"online\":Cfg connected")) << log;
  EXPECT_TRUE(Contains(log, "\"online\":Cfg disconnected")) << log;

  second.Start(true);
  ASSERT_TRUE(module_->WaitForTasks(std::chrono::seconds(60)));
  EXPECT_GT(second.LastRun.load(), 0);
  EXPECT_EQ(Runs(), 2);
}

// The window reads counts and tables through the task's connection. When
// it lets go, a scheduled task keeps its timer, and a run in a worker
// thread (which has a connection of its own) goes on.
TEST_P(TaskTest, ReleasingTheTaskConnectionKeepsTheScheduleAndAWorkersRun) {
  // Midnight on 1 January: the timer is armed but does not fire during the test.
  Load("", "[Tandor.Task.online]\nReplType=0\nSchemaId=1\nScheduler.Cron=0 0 1 1 *\n", true);
  ASSERT_TRUE(Task().Timer.Enabled());
  Task().ConnectSource();
  Task().DisconnectSource();
  EXPECT_EQ(Task().TaskDatabase(), nullptr);
  EXPECT_TRUE(Task().Timer.Enabled());
  if (GetParam() == Backend::Embedded) return;  // worker threads refuse local database names

  InsertRows(1, 3);
  // Reloaded with worker threads, and with no cron, so only the forced Start below runs it.
  Load("MultiThreading=1\n", kOnline);
  std::mutex mutex;
  std::condition_variable cv;
  bool inRun = false, release = false;
  module_->OnProgress = [&](TTandorTask&) {
    std::unique_lock<std::mutex> lock(mutex);
    inRun = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  Task().Start(true);
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return inRun; }));
  }
  // Done while the worker is held in its run; the worker's own connection must survive it.
  Task().ConnectSource();
  Task().DisconnectSource();
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(module_->WaitForTasks(std::chrono::seconds(60)));
  EXPECT_GT(Task().LastRun.load(), 0) << file_.DBLog();
  EXPECT_EQ(TargetRows(), 3);
}

TEST_P(TaskTest, CapturedChangeEventStartsTheTask) {
  Load("",
       std::string(kOnline) +
           "Scheduler.ReplOnEvent=1\n"
           "[Tandor.Task.off]\nIndex=1\nReplType=0\nSchemaId=1\n"
           "Scheduler.ReplOnEvent=1\nDisabled=1\n"
           "[Tandor.Task.unnamed]\nIndex=2\nReplType=0\nSchemaId=1\n"
           "Scheduler.ReplOnEvent=1\nScheduler.Event= \n",
       true);
  TTandorTask& task = Task(0);
  EXPECT_TRUE(task.Events.Registered());
  // Task 0 sets no Scheduler.Event, so it listens for this name.
  EXPECT_EQ(task.Events.Events, std::vector<std::string>{"REPL$REPLICATENOW"});
  EXPECT_FALSE(Task(1).Events.Registered());
  EXPECT_FALSE(Task(2).Events.Registered());
  EXPECT_TRUE(Contains(file_.DBLog(),
                       "\"unnamed\":Empty \"replicate on event\" name, replicate "
                       "on event is disabled"))
      << file_.DBLog();
  // Polls every 20 ms for up to 30 s until the log shows runs runs, then returns the count.
  auto pollUntil = [&](int runs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Runs() < runs && std::chrono::steady_clock::now() < end) {
      module_->Poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Runs();
  };
  // Nothing posted yet: the first notification only reports the counts.
  for (int i = 0; i < 20; ++i) {
    module_->Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(Runs(), 0);
  for (int round = 1; round <= 2; ++round) {
    // Rows 10 and 11, then 20 and 21, so target 1 holds 2 and then 4 rows.
    InsertRows(round * 10, 2);
    ASSERT_EQ(pollUntil(round), round) << file_.DBLog();
    EXPECT_EQ(TargetRows(), round * 2);
  }
  EXPECT_EQ(task.LastRun.load() > 0, true);
}

TEST_P(TaskTest, ServerLoopRunsEventTasksAndQuitEndsARunAtAChangeBoundary) {
  file_.Write("[Tandor]\n" + file_.LogKeys() + ConfigSection(db_->connectionString()) + kOnline +
              "Scheduler.ReplOnEvent=1\n");
  {
    TCmdLineOptions disabled;
    // With Disabled set, StartServer leaves both the timer and the event registration off.
    disabled.Disabled = true;
    module_ = std::make_unique<HookModule>(file_.ini(), disabled);
    StartServer(*module_);
    EXPECT_FALSE(module_->IniTimer.Enabled());
    EXPECT_FALSE(Task().Events.Registered());
  }
  module_ = std::make_unique<HookModule>(file_.ini(), TCmdLineOptions{});
  StartServer(*module_);
  ASSERT_TRUE(module_->IniTimer.Enabled());
  ASSERT_TRUE(Task().Events.Registered());

  InsertRows(1, 3);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The loop runs until the predicate holds: a finished run, or the 30-second limit.
  RunServerLoop(
      *module_,
      [&] {
        return (Task().LastRun.load() > 0 && !Task().IsRunning()) ||
               std::chrono::steady_clock::now() > end;
      },
      std::chrono::milliseconds(20));
  EXPECT_EQ(TargetRows(), 3) << file_.DBLog();

  // A quit while a run goes on (on the main thread) ends it after a change.
  InsertRows(100, 20);
  int progress = 0;
  // Plain int: without worker threads the hook runs on the loop's thread.
  module_->OnProgress = [&](TTandorTask&) { ++progress; };
  // The predicate becomes true after three progress calls; the loop ends and the run stops at the
  // next change boundary.
  RunServerLoop(
      *module_, [&] { return progress >= 3 || std::chrono::steady_clock::now() > end; },
      std::chrono::milliseconds(20));
  EXPECT_FALSE(Task().IsRunning());
  EXPECT_GE(progress, 3);
  EXPECT_LT(TargetRows(), 23);
  EXPECT_GT(PendingChanges(), 0);
}

TEST_P(TaskTest, ConfigDatabaseChangeDuringARunStopsTasksAndReconnectsAfterwards) {
  TestDatabase other(GetParam());
  // other holds configuration tables, so the module can reconnect to it.
  CreateConfigTables(other);
  InsertRows(1, 10);
  Load("", kOnline);
  bool changed = false;
  module_->OnProgress = [&](TTandorTask&) {
    if (changed) return;
    changed = true;
    // Points the settings at other in the middle of the run.
    file_.Write("[Tandor]\n" + file_.LogKeys() + ConfigSection(other.connectionString()) + kOnline);
    module_->IniTimerTimer();  // as the timer does while the run pumps messages
    // The module is now stopping but stays on the old configuration database with no busy count
    // until the run has ended.
    EXPECT_TRUE(module_->Stopping());
    EXPECT_EQ(module_->IBCfgDB.DatabaseName, db_->connectionString());
    EXPECT_EQ(module_->BusyCount, 0);
  };
  Task().Start(true);
  EXPECT_TRUE(changed);
  EXPECT_TRUE(Contains(file_.DBLog(), "INI file change, disconnecting and connecting.."));
  EXPECT_TRUE(Contains(file_.DBLog(), "Stopping all tasks"));
  EXPECT_GT(PendingChanges(), 0);  // the run ended early; the rest waits

  Task().Start(true);  // no start while the module waits to reconnect
  // The refused start added no run.
  EXPECT_EQ(Runs(), 1);

  // With the run over, the next timer call reconnects to other and reloads the one task.
  module_->IniTimerTimer();
  EXPECT_FALSE(module_->Stopping());
  EXPECT_TRUE(module_->IBCfgDB.Connected());
  EXPECT_EQ(module_->IBCfgDB.DatabaseName, other.connectionString());
  ASSERT_EQ(module_->Tasks().size(), 1u);
  // other is a local and is destroyed when the body ends, before TearDown; the module must let go
  // of it first.
  module_.reset();
}

TEST_P(TaskTest, DestroyingTheModuleStopsAndWaitsForRunningWorkers) {
  if (GetParam() == Backend::Embedded) GTEST_SKIP() << "worker threads refuse local database names";
  InsertRows(1, 30);
  Load("MultiThreading=1\n", kOnline);
  // Atomic, because the worker increments it while this thread reads it.
  std::atomic<int> progress{0};
  module_->OnProgress = [&](TTandorTask&) {
    ++progress;
    // 50 ms a call keeps the run going long enough for the reset below to find it under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  Task().Start(true);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (progress < 2 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(Task().IsRunning());
  module_.reset();  // stops the run at its next check and joins the worker
  // With 30 rows pending, fewer than 30 calls shows the run did not finish.
  EXPECT_LT(progress.load(), 30);
  EXPECT_GT(PendingChanges(), 0);
  EXPECT_LT(TargetRows(), 30);
}

INSTANTIATE_TEST_SUITE_P(Backends, TaskTest, ::testing::ValuesIn(AllBackends()), BackendTestName);

// The server program without a window, started as an administrator would:
// its scheduled task replicates each new batch, and SIGTERM ends it cleanly.
// Through the server only: an embedded database belongs to one process.
class ServerProgramTest : public TaskTest {};

TEST_P(ServerProgramTest, HeadlessServerRunsScheduledTasksUntilSigterm) {
  InsertRows(1, 5);
  file_.Write("[Tandor]\n" + file_.LogKeys() + ConfigSection(db_->connectionString()) +
              "[Tandor.Task.every]\nReplType=0\nSchemaId=1\nScheduler.Cron=* * * * * * * *\n"
              "Scheduler.Interval=1s\n");
  const std::string ini = "-I:" + file_.Path("TANDOR.ini");
  const pid_t pid = fork();
  if (pid == 0) {
    // The -I: argument names the settings file written above.
    execl(TANDOR_SERVER_BINARY, "TandorServer", "-NOWINDOW", ini.c_str(),
          static_cast<char*>(nullptr));
    // Reached only if exec fails; _exit keeps the child out of the test runner's own exit code and
    // cleanup.
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // Polls every 100 ms, at most 600 times (60 s), and returns the final count.
  auto waitForRows = [&](int n) {
    for (int i = 0; i < 600 && TargetRows() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return TargetRows();
  };
  EXPECT_EQ(waitForRows(5), 5) << file_.DBLog();
  // Rows 6 to 8 bring the total to 8, which only a later scheduled run can deliver.
  InsertRows(6, 3);
  EXPECT_EQ(waitForRows(8), 8) << file_.DBLog();
  EXPECT_EQ(PendingChanges(), 0);

  kill(pid, SIGTERM);
  int status = 0;
  bool ended = false;
  // Up to 300 polls of 100 ms (30 s), without blocking, for the server to end.
  for (int i = 0; i < 300 && !ended; ++i) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!ended) {
    // A server that ignored SIGTERM is killed and reaped so no process is left behind.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "TandorServer did not end on SIGTERM";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // At least two runs: one per batch of rows.
  EXPECT_GE(Runs(), 2) << file_.ReplLog();
  EXPECT_TRUE(Contains(file_.ReplLog(), "\"every\":Executing: Replication: online: SchemaId: 1"))
      << file_.ReplLog();
}

INSTANTIATE_TEST_SUITE_P(Server, ServerProgramTest, ::testing::Values(Backend::Server),
                         BackendTestName);

}  // namespace
}  // namespace tandor::test
