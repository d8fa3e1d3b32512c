// The monitor's sampler on real databases (embedded and through the private
// server): changes applied per minute from the tasks' counters, pending
// changes read now and then on a connection it keeps, never while a task
// runs or the window is busy, and only for the last hour.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "ModuleFixture.h"
#include "Monitor.h"

namespace tandor::test {
namespace {

using namespace std::chrono_literals;
using namespace tandor::ui;

class MonitorTest : public ModuleTest {
 protected:
  // A whole minute, so the offsets below fall into known minutes.
  const TMonitorClock::time_point t0_{std::chrono::minutes(29000000)};

  TMonitorSeries Of(const TMonitorSampler& m, const std::string& name) {
    for (const auto& s : m.Series())
      if (s.TaskName == name) return s;
    ADD_FAILURE() << "no series " << name;
    return {};
  }
  static std::string Applied(const TMonitorSeries& s, TMonitorClock::time_point t0) {
    std::string out;
    for (const auto& [t, n] : s.Applied)
      out += fmt::format("{}:{} ", std::chrono::duration_cast<std::chrono::minutes>(t - t0).count(),
                         n);
    return out;
  }
  static std::string Pending(const TMonitorSeries& s, TMonitorClock::time_point t0) {
    std::string out;
    for (const auto& [t, n] : s.Pending)
      out += fmt::format("{}s:{} ",
                         std::chrono::duration_cast<std::chrono::seconds>(t - t0).count(), n);
    return out;
  }
  int Connects() {
    const std::string log = file_.DBLog();
    int n = 0;
    for (size_t p = log.find("\"on\":Source database connecting"); p != std::string::npos;
         p = log.find("\"on\":Source database connecting", p + 1))
      ++n;
    return n;
  }
};

TEST_P(MonitorTest, AppliedPerMinuteAndPendingChangesOverTheLastHour) {
  Load("[Tandor.Task.on]\nReplType=0\nSchemaId=1\n[Tandor.Task.sync]\nReplType=4\nSchemaId=1\n");
  TTandorTask& on = Task(0);
  TMonitorSampler m(15s);
  InsertRows(1, 3);
  m.Sample(*module_, t0_, false);
  ASSERT_EQ(m.Series().size(), 2u);
  EXPECT_EQ(Applied(Of(m, "on"), t0_), "0:0 ");
  EXPECT_EQ(Pending(Of(m, "on"), t0_), "0s:3 ");
  EXPECT_EQ(Pending(Of(m, "sync"), t0_), "");  // a synchronization has no log
  EXPECT_EQ(on.SourceRefCount(), 1);           // kept for the next reading

  on.Start(true);
  ASSERT_EQ(Tgt1("SELECT COUNT(*) FROM T"), "3\n") << file_.DBLog();
  m.Sample(*module_, t0_ + 5s, false);  // pending not due yet
  EXPECT_EQ(Applied(Of(m, "on"), t0_), "0:3 ");
  EXPECT_EQ(Pending(Of(m, "on"), t0_), "0s:3 ");
  m.Sample(*module_, t0_ + 20s, false);
  EXPECT_EQ(Pending(Of(m, "on"), t0_), "0s:3 20s:0 ");

  InsertRows(4, 2);
  on.Start(true);
  m.Sample(*module_, t0_ + 65s, false);
  InsertRows(6, 1);
  m.Sample(*module_, t0_ + 90s, true);  // busy: counters only
  EXPECT_EQ(Pending(Of(m, "on"), t0_), "0s:3 20s:0 65s:0 ");
  m.Sample(*module_, t0_ + 95s, false);
  EXPECT_EQ(Pending(Of(m, "on"), t0_), "0s:3 20s:0 65s:0 95s:1 ");
  EXPECT_EQ(Applied(Of(m, "on"), t0_), "0:3 1:2 ");
  m.Sample(*module_, t0_ + 4min, false);  // minutes without changes count 0
  EXPECT_EQ(Applied(Of(m, "on"), t0_), "0:3 1:2 2:0 3:0 4:0 ");

  // An hour later the first minutes and readings are gone.
  m.Sample(*module_, t0_ + 61min + 30s, false);
  const TMonitorSeries late = Of(m, "on");
  EXPECT_TRUE(Applied(late, t0_).starts_with("1:2 2:0 3:0 4:0 5:0 ")) << Applied(late, t0_);
  EXPECT_TRUE(Applied(late, t0_).ends_with(" 60:0 61:0 ")) << Applied(late, t0_);
  EXPECT_EQ(Pending(late, t0_), "95s:1 240s:1 3690s:1 ");

  // A reload of the task drops its connection; the next reading connects
  // again and the task keeps one use of it, not two and not none.
  on.LoadTask("on");
  EXPECT_EQ(on.SourceRefCount(), 0);
  m.Sample(*module_, t0_ + 62min, false);
  EXPECT_EQ(on.SourceRefCount(), 1);
  EXPECT_EQ(Connects(), 2) << file_.DBLog();  // not once per reading
  EXPECT_EQ(Of(m, "on").PendingError, "");

  // A task that goes takes its series with it; Release gives the rest back.
  module_->LoadSettings(true, true);
  m.Sample(*module_, t0_ + 63min, false);
  EXPECT_EQ(Applied(Of(m, "on"), t0_), "63:0 ");  // a new task object starts afresh
  m.Release(*module_);
  EXPECT_EQ(Task(0).SourceRefCount(), 0);
  EXPECT_TRUE(m.Series().empty());
}

// A database that cannot be reached gives an error on the series, logged
// once, and no connection is kept.
TEST_P(MonitorTest, AnUnreachableDatabaseIsReportedOnce) {
  Load("[Tandor.Task.bad]\nReplType=2\nSchemaId=1\nGroupId=1\nTgtDBId=99\n");
  TMonitorSampler m(15s);
  m.Sample(*module_, t0_, false);
  m.Sample(*module_, t0_ + 30s, false);
  const TMonitorSeries s = Of(m, "bad");
  EXPECT_FALSE(s.PendingError.empty());
  EXPECT_TRUE(s.Pending.empty());
  EXPECT_EQ(Task(0).SourceRefCount(), 0);
  const std::string log = file_.DBLog();
  const size_t first = log.find("\"bad\":Monitor: ");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("\"bad\":Monitor: ", first + 1), std::string::npos) << log;
}

// A server module whose progress hook holds a run in a worker thread.
class HookModule : public TTandorDataModule2 {
 public:
  using TTandorDataModule2::TTandorDataModule2;
  ~HookModule() override { ShutdownTasks(); }
  std::function<void(TTandorTask&)> OnProgress;
  void TaskProgress(TTandorTask& Task) override {
    if (OnProgress) OnProgress(Task);
  }
};

// While a task runs in its worker thread, the sampler counts what the run
// reports and reads nothing of its database.
TEST_P(MonitorTest, ARunningTaskIsCountedButNotRead) {
  if (GetParam() == Backend::Embedded) GTEST_SKIP() << "worker threads refuse local database names";
  InsertRows(1, 4);
  file_.Write("[Tandor]\n" + file_.LogKeys() + "MultiThreading=1\n" +
              ConfigSection(db_->connectionString()) +
              "[Tandor.Task.on]\nReplType=0\nSchemaId=1\n");
  HookModule module(file_.ini(), TCmdLineOptions{});
  module.LoadSettings(true, true);
  TTandorTask& on = *module.Tasks().at(0);
  std::mutex mutex;
  std::condition_variable cv;
  int reports = 0;
  bool release = false;
  module.OnProgress = [&](TTandorTask& t) {
    std::unique_lock<std::mutex> lock(mutex);
    ++reports;
    cv.notify_all();
    if (t.Count > 0) cv.wait(lock, [&] { return release; });
  };
  TMonitorSampler m(1s);
  on.Start(true);
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return on.Count > 0; }));
  }
  ASSERT_TRUE(on.IsRunning());
  m.Sample(module, t0_, false);
  m.Sample(module, t0_ + 5s, false);
  TMonitorSeries s = Of(m, "on");
  EXPECT_TRUE(s.Pending.empty());
  EXPECT_EQ(on.SourceRefCount(), 0);
  ASSERT_EQ(s.Applied.size(), 1u);
  EXPECT_EQ(s.Applied[0].second, on.TotalCount.load());
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(module.WaitForTasks(60s));
  m.Sample(module, t0_ + 10s, false);
  s = Of(m, "on");
  EXPECT_EQ(Pending(s, t0_), "10s:0 ");
  EXPECT_EQ(s.Applied[0].second, 4u);
  m.Release(module);
}

INSTANTIATE_TEST_SUITE_P(Backends, MonitorTest, ::testing::ValuesIn(AllBackends()),
                         BackendTestName);

}  // namespace
}  // namespace tandor::test
