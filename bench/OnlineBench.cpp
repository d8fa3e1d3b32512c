// Throughput and memory of the online run, against the floor of the work no
// replication can avoid. For each backend (embedded, and the private server
// over TCP) it builds a configuration, a source and a target, captures N
// mixed changes on a table of six columns and
//   - replicates them with ReplicateOnline (changes per second),
//   - captures N more and runs the floor loop over them: per change one
//     prepared statement and a commit on the target, one DELETE of the log
//     row and a commit on the source,
//   - captures N more and runs the protocol floor over them: the floor plus
//     the database work every release needs (the field read, the source-row
//     read for inserts and updates, the target's snapshot update, the
//     release through LOG_DELETE as the replication user, whose snapshot
//     trigger then fires); the run's rate against it is the engine's own
//     efficiency,
//   - captures 10 x N and replicates them again,
// each run in a child process of its own, which reports its time and its
// peak resident memory.
//
// Environment (as the test bed provides it): FIREBIRD and FIREBIRD_LOCK for
// the embedded engine, TANDOR_TEST_ROOT (root of the private Firebird, with
// sysdba.password and udf/tandor.so) and TANDOR_TEST_PORT (its TCP port).
// bench/online-bench.sh starts such a server, runs this and stops it.
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "IBDatabase.h"
#include "IBSQL.h"
#include "IBTransaction.h"
#include "core/Tandor.h"

namespace fs = std::filesystem;
using namespace tandor;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCachePages = 256;

struct Bed {
  fs::path root;
  int port = 0;
  std::string password;
};

Bed ReadBed() {
  Bed b;
  const char* root = std::getenv("TANDOR_TEST_ROOT");
  const char* port = std::getenv("TANDOR_TEST_PORT");
  if (!root || !*root)
    throw std::runtime_error("TANDOR_TEST_ROOT is not set (see bench/online-bench.sh)");
  b.root = root;
  b.port = port ? std::atoi(port) : 0;
  std::ifstream in(b.root / "sysdba.password");
  if (!std::getline(in, b.password))
    throw std::runtime_error("no SYSDBA password in " + (b.root / "sysdba.password").string());
  return b;
}

std::vector<std::string> Login(const std::string& user, const std::string& password) {
  return {"user_name=" + user, "password=" + password};
}

std::unique_ptr<TIBDatabase> Attach(const std::string& name,
                                    const std::vector<std::string>& params) {
  auto db = std::make_unique<TIBDatabase>();
  db->DatabaseName = name;
  db->Params = params;
  db->SQLDialect = 3;
  db->Open();
  return db;
}

void Exec(TIBDatabase& db, const std::string& sql) {
  TIBTransaction tr(&db, {"write", "read_committed", "rec_version", "wait"});
  tr.StartTransaction();
  TIBSQL q(&db, &tr);
  q.ParamCheck = false;
  q.SetSQL(sql);
  q.ExecQuery();
  q.Close();
  tr.Commit();
}

std::string Value(TIBDatabase& db, const std::string& sql) {
  TIBTransaction tr(&db, {"read", "read_committed", "rec_version", "nowait"});
  tr.StartTransaction();
  TIBSQL q(&db, &tr);
  q.SetSQL(sql);
  q.ExecQuery();
  std::string out;
  for (; !q.Eof(); q.Next())
    for (size_t i = 0; i < q.FieldCount(); ++i) out += q.Fields(i).AsString() + "|";
  q.Close();
  tr.Commit();
  return out;
}

// Pages the server wrote for a database since it was opened; the probe's
// attachment keeps the database open so the count spans the whole child.
long PageWrites(TIBDatabase& probe) {
  const std::string v =
      Value(probe, "SELECT MON$PAGE_WRITES FROM MON$IO_STATS WHERE MON$STAT_GROUP=0");
  return std::atol(v.c_str());
}

struct WriteProbe {
  std::unique_ptr<TIBDatabase> src, tgt;
  long start = 0;
  WriteProbe(const std::string& source, const std::string& target, const std::string& password)
      : src(Attach(source, Login("SYSDBA", password))),
        tgt(Attach(target, Login("SYSDBA", password))),
        start(PageWrites(*src) + PageWrites(*tgt)) {}
  long Delta() { return PageWrites(*src) + PageWrites(*tgt) - start; }
};

long PeakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// ------------------------------------------------------------ children

// replicate <config> <source> <target> <password>: one online run of source DBID 1.
int ChildReplicate(const std::string& config, const std::string& source, const std::string& target,
                   const std::string& password) {
  WriteProbe probe(source, target, password);
  TIBDatabase cfg;
  cfg.DatabaseName = config;
  cfg.Params = Login("SYSDBA", password);
  cfg.SQLDialect = 3;
  cfg.Open();
  TTandor engine;
  engine.SetConfigDatabase(&cfg);
  auto conn = engine.ConnectRepl(1, false, 1, 0);
  if (!conn) throw std::runtime_error("cannot connect the source");
  const auto t0 = Clock::now();
  engine.ReplicateOnline({conn->db(), conn->Props, 0, {}, {}, {}});
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  conn.reset();
  engine.SetConfigDatabase(nullptr);
  std::printf("%.6f %ld %ld\n", s, PeakRssKb(), probe.Delta());
  return 0;
}

// floor <source> <target> <password> [protocol]: the unavoidable work per
// change; with protocol also the database work of the release protocol.
int ChildFloor(const std::string& source, const std::string& target, const std::string& password,
               bool protocol) {
  WriteProbe probe(source, target, password);
  const auto login = protocol ? Login("REPL", "replpw") : Login("SYSDBA", password);
  auto src = Attach(source, login);
  auto tgt = Attach(target, login);
  TIBTransaction readTr(src.get(), {"read", "read_committed", "rec_version", "nowait"});
  TIBTransaction srcTr(src.get(), {"write", "read_committed", "rec_version", "wait"});
  TIBTransaction tgtTr(tgt.get(), {"write", "read_committed", "rec_version", "wait"});
  readTr.StartTransaction();
  srcTr.StartTransaction();
  tgtTr.StartTransaction();
  TIBSQL log(src.get(), &readTr);
  log.SetSQL("SELECT SEQID,REPLTYPE,NEWPKEY,OLDPKEY FROM REPL$LOG ORDER BY SCHEMAID,GROUPID,SEQID");
  TIBSQL release(src.get(), &srcTr);
  release.SetSQL("DELETE FROM REPL$LOG WHERE SCHEMAID=1 AND SEQID=:SEQID");
  TIBSQL ins(tgt.get(), &tgtTr), upd(tgt.get(), &tgtTr), del(tgt.get(), &tgtTr);
  ins.SetSQL("INSERT INTO BENCH (ID, NAME, QTY) VALUES (:ID, 'x', 1)");
  upd.SetSQL("UPDATE BENCH SET QTY=QTY+1 WHERE ID=:ID");
  del.SetSQL("DELETE FROM BENCH WHERE ID=:ID");
  TIBSQL fields(src.get(), &readTr), row(src.get(), &readTr), snapshot(tgt.get(), &tgtTr);
  fields.SetSQL("SELECT * FROM REPL$FIELD2(1,:SEQID,'',0)");
  row.SetSQL("SELECT * FROM BENCH WHERE ID=:ID");
  snapshot.SetSQL(
      "UPDATE REPL$SNAPSHOT SET SEQID=:SEQID WHERE SCHEMAID=1 AND GROUPID=1 AND DBID=2 AND "
      "SEQID<:SEQID2");
  if (protocol) release.SetSQL("EXECUTE PROCEDURE REPL$LOG_DELETE(1,:SEQID,1,0,NULL,NULL)");
  const auto t0 = Clock::now();
  long n = 0;
  for (log.ExecQuery(); !log.Eof(); log.Next(), ++n) {
    const std::string type = log.Fields(1).AsString();
    const int32_t seqId = log.Fields(0).AsInteger();
    const std::string key = log.Fields(type == "D" ? 3 : 2).AsString();
    if (protocol) {
      fields.ParamByName("SEQID").SetInteger(seqId);
      for (fields.ExecQuery(); !fields.Eof(); fields.Next()) {
      }
      fields.Close();
      if (type != "D") {
        row.ParamByName("ID").SetString(key);
        row.ExecQuery();
        row.Close();
      }
    }
    TIBSQL& q = type == "I" ? ins : type == "U" ? upd : del;
    q.ParamByName("ID").SetString(key);
    q.ExecQuery();
    if (protocol) {
      snapshot.ParamByName("SEQID").SetInteger(seqId);
      snapshot.ParamByName("SEQID2").SetInteger(seqId);
      snapshot.ExecQuery();
    }
    tgtTr.CommitRetaining();
    release.ParamByName("SEQID").SetInteger(seqId);
    release.ExecQuery();
    release.Close();
    srcTr.CommitRetaining();
  }
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  log.Close();
  readTr.Commit();
  srcTr.Commit();
  tgtTr.Commit();
  std::printf("%.6f %ld %ld %ld\n", s, PeakRssKb(), n, probe.Delta());
  return 0;
}

// Runs this program as a child with args; returns its first output line.
std::string RunChild(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv;
    std::string self = fs::read_symlink("/proc/self/exe").string();
    argv.push_back(self.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(self.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t r;
  while ((r = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(r));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("child \"" + args[0] + "\" failed");
  return out;
}

// ------------------------------------------------------------ one backend

struct Scenario {
  Bed bed;
  bool server = false;
  fs::path dir;
  std::string cfgName, srcName, tgtName;
  int nextId = 0;

  std::string Name(const std::string& file) const {
    const std::string path = (dir / file).string();
    return server ? fmt::format("localhost/{}:{}", bed.port, path) : path;
  }

  void Create(const std::string& name) {
    TIBDatabase db;
    db.DatabaseName = name;
    db.Params = Login("SYSDBA", bed.password);
    db.SQLDialect = 3;
    db.CreateDatabase(8192, "NONE");
    db.Close();
  }

  void SetUp() {
    dir = bed.root / "data" / fmt::format("bench-{}-{}", server ? "server" : "embedded", getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    cfgName = Name("config.fdb");
    srcName = Name("source.fdb");
    tgtName = Name("target.fdb");
    for (const auto& n : {cfgName, srcName, tgtName}) Create(n);
    if (!server) {
      // The embedded engine's page cache lives in the replicating process: a
      // fixed size keeps it from passing for the run's own memory.
      for (const auto& n : {cfgName, srcName, tgtName}) {
        const std::string cmd = fmt::format("gfix -buffers {} -user SYSDBA -password '{}' '{}'",
                                            kCachePages, bed.password, n);
        if (std::system(cmd.c_str()) != 0)
          throw std::runtime_error("gfix -buffers failed for " + n);
      }
    }
    const char* table =
        "CREATE TABLE BENCH (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40), QTY INTEGER, "
        "AMOUNT NUMERIC(15,2), TS TIMESTAMP, NOTE VARCHAR(100))";
    for (const auto& n : {srcName, tgtName}) {
      auto db = Attach(n, Login("SYSDBA", bed.password));
      Exec(*db, table);
    }
    auto cfg = Attach(cfgName, Login("SYSDBA", bed.password));
    if (server) Exec(*cfg, "CREATE OR ALTER USER REPL PASSWORD 'replpw'");
    TTandor engine;
    engine.SetConfigDatabase(cfg.get());
    engine.CreateConfigDatabase(false);
    auto cfgExec = [&](const std::string& sql) { engine.ExecStatement(cfg.get(), sql); };
    const std::pair<int, std::string> members[] = {{1, srcName}, {2, tgtName}};
    for (const auto& [id, n] : members)
      cfgExec(
          fmt::format("INSERT INTO DATABASES(DBID,FILENAME,NAME,ADMINUSER,ADMINPSW,SQLDIALECT,"
                      "OBJPREFIX) VALUES ({},'{}','{}','SYSDBA','{}',3,'REPL$')",
                      id, n, id == 1 ? "source" : "target", bed.password));
    cfgExec("INSERT INTO SCHEMATA(SCHEMAID,NAME) VALUES (1,'bench')");
    cfgExec(
        "INSERT INTO SCHEMADB(SCHEMAID,GROUPID,DBID,DBMASK,REPLUSER,REPLPSW) VALUES "
        "(1,0,1,0,'REPL','replpw')");
    cfgExec(
        "INSERT INTO SCHEMADB(SCHEMAID,GROUPID,DBID,DBMASK,REPLUSER,REPLPSW) VALUES "
        "(1,1,2,1,'REPL','replpw')");
    cfgExec(
        "INSERT INTO RELATIONS(SCHEMAID,GROUPID,RELATIONID,RELATIONNAME,TARGETNAME) VALUES "
        "(1,1,1,'BENCH','BENCH')");
    const char* fields[][2] = {{"ID", "1"},     {"NAME", "2"}, {"QTY", "2"},
                               {"AMOUNT", "3"}, {"TS", "3"},   {"NOTE", "3"}};
    int fid = 0;
    for (const auto& f : fields)
      cfgExec(
          fmt::format("INSERT INTO FIELDS(SCHEMAID,GROUPID,RELATIONID,FIELDID,FIELDNAME,FIELDTYPE,"
                      "TARGETNAME) VALUES (1,1,1,{},'{}',{},'{}')",
                      ++fid, f[0], f[1], f[0]));
    engine.CreateSystemObjects(1, 255, 0, 0);
    engine.CreateSystemObjects(1, 255, 2, 1);
    engine.SetConfigDatabase(nullptr);
  }

  // n changes: half inserts, a third updates, a sixth deletes.
  void Capture(long n) {
    auto src = Attach(srcName, Login("SYSDBA", bed.password));
    const long ins = n / 2, upd = n / 3, del = n - ins - upd;
    const int base = nextId;
    nextId += static_cast<int>(ins);
    Exec(*src, fmt::format("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < {}) DO BEGIN "
                           "INSERT INTO BENCH VALUES ({} + :I, 'name ' || :I, :I, :I * 1.25, "
                           "'2024-01-02 03:04:05.678', 'a note of some length for row ' || :I); "
                           "I = I + 1; END END",
                           ins, base));
    Exec(*src,
         fmt::format("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < {}) DO BEGIN "
                     "UPDATE BENCH SET QTY = QTY + 1, NAME = 'upd ' || :I, AMOUNT = AMOUNT + 1 "
                     "WHERE ID = {} + :I; I = I + 1; END END",
                     upd, base));
    Exec(*src,
         fmt::format("DELETE FROM BENCH WHERE ID >= {} AND ID < {}", base + ins - del, base + ins));
  }

  std::string Pending() {
    auto src = Attach(srcName, Login("SYSDBA", bed.password));
    return Value(*src, "SELECT COUNT(*) FROM REPL$LOG");
  }
  bool TargetEqualsSource() {
    const char* sql = "SELECT ID,NAME,QTY,AMOUNT,TS,NOTE FROM BENCH ORDER BY ID";
    auto src = Attach(srcName, Login("SYSDBA", bed.password));
    auto tgt = Attach(tgtName, Login("SYSDBA", bed.password));
    return Value(*src, sql) == Value(*tgt, sql);
  }
  void TearDown() { fs::remove_all(dir); }
};

struct Figures {
  double rate = 0, floorRate = 0, protocolRate = 0;
  double writes = 0, floorWrites = 0;  // database pages written per change
  long rssN = 0, rss10N = 0;
  double rate10N = 0;
};

Figures RunBackend(const Bed& bed, bool server, long n) {
  Scenario s;
  s.bed = bed;
  s.server = server;
  s.SetUp();
  Figures f;
  double secs;
  long rss, count, writes;

  s.Capture(n);
  std::sscanf(RunChild({"replicate", s.cfgName, s.srcName, s.tgtName, bed.password}).c_str(),
              "%lf %ld %ld", &secs, &rss, &writes);
  if (s.Pending() != "0|") throw std::runtime_error("changes left in the log after the run");
  f.writes = static_cast<double>(writes) / n;
  if (!s.TargetEqualsSource()) throw std::runtime_error("target differs from source");
  f.rate = n / secs;
  f.rssN = rss;

  s.Capture(n);
  std::sscanf(RunChild({"floor", s.srcName, s.tgtName, bed.password}).c_str(), "%lf %ld %ld %ld",
              &secs, &rss, &count, &writes);
  f.floorRate = count / secs;
  f.floorWrites = count ? static_cast<double>(writes) / count : 0;

  s.Capture(n);
  std::sscanf(RunChild({"floor", s.srcName, s.tgtName, bed.password, "protocol"}).c_str(),
              "%lf %ld %ld %ld", &secs, &rss, &count, &writes);
  if (s.Pending() != "0|")
    throw std::runtime_error("changes left in the log after the protocol floor");
  f.protocolRate = count / secs;

  s.Capture(10 * n);
  std::sscanf(RunChild({"replicate", s.cfgName, s.srcName, s.tgtName, bed.password}).c_str(),
              "%lf %ld %ld", &secs, &rss, &writes);
  if (s.Pending() != "0|") throw std::runtime_error("changes left in the log after the 10 x N run");
  f.rate10N = 10.0 * n / secs;
  f.rss10N = rss;
  s.TearDown();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "replicate" && args.size() == 5)
      return ChildReplicate(args[1], args[2], args[3], args[4]);
    if (!args.empty() && args[0] == "floor" && (args.size() == 4 || args.size() == 5))
      return ChildFloor(args[1], args[2], args[3], args.size() == 5);
    long n = 2000;
    std::string which = "both";
    for (size_t i = 0; i + 1 < args.size(); i += 2) {
      if (args[i] == "--changes")
        n = std::atol(args[i + 1].c_str());
      else if (args[i] == "--backend")
        which = args[i + 1];
      else
        throw std::runtime_error("unknown option " + args[i]);
    }
    if (n <= 0) throw std::runtime_error("--changes needs a positive number");
    const Bed bed = ReadBed();
    std::printf(
        "Online replication, %ld changes (1/2 inserts, 1/3 updates, 1/6 deletes), one target\n", n);
    std::printf(
        "Embedded databases with a page cache of %d pages; resident memory is the replicating "
        "process's;\npages/chg: database pages the server wrote per change (source and target) in "
        "the run and in the floor loop;\nprotocol/s: the floor plus the database work of every "
        "release (field and source-row reads, snapshot rows, LOG_DELETE), and the run's ratio to "
        "it\n",
        kCachePages);
    std::printf("%-9s %10s %10s %7s %14s %13s %13s %10s %10s %11s %7s\n", "backend", "changes/s",
                "floor/s", "ratio", "changes/s 10N", "peak RSS N", "peak RSS 10N", "pages/chg",
                "floor", "protocol/s", "ratio");
    for (bool server : {false, true}) {
      if ((server && which == "embedded") || (!server && which == "server")) continue;
      const Figures f = RunBackend(bed, server, n);
      std::printf("%-9s %10.0f %10.0f %7.2f %14.0f %10ld KB %10ld KB %10.1f %10.1f %11.0f %7.2f\n",
                  server ? "server" : "embedded", f.rate, f.floorRate, f.rate / f.floorRate,
                  f.rate10N, f.rssN, f.rss10N, f.writes, f.floorWrites, f.protocolRate,
                  f.rate / f.protocolRate);
      std::fflush(stdout);
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tandor_bench_online: %s\n", e.what());
    return 1;
  }
}
