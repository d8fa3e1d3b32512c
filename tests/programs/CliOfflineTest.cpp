// Offline replication driven through the command line: the source side and
// the target side run as separate invocations, as two sites would run them,
// with packages travelling through a folder.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <thread>

#include "CliDatabases.h"
#include "IBSQL.h"
#include "RunTool.h"
#include "Scramble.h"
#include "TestDatabase.h"
#include "TestLogin.h"
#include "TestSeed.h"

namespace tandor::test {
namespace {

struct Signalled {
  std::string out;  // empty when the tool ended before the marker appeared
  int status = -1;  // exit status, -1 when the signal ended it
};

// Starts the tool, waits until its output shows marker, lets it work for
// delay and sends it signal (SIGKILL: no handler runs, nothing is cleaned
// up). Returns the output up to the signal, or all of it when the tool
// handled the signal and ended by itself.
Signalled SignalTandorAfter(const std::string& args, const std::string& marker,
                            std::chrono::milliseconds delay, int signal) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    execl("/bin/sh", "sh", "-c", (std::string("exec ") + TANDOR_BINARY + " " + args).c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  bool seen = false;
  while (!seen) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    seen = out.find(marker) != std::string::npos;
  }
  if (seen) {
    std::this_thread::sleep_for(delay);
    kill(pid, signal);
    if (signal != SIGKILL)
      for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!seen) return {};
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string KillTandorAfter(const std::string& args, const std::string& marker,
                            std::chrono::milliseconds delay) {
  return SignalTandorAfter(args, marker, delay, SIGKILL).out;
}

// Changes captured for replication: made by another user than the
// replication login (a login of this process, granted everything on table).
void ExecAsApp(TestDatabase& db, const std::string& table, const std::string& sql) {
  const TestLogin appLogin("APP", "app-pw");
  db.Exec("GRANT ALL ON " + table + " TO " + appLogin.Name());
  TIBDatabase app;
  app.DatabaseName = db.connectionString();
  app.Params = {"user_name=" + appLogin.Name(), "password=" + appLogin.Password()};
  app.Open();
  TIBTransaction tr(&app, {"write"});
  tr.StartTransaction();
  TIBSQL q(&app, &tr);
  q.ParamCheck = false;
  q.SetSQL(sql);
  q.ExecQuery();
  tr.Commit();
}

class CliOffline : public ::testing::TestWithParam<Backend> {};

TEST_P(CliOffline, SourceAndTargetSidesRoundTrip) {
  const Backend b = GetParam();
  CliDatabases dbs(b, "clioff");
  TestDatabase &src = dbs.src, &tgt = dbs.tgt;
  const TestLogin repl("REPL", "0ff-pw");
  const std::string& replPassword = repl.Password();
  for (TestDatabase* d : {&src, &tgt})
    d->Exec("CREATE TABLE CUSTOMERS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(60))");
  TempDir transport("clioffx");
  const TempDir& dir = dbs.dir;
  auto tandor = [&](const std::string& args) { return dbs.Tandor(args); };
  ASSERT_EQ(tandor("config create").status, 0);
  dbs.AddSchema("Remote", repl.Name(), replPassword, ", OFFTRANSFER, OFFPARAMS",
                ", 'file', 'Dir=" + transport.path().string() + "'");
  for (const char* step : {"discover --schema 1 --group 1", "deploy --schema 1 --group 0",
                           "deploy --schema 1 --group 1 --db 2"}) {
    const Result r = tandor(step);
    ASSERT_EQ(r.status, 0) << step << ": " << r.out;
  }
  src.Exec("INSERT INTO CUSTOMERS VALUES (1, 'Ada')");
  src.Exec("INSERT INTO CUSTOMERS VALUES (2, 'Bob')");
  src.Exec("UPDATE CUSTOMERS SET NAME = 'Ada L.' WHERE ID = 1");

  const std::string plugins = " --plugins " + std::string(TANDOR_PLUGIN_DIR);
  const std::string srcSide =
      "replicate offline --db 1 --dir '" + (dir / "S_$(DB2ID)").string() + "'";
  const std::string tgtSide = "replicate offline-target --db 2 --dir " + (dir / "T").string();

  // Usage errors name the problem and exit 2.
  for (const std::string& bad :
       {std::string("replicate offline --db 1"), srcSide + " --steps prepare,fly",
        std::string("replicate offline-target --dir x")}) {
    const Result r = tandor(bad);
    EXPECT_EQ(r.status, 2) << bad << ": " << r.out;
  }
  Result r = tandor("replicate offline-target --db 1 --dir x" + plugins);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("Database 1 is not a target database of any schema"), std::string::npos)
      << r.out;

  // Without the plug-in folder the package is made but cannot leave: the
  // run fails and nothing is lost.
  r = tandor(srcSide);
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_NE(r.out.find("Cannot load transfer library"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Offline run finished with"), std::string::npos) << r.out;
  EXPECT_TRUE(std::filesystem::exists(dir / "S_2" / "00001_s_00001_00002_0000000001"));
  EXPECT_EQ(QueryRows(src.db(), "SELECT COUNT(*) FROM REPL$LOG WHERE DBMASK_PENDING=1"), "3\n");

  r = tandor(srcSide + " --steps send" + plugins);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Sent 1 package(s) using \"file\""), std::string::npos) << r.out;
  r = tandor(tgtSide + plugins);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Processed: total: 3, 3 REPL$LOG, 0 REPL$MAN record(s)"), std::string::npos)
      << r.out;
  EXPECT_EQ(QueryRows(tgt.db(), "SELECT ID, NAME FROM CUSTOMERS ORDER BY ID"), "1,Ada L.\n2,Bob\n");
  r = tandor(srcSide + plugins);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Processed: 1 acknowledge(s) (3 REPL$LOG record(s))"), std::string::npos)
      << r.out;
  EXPECT_EQ(QueryRows(src.db(), "SELECT COUNT(*) FROM REPL$LOG"), "0\n");
  EXPECT_EQ(r.out.find(replPassword), std::string::npos);
  EXPECT_EQ(r.out.find(SysdbaPassword()), std::string::npos);
}

// Each side killed in the middle of its work: a re-run ends with the target
// equal to the source and nothing left pending.
TEST_P(CliOffline, KilledRunsLoseNothing) {
  const Backend b = GetParam();
  CliDatabases dbs(b, "clikill");
  TestDatabase &cfg = dbs.cfg, &src = dbs.src, &tgt = dbs.tgt;
  for (TestDatabase* d : {&src, &tgt})
    d->Exec("CREATE TABLE CUSTOMERS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(60))");
  TempDir transport("clikillx");
  const TempDir& dir = dbs.dir;
  const std::string& ini = dbs.ini;
  auto close = [&] {
    for (TestDatabase* d : {&cfg, &src, &tgt}) d->db().Close();
  };
  auto open = [&] {
    for (TestDatabase* d : {&cfg, &src, &tgt}) d->db().Open();
  };
  auto tandor = [&](const std::string& args) { return dbs.Tandor(args); };
  ASSERT_EQ(tandor("config create").status, 0);
  dbs.AddSchema("Remote", "SYSDBA", SysdbaPassword(), ", OFFTRANSFER, OFFPARAMS",
                ", 'file', 'Dir=" + transport.path().string() + "'");
  for (const char* step : {"discover --schema 1 --group 1", "deploy --schema 1 --group 0",
                           "deploy --schema 1 --group 1 --db 2"}) {
    const Result r = tandor(step);
    ASSERT_EQ(r.status, 0) << step << ": " << r.out;
  }
  // Changes made by another user than the replication login are captured.
  ExecAsApp(
      src, "CUSTOMERS",
      "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 3000) DO BEGIN INSERT INTO "
      "CUSTOMERS VALUES (:I, 'n' || :I); I = I + 1; END UPDATE CUSTOMERS SET NAME = 'u' || ID "
      "WHERE MOD(ID, 7) = 0; DELETE FROM CUSTOMERS WHERE MOD(ID, 11) = 0; END");
  const std::string plugins = " --plugins " + std::string(TANDOR_PLUGIN_DIR);
  const std::string srcSide =
      "-I:" + ini + " replicate offline --db 1 --dir " + (dir / "S").string() + plugins;
  const std::string tgtSide =
      "-I:" + ini + " replicate offline-target --db 2 --dir " + (dir / "T").string() + plugins;
  const std::string all = "SELECT ID, NAME FROM CUSTOMERS ORDER BY ID";
  const std::string want = QueryRows(src.db(), all);

  close();
  const std::string packing =
      KillTandorAfter(srcSide, "Processed 0 package(s)", std::chrono::milliseconds(200));
  open();
  ASSERT_FALSE(packing.empty()) << "the source side ended before it was killed";
  EXPECT_EQ(packing.find("Prepared package"), std::string::npos) << packing;
  EXPECT_EQ(QueryRows(src.db(), "SELECT COUNT(*) FROM REPL$LOG WHERE DBMASK_PENDING<>0"), "0\n");
  EXPECT_EQ(QueryRows(src.db(), "SELECT COUNT(*) FROM REPL$TRANSFER"), "0\n");

  Result r = tandor(srcSide.substr(srcSide.find(' ') + 1));
  ASSERT_EQ(r.status, 0) << r.out;

  // Stopped on request in the middle of the package: the package is
  // finished first, so none of its changes is applied twice; the run says
  // it stopped with work left undone (its acknowledgement is not sent).
  close();
  const Signalled stopped =
      SignalTandorAfter(tgtSide, "Processing package", std::chrono::milliseconds(100), SIGINT);
  open();
  ASSERT_FALSE(stopped.out.empty()) << "the target side ended before it was stopped";
  EXPECT_EQ(stopped.status, 4) << stopped.out;
  EXPECT_NE(stopped.out.find("Stop requested: package 1 is processed to its end first"),
            std::string::npos)
      << stopped.out;
  EXPECT_NE(stopped.out.find("Offline run stopped on request with work left undone"),
            std::string::npos)
      << stopped.out;
  EXPECT_EQ(QueryRows(tgt.db(),
                      "SELECT COUNT(*) FROM REPL$TRANSFER WHERE STAMP_PROC IS NULL AND "
                      "STATUS='S'"),
            "0\n");
  EXPECT_EQ(QueryRows(tgt.db(), all), want);
  r = tandor(tgtSide.substr(tgtSide.find(' ') + 1));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Sent 1 package(s)"), std::string::npos) << r.out;
  r = tandor(srcSide.substr(srcSide.find(' ') + 1));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(QueryRows(src.db(), "SELECT COUNT(*) FROM REPL$MAN"), "0\n");
  EXPECT_EQ(QueryRows(src.db(), "SELECT COUNT(*) FROM REPL$LOG"), "0\n");

  // Killed while applying, at random moments and again on the re-runs: no
  // handler runs, the package stays for the next run, and a trigger of the
  // target counts every row the runs write.
  tgt.Exec("CREATE TABLE APPLY_COUNT (ID INTEGER)");
  tgt.Exec(
      "CREATE TRIGGER CUSTOMERS_COUNT FOR CUSTOMERS AFTER INSERT OR UPDATE OR DELETE AS BEGIN "
      "INSERT INTO APPLY_COUNT VALUES (COALESCE(NEW.ID, OLD.ID)); END");
  tgt.Exec("GRANT INSERT ON APPLY_COUNT TO TRIGGER CUSTOMERS_COUNT");
  ExecAsApp(
      src, "CUSTOMERS",
      "EXECUTE BLOCK AS DECLARE I INTEGER = 3000; BEGIN WHILE (I < 6000) DO BEGIN INSERT INTO "
      "CUSTOMERS VALUES (:I, 'n' || :I); I = I + 1; END UPDATE CUSTOMERS SET NAME = 'v' || ID "
      "WHERE MOD(ID, 5) = 0; DELETE FROM CUSTOMERS WHERE MOD(ID, 13) = 0; END");
  const std::string want2 = QueryRows(src.db(), all);
  const std::string changes = QueryRows(src.db(), "SELECT COUNT(*) FROM REPL$LOG");
  r = tandor(srcSide.substr(srcSide.find(' ') + 1));
  ASSERT_EQ(r.status, 0) << r.out;
  const TestSeed seed;
  std::mt19937 random(seed.Value());
  int killed = 0;
  std::string outputs;
  for (int round = 0; round < 4; ++round) {
    close();
    const std::string applying =
        KillTandorAfter(tgtSide, "Processing package", std::chrono::milliseconds(random() % 100));
    open();
    outputs += applying + "--- killed\n";
    if (applying.empty()) break;  // nothing left to process
    if (QueryRows(tgt.db(),
                  "SELECT COUNT(*) FROM REPL$TRANSFER WHERE STAMP_PROC IS NULL AND STATUS='S'") ==
        "0\n")
      break;
    ++killed;
  }
  EXPECT_GT(killed, 0);

  // Whatever a killed run had applied is answered from the target's record:
  // nothing is applied twice and nothing comes back as failed.
  r = tandor(tgtSide.substr(tgtSide.find(' ') + 1));
  EXPECT_EQ(r.status, 0) << r.out;
  outputs += r.out;
  r = tandor(srcSide.substr(srcSide.find(' ') + 1));
  EXPECT_EQ(r.status, 0) << r.out;
  SCOPED_TRACE(outputs);
  EXPECT_EQ(QueryRows(src.db(), "SELECT COUNT(*) FROM REPL$MAN"), "0\n");
  EXPECT_EQ(QueryRows(tgt.db(), all), want2);
  EXPECT_EQ(QueryRows(src.db(), "SELECT COUNT(*) FROM REPL$LOG"), "0\n");
  EXPECT_EQ(QueryRows(tgt.db(), "SELECT COUNT(*) FROM APPLY_COUNT"), changes);
  // The record keeps nothing of a package still to be processed; a kill
  // right after a package's commit may leave that package's rows, which go
  // with the next package.
  EXPECT_EQ(QueryRows(tgt.db(),
                      "SELECT COUNT(*) FROM REPL$APPLIED A WHERE NOT EXISTS (SELECT 1 FROM "
                      "REPL$TRANSFER T WHERE T.TRANSFERID=A.TRANSFERID AND T.STATUS='S' AND "
                      "T.STAMP_PROC IS NOT NULL)"),
            "0\n");
}

// A received package that unpacks beyond MaxPackageSizeMB (all envelopes
// together) is refused, named, and left at the transport; nothing is
// applied and the run says it is incomplete. With room enough in the
// settings the same package goes through.
struct Oversized {
  const char* name;
  const char* encoders;
  int rows;          // of about 7,800 characters each
  const char* fill;  // SQL text added to a value until it is long enough
};

const Oversized kOversized[] = {
    // A few kilobytes that unpack to megabytes.
    {"bomb", "zlib/9,zlib/9,zlib/9", 150, "LPAD('', 8000, 'x')"},
    // Random hexadecimal text packs to about half, which a second envelope
    // cannot pack further: each envelope within the limit, both together
    // beyond it.
    {"envelopes together", "zlib,zlib", 100,
     "UUID_TO_CHAR(GEN_UUID()) || UUID_TO_CHAR(GEN_UUID()) || UUID_TO_CHAR(GEN_UUID()) || "
     "UUID_TO_CHAR(GEN_UUID())"},
};

TEST_P(CliOffline, OversizedPackageIsRefusedAndStaysAtTheTransport) {
  const Backend b = GetParam();
  for (const Oversized& c : kOversized) {
    SCOPED_TRACE(c.name);
    CliDatabases dbs(b, "clibig");
    TestDatabase &src = dbs.src, &tgt = dbs.tgt;
    for (TestDatabase* d : {&src, &tgt})
      d->Exec("CREATE TABLE DOCS (ID INTEGER NOT NULL PRIMARY KEY, BODY VARCHAR(8000))");
    TempDir transport("clibigx");
    auto tandor = [&](const std::string& args) { return dbs.Tandor(args); };
    ASSERT_EQ(tandor("config create").status, 0);
    dbs.AddSchema("Remote", "SYSDBA", SysdbaPassword(), ", OFFTRANSFER, OFFPARAMS, OFFENCODER",
                  ", 'file', 'Dir=" + transport.path().string() + "', '" + c.encoders + "'");
    for (const char* step : {"discover --schema 1 --group 1", "deploy --schema 1 --group 0",
                             "deploy --schema 1 --group 1 --db 2"}) {
      const Result r = tandor(step);
      ASSERT_EQ(r.status, 0) << step << ": " << r.out;
    }
    ExecAsApp(
        src, "DOCS",
        fmt::format(
            "EXECUTE BLOCK AS DECLARE I INTEGER = 0; DECLARE V VARCHAR(8000); BEGIN WHILE (I < {}) "
            "DO BEGIN V = ''; WHILE (CHAR_LENGTH(V) < 7800) DO V = V || {}; INSERT INTO DOCS "
            "VALUES "
            "(:I, LEFT(:V, 8000)); I = I + 1; END END",
            c.rows, c.fill));
    const std::string plugins = " --plugins " + std::string(TANDOR_PLUGIN_DIR);
    Result r = tandor("replicate offline --db 1 --dir " + (dbs.dir / "S").string() + plugins);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string name = "00001_s_00001_00002_0000000001";
    ASSERT_TRUE(std::filesystem::exists(transport / name));
    EXPECT_LT(std::filesystem::file_size(transport / name), 1u << 20);

    const std::string tgtSide =
        "replicate offline-target --db 2 --dir " + (dbs.dir / "T").string() + plugins;
    std::ofstream(dbs.ini, std::ios::app) << "[Tandor]\nMaxPackageSizeMB=1\n";
    r = tandor(tgtSide);
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find("Package \"" + name +
                         "\" refused: decoding with \"zlib\" gives more than 1048576 bytes "
                         "(setting MaxPackageSizeMB)"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(std::filesystem::exists(transport / name));
    EXPECT_EQ(QueryRows(tgt.db(), "SELECT COUNT(*) FROM DOCS"), "0\n");
    EXPECT_EQ(QueryRows(tgt.db(), "SELECT COUNT(*) FROM REPL$TRANSFER"), "0\n");

    {
      // Room enough for the same package.
      std::ifstream in(dbs.ini);
      std::string text((std::istreambuf_iterator<char>(in)), {});
      text.replace(text.find("MaxPackageSizeMB=1"), 18, "MaxPackageSizeMB=8");
      std::ofstream(dbs.ini) << text;
    }
    r = tandor(tgtSide);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(std::filesystem::exists(transport / name));
    EXPECT_EQ(QueryRows(tgt.db(), "SELECT COUNT(*), SUM(CHAR_LENGTH(BODY)) FROM DOCS"),
              QueryRows(src.db(), "SELECT COUNT(*), SUM(CHAR_LENGTH(BODY)) FROM DOCS"));
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, CliOffline, ::testing::ValuesIn(AllBackends()));

}  // namespace
}  // namespace tandor::test
