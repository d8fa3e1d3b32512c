// tandor status against a source with known pending changes: one target
// reached (with a change it refused, kept in MAN) and one that cannot be
// reached, whose changes wait and age.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "CliDatabases.h"
#include "IBSQL.h"
#include "RunTool.h"
#include "Scramble.h"
#include "TestLogin.h"

namespace tandor::test {
namespace {

using nlohmann::json;

// Each test starts from a source whose schema 1, group 1 is deployed to target 2 and also
// configured for target 3, which the tool can never reach.
class CliStatus : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    const Backend b = GetParam();
    dbs_ = std::make_unique<CliDatabases>(b, "clistatus");
    // A login of its own: the users of the private server are shared by all tests.
    repl_ = std::make_unique<TestLogin>("TSTATUS", "pw");
    // Both databases get the same table T, so changes logged on the source can be applied to the
    // target.
    for (TestDatabase* d : {&dbs_->src, &dbs_->tgt})
      d->Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))");
    ASSERT_EQ(Tandor("config create").status, 0);
    dbs_->AddSchema("Reached", repl_->Name(), repl_->Password());
    // Target 3 lives in a folder that does not exist: never reachable.
    const std::string admin = text::Scramble(SysdbaPassword(), 11);
    const std::string missing =
        ConnectionString(b, dbs_->dir.path() / "no-such-folder" / "target.fdb");
    dbs_->cfg.Exec(
        "INSERT INTO DATABASES (DBID, FILENAME, NAME, ADMINPSW, SQLDIALECT) VALUES (3, '" +
        missing + "', 'Unreachable', '" + admin + "', 3)");
    // This SCHEMADB row attaches database 3 to group 1 of schema 1 with its own DBMASK. That is
    // why the source's changes also queue for target 3.
    dbs_->cfg.Exec(
        "INSERT INTO SCHEMADB (SCHEMAID, GROUPID, DBID, DBMASK, REPLUSER, REPLPSW) VALUES (1, 1, "
        "3, 2, " +
        repl_->Quoted() + ", '" + text::Scramble(repl_->Password(), 5) + "')");
    // Deployment goes only to database 2; database 3 is never deployed.
    for (const char* step : {"discover --schema 1 --group 1", "deploy --schema 1 --group 0",
                             "deploy --schema 1 --group 1 --db 2"}) {
      const Result r = Tandor(step);
      ASSERT_EQ(r.status, 0) << step << ": " << r.out;
    }
  }

  Result Tandor(const std::string& args) { return dbs_->Tandor(args); }
  // Standard output alone (the JSON), with the exit status.
  Result Output(const std::string& args, std::string* err = nullptr) {
    // Standard error goes to a file named err in the test folder, so standard output holds only
    // the JSON. Each call overwrites that file.
    const std::string errFile = (dbs_->dir.path() / "err").string();
    // The test closes its own connections to all three databases while the tool runs and reopens
    // them afterwards, so this process holds no attachment during the run.
    for (TestDatabase* d : {&dbs_->cfg, &dbs_->src, &dbs_->tgt}) d->db().Close();
    Result r;
    FILE* p = popen(
        (std::string(TANDOR_BINARY) + " -I:" + dbs_->ini + " " + args + " 2>" + errFile).c_str(),
        "r");
    std::array<char, 4096> buf;
    for (size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) r.out.append(buf.data(), n);
    const int st = pclose(p);
    // As in RunTandor, a child ended by a signal yields -1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    for (TestDatabase* d : {&dbs_->cfg, &dbs_->src, &dbs_->tgt}) d->db().Open();
    if (err) {
      std::ifstream in(errFile);
      std::stringstream s;
      s << in.rdbuf();
      *err = s.str();
    }
    return r;
  }
  // A non-zero exit fails the test, but the output is still parsed. The extra options in more must
  // begin with a space.
  json Status(const std::string& more = "") {
    const Result r = Output("status --db 1 --json" + more);
    EXPECT_EQ(r.status, 0) << r.out;
    return json::parse(r.out);
  }
  // Returns the entry whose db matches. An absent target throws, so the test fails instead of
  // reading a missing field.
  static const json& Target(const json& status, int db) {
    for (const json& t : status.at("targets"))
      if (t.at("db") == db) return t;
    throw std::runtime_error("no target " + std::to_string(db));
  }

  // Members are destroyed in reverse order, so dbs_ goes before repl_.
  std::unique_ptr<TestLogin> repl_;
  std::unique_ptr<CliDatabases> dbs_;
};

TEST_P(CliStatus, PendingAgeAndManRowsPerTarget) {
  // Before any change: nothing waits anywhere.
  json s = Status();
  // The report lists exactly the two targets of the source: 2 and 3.
  ASSERT_EQ(s.at("targets").size(), 2u) << s.dump();
  for (int db : {2, 3}) {
    EXPECT_EQ(Target(s, db).at("pending"), 0) << db;
    EXPECT_TRUE(Target(s, db).at("oldestPending").is_null()) << db;
  }

  // Target 2 already has row 2: that insert fails there and goes to MAN.
  dbs_->tgt.Exec("INSERT INTO T VALUES (2, 'theirs')");
  // On target 2, rows 1 and 3 apply and row 2 fails. All three rows stay queued for target 3.
  for (int id : {1, 2, 3})
    dbs_->src.Exec("INSERT INTO T VALUES (" + std::to_string(id) + ", 'ours')");
  Result r = Tandor("replicate online --db 1");
  // Exit status 3: the run delivered only part of the changes.
  ASSERT_EQ(r.status, 3) << r.out;

  // The 2.2 s pause lets target 3's oldest pending change age past the 2 seconds that the lag
  // checks below require.
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  s = Status();
  EXPECT_EQ(s.at("db"), 1);
  EXPECT_EQ(s.at("dbName"), "Source");
  const json& reached = Target(s, 2);
  EXPECT_EQ(reached.at("dbName"), "Reached");
  EXPECT_EQ(reached.at("schema"), 1);
  EXPECT_EQ(reached.at("group"), 1);
  // Target 2 has nothing pending and no lag; its refused insert counts only as unresolved.
  EXPECT_EQ(reached.at("pending"), 0) << s.dump();
  EXPECT_EQ(reached.at("lagSeconds"), 0);
  EXPECT_EQ(reached.at("unresolved"), 1) << s.dump();
  const json& unreachable = Target(s, 3);
  EXPECT_EQ(unreachable.at("pending"), 3) << s.dump();
  EXPECT_EQ(unreachable.at("awaitingAck"), 0);
  EXPECT_EQ(unreachable.at("unresolved"), 0);
  EXPECT_TRUE(unreachable.at("oldestPending").is_string());
  EXPECT_GE(unreachable.at("lagSeconds").get<int>(), 2) << s.dump();
  // The upper bound only rejects a nonsensical lag.
  EXPECT_LT(unreachable.at("lagSeconds").get<int>(), 300) << s.dump();
  EXPECT_GE(s.at("maxLagSeconds").get<int>(), 2);
  // withinLag is null when no --max-lag is given.
  EXPECT_TRUE(s.at("withinLag").is_null());

  // The lag decides the exit status: the unreachable target is named.
  std::string err;
  // Target 3 exceeds a 1-second limit, so the status is 1 and only target 3 is named on standard
  // error. Standard output still lists target 2.
  r = Output("status --db 1 --max-lag 1", &err);
  EXPECT_EQ(r.status, 1) << r.out << err;
  EXPECT_NE(err.find("target 3 \"Unreachable\""), std::string::npos) << err;
  EXPECT_EQ(err.find("target 2"), std::string::npos) << err;
  EXPECT_NE(r.out.find("2 \"Reached\""), std::string::npos) << r.out;
  r = Output("status --db 1 --max-lag 3600 --json");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(json::parse(r.out).at("withinLag"), true);
  // Only the reached target: within any lag.
  r = Output("status --db 1 --targets 2 --max-lag 0 --json");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(json::parse(r.out).at("targets").size(), 1u);
}

TEST_P(CliStatus, LastSuccessfulRunFromTheStatusFile) {
  const std::string file = (dbs_->dir.path() / "status.json").string();
  // Target 2 appears under two tasks, and the reported value is the one from task b. A null
  // lastSuccess stays null.
  std::ofstream(file) << R"({"written": "2026-03-01 10:00:00", "tasks": [
    {"task": "a", "targets": [{"schema": 1, "group": 1, "db": 2, "lastSuccess": "2026-03-01 09:00:00"}]},
    {"task": "b", "targets": [{"schema": 1, "group": 1, "db": 2, "lastSuccess": "2026-03-01 09:30:00"},
                              {"schema": 1, "group": 1, "db": 3, "lastSuccess": null}]}]})";
  const json s = Status(" --status-file " + file);
  EXPECT_EQ(Target(s, 2).at("lastSuccess"), "2026-03-01 09:30:00");
  EXPECT_TRUE(Target(s, 3).at("lastSuccess").is_null());

  // Truncated JSON: status 1, and standard error names the file that cannot be read.
  std::ofstream(file) << "{\"tasks\": [";
  std::string err;
  const Result r = Output("status --db 1 --status-file " + file, &err);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(err.find("status.json\" cannot be read"), std::string::npos) << err;
}

TEST_P(CliStatus, RefusesADatabaseThatIsNoSource) {
  std::string err;
  // Database 2 exists but is no source, which gives status 1. An undefined database and a
  // non-numeric --max-lag give status 2 instead.
  Result r = Output("status --db 2", &err);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(err.find("Database 2 is not the source database of any schema"), std::string::npos)
      << err;
  r = Output("status --db 9", &err);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(err.find("database 9 is not defined"), std::string::npos) << err;
  r = Output("status --db 1 --max-lag soon", &err);
  EXPECT_EQ(r.status, 2) << err;
}

INSTANTIATE_TEST_SUITE_P(Backends, CliStatus, ::testing::ValuesIn(AllBackends()));

}  // namespace
}  // namespace tandor::test
