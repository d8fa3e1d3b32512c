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
//   - captures N more and runs the bulk floor over them: the same target
//     statements in one target transaction, one commit at the end,
//   - captures 10 x N and replicates them again,
// each run in a child process of its own, which reports its time and its
// peak resident memory. Then the capture overhead: N application inserts
// from a client in one transaction into the captured table against the
// same inserts into a copy of it without capture triggers.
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
#include <thread>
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
               const std::string& mode) {
  const bool batched = mode == "batched";
  const bool protocol = mode == "protocol" || batched, bulk = mode == "bulk";
  const long batch = 500;
  const std::string skip = std::getenv("BENCH_SKIP") ? std::getenv("BENCH_SKIP") : "";
  auto skips = [&](char c) { return batched && skip.find(c) != std::string::npos; };
  std::vector<int32_t> held;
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
  TIBSQL applied(tgt.get(), &tgtTr), prune(tgt.get(), &tgtTr);
  applied.SetSQL(
      "INSERT INTO REPL$APPLIED(SCHEMAID,GROUPID,SRCDBID,DBID,SEQID) VALUES (1,1,1,2,:SEQID)");
  prune.SetSQL("DELETE FROM REPL$APPLIED WHERE SCHEMAID=1 AND GROUPID=1 AND SRCDBID=1 AND DBID=2");
  const auto t0 = Clock::now();
  long n = 0;
  for (log.ExecQuery(); !log.Eof(); log.Next(), ++n) {
    const std::string type = log.Fields(1).AsString();
    const int32_t seqId = log.Fields(0).AsInteger();
    const std::string key = log.Fields(type == "D" ? 3 : 2).AsString();
    if (protocol && !skips('f')) {
      fields.ParamByName("SEQID").SetInteger(seqId);
      for (fields.ExecQuery(); !fields.Eof(); fields.Next()) {
      }
      fields.Close();
    }
    if (protocol && !skips('r')) {
      if (type != "D") {
        row.ParamByName("ID").SetString(key);
        row.ExecQuery();
        row.Close();
      }
    }
    TIBSQL& q = type == "I" ? ins : type == "U" ? upd : del;
    q.ParamByName("ID").SetString(key);
    q.ExecQuery();
    if (bulk) continue;
    if (batched) {
      applied.ParamByName("SEQID").SetInteger(seqId);
      if (!skips('a')) applied.ExecQuery();
      held.push_back(seqId);
      if (static_cast<long>(held.size()) < batch) continue;
      snapshot.ParamByName("SEQID").SetInteger(seqId);
      snapshot.ParamByName("SEQID2").SetInteger(seqId);
      snapshot.ExecQuery();
      tgtTr.CommitRetaining();
      for (int32_t id : held) {
        release.ParamByName("SEQID").SetInteger(id);
        if (!skips('l')) release.ExecQuery();
        release.Close();
      }
      srcTr.CommitRetaining();
      prune.ExecQuery();
      held.clear();
      continue;
    }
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
  if (batched && !held.empty()) {
    tgtTr.CommitRetaining();
    for (int32_t id : held) {
      release.ParamByName("SEQID").SetInteger(id);
      release.ExecQuery();
      release.Close();
    }
    srcTr.CommitRetaining();
    prune.ExecQuery();
  }
  if (bulk || batched) tgtTr.Commit();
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

// Experimental variants of the batched protocol (fields F, release L).
int ChildVariant(const std::string& source, const std::string& target, const std::string& password,
                 const std::string& f, const std::string& l) {
  auto src = Attach(source, Login("REPL", "replpw"));
  auto tgt = Attach(target, Login("REPL", "replpw"));
  TIBTransaction readTr(src.get(), {"read", "read_committed", "rec_version", "nowait"});
  TIBTransaction srcTr(src.get(), {"write", "read_committed", "rec_version", "wait"});
  TIBTransaction tgtTr(tgt.get(), {"write", "read_committed", "rec_version", "wait"});
  readTr.StartTransaction();
  srcTr.StartTransaction();
  tgtTr.StartTransaction();
  TIBSQL log(src.get(), &readTr);
  log.SetSQL("SELECT SEQID,REPLTYPE,NEWPKEY,OLDPKEY FROM REPL$LOG ORDER BY SCHEMAID,GROUPID,SEQID");
  TIBSQL ins(tgt.get(), &tgtTr), upd(tgt.get(), &tgtTr), del(tgt.get(), &tgtTr);
  ins.SetSQL("INSERT INTO BENCH (ID, NAME, QTY) VALUES (:ID, 'x', 1)");
  upd.SetSQL("UPDATE BENCH SET QTY=QTY+1 WHERE ID=:ID");
  del.SetSQL("DELETE FROM BENCH WHERE ID=:ID");
  TIBSQL fields(src.get(), &readTr), row(src.get(), &readTr);
  if (f == "2") fields.SetSQL("SELECT * FROM REPL$FIELD2(1,:SEQID,'',0)");
  if (f == "p") fields.SetSQL("SELECT * FROM REPL$FIELD WHERE SCHEMAID=1 AND SEQID=:SEQID");
  if (f == "r")
    fields.SetSQL(
        "SELECT * FROM REPL$FIELD WHERE SCHEMAID=1 AND SEQID BETWEEN :A AND :B ORDER BY "
        "SCHEMAID,SEQID,MODE,FIELDID");
  const std::string inlineFields =
      "SELECT SCHEMAID,SEQID,MODE,FIELDID,DATATYPE,CAST(NULL AS INTEGER) AS DATA_N,DATA AS DATA_B,"
      "IIF(DATATYPE='M',DATA,NULL) AS DATA_M,IIF(DATATYPE='I',REPL$BLOB_TO_INTEGER(DATA),NULL) AS "
      "DATA_I,IIF(DATATYPE='D',REPL$BLOB_TO_DOUBLE(DATA),NULL) AS DATA_D,IIF(DATATYPE='T',"
      "REPL$BLOB_TO_TIMESTAMP(DATA),NULL) AS DATA_T,IIF(DATATYPE='S' AND OCTET_LENGTH(DATA)<=32765,"
      "CAST(DATA AS VARCHAR(32765) CHARACTER SET OCTETS),NULL) AS DATA_S FROM REPL$FIELD ";
  if (f == "q")
    fields.SetSQL(inlineFields + "WHERE SCHEMAID=1 AND SEQID=:SEQID ORDER BY SCHEMAID,SEQID,MODE,FIELDID");
  if (f == "Q")
    fields.SetSQL(inlineFields +
                  "WHERE SCHEMAID=1 AND SEQID BETWEEN :A AND :B ORDER BY SCHEMAID,SEQID,MODE,FIELDID");
  if (f == "R")
    fields.SetSQL(
        "SELECT F.*, CAST(F.DATA AS VARCHAR(200) CHARACTER SET OCTETS) AS S FROM REPL$FIELD F "
        "WHERE SCHEMAID=1 AND SEQID BETWEEN :A AND :B ORDER BY SCHEMAID,SEQID,MODE,FIELDID");
  row.SetSQL("SELECT * FROM BENCH WHERE ID=:ID");
  TIBSQL release(src.get(), &srcTr);
  if (l == "p") release.SetSQL("EXECUTE PROCEDURE REPL$LOG_DELETE(1,:SEQID,1,0,NULL,NULL)");
  if (l == "d") release.SetSQL("DELETE FROM REPL$LOG WHERE SCHEMAID=1 AND SEQID=:SEQID");
  TIBSQL applied(tgt.get(), &tgtTr);
  applied.SetSQL(
      "INSERT INTO REPL$APPLIED(SCHEMAID,GROUPID,SRCDBID,DBID,SEQID) VALUES (1,1,1,2,:SEQID)");
  const long batch = 500;
  std::vector<int32_t> held;
  // A second attachment releases batch k while batch k+1 is applied.
  auto src2 = Attach(source, Login("REPL", "replpw"));
  TIBTransaction relTr(src2.get(), {"write", "read_committed", "rec_version", "wait"});
  TIBSQL rel2(src2.get(), &relTr);
  rel2.SetSQL("EXECUTE PROCEDURE REPL$LOG_DELETE(1,:SEQID,1,0,NULL,NULL)");
  std::thread releaser;
  std::vector<int32_t> releasing;
  auto flush = [&] {
    if (l == "t") {
      if (held.empty()) return;
      if (f == "r" || f == "R" || f == "Q") {
        fields.ParamByName("A").SetInteger(held.front());
        fields.ParamByName("B").SetInteger(held.back());
        for (fields.ExecQuery(); !fields.Eof(); fields.Next()) {
        }
        fields.Close();
      }
      tgtTr.CommitRetaining();
      if (releaser.joinable()) releaser.join();
      releasing = held;
      held.clear();
      releaser = std::thread([&] {
        relTr.StartTransaction();
        for (int32_t id : releasing) {
          rel2.ParamByName("SEQID").SetInteger(id);
          rel2.ExecQuery();
          rel2.Close();
        }
        relTr.Commit();
      });
      return;
    }
    if (held.empty()) return;
    if (f == "r" || f == "R" || f == "Q") {
      fields.ParamByName("A").SetInteger(held.front());
      fields.ParamByName("B").SetInteger(held.back());
      long k = 0;
      for (fields.ExecQuery(); !fields.Eof(); fields.Next()) {
        const std::string inlineFields =
      "SELECT SCHEMAID,SEQID,MODE,FIELDID,DATATYPE,CAST(NULL AS INTEGER) AS DATA_N,DATA AS DATA_B,"
      "IIF(DATATYPE='M',DATA,NULL) AS DATA_M,IIF(DATATYPE='I',REPL$BLOB_TO_INTEGER(DATA),NULL) AS "
      "DATA_I,IIF(DATATYPE='D',REPL$BLOB_TO_DOUBLE(DATA),NULL) AS DATA_D,IIF(DATATYPE='T',"
      "REPL$BLOB_TO_TIMESTAMP(DATA),NULL) AS DATA_T,IIF(DATATYPE='S' AND OCTET_LENGTH(DATA)<=32765,"
      "CAST(DATA AS VARCHAR(32765) CHARACTER SET OCTETS),NULL) AS DATA_S FROM REPL$FIELD ";
  if (f == "q")
    fields.SetSQL(inlineFields + "WHERE SCHEMAID=1 AND SEQID=:SEQID ORDER BY SCHEMAID,SEQID,MODE,FIELDID");
  if (f == "Q")
    fields.SetSQL(inlineFields +
                  "WHERE SCHEMAID=1 AND SEQID BETWEEN :A AND :B ORDER BY SCHEMAID,SEQID,MODE,FIELDID");
  if (f == "R") k += fields.FieldByName("S").AsString().size();
      }
      fields.Close();
    }
    tgtTr.CommitRetaining();
    if (l == "i") {
      std::string list;
      for (int32_t id : held) list += (list.empty() ? "" : ",") + std::to_string(id);
      TIBSQL q(src.get(), &srcTr);
      q.SetSQL("DELETE FROM REPL$LOG WHERE SCHEMAID=1 AND SEQID IN (" + list + ")");
      q.ExecQuery();
    } else if (l == "b") {
      std::string list;
      for (int32_t id : held) list += (list.empty() ? "" : ",") + std::to_string(id);
      TIBSQL q(src.get(), &srcTr);
      q.ParamCheck = false;
      q.SetSQL("EXECUTE BLOCK AS DECLARE R INTEGER; BEGIN FOR SELECT SEQID FROM REPL$LOG WHERE SCHEMAID=1 AND SEQID IN (" + list + ") INTO :R DO EXECUTE PROCEDURE REPL$LOG_DELETE(1,:R,1,0,NULL,NULL) RETURNING_VALUES :R; END");
      q.ExecQuery();
    } else if (l == "s") {
      std::string list;
      for (int32_t id : held) list += (list.empty() ? "" : ",") + std::to_string(id);
      TIBSQL u(src.get(), &srcTr), d(src.get(), &srcTr);
      u.SetSQL("UPDATE REPL$LOG SET DBMASK=BIN_AND(DBMASK,BIN_NOT(1)),DBMASK_PENDING=BIN_AND(DBMASK_PENDING,BIN_NOT(1)) WHERE SCHEMAID=1 AND SEQID IN (" + list + ") AND BIN_AND(BIN_OR(DBMASK,DBMASK_PENDING),BIN_NOT(1))<>0");
      u.ExecQuery();
      d.SetSQL("DELETE FROM REPL$LOG WHERE SCHEMAID=1 AND SEQID IN (" + list + ") AND BIN_AND(BIN_OR(DBMASK,DBMASK_PENDING),BIN_NOT(1))=0");
      d.ExecQuery();
    } else {
      for (int32_t id : held) {
        release.ParamByName("SEQID").SetInteger(id);
        release.ExecQuery();
        release.Close();
      }
    }
    srcTr.CommitRetaining();
    held.clear();
  };
  const auto t0 = Clock::now();
  long n = 0;
  for (log.ExecQuery(); !log.Eof(); log.Next(), ++n) {
    const std::string type = log.Fields(1).AsString();
    const int32_t seqId = log.Fields(0).AsInteger();
    const std::string key = log.Fields(type == "D" ? 3 : 2).AsString();
    if (f == "2" || f == "p" || f == "q") {
      fields.ParamByName("SEQID").SetInteger(seqId);
      for (fields.ExecQuery(); !fields.Eof(); fields.Next()) {
      }
      fields.Close();
    }
    if (type != "D") {
      row.ParamByName("ID").SetString(key);
      row.ExecQuery();
      row.Close();
    }
    TIBSQL& q = type == "I" ? ins : type == "U" ? upd : del;
    q.ParamByName("ID").SetString(key);
    q.ExecQuery();
    applied.ParamByName("SEQID").SetInteger(seqId);
    applied.ExecQuery();
    held.push_back(seqId);
    if (static_cast<long>(held.size()) >= batch) flush();
  }
  flush();
  if (releaser.joinable()) releaser.join();
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  log.Close();
  readTr.Commit();
  srcTr.Commit();
  tgtTr.Commit();
  std::printf("%.6f %ld %ld %ld\n", s, PeakRssKb(), n, 0L);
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

struct Figures {
  double rate = 0, floorRate = 0, protocolRate = 0, bulkRate = 0, batchedProtocolRate = 0;
  double captureSecs = 0, plainSecs = 0;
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
  std::sscanf(RunChild({"floor", s.srcName, s.tgtName, bed.password, "floor"}).c_str(),
              "%lf %ld %ld %ld", &secs, &rss, &count, &writes);
  f.floorRate = count / secs;
  f.floorWrites = count ? static_cast<double>(writes) / count : 0;

  s.Capture(n);
  std::sscanf(RunChild({"floor", s.srcName, s.tgtName, bed.password, "protocol"}).c_str(),
              "%lf %ld %ld %ld", &secs, &rss, &count, &writes);
  if (s.Pending() != "0|")
    throw std::runtime_error("changes left in the log after the protocol floor");
  f.protocolRate = count / secs;

  s.Capture(n);
  std::sscanf(RunChild({"floor", s.srcName, s.tgtName, bed.password, "batched"}).c_str(),
              "%lf %ld %ld %ld", &secs, &rss, &count, &writes);
  if (s.Pending() != "0|")
    throw std::runtime_error("changes left in the log after the batched protocol floor");
  f.batchedProtocolRate = count / secs;

  s.Capture(n);
  std::sscanf(RunChild({"floor", s.srcName, s.tgtName, bed.password, "bulk"}).c_str(),
              "%lf %ld %ld %ld", &secs, &rss, &count, &writes);
  if (s.Pending() != "0|") throw std::runtime_error("changes left in the log after the bulk floor");
  f.bulkRate = count / secs;

  s.Capture(10 * n);
  std::sscanf(RunChild({"replicate", s.cfgName, s.srcName, s.tgtName, bed.password}).c_str(),
              "%lf %ld %ld", &secs, &rss, &writes);
  if (s.Pending() != "0|") throw std::runtime_error("changes left in the log after the 10 x N run");
  f.rate10N = 10.0 * n / secs;
  f.rss10N = rss;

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
    if (!args.empty() && args[0] == "replicate" && args.size() == 5)
      return ChildReplicate(args[1], args[2], args[3], args[4]);
    if (!args.empty() && args[0] == "floor" && args.size() == 5)
      return ChildFloor(args[1], args[2], args[3], args[4]);
    if (!args.empty() && args[0] == "variant" && args.size() == 6)
      return ChildVariant(args[1], args[2], args[3], args[4], args[5]);
    if (!args.empty() && args[0] == "capture" && args.size() == 6)
      return ChildCapture(args[1], args[2], std::atol(args[3].c_str()), args[4],
                          std::atoi(args[5].c_str()));
    if (!args.empty() && args[0] == "experiment") {
      const Bed bed = ReadBed();
      for (bool server : {false, true}) {
        for (const char* sk : {"2p", "2t", "Qp", "Qt", "2p", "2t", "Qp", "Qt"}) {
          Scenario s;
          s.bed = bed;
          s.server = server;
          s.SetUp();
          s.Capture(3000);
          setenv("BENCH_SKIP", sk, 1);
          double secs;
          long rss, count, writes;
          std::sscanf(RunChild({"variant", s.srcName, s.tgtName, bed.password,
                                std::string(1, sk[0]), std::string(1, sk[1])})
                          .c_str(),
                      "%lf %ld %ld %ld", &secs, &rss, &count, &writes);
          std::printf("%s skip=%s %.0f/s\n", server ? "server" : "embedded", sk, count / secs);
          std::fflush(stdout);
          s.TearDown();
        }
      }
      return 0;
    }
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
      std::printf(
          "%-9s bulk floor %.0f/s (run's ratio %.2f); capture of %ld inserts: %.3f s with "
          "triggers, %.3f s without (%.1f x)\n",
          "", f.bulkRate, f.rate / f.bulkRate, n, f.captureSecs, f.plainSecs,
          f.captureSecs / f.plainSecs);
      std::printf("%-9s batched protocol %.0f/s\n", "", f.batchedProtocolRate);
      std::fflush(stdout);
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tandor_bench_online: %s\n", e.what());
    return 1;
  }
}
