// Throughput and memory of the online run, against the floor of the work no
// replication can avoid. For each backend (embedded, and the private server
// over TCP) it builds a configuration, a source and a target, captures N
// mixed changes on a table of six columns and measures, each on N fresh
// changes and each in a child process of its own that reports its time and
// its peak resident memory:
//   - the run with batches of 1 (every change committed at the target and
//     released at the source by itself) and with the default batch;
//   - the floor of each: per change one prepared statement on the target and
//     one DELETE of the log row on the source, committed per change or per
//     batch;
//   - the protocol floor of each: the floor plus the database work every
//     release needs (the field read, the source-row read for inserts and
//     updates, the target's snapshot row and its record of applied changes,
//     the release through LOG_DELETE as the replication user, whose
//     snapshot trigger then fires); the run's rate against it is the
//     engine's own efficiency;
//   - the bulk floor: the same target statements, with the same values, in
//     one target transaction;
//   - the default batch again over 10 x N changes (memory stays flat).
// Then the capture overhead: N application inserts from a client in one
// transaction into the captured table against the same inserts into a copy
// of it without capture triggers.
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

// replicate <config> <source> <target> <password> <batch>: one online run
// of source DBID 1.
int ChildReplicate(const std::string& config, const std::string& source, const std::string& target,
                   const std::string& password, int32_t batch) {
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
  TOnlineRunParams params{conn->db(), conn->Props, 0, {}, {}, {}};
  params.BatchSize = batch;
  engine.ReplicateOnline(params);
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  conn.reset();
  engine.SetConfigDatabase(nullptr);
  std::printf("%.6f %ld %ld\n", s, PeakRssKb(), probe.Delta());
  return 0;
}

// floor <source> <target> <password> <mode> <batch>: the unavoidable work
// per change (mode "floor"), with the database work of the release protocol
// ("protocol"), or the target statements alone in one transaction ("bulk").
// Commits and releases come per batch of changes.
int ChildFloor(const std::string& source, const std::string& target, const std::string& password,
               const std::string& mode, long batch) {
  const bool protocol = mode == "protocol", bulk = mode == "bulk";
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
  release.SetSQL(protocol ? "EXECUTE PROCEDURE REPL$LOG_DELETE(1,:SEQID,1,0,NULL,NULL)"
                          : "DELETE FROM REPL$LOG WHERE SCHEMAID=1 AND SEQID=:SEQID");
  // The statements of the run, with the values the capture gave the rows.
  TIBSQL ins(tgt.get(), &tgtTr), upd(tgt.get(), &tgtTr), del(tgt.get(), &tgtTr);
  ins.SetSQL(
      "INSERT INTO BENCH (ID, NAME, QTY, AMOUNT, TS, NOTE) VALUES (:ID, 'name ' || :ID, :ID, "
      ":ID * 1.25, '2024-01-02 03:04:05.678', 'a note of some length for row ' || :ID)");
  upd.SetSQL(
      "UPDATE BENCH SET NAME='upd ' || :ID, QTY=:ID + 1, AMOUNT=:ID * 1.25 + 1, "
      "TS='2024-01-02 03:04:05.678', NOTE='a note of some length for row ' || :ID WHERE ID=:ID");
  del.SetSQL("DELETE FROM BENCH WHERE ID=:ID");
  TIBSQL fields(src.get(), &readTr), row(src.get(), &readTr), snapshot(tgt.get(), &tgtTr);
  fields.SetSQL("SELECT * FROM REPL$FIELD2(1,:SEQID,'',0)");
  row.SetSQL("SELECT * FROM BENCH WHERE ID=:ID");
  snapshot.SetSQL(
      "UPDATE REPL$SNAPSHOT SET SEQID=:SEQID WHERE SCHEMAID=1 AND GROUPID=1 AND DBID=2 AND "
      "SEQID<:SEQID2");
  TIBSQL applied(tgt.get(), &tgtTr), prune(tgt.get(), &tgtTr);
  applied.SetSQL(
      "INSERT INTO REPL$APPLIED(SCHEMAID,GROUPID,SRCDBID,DBID,SEQID) VALUES (1,1,1,2,:SEQID)");
  prune.SetSQL("DELETE FROM REPL$APPLIED WHERE SCHEMAID=1 AND GROUPID=1 AND SRCDBID=1 AND DBID=2");
  std::vector<int32_t> held;  // applied, not yet committed and released
  auto commit = [&] {
    if (held.empty()) return;
    if (protocol) {
      snapshot.ParamByName("SEQID").SetInteger(held.back());
      snapshot.ParamByName("SEQID2").SetInteger(held.back());
      snapshot.ExecQuery();
    }
    tgtTr.CommitRetaining();
    for (int32_t id : held) {
      release.ParamByName("SEQID").SetInteger(id);
      release.ExecQuery();
      release.Close();
    }
    srcTr.CommitRetaining();
    if (protocol) prune.ExecQuery();
    held.clear();
  };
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
    q.ParamByName("ID").SetInteger(std::stoi(key));
    q.ExecQuery();
    if (bulk) continue;
    if (protocol) {
      applied.ParamByName("SEQID").SetInteger(seqId);
      applied.ExecQuery();
    }
    held.push_back(seqId);
    if (static_cast<long>(held.size()) >= batch) commit();
  }
  commit();
  if (bulk) tgtTr.Commit();
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  log.Close();
  readTr.Commit();
  if (bulk) {
    // Outside the time: the log is emptied for the next measurement.
    release.SetSQL("DELETE FROM REPL$LOG");
    release.ExecQuery();
  }
  srcTr.Commit();
  if (tgtTr.InTransaction()) tgtTr.Commit();
  std::printf("%.6f %ld %ld %ld\n", s, PeakRssKb(), n, probe.Delta());
  return 0;
}

// capture <source> <password> <n> <table>: n inserts from this client in
// one transaction, as an application makes them; prints the seconds.
int ChildCapture(const std::string& source, const std::string& password, long n,
                 const std::string& table, int firstId) {
  auto src = Attach(source, Login("SYSDBA", password));
  TIBTransaction tr(src.get(), {"write", "read_committed", "rec_version", "wait"});
  TIBSQL ins(src.get(), &tr);
  ins.SetSQL("INSERT INTO " + table +
             " (ID, NAME, QTY, AMOUNT, TS, NOTE) VALUES (:ID, :NAME, :QTY, 1.25, "
             "'2024-01-02 03:04:05.678', 'a note of some length')");
  const auto t0 = Clock::now();
  tr.StartTransaction();
  for (long i = 0; i < n; ++i) {
    ins.ParamByName("ID").SetInteger(static_cast<int32_t>(firstId + i));
    ins.ParamByName("NAME").SetString("name " + std::to_string(i));
    ins.ParamByName("QTY").SetInteger(static_cast<int32_t>(i));
    ins.ExecQuery();
  }
  tr.Commit();
  std::printf("%.6f\n", std::chrono::duration<double>(Clock::now() - t0).count());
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
    {
      // The same table without capture triggers, for the capture overhead.
      auto db = Attach(srcName, Login("SYSDBA", bed.password));
      std::string plain = table;
      plain.replace(plain.find("BENCH"), 5, "BENCH_PLAIN");
      Exec(*db, plain);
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

// One measurement: changes per second, peak resident memory, pages written
// per change.
struct Measure {
  double rate = 0;
  long rss = 0;
  double writes = 0;
};

struct Figures {
  Measure single, batched, batched10N;  // the run
  Measure floor1, floorB, protocol1, protocolB, bulk;
  double captureSecs = 0, plainSecs = 0;
};

Figures RunBackend(const Bed& bed, bool server, long n, int32_t batch) {
  Scenario s;
  s.bed = bed;
  s.server = server;
  s.SetUp();
  Figures f;
  // The floors write their own values into the target: the runs before
  // them must leave it equal to the source.
  auto run = [&](long changes, int32_t b, bool compare) {
    s.Capture(changes);
    double secs = 0;
    long rss = 0, writes = 0;
    std::sscanf(
        RunChild({"replicate", s.cfgName, s.srcName, s.tgtName, bed.password, std::to_string(b)})
            .c_str(),
        "%lf %ld %ld", &secs, &rss, &writes);
    if (s.Pending() != "0|") throw std::runtime_error("changes left in the log after the run");
    if (compare && !s.TargetEqualsSource()) throw std::runtime_error("target differs from source");
    return Measure{changes / secs, rss, static_cast<double>(writes) / changes};
  };
  auto floor = [&](const char* mode, long b) {
    s.Capture(n);
    double secs = 0;
    long rss = 0, count = 0, writes = 0;
    std::sscanf(
        RunChild({"floor", s.srcName, s.tgtName, bed.password, mode, std::to_string(b)}).c_str(),
        "%lf %ld %ld %ld", &secs, &rss, &count, &writes);
    if (s.Pending() != "0|")
      throw std::runtime_error(std::string("changes left in the log after the ") + mode + " floor");
    return Measure{count / secs, rss, count ? static_cast<double>(writes) / count : 0};
  };
  f.single = run(n, 1, true);
  f.batched = run(n, batch, true);
  f.floor1 = floor("floor", 1);
  f.floorB = floor("floor", batch);
  f.protocol1 = floor("protocol", 1);
  f.protocolB = floor("protocol", batch);
  f.bulk = floor("bulk", 1);
  f.batched10N = run(10 * n, batch, false);

  const std::string ids = std::to_string(s.nextId);
  s.nextId += static_cast<int>(n);
  std::sscanf(
      RunChild({"capture", s.srcName, bed.password, std::to_string(n), "BENCH", ids}).c_str(),
      "%lf", &f.captureSecs);
  std::sscanf(
      RunChild({"capture", s.srcName, bed.password, std::to_string(n), "BENCH_PLAIN", ids}).c_str(),
      "%lf", &f.plainSecs);
  s.TearDown();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "replicate" && args.size() == 6)
      return ChildReplicate(args[1], args[2], args[3], args[4], std::atoi(args[5].c_str()));
    if (!args.empty() && args[0] == "floor" && args.size() == 6)
      return ChildFloor(args[1], args[2], args[3], args[4], std::atol(args[5].c_str()));
    if (!args.empty() && args[0] == "capture" && args.size() == 6)
      return ChildCapture(args[1], args[2], std::atol(args[3].c_str()), args[4],
                          std::atoi(args[5].c_str()));
    long n = 2000;
    int32_t batch = kDefaultBatchSize;
    std::string which = "both";
    for (size_t i = 0; i + 1 < args.size(); i += 2) {
      if (args[i] == "--changes")
        n = std::atol(args[i + 1].c_str());
      else if (args[i] == "--batch")
        batch = std::atoi(args[i + 1].c_str());
      else if (args[i] == "--backend")
        which = args[i + 1];
      else
        throw std::runtime_error("unknown option " + args[i]);
    }
    if (n <= 0) throw std::runtime_error("--changes needs a positive number");
    if (batch <= 0 || batch > kMaxBatchSize)
      throw std::runtime_error("--batch needs a number from 1 to " + std::to_string(kMaxBatchSize));
    const Bed bed = ReadBed();
    std::printf(
        "Online replication, %ld changes (1/2 inserts, 1/3 updates, 1/6 deletes), one target, "
        "batches of 1 and of %d\n",
        n, batch);
    std::printf(
        "Embedded databases with a page cache of %d pages; resident memory is the replicating "
        "process's.\nfloor: the target statement and the log row's DELETE, committed per batch; "
        "protocol: the floor plus the\nreads, snapshot row, record of applied changes and "
        "LOG_DELETE every change needs; bulk: the target statements\nin one transaction; pages: "
        "database pages written per change (source and target)\n\n",
        kCachePages);
    for (bool server : {false, true}) {
      if ((server && which == "embedded") || (!server && which == "server")) continue;
      const Figures f = RunBackend(bed, server, n, batch);
      const char* name = server ? "server (TCP)" : "embedded";
      std::printf("%s\n", name);
      std::printf("  %-10s %10s %10s %7s %11s %7s %10s %7s %8s\n", "batch", "changes/s", "floor/s",
                  "ratio", "protocol/s", "ratio", "peak RSS", "pages", "floor");
      auto line = [&](const std::string& b, const Measure& m, const Measure& fl,
                      const Measure& pr) {
        std::printf("  %-10s %10.0f %10.0f %7.2f %11.0f %7.2f %7ld KB %7.1f %8.1f\n", b.c_str(),
                    m.rate, fl.rate, m.rate / fl.rate, pr.rate, m.rate / pr.rate, m.rss, m.writes,
                    fl.writes);
      };
      line("1", f.single, f.floor1, f.protocol1);
      line(std::to_string(batch), f.batched, f.floorB, f.protocolB);
      std::printf("  %-10s %10.0f %41s %7ld KB %7.1f\n", (std::to_string(batch) + ", 10N").c_str(),
                  f.batched10N.rate, "", f.batched10N.rss, f.batched10N.writes);
      std::printf(
          "  batch %d against batch 1: %.1f x; bulk floor %.0f/s, batch %d against it: "
          "%.2f\n",
          batch, f.batched.rate / f.single.rate, f.bulk.rate, batch, f.batched.rate / f.bulk.rate);
      std::printf(
          "  capture of %ld inserts in one transaction: %.3f s with capture triggers, %.3f s "
          "without (%.1f x)\n\n",
          n, f.captureSecs, f.plainSecs, f.captureSecs / f.plainSecs);
      std::fflush(stdout);
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tandor_bench_online: %s\n", e.what());
    return 1;
  }
}
