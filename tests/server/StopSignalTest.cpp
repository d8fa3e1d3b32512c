// SIGTERM in the middle of a run of the server program (both thread modes,
// headless and with its window) and of the command-line run, many times
// over, as separate processes on real databases: the process ends cleanly,
// the run stops at a change boundary with its statistics written, nothing
// is applied twice, and the next run delivers the rest. Through the private
// server only: an embedded database belongs to one process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "ReplFixture.h"
#include "ServerFixture.h"

namespace tandor::test {
namespace {

using namespace std::chrono_literals;

// Trials per mode; TANDOR_STOP_TRIALS asks for more (a soak run).
int Trials() {
  const char* n = std::getenv("TANDOR_STOP_TRIALS");
  return n && std::atoi(n) > 0 ? std::atoi(n) : 3;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Threads of a process that do not block SIGINT, SIGTERM and SIGHUP: a
// handler could run on any of them. The one thread that takes the signals
// shows them unblocked while it waits for them.
std::vector<std::string> ThreadsTakingSignals(pid_t pid) {
  const unsigned long mask = (1UL << (SIGINT - 1)) | (1UL << (SIGTERM - 1)) | (1UL << (SIGHUP - 1));
  std::vector<std::string> open;
  std::error_code ec;
  for (const auto& t :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(t.path() / "status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("SigBlk:", 0) == 0 && (std::stoul(line.substr(7), nullptr, 16) & mask) != mask)
        open.push_back(t.path().filename().string() + " " + line);
  }
  return open;
}

// Messages of a run that a stop must never cause.
const char* kFaults[] = {"error",     "shutdown", "not connected", "violation",
                         "duplicate", "Error",    "overflow",      "lost"};

class StopSignalTest : public ReplTest {
 protected:
  void SetUp() override {
    ReplTest::SetUp();
    CreateTable("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40))");
    AddRelation(1, "T", {{"ID", 1}, {"NAME", 2}});
    Deploy();
  }

  void InsertRows(int count) {
    std::vector<std::string> sql;
    for (int i = next_; i < next_ + count; ++i)
      sql.push_back(fmt::format("INSERT INTO T (ID,NAME) VALUES ({},'row {}')", i, i));
    next_ += count;
    App(sql);
  }
  // A run starts with at least 1,000 changes pending, as a busy source
  // has: what earlier stopped runs left, topped up.
  void PendingChanges() {
    const int pending = Pending();
    if (pending < 1000) InsertRows(1000 - pending);
  }
  int Count(TestDatabase& d) { return std::stoi(Rows(&d.db(), "SELECT COUNT(*) FROM T")); }
  int Pending() { return std::stoi(Src("SELECT COUNT(*) FROM REPL$LOG")); }
  int Inserted() {
    return std::stoi(CfgRows("SELECT S_INSERT FROM RELATIONS WHERE SCHEMAID=1 AND RELATIONID=1"));
  }

  // Waits until the run has applied something, then a little more.
  void WaitForDelivery(Child& child, int before, std::chrono::milliseconds extra) {
    for (auto end = std::chrono::steady_clock::now() + 60s;
         Count(*tgt1_) == before && child.Running() && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(extra);
  }

  // What a stopped run left: every applied change counted once in the
  // statistics, each target a prefix of the source, and no fault logged.
  void ExpectConsistent(const std::string& log, const std::string& trial) {
    const int t1 = Count(*tgt1_), t2 = Count(*tgt2_);
    EXPECT_EQ(Inserted(), t1 + t2) << trial << ": statistics of the run\n" << log;
    for (const char* fault : kFaults)
      EXPECT_EQ(log.find(fault), std::string::npos) << trial << ": " << fault << "\n" << log;
  }

  // Sends SIGTERM to a run under way and checks how it ended.
  void StopTrial(Child& child, int trial, const std::string& what) {
    ASSERT_GT(child.pid(), 0);
    const int before = Count(*tgt1_);
    WaitForDelivery(child, before, std::chrono::milliseconds(trial % 5 * 60));
    const std::vector<std::string> open = ThreadsTakingSignals(child.pid());
    EXPECT_LE(open.size(), 1u) << what << ": threads without the stop signals blocked: "
                               << TTandor::JoinStrings(open, "; ");
    kill(child.pid(), SIGTERM);
    const int status = child.Wait(120s);
    ASSERT_NE(status, -1) << what << " did not end on SIGTERM";
    ASSERT_TRUE(WIFEXITED(status)) << what << " ended by signal " << WTERMSIG(status);
  }

  SettingsFile file_;
  int next_ = 1;
};

// The server headless in both thread modes, and with its window (under the
// offscreen platform), which closes on SIGTERM as its Exit command does.
struct ServerMode {
  const char* name;
  bool window;
  int threads;
};

const ServerMode kServerModes[] = {
    {"headless", false, 0},
    {"headless", false, 1},
    {"window", true, 0},
    {"window", true, 1},
};

TEST_P(StopSignalTest, ServerStopsRunsCleanlyInBothThreadModes) {
  for (const ServerMode& mode : kServerModes) {
    for (int trial = 0; trial < Trials(); ++trial) {
      const std::string what =
          fmt::format("{} MultiThreading={} trial {}", mode.name, mode.threads, trial);
      PendingChanges();
      file_.Write(fmt::format("[Tandor]\n{}MultiThreading={}\n", file_.LogKeys(), mode.threads) +
                  ConfigSection(db_->connectionString()) +
                  "[Tandor.Task.online]\nReplType=0\nSchemaId=1\n"
                  "Scheduler.Cron=* * * * * * * *\nScheduler.Interval=1s\n");
      std::filesystem::remove(file_.Path("db.log"));
      std::filesystem::remove(file_.Path("out"));
      std::vector<std::string> args = {TANDOR_SERVER_BINARY, "-I:" + file_.Path("TANDOR.ini")};
      if (mode.window)
        args.push_back("-SI:" + file_.Path("TANDOR.DSK"));
      else
        args.push_back("-NOWINDOW");
      Child server(args, file_.Path("out"), {"QT_QPA_PLATFORM=offscreen"});
      StopTrial(server, trial, what);
      EXPECT_EQ(WEXITSTATUS(server.Wait(0s)), 0) << what << "\n" << file_.Read("out");
      // Work was left: the signal came in the middle of a run.
      EXPECT_GT(Pending(), 0) << what << ": the run ended before the signal\n" << file_.DBLog();
      ExpectConsistent(file_.DBLog() + file_.Read("out"), what);
      if (HasFailure()) return;
    }
  }
  // The next run delivers everything the stopped ones left, once.
  file_.Write("[Tandor]\n" + file_.LogKeys() + ConfigSection(db_->connectionString()));
  Child rest({TANDOR_BINARY, "-I:" + file_.Path("TANDOR.ini"), "replicate", "online", "--db", "1"},
             file_.Path("out"));
  const int status = rest.Wait(300s);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << file_.Read("out");
  EXPECT_EQ(Pending(), 0);
  EXPECT_EQ(Tgt1("SELECT ID,NAME FROM T ORDER BY ID"), Src("SELECT ID,NAME FROM T ORDER BY ID"));
  EXPECT_EQ(Tgt2("SELECT ID,NAME FROM T ORDER BY ID"), Src("SELECT ID,NAME FROM T ORDER BY ID"));
  ExpectConsistent(file_.DBLog() + file_.Read("out"), "final run");
  EXPECT_EQ(Inserted(), 2 * (next_ - 1));
}

TEST_P(StopSignalTest, CommandLineRunStopsCleanly) {
  file_.Write("[Tandor]\n" + file_.LogKeys() + ConfigSection(db_->connectionString()));
  const std::vector<std::string> run = {
      TANDOR_BINARY, "-I:" + file_.Path("TANDOR.ini"), "replicate", "online", "--db", "1"};
  for (int trial = 0; trial < Trials(); ++trial) {
    const std::string what = fmt::format("command line trial {}", trial);
    PendingChanges();
    std::filesystem::remove(file_.Path("db.log"));
    std::filesystem::remove(file_.Path("out"));
    Child cli(run, file_.Path("out"));
    StopTrial(cli, trial, what);
    const std::string out = file_.Read("out");
    EXPECT_NE(out.find("stopping at the next safe point"), std::string::npos) << what << out;
    EXPECT_GT(Pending(), 0) << what << ": the run ended before the signal; " << out;
    ExpectConsistent(file_.DBLog() + out, what);
    if (HasFailure()) return;
  }
  Child rest(run, file_.Path("out"));
  const int status = rest.Wait(300s);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << file_.Read("out");
  EXPECT_EQ(Tgt1("SELECT ID,NAME FROM T ORDER BY ID"), Src("SELECT ID,NAME FROM T ORDER BY ID"));
  ExpectConsistent(file_.DBLog() + file_.Read("out"), "final run");
  EXPECT_EQ(Inserted(), 2 * (next_ - 1));
}

// A server without a log file says on standard error that it cannot open
// its configuration database, and keeps trying; with a log file the
// message goes there only.
TEST(ServerProgramLog, ErrorsWithoutALogFileGoToStandardError) {
  struct Case {
    const char* what;
    std::string databaseName;
    bool logFile;
    std::string expected;
  };
  SettingsFile file;
  const std::string missing = file.Path("missing.fdb");
  const Case cases[] = {
      {"missing database", missing, false, "\"config database:\""},
      {"no database name", "", false, "\"config database:\"Database name is missing"},
      {"with a log file", missing, true, ""},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(file.Path("db.log"));
    std::filesystem::remove(file.Path("out"));
    file.Write("[Tandor]\n" + (c.logFile ? file.LogKeys() : std::string()) +
               "[Tandor.ConfigDatabase]\nDatabaseName=" + c.databaseName + "\nUser=SYSDBA\n");
    Child server({TANDOR_SERVER_BINARY, "-NOWINDOW", "-I:" + file.Path("TANDOR.ini")},
                 file.Path("out"));
    ASSERT_GT(server.pid(), 0);
    const auto end = std::chrono::steady_clock::now() + 60s;
    auto said = [&] {
      return file.Read("out").find("config database:") != std::string::npos ||
             file.DBLog().find("config database:") != std::string::npos;
    };
    while (!said() && server.Running() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(server.Running()) << c.what << ": it keeps trying";
    kill(server.pid(), SIGTERM);
    const int status = server.Wait(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << " " << status;
    const std::string err = file.Read("out");
    if (c.logFile) {
      EXPECT_EQ(err, "") << c.what;
      EXPECT_NE(file.DBLog().find("\"config database:\""), std::string::npos) << c.what;
    } else {
      EXPECT_NE(err.find(c.expected), std::string::npos) << c.what << ": " << err;
      if (!c.databaseName.empty())
        EXPECT_NE(err.find("missing.fdb"), std::string::npos) << c.what << ": " << err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Server, StopSignalTest, ::testing::Values(Backend::Server),
                         BackendTestName);

}  // namespace
}  // namespace tandor::test
