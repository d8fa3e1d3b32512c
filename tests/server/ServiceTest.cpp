// The headless server as a service runs it: SIGHUP reads a changed schedule
// from the settings file without a restart, and every run leaves the
// figures of its targets in the status file, one of them unreachable.
// Through the private server only: an embedded database belongs to one
// process.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "ChildProcess.h"
#include "ReplFixture.h"
#include "ServerFixture.h"

namespace tandor::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class ServiceTest : public ReplTest {
 protected:
  void SetUp() override {
    ReplTest::SetUp();
    CreateTable("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40))");
    AddRelation(1, "T", {{"ID", 1}, {"NAME", 2}});
    Deploy();
  }
  int Count(TestDatabase& d) { return std::stoi(Rows(&d.db(), "SELECT COUNT(*) FROM T")); }

  std::string Settings(const std::string& cron) {
    return fmt::format("[Tandor]\n{}StatusFile={}\n", file_.LogKeys(), file_.Path("status.json")) +
           ConfigSection(db_->connectionString()) +
           "[Tandor.Task.online]\nReplType=0\nSchemaId=1\nScheduler.Interval=1s\n"
           "Scheduler.Cron=" +
           cron + "\n";
  }

  SettingsFile file_;
};

TEST_P(ServiceTest, SighupLoadsTheNewScheduleAndRunsWriteTheStatusFile) {
  // Target 3 cannot be reached from now on.
  Cfg("UPDATE DATABASES SET FILENAME='" +
      ConnectionString(GetParam(), file_.dir().path() / "gone" / "target2.fdb") + "' WHERE DBID=3");
  App({"INSERT INTO T VALUES (1,'a')", "INSERT INTO T VALUES (2,'b')"});

  // 29 February at midnight: not while this test runs.
  file_.Write(Settings("0 0 29 2 *"));
  Child server({TANDOR_SERVER_BINARY, "-NOWINDOW", "-I:" + file_.Path("TANDOR.ini")},
               file_.Path("out"));
  ASSERT_GT(server.pid(), 0);
  for (auto end = std::chrono::steady_clock::now() + 60s;
       !Contains(file_.DBLog(), "Cfg connected") && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(server.Running()) << file_.Read("out");
  EXPECT_EQ(Count(*tgt1_), 0) << "ran before its schedule\n" << file_.DBLog();
  EXPECT_FALSE(std::filesystem::exists(file_.Path("status.json")));

  // Every second from now on; only a reload can tell the server.
  file_.Write(Settings("* * * * * * * *"));
  kill(server.pid(), SIGHUP);
  for (auto end = std::chrono::steady_clock::now() + 60s;
       !std::filesystem::exists(file_.Path("status.json")) && server.Running() &&
       std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(server.Running()) << "SIGHUP must not end the server\n" << file_.Read("out");
  ASSERT_TRUE(std::filesystem::exists(file_.Path("status.json"))) << file_.DBLog();
  EXPECT_TRUE(Contains(file_.DBLog(), "Reloading the settings file")) << file_.DBLog();
  EXPECT_EQ(Count(*tgt1_), 2) << file_.DBLog();

  const json status = json::parse(file_.Read("status.json"));
  ASSERT_EQ(status.at("tasks").size(), 1u) << status.dump(2);
  const json& task = status.at("tasks")[0];
  EXPECT_EQ(task.at("task"), "online");
  EXPECT_EQ(task.at("db"), 1);
  EXPECT_EQ(task.at("result"), "incomplete") << status.dump(2);
  EXPECT_TRUE(task.at("lastEnd").is_string());
  EXPECT_TRUE(task.at("lastSuccess").is_null()) << "a target is still waiting";
  ASSERT_EQ(task.at("targets").size(), 2u) << status.dump(2);
  const json& reached = task.at("targets")[0];
  const json& gone = task.at("targets")[1];
  EXPECT_EQ(reached.at("db"), 2);
  EXPECT_EQ(reached.at("pending"), 0);
  EXPECT_TRUE(reached.at("lastSuccess").is_string()) << status.dump(2);
  EXPECT_EQ(gone.at("db"), 3);
  EXPECT_EQ(gone.at("pending"), 2);
  EXPECT_TRUE(gone.at("oldestPending").is_string());
  EXPECT_TRUE(gone.at("lastSuccess").is_null()) << status.dump(2);
  EXPECT_FALSE(std::filesystem::exists(file_.Path("status.json.tmp")));

  kill(server.pid(), SIGTERM);
  const int st = server.Wait(120s);
  ASSERT_NE(st, -1) << "did not end on SIGTERM";
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st << file_.Read("out");
}

INSTANTIATE_TEST_SUITE_P(Server, ServiceTest, ::testing::Values(Backend::Server), BackendTestName);

}  // namespace
}  // namespace tandor::test
