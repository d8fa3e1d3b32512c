/*
 * Tests the online replication run end to end: the application's changes on the source reach both
 * targets, and failures leave changes pending at the source or kept in REPL$MAN until a later run
 * delivers them. The failures covered are an unreachable, killed, cut-off or refusing target, a
 * killed source attachment, a target lacking REPL$APPLIED and a killed command-line process.
 * OnlineTest (four tables of varied column types) and BulkTest (one table T fed by generated
 * changes) build on ReplTest. Each test creates its tables, then calls Deploy, makes changes with
 * App, runs Replicate and compares the source's query text with each target's. Pending() reads
 * what REPL$LOG still holds per DBMASK, where mask 1 is target1 and mask 2 is target2.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

#include "ReplFixture.h"
#include "TcpProxy.h"
#include "TestSeed.h"
#include "apply/ChangeReader.h"
#include "apply/ReplLogRecord.h"
#include "apply/TargetDatabase.h"

namespace tandor::test {
namespace {

// Every row a target's T receives from the run counted by a trigger of the
// target: a change applied twice shows as two counts.
void CountAppliedRows(TestDatabase& d) {
  // APPLY_COUNT has no key, so each firing of T_COUNT adds a row, and its inserts share the
  // transaction of the change they count. An apply that is rolled back therefore leaves no count.
  // T must already exist in d.
  d.Exec("CREATE TABLE APPLY_COUNT (ID INTEGER, OP CHAR(1))");
  d.Exec(
      "CREATE TRIGGER T_COUNT FOR T AFTER INSERT OR UPDATE OR DELETE AS BEGIN "
      "INSERT INTO APPLY_COUNT VALUES (COALESCE(NEW.ID, OLD.ID), "
      "IIF(INSERTING, 'I', IIF(UPDATING, 'U', 'D'))); END");
  // The changes are applied by the replication login, not the table's owner, so the trigger needs
  // its own right to write APPLY_COUNT.
  d.Exec("GRANT INSERT ON APPLY_COUNT TO TRIGGER T_COUNT");
}

// The types cover numeric scale, timestamp and time fractions, text and binary blobs, BIGINT
// beyond 32 bits, and DOUBLE PRECISION.
const char* kParentDdl =
    "CREATE TABLE PARENT (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40), AMOUNT "
    "NUMERIC(15,2), TS TIMESTAMP, NOTE BLOB SUB_TYPE 1, DATA BLOB, BIG BIGINT, D DATE, T TIME, "
    "DBL DOUBLE PRECISION, BIGLOG BIGINT)";
// Same columns in the same order as kParentDdl, so a SELECT of these reads every column of PARENT.
const char* kParentCols = "ID,NAME,AMOUNT,TS,NOTE,DATA,BIG,D,T,DBL,BIGLOG";

class OnlineTest : public ReplTest {
 protected:
  // Relation ids 1 to 4 follow the creation order. Deploy comes last because it grants on tables
  // that must already exist in all three databases.
  void SetUpTables() {
    CreateTable(kParentDdl);
    CreateTable(
        "CREATE TABLE CHILD (PID INTEGER NOT NULL, NR INTEGER NOT NULL, TXT VARCHAR(40), "
        "PRIMARY KEY (PID, NR))");
    CreateTable("CREATE TABLE EVENTS (TS TIMESTAMP NOT NULL PRIMARY KEY, INFO VARCHAR(20))");
    CreateTable("CREATE TABLE BIGKEY (K BIGINT NOT NULL PRIMARY KEY, V VARCHAR(10))");
    // Classes 2 (logged) and 3 (common) are mixed, so blobs, BIGINT and times are carried both
    // ways: NOTE and BIGLOG are logged, DATA and BIG are common.
    AddRelation(1, "PARENT",
                {{"ID", 1},
                 {"NAME", 2},
                 {"AMOUNT", 2},
                 {"TS", 2},
                 {"NOTE", 2},
                 {"DATA", 3},
                 {"BIG", 3},
                 {"D", 3},
                 {"T", 3},
                 {"DBL", 2},
                 {"BIGLOG", 2}});
    AddRelation(2, "CHILD", {{"PID", 1}, {"NR", 1}, {"TXT", 2}});
    AddRelation(3, "EVENTS", {{"TS", 1}, {"INFO", 3}});
    // A BIGINT key with values past 32 bits, including a negative one past 2^53.
    AddRelation(4, "BIGKEY", {{"K", 1}, {"V", 2}});
    Deploy();
  }
  // Every replicated table of the source equals the one of the target.
  void ExpectTargetsEqualSource() {
    // Every query orders by the full key, so the row order of each database does not matter and
    // the text compares exactly. The same source text is checked against both targets.
    for (const std::string& sql :
         {std::string("SELECT ") + kParentCols + " FROM PARENT ORDER BY ID",
          std::string("SELECT PID,NR,TXT FROM CHILD ORDER BY PID,NR"),
          std::string("SELECT TS,INFO FROM EVENTS ORDER BY TS"),
          std::string("SELECT K,V FROM BIGKEY ORDER BY K")}) {
      const std::string want = Src(sql);
      EXPECT_EQ(Tgt1(sql), want) << sql;
      EXPECT_EQ(Tgt2(sql), want) << sql;
    }
  }
};

// Every kind of change on each of the four relations in two transactions. The statistics below
// follow from it: PARENT has 3 inserts and 3 updates, and each other table has 2 inserts, 1 update
// and 1 delete, each counted once per target.
TEST_P(OnlineTest, ChangesOfEveryKindReachEveryTarget) {
  SetUpTables();
  // 9007199254740993 is 2^53+1, which a double cannot hold exactly, so BIG must travel as an exact
  // BIGINT. 5000000000 also exceeds 32 bits.
  App(
      {"INSERT INTO PARENT VALUES (1, 'one', 12345.67, '2024-01-02 10:11:12.345', 'memo "
       "text', x'00FF10', 9007199254740993, '2024-02-29', '23:59:58.125', 0.1, 5000000000)",
       "INSERT INTO PARENT (ID, NAME) VALUES (2, 'two')", "INSERT INTO PARENT (ID) VALUES (3)",
       "INSERT INTO CHILD VALUES (1, 1, 'a')", "INSERT INTO CHILD VALUES (1, 2, 'b')",
       "INSERT INTO EVENTS VALUES ('2024-05-06 07:08:09.123', 'first')",
       "INSERT INTO EVENTS VALUES ('2024-05-06 07:08:09.124', 'second')",
       "INSERT INTO BIGKEY VALUES (4000000000, 'big')",
       "INSERT INTO BIGKEY VALUES (-9007199254740993, 'neg')"});
  // Updates set values to NULL and back from NULL, so the logged NULL state is tested as well as
  // values.
  App({"UPDATE PARENT SET NAME='deux', AMOUNT=-0.05, NOTE='x', TS=NULL, DBL=-1.5E300 WHERE ID=2",
       "UPDATE PARENT SET NAME=NULL, NOTE=NULL, DATA=NULL, BIGLOG=-5000000000 WHERE ID=1",
       "UPDATE PARENT SET ID=30, NAME='moved' WHERE ID=3",  // changed primary key
       "UPDATE CHILD SET NR=3, TXT='b3' WHERE PID=1 AND NR=2",
       "UPDATE EVENTS SET INFO='changed' WHERE TS='2024-05-06 07:08:09.123'",
       "UPDATE BIGKEY SET V='bigger' WHERE K=4000000000",
       "DELETE FROM EVENTS WHERE TS='2024-05-06 07:08:09.124'",
       "DELETE FROM CHILD WHERE PID=1 AND NR=1", "DELETE FROM BIGKEY WHERE K=-9007199254740993"});
  log_.Text();
  Replicate();
  ExpectTargetsEqualSource();
  EXPECT_EQ(Tgt1("SELECT ID,NAME FROM PARENT WHERE ID=30"), "30,moved\n");
  EXPECT_EQ(Tgt1("SELECT CAST(TS AS VARCHAR(30)) FROM EVENTS"), "2024-05-06 07:08:09.1230\n");
  EXPECT_EQ(Tgt2("SELECT BIG, BIGLOG FROM PARENT WHERE ID=1"), "9007199254740993,-5000000000\n");
  // After a complete run, nothing remains at the source: no log row, no logged field value and no
  // change kept for manual handling.
  EXPECT_EQ(Src("SELECT COUNT(*) FROM REPL$LOG"), "0\n");
  EXPECT_EQ(Src("SELECT COUNT(*) FROM REPL$FIELD"), "0\n");
  EXPECT_EQ(Src("SELECT COUNT(*) FROM REPL$MAN"), "0\n");
  // Statistics: per relation and per schema, both targets counted.
  EXPECT_EQ(CfgRows("SELECT RELATIONID,S_INSERT,S_UPDATE,S_DELETE,S_CONFLICT,S_ERROR FROM "
                    "RELATIONS ORDER BY RELATIONID"),
            "1,6,6,0,0,0\n2,4,2,2,0,0\n3,4,2,2,0,0\n4,4,2,2,0,0\n");
  // 18 = 6+4+4+4 inserts, 12 = 6+2+2+2 updates and 6 = 0+2+2+2 deletes, summed over both targets.
  EXPECT_EQ(CfgRows("SELECT S_INSERT,S_UPDATE,S_DELETE,S_CONFLICT,S_ERROR FROM SCHEMATA"),
            "18,12,6,0,0\n");
  // The end-of-run lines.
  const std::string log = log_.Text();
  // 18 is the number of changes logged: 9 inserts, 6 updates and 3 deletes.
  EXPECT_NE(log.find("SchemaId #1: LOG: D:18, U:18  MAN: I:0, U:0"), std::string::npos) << log;
  // Per target, I 9 = 3+2+2+2, U 6 = 3+1+1+1 and D 3 = 0+1+1+1.
  EXPECT_NE(log.find("DB: \"target1\" I: 9/9  U: 6/6  D: 3/3"), std::string::npos) << log;
  EXPECT_NE(log.find("DB: \"target2\" I: 9/9  U: 6/6  D: 3/3"), std::string::npos) << log;

  // A second run finds nothing to do; further changes flow in order.
  App({"INSERT INTO PARENT (ID, NAME) VALUES (4, 'four')", "UPDATE PARENT SET NAME='4' WHERE ID=4",
       "UPDATE PARENT SET ID=5 WHERE ID=4", "DELETE FROM PARENT WHERE ID=5",
       "INSERT INTO PARENT (ID, NAME) VALUES (5, 'again')"});
  // Insert, update, key change, delete, then a new insert of the deleted key 5. Any reordering on
  // the target would fail or leave a different row, so equality proves the order was kept.
  Replicate();
  ExpectTargetsEqualSource();
  EXPECT_EQ(Src("SELECT COUNT(*) FROM REPL$LOG"), "0\n");
}

// T(ID key, V logged, S common) with n rows inserted, then updated, some
// keys changed and some deleted, all by the application.
class BulkTest : public ReplTest {
 protected:
  void SetUpBulk() {
    CreateTable("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER, S VARCHAR(30))");
    AddRelation(1, "T", {{"ID", 1}, {"V", 2}, {"S", 3}});
    Deploy();
  }
  // One App call, so all five statements share one transaction. With n=30 and base 0, IDs 0..29
  // are inserted; multiples of 3 get V*3+1; multiples of 7 move up by 1000000, so 7 becomes
  // 1000007; rows whose current ID is a multiple of 5 are deleted; multiples of 11 get V set to
  // NULL. Each statement touches only IDs at or above base.
  void Changes(int n, int base = 0) {
    App({fmt::format("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < {0}) DO BEGIN "
                     "INSERT INTO T VALUES ({1} + :I, :I, 'row ' || :I); I = I + 1; END END",
                     n, base),
         fmt::format("UPDATE T SET V = V * 3 + 1, S = S || '+' WHERE MOD(ID, 3) = 0 AND ID >= {}",
                     base),
         fmt::format("UPDATE T SET ID = ID + 1000000 WHERE MOD(ID, 7) = 0 AND ID >= {}", base),
         fmt::format("DELETE FROM T WHERE MOD(ID, 5) = 0 AND ID >= {}", base),
         fmt::format("UPDATE T SET V = NULL WHERE MOD(ID, 11) = 0 AND ID >= {}", base)});
  }
  void ExpectEqual() {
    const std::string sql = "SELECT ID,V,S FROM T ORDER BY ID";
    const std::string want = Src(sql);
    EXPECT_EQ(Tgt1(sql), want);
    EXPECT_EQ(Tgt2(sql), want);
  }
  // One line "mask,count" per DBMASK still in REPL$LOG. An empty string means nothing is pending.
  std::string Pending() {
    return Src("SELECT DBMASK,COUNT(*) FROM REPL$LOG GROUP BY DBMASK ORDER BY DBMASK");
  }
  void LoseTargetDuringTheRun(const std::function<void()>& lose);
};

TEST_P(BulkTest, UnreachableTargetKeepsItsChangesUntilItIsBack) {
  SetUpBulk();
  Changes(30);
  // A file under a directory that does not exist, so every connection to DBID 3 fails.
  const std::string missing =
      ConnectionString(GetParam(), src_->dir().path() / "missing" / "gone.fdb");
  Cfg(fmt::format("UPDATE DATABASES SET FILENAME='{}' WHERE DBID=3", missing));
  // Counts carry their trailing newline as query text, so they compare directly with other query
  // text.
  const std::string changes = Src("SELECT COUNT(*) FROM REPL$LOG");
  Replicate();
  EXPECT_EQ(Tgt1("SELECT COUNT(*) FROM T"), Src("SELECT COUNT(*) FROM T"));
  EXPECT_EQ(Tgt2("SELECT COUNT(*) FROM T"), "0\n");
  EXPECT_EQ(Pending(), "2," + changes);  // every change, pending for target 2 only
  // The outcome's number is made into query text by adding "\n" before it is compared.
  EXPECT_EQ(std::to_string(engine_.LastRunOutcome().PendingChanges) + "\n", changes);
  EXPECT_EQ(engine_.LastRunOutcome().FailedChanges, 0);
  EXPECT_EQ(CfgRows("SELECT S_ERROR FROM RELATIONS"), "0\n");
  const std::string log = log_.Text();
  EXPECT_NE(log.find("DB: \"target1\" I: 30/30"), std::string::npos) << log;
  // The connection error is logged once for every change addressed to it.
  const std::regex failed(R"((^|\n)T [IUD] #\d+, key "[^"]*": [^\n]*gone\.fdb)");
  const auto lines =
      std::distance(std::sregex_iterator(log.begin(), log.end(), failed), std::sregex_iterator());
  EXPECT_EQ(std::to_string(lines) + "\n", changes) << log;

  // With the file name restored, the changes still pending for mask 2 are delivered and nothing
  // else is sent again.
  Cfg(fmt::format("UPDATE DATABASES SET FILENAME='{}' WHERE DBID=3", tgt2_->connectionString()));
  Replicate();
  ExpectEqual();
  EXPECT_EQ(Pending(), "");
  EXPECT_FALSE(engine_.LastRunOutcome().Failed());
}

// After the tenth change the target's replication connection goes away
// (lose() does it); the run drops that target, serves the others, and the
// next run brings it up to date.
void BulkTest::LoseTargetDuringTheRun(const std::function<void()>& lose) {
  SetUpBulk();
  Changes(40);
  engine_.OnUpdateStatus = [&](TTandor*, uint32_t, uint32_t count) {
    if (count == 10) lose();
  };
  Replicate();
  engine_.OnUpdateStatus = nullptr;
  EXPECT_EQ(Tgt2("SELECT COUNT(*) FROM T"), Src("SELECT COUNT(*) FROM T"));
  const std::string pending = Pending();
  // The pattern also matches "1,0\n", which the next line rules out.
  EXPECT_TRUE(std::regex_match(pending, std::regex("1,(\\d+)\n"))) << pending;
  EXPECT_NE(pending, "1,0\n");
  // A lost target is not recorded as an error or a conflict in the statistics.
  EXPECT_EQ(CfgRows("SELECT S_ERROR,S_CONFLICT FROM RELATIONS"), "0,0\n");
  Replicate();
  ExpectEqual();
  EXPECT_EQ(Pending(), "");
}

// A DBA shuts the replication attachment down. The private server sometimes
// leaves the answer to the next request on such an attachment pending; the
// ping of the lost-connection check then gives up after its timeout.
// The target commits in the background while the release of the change is
// already called on the source: a commit that fails must take the release
// back, so the change stays pending for that target alone.
TEST_P(BulkTest, RefusedTargetCommitKeepsTheChangePendingForThatTarget) {
  SetUpBulk();
  tgt2_->Exec("CREATE EXCEPTION E_REFUSED 'commit refused'");
  // The commit trigger raises while any row of T has V=-1. Only the transaction carrying row 500
  // is refused, because that row never becomes committed.
  tgt2_->Exec(
      "CREATE TRIGGER REFUSE ACTIVE ON TRANSACTION COMMIT AS BEGIN "
      "IF (EXISTS(SELECT 1 FROM T WHERE V = -1)) THEN EXCEPTION E_REFUSED; END");
  Changes(20);
  // Twenty changes before the refused insert and twenty after it place it in the middle of the
  // run.
  App({"INSERT INTO T VALUES (500, -1, 'refused')"});
  Changes(20, 1000);
  const std::string refused = Src("SELECT SEQID FROM REPL$LOG WHERE NEWPKEY='500'");
  Replicate();

  EXPECT_EQ(Tgt1("SELECT COUNT(*) FROM T"), Src("SELECT COUNT(*) FROM T"));
  EXPECT_EQ(Tgt2("SELECT COUNT(*) FROM T WHERE ID=500"), "0\n");
  // Target 1 received everything. Only the refused change stays, and only for mask 2.
  EXPECT_EQ(Pending(), "2,1\n");
  EXPECT_EQ(Src("SELECT SEQID FROM REPL$LOG"), refused);
  const std::string log = log_.Text();
  EXPECT_NE(log.find("T I #" + refused.substr(0, refused.size() - 1) + ": "), std::string::npos)
      << log;
  EXPECT_NE(log.find("commit refused"), std::string::npos) << log;
  // Every other change reached target 2 in spite of the refused one.
  EXPECT_EQ(Tgt2("SELECT ID,V,S FROM T ORDER BY ID"),
            Src("SELECT ID,V,S FROM T WHERE ID<>500 ORDER BY ID"));

  tgt2_->Exec("DROP TRIGGER REFUSE");
  Replicate();
  ExpectEqual();
  EXPECT_EQ(Pending(), "");
}

TEST_P(BulkTest, TargetAttachmentKilledDuringTheRunIsDroppedAndServedNextTime) {
  // Bounds the lost-connection ping, which can hang on the killed attachment, to 2 seconds.
  engine_.PingTimeoutMs = 2000;
  LoseTargetDuringTheRun([&] {
    // Deleting rows of MON$ATTACHMENTS ends those attachments. Every attachment of the replication
    // user is cut except the one issuing the statement.
    tgt1_->Exec(
        fmt::format("DELETE FROM MON$ATTACHMENTS WHERE MON$USER={} AND "
                    "MON$ATTACHMENT_ID<>CURRENT_CONNECTION",
                    replLogin().Quoted()));
  });
}

// The source's replication attachment killed while changes are under way
// (a release called, its commit or the target's running): the run ends with
// the lost connection and the next run brings every target level.
TEST_P(BulkTest, SourceAttachmentKilledDuringTheRunEndsItAndLosesNothing) {
  engine_.PingTimeoutMs = 2000;
  SetUpBulk();
  Changes(40);
  engine_.OnUpdateStatus = [&](TTandor*, uint32_t, uint32_t count) {
    if (count == 10)
      src_->Exec(
          fmt::format("DELETE FROM MON$ATTACHMENTS WHERE MON$USER={} AND "
                      "MON$ATTACHMENT_ID<>CURRENT_CONNECTION",
                      replLogin().Quoted()));
  };
  // Losing the source ends the run with an exception instead of skipping the source. The changes
  // stay in REPL$LOG and the next run delivers them.
  EXPECT_THROW(Replicate(), std::exception);
  engine_.OnUpdateStatus = nullptr;
  EXPECT_NE(Pending(), "");
  Replicate();
  ExpectEqual();
  EXPECT_EQ(Pending(), "");
}

// A change the target refuses in the middle of a batch is undone alone and
// kept in MAN as it would be by itself; the changes before and after it in
// the same batch are applied once and released.
TEST_P(BulkTest, ChangeRefusedInTheMiddleOfABatchIsHandledAlone) {
  SetUpBulk();
  // Counting applies shows that the changes around the refused one in the same batch were applied
  // only once each.
  CountAppliedRows(*tgt1_);
  tgt1_->Exec("CREATE EXCEPTION E_NO 'not here'");
  // Only the insert of ID 500 is refused on target 1, and target 2 takes it.
  tgt1_->Exec(
      "CREATE TRIGGER NO_ROW FOR T BEFORE INSERT AS BEGIN IF (NEW.ID = 500) THEN EXCEPTION E_NO; "
      "END");
  tgt1_->Exec("GRANT USAGE ON EXCEPTION E_NO TO TRIGGER NO_ROW");
  Changes(20);
  App({"INSERT INTO T VALUES (500, 1, 'refused')"});
  Changes(20, 1000);
  const int changes = std::stoi(Src("SELECT COUNT(*) FROM REPL$LOG"));
  Replicate();
  EXPECT_EQ(Pending(), "");
  // The refused change leaves REPL$LOG and is kept in REPL$MAN for mask 1 alone.
  EXPECT_EQ(Src("SELECT DBMASK, NEWPKEY FROM REPL$MAN"), "1,500\n");
  EXPECT_EQ(Tgt1("SELECT ID,V,S FROM T ORDER BY ID"),
            Src("SELECT ID,V,S FROM T WHERE ID<>500 ORDER BY ID"));
  EXPECT_EQ(Tgt2("SELECT ID,V,S FROM T ORDER BY ID"), Src("SELECT ID,V,S FROM T ORDER BY ID"));
  // Every change except the refused insert was counted exactly once on target 1.
  EXPECT_EQ(Tgt1("SELECT COUNT(*) FROM APPLY_COUNT"), std::to_string(changes - 1) + "\n");
  EXPECT_EQ(engine_.LastRunOutcome().FailedChanges, 1);
  EXPECT_EQ(CfgRows("SELECT S_ERROR FROM RELATIONS"), "1\n");
  const std::string log = log_.Text();
  EXPECT_NE(log.find("not here"), std::string::npos) << log;
}

// A database whose replication objects predate the record of applied
// changes is served one change at a time and says so; upgrading its objects
// keeps the changes pending at the source, and the next run batches.
TEST_P(BulkTest, TargetWithoutTheRecordIsServedAndUpgraded) {
  SetUpBulk();
  // Target 1 is left with replication objects that lack the record of applied changes.
  tgt1_->Exec("DROP TABLE REPL$APPLIED");
  Changes(30);
  Replicate();
  ExpectEqual();
  EXPECT_EQ(Pending(), "");
  EXPECT_NE(log_.Text().find("Target \"target1\" has no table REPL$APPLIED"), std::string::npos);
  Changes(30, 1000);
  const std::string pending = Pending();
  // Upgrading creates REPL$APPLIED on target 1 (checked below, empty) without touching the changes
  // pending at the source.
  engine_.UpgradeDatabase(1);
  engine_.UpgradeDatabase(2);
  EXPECT_EQ(Pending(), pending);
  EXPECT_EQ(Tgt1("SELECT COUNT(*) FROM REPL$APPLIED"), "0\n");
  // Only log text written after this offset is searched, so the first run's warning does not
  // count.
  const size_t before = log_.Text().size();
  Replicate();
  ExpectEqual();
  EXPECT_EQ(Pending(), "");
  EXPECT_EQ(log_.Text().substr(before).find("has no table"), std::string::npos);
}

class NetworkBulkTest : public BulkTest {};

// The network between the run and the target's server goes down.
TEST_P(NetworkBulkTest, TargetCutOffDuringTheRunIsDroppedAndServedNextTime) {
  TcpProxy proxy(Port());
  // Target 1 is reached through the proxy's port, so cutting the proxy cuts the network to it.
  Cfg(fmt::format("UPDATE DATABASES SET FILENAME='localhost/{}:{}' WHERE DBID=2", proxy.Port(),
                  tgt1_->file().string()));
  LoseTargetDuringTheRun([&] { proxy.Cut(); });
}

INSTANTIATE_TEST_SUITE_P(Server, NetworkBulkTest, ::testing::Values(Backend::Server),
                         BackendTestName);

#ifdef TANDOR_CLI
// The command-line tool run as another process: a settings file naming the
// configuration database, and the test's own connections released while the
// tool runs (embedded databases admit one process at a time).
class CliTest : public BulkTest {
 protected:
  // The settings file names the configuration database the child process reads. Its output goes to
  // a file that is appended on each run.
  void SetUp() override {
    BulkTest::SetUp();
    dir_ = std::make_unique<TempDir>("cli");
    ini_ = (*dir_ / "TANDOR.ini").string();
    out_ = (*dir_ / "child.out").string();
    std::ofstream f(ini_);
    f << "[Tandor.ConfigDatabase]\nDatabaseName=" << db_->connectionString()
      << "\nUser=SYSDBA\nPassword=" << SysdbaPassword() << "\nSQLDialect=3\n";
  }
  void TearDown() override {
    Reattach();
    BulkTest::TearDown();
  }
  // Detaches the engine from the configuration database and closes every test connection, so the
  // child process can open the embedded files. released_ makes repeated calls harmless.
  void Release() {
    if (released_) return;
    engine_.SetConfigDatabase(nullptr);
    for (TestDatabase* d : {db_.get(), src_.get(), tgt1_.get(), tgt2_.get()}) d->db().Close();
    released_ = true;
  }
  // Reopens the connections and reattaches the engine. Queries through the test's connections need
  // this after any Spawn or Run. TearDown calls it so the base teardown finds them open.
  void Reattach() {
    if (!released_) return;
    for (TestDatabase* d : {db_.get(), src_.get(), tgt1_.get(), tgt2_.get()}) d->db().Open();
    engine_.SetConfigDatabase(db());
    released_ = false;
  }
  // Releases first because the child needs the databases. In the child, stdout and stderr are
  // appended to out_: exit status 126 means that redirect failed, and 127 means execv returned.
  // The argv pointers point into `all`, which lives until execv.
  pid_t Spawn(const std::vector<std::string>& args) {
    Release();
    const pid_t pid = fork();
    if (pid == 0) {
      if (!freopen(out_.c_str(), "a", stderr) || !freopen(out_.c_str(), "a", stdout)) _exit(126);
      std::vector<std::string> all = {TANDOR_CLI, "-I:" + ini_};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(TANDOR_CLI, argv.data());
      _exit(127);
    }
    return pid;
  }
  // Runs the tool to its end; returns its exit status.
  int Run(const std::vector<std::string>& args) {
    const pid_t pid = Spawn(args);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Output() {
    std::ifstream in(out_);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::unique_ptr<TempDir> dir_;
  std::string ini_, out_;
  bool released_ = false;
};

// Runs of the command-line tool killed at random moments, with batches of
// several sizes: every change reaches every target exactly once, and no
// run reports anything as failed.
TEST_P(CliTest, KilledRunsLoseNothing) {
  SetUpBulk();
  CountAppliedRows(*tgt1_);
  CountAppliedRows(*tgt2_);
  Changes(1500);
  Changes(1500, 100000);
  const std::string changes = Src("SELECT COUNT(*) FROM REPL$LOG");
  // The seed decides batch sizes and sleep times, so a failing sequence of kills can be reproduced
  // from it.
  const TestSeed seed;
  std::mt19937 random(seed.Value());
  const char* batches[] = {"1", "7", "50", "500"};
  int killed = 0;
  // Up to eight rounds, each starting the tool with a random batch size and killing it with
  // SIGKILL if it still runs after 200 to 1699 ms. A tool that exited by itself must have
  // succeeded, and the loop stops there.
  for (int round = 0; round < 8; ++round) {
    const std::string batch = batches[random() % 4];
    SCOPED_TRACE("round " + std::to_string(round) + ", batch " + batch);
    const pid_t pid = Spawn({"replicate", "online", "--db", "1", "--batch", batch});
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 1500));
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ++killed;
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Output();
      break;
    }
  }
  // At least one kill is needed, or the test proved nothing about interrupted runs.
  EXPECT_GT(killed, 0);
  // A final run with the default batch delivers whatever the killed runs left.
  ASSERT_EQ(Run({"replicate", "online", "--db", "1"}), 0) << Output();
  Reattach();
  ExpectEqual();
  EXPECT_EQ(Pending(), "");
  EXPECT_EQ(Src("SELECT COUNT(*) FROM REPL$MAN"), "0\n");
  EXPECT_EQ(Src("SELECT COUNT(*) FROM REPL$FIELD"), "0\n");
  // Each change was applied on each target exactly once, whatever run or batch was interrupted.
  EXPECT_EQ(Tgt1("SELECT COUNT(*) FROM APPLY_COUNT"), changes);
  EXPECT_EQ(Tgt2("SELECT COUNT(*) FROM APPLY_COUNT"), changes);
  // The record of applied changes holds nothing once all is released.
  EXPECT_EQ(Tgt1("SELECT COUNT(*) FROM REPL$APPLIED"), "0\n");
  EXPECT_EQ(Tgt2("SELECT COUNT(*) FROM REPL$APPLIED"), "0\n");
  EXPECT_EQ(CfgRows("SELECT SUM(S_ERROR), SUM(S_CONFLICT) FROM RELATIONS"), "0,0\n");
}

TEST_P(CliTest, ExitStatusTellsWhetherTheRunCouldStart) {
  SetUpBulk();
  Changes(20);
  // Exit status 1: database 2 is a target, not the source of any schema.
  EXPECT_EQ(Run({"replicate", "online", "--db", "2"}), 1);
  EXPECT_NE(Output().find("Database 2 is not the source database of any schema"), std::string::npos)
      << Output();
  // A schema the configuration does not define is bad usage.
  EXPECT_EQ(Run({"replicate", "online", "--db", "1", "--schema", "7"}), 2);
  EXPECT_NE(Output().find("option --schema: schema 7 is not defined"), std::string::npos)
      << Output();
  EXPECT_EQ(Run({"replicate", "online", "--db", "1", "--options", "x"}), 2);
  // Batch sizes 0 and 100001 and batch times 0, -3 and 3600001 are out of range. 5x and the empty
  // string are not numbers. Each must give status 2 and name its option.
  for (const auto& [option, value] : {std::pair{"--batch", "0"},
                                      {"--batch", "100001"},
                                      {"--batch", "5x"},
                                      {"--batch", ""},
                                      {"--batch-ms", "0"},
                                      {"--batch-ms", "-3"},
                                      {"--batch-ms", "3600001"}}) {
    // out_ is appended by every run, so it is truncated first to make the search see this run's
    // message alone.
    std::ofstream(out_, std::ios::trunc).close();
    EXPECT_EQ(Run({"replicate", "online", "--db", "1", option, value}), 2) << option << value;
    EXPECT_NE(Output().find(std::string("option ") + option), std::string::npos) << Output();
  }
  // Serving DBID 3 alone fills target 2 and leaves target 1 untouched.
  EXPECT_EQ(Run({"replicate", "online", "--db", "1", "--targets", "3"}), 0) << Output();
  Reattach();
  EXPECT_EQ(Tgt1("SELECT COUNT(*) FROM T"), "0\n");
  EXPECT_EQ(Tgt2("SELECT COUNT(*) FROM T"), Src("SELECT COUNT(*) FROM T"));
  // Schema 1, group 1 serves both targets and brings target 1 level too.
  EXPECT_EQ(Run({"replicate", "online", "--db", "1", "--schema", "1", "--group", "1"}), 0)
      << Output();
  Reattach();
  ExpectEqual();
}

// A run that could not deliver everything says so in its exit status.
TEST_P(CliTest, ExitStatusTellsWhatTheRunLeftUndone) {
  SetUpBulk();
  Changes(10);
  const std::string missing =
      ConnectionString(GetParam(), src_->dir().path() / "missing" / "gone.fdb");
  Cfg(fmt::format("UPDATE DATABASES SET FILENAME='{}' WHERE DBID=3", missing));
  // Status 3 when the run left something undone: here 0 failed, but the changes for the
  // unreachable target remain pending.
  EXPECT_EQ(Run({"replicate", "online", "--db", "1"}), 3) << Output();
  EXPECT_NE(Output().find("Replication incomplete: 0 change(s) failed at a target (kept in MAN), "),
            std::string::npos)
      << Output();
  Reattach();
  Cfg(fmt::format("UPDATE DATABASES SET FILENAME='{}' WHERE DBID=3", tgt2_->connectionString()));
  tgt1_->Exec("CREATE EXCEPTION E_NO 'not here'");
  tgt1_->Exec(
      "CREATE TRIGGER NO_ROW FOR T BEFORE INSERT AS BEGIN IF (NEW.ID = 500) THEN EXCEPTION E_NO; "
      "END");
  tgt1_->Exec("GRANT USAGE ON EXCEPTION E_NO TO TRIGGER NO_ROW");
  App({"INSERT INTO T VALUES (500, 1, 'refused')"});
  // After the path is restored, the insert of ID 500 is refused by target 1 and kept in MAN.
  // Status 3 reports 1 failed and 0 pending.
  EXPECT_EQ(Run({"replicate", "online", "--db", "1"}), 3) << Output();
  EXPECT_NE(Output().find("Replication incomplete: 1 change(s) failed at a target (kept in MAN), "
                          "0 change(s) pending"),
            std::string::npos)
      << Output();
  // A change already kept in MAN does not make later runs incomplete.
  EXPECT_EQ(Run({"replicate", "online", "--db", "1"}), 0) << Output();
  Reattach();
  EXPECT_EQ(Src("SELECT DBMASK, NEWPKEY FROM REPL$MAN"), "1,500\n");
  EXPECT_EQ(Pending(), "");
  EXPECT_EQ(Run({"replicate", "online", "--help"}), 0);
  EXPECT_NE(Output().find("exit status: 0 everything delivered"), std::string::npos) << Output();
}

INSTANTIATE_TEST_SUITE_P(Backends, CliTest, ::testing::ValuesIn(AllBackends()), BackendTestName);
#endif

TEST_P(BulkTest, ReaderDoesNotWaitForOpenApplicationTransactions) {
  SetUpBulk();
  Changes(5);
  // An uncommitted insert on the source whose log row the run must not wait for.
  TIBTransaction open(&src_->db(), {"write", "read_committed", "rec_version", "wait"});
  open.StartTransaction();
  {
    TIBSQL q(&src_->db(), &open);
    q.SetSQL("INSERT INTO T VALUES (999, 1, 'open')");
    q.ExecQuery();
  }
  // A watchdog ends the open transaction should the run wait for it (the
  // run stays on this thread: local databases are refused off it).
  std::mutex m;
  std::condition_variable cv;
  bool runDone = false, watchdogFired = false;
  // If the run has not signalled within 30 seconds, the watchdog commits the open transaction to
  // let it finish and records that it had to.
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return runDone; })) {
      watchdogFired = true;
      open.Commit();
    }
  });
  Replicate();
  {
    std::lock_guard<std::mutex> lock(m);
    runDone = true;
  }
  cv.notify_all();
  watchdog.join();
  ASSERT_FALSE(watchdogFired) << "the run waited for an open application transaction";
  // The uncommitted row is not delivered; only the committed changes are.
  EXPECT_EQ(Tgt1("SELECT COUNT(*) FROM T WHERE ID=999"), "0\n");
  EXPECT_EQ(Tgt1("SELECT COUNT(*) FROM T"), Src("SELECT COUNT(*) FROM T"));
  open.Commit();
  Replicate();
  ExpectEqual();
  EXPECT_EQ(Tgt2("SELECT S FROM T WHERE ID=999"), "open\n");
}

// The reader streams the logged values and source rows of many changes in
// one statement each; a change committed after that statement read past its
// place still gets its own values and row, and the changes after it theirs.
TEST_P(BulkTest, ReaderReadsAChangeCommittedBehindItsStatements) {
  SetUpBulk();
  TIBDatabase* d = &src_->db();
  auto insert = [&](TIBTransaction& tr, int id) {
    TIBSQL q(d, &tr);
    q.SetSQL(fmt::format("INSERT INTO T VALUES ({0}, {0} * 10, 'row {0}')", id));
    q.ExecQuery();
  };
  // `late` inserts ID 2 between two committed inserts, so its change takes the middle sequence
  // number but stays invisible until it commits.
  TIBTransaction late(d, {"write", "read_committed", "rec_version", "wait"});
  late.StartTransaction();
  App({"INSERT INTO T VALUES (1, 10, 'row 1')"});
  insert(late, 2);  // its sequence number lies between the other two
  App({"INSERT INTO T VALUES (3, 30, 'row 3')"});

  auto conn = engine_.ConnectRepl(1, false, 1, 0);
  ASSERT_TRUE(conn);
  // A read_committed transaction, so a change committed later becomes visible to statements run
  // after that commit.
  TIBTransaction read(conn->db(), {"read", "read_committed", "rec_version", "nowait"});
  read.StartTransaction();
  TChangeReader reader(engine_, conn->db(), read, conn->Props);
  TIBSQL log(conn->db(), &read);
  log.SetSQL("SELECT * FROM REPL$LOG2(1,0) WHERE SEQID=:SEQID");
  TReplLogRecord_Online record(&engine_);
  // Loads the log row with the given SEQID through REPL$LOG2(1,0), then lets the reader fetch the
  // logged values and source row for it.
  auto read_change = [&](int32_t seqId) {
    log.ParamByName("SEQID").SetInteger(seqId);
    engine_.RunQuery(log);
    ASSERT_FALSE(log.Eof()) << seqId;
    record.LoadFromLog(log);
    log.Close();
    ASSERT_TRUE(reader.PrepareRecord(record, 3));
    reader.Read(record, true, false);
  };
  // SourceField 0 and 2 are compared with ID and S. Logged field 1 is compared with V, inserted as
  // id*10.
  auto expect_row = [&](int id) {
    SCOPED_TRACE(id);
    ASSERT_FALSE(record.NoSourceRecord());
    EXPECT_EQ(record.SourceField(0).AsInteger(), id);
    EXPECT_EQ(record.SourceField(2).GetAsString(), fmt::format("row {}", id));
    ASSERT_NE(record.GetLogField('N', 1), nullptr);
    EXPECT_EQ(record.GetLogField('N', 1)->AsInteger(), id * 10);
  };
  const std::string seqIds = Src("SELECT SEQID FROM REPL$LOG ORDER BY SEQID");
  // Only IDs 1 and 3 are visible, because `late` has not committed.
  ASSERT_EQ(std::count(seqIds.begin(), seqIds.end(), '\n'), 2) << seqIds;
  // stoi reads the first line. The substring from the first newline begins with that newline,
  // which stoi skips, so it reads the second line.
  const int32_t first = std::stoi(seqIds), third = std::stoi(seqIds.substr(seqIds.find('\n')));
  read_change(first);
  expect_row(1);
  // Closing between changes ends the reader's streaming statements, so the next read starts
  // statements that can see the later commit.
  reader.Close();
  late.Commit();
  const std::string all = Src("SELECT SEQID FROM REPL$LOG ORDER BY SEQID");
  const int32_t second = std::stoi(all.substr(all.find('\n')));
  ASSERT_GT(second, first);
  ASSERT_LT(second, third);
  read_change(second);
  expect_row(2);
  reader.Close();
  read_change(third);
  expect_row(3);
  reader.Close();
  read.Commit();
}

TEST_P(BulkTest, TargetModeAppliesATargetsOwnLog) {
  SetUpBulk();
  Changes(25);
  // In log mode the source's log empties but target 1 gets no rows; the changes wait in each
  // target's own log.
  Replicate(roLogMode);
  EXPECT_EQ(Tgt1("SELECT COUNT(*) FROM T"), "0\n");
  EXPECT_EQ(Pending(), "");
  auto conn = engine_.ConnectRepl(1, false, 2, 1);
  ASSERT_TRUE(conn);
  // A target-mode run without a list of targets is refused with ETandorError.
  EXPECT_THROW(engine_.ReplicateOnline({conn->db(), conn->Props, roTargetMode, {}, {}, {}}),
               ETandorError);
  // Connected to DBID 2 in group 1, target mode with targets {2} applies that database's own log
  // to it and empties it.
  engine_.ReplicateOnline({conn->db(), conn->Props, roTargetMode, {2}, {}, {}});
  const std::string sql = "SELECT ID,V,S FROM T ORDER BY ID";
  EXPECT_EQ(Tgt1(sql), Src(sql));
  EXPECT_EQ(Tgt1("SELECT COUNT(*) FROM REPL$LOG"), "0\n");
  EXPECT_EQ(Tgt1("SELECT COUNT(*) FROM REPL$FIELD"), "0\n");
  EXPECT_EQ(Tgt2("SELECT COUNT(*) FROM T"), "0\n");  // its own log is still waiting
}

TEST_P(BulkTest, SqlTextTargetWritesAReplayableScript) {
  TempDir dir("sql");
  const std::string script = (dir / "target2.sql").string();
  // DBTYPE 1 makes DBID 3 a script file instead of a database, written to the path in FILENAME.
  Cfg(fmt::format("UPDATE DATABASES SET DBTYPE=1, FILENAME='{}' WHERE DBID=3", script));
  CreateTable(
      "CREATE TABLE V (ID INTEGER NOT NULL, K2 VARCHAR(10) NOT NULL, TS TIMESTAMP, D DATE, "
      "T TIME, N NUMERIC(15,2), F DOUBLE PRECISION, S VARCHAR(30), PRIMARY KEY (ID, K2))");
  AddRelation(1, "V",
              {{"ID", 1}, {"K2", 1}, {"TS", 2}, {"D", 3}, {"T", 3}, {"N", 2}, {"F", 3}, {"S", 2}});
  Deploy();
  // Quotes inside keys and text, a leap day, fractions of times, a negative scaled number, a key
  // change and a delete all appear in the script.
  App(
      {"INSERT INTO V VALUES (1, 'a''b', '2024-01-02 03:04:05.678', '2024-02-29', '23:59:59.999', "
       "-12.34, 0.125, 'it''s')",
       "INSERT INTO V (ID, K2) VALUES (2, 'x')", "UPDATE V SET S='two', N=2 WHERE ID=2",
       "UPDATE V SET ID=3 WHERE ID=2", "INSERT INTO V (ID, K2, S) VALUES (4, 'y', 'gone')",
       "DELETE FROM V WHERE ID=4"});
  Replicate();
  const std::string sql = "SELECT ID,K2,TS,D,T,N,F,S FROM V ORDER BY ID";
  EXPECT_EQ(Tgt1(sql), Src(sql));
  std::ifstream in(script, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(^/\* @\d{8} \d{6} \*/\r\n/\* #1 \*/\r\n)")))
      << text;
  // Every column is written as a quoted string with embedded quotes doubled. Time parts are
  // separated by '-' in the text.
  EXPECT_NE(text.find("INSERT INTO \"V\"(\"ID\",\"K2\",\"TS\",\"D\",\"T\",\"N\",\"F\",\"S\")\r\n"
                      "VALUES('1','a''b','2024-01-02 03-04-05.678','2024-02-29','23-59-59.999',"
                      "'-12.34','0.125','it''s');"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("DELETE FROM \"V\" WHERE (\"ID\"='4') AND (\"K2\"='y');"), std::string::npos)
      << text;

  // V has no blob column, so no blob comment may appear.
  EXPECT_EQ(text.find("BLOB_"), std::string::npos);

  // Replayed by isql on an empty copy, the script gives the target's rows.
  TestDatabase copy(GetParam());
  // An empty copy with the same table. It is closed before isql runs, since an embedded database
  // admits one process at a time, and reopened for the comparison.
  copy.Exec(
      "CREATE TABLE V (ID INTEGER NOT NULL, K2 VARCHAR(10) NOT NULL, TS TIMESTAMP, D DATE, "
      "T TIME, N NUMERIC(15,2), F DOUBLE PRECISION, S VARCHAR(30), PRIMARY KEY (ID, K2))");
  copy.db().Close();
  const std::string command =
      fmt::format("isql-fb -q -b -user SYSDBA -password '{}' -i '{}' '{}' > '{}' 2>&1",
                  SysdbaPassword(), script, copy.connectionString(), (dir / "isql.out").string());
  // With -b, isql returns a nonzero status if a statement of the script fails, and its output is
  // printed for the failure.
  ASSERT_EQ(std::system(command.c_str()), 0) << std::ifstream(dir / "isql.out").rdbuf();
  copy.db().Open();
  EXPECT_EQ(Rows(&copy.db(), sql), Src(sql));
}

TEST_P(BulkTest, SqlTextTargetWritesBlobsAsComments) {
  TempDir dir("sqlblob");
  const std::string script = (dir / "target2.sql").string();
  Cfg(fmt::format("UPDATE DATABASES SET DBTYPE=1, FILENAME='{}' WHERE DBID=3", script));
  CreateTable("CREATE TABLE B (ID INTEGER NOT NULL PRIMARY KEY, M BLOB SUB_TYPE 1, X BLOB)");
  AddRelation(1, "B", {{"ID", 1}, {"M", 2}, {"X", 3}});
  Deploy();
  App({"INSERT INTO B VALUES (1, 'memo */ with \\ end', x'00FFA0')"});
  Replicate();
  std::ifstream in(script, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Blob columns are left out of the INSERT; their values follow as comments.
  EXPECT_NE(text.find("INSERT INTO \"B\"(\"ID\")\r\nVALUES('1');\r\n"), std::string::npos) << text;
  const size_t memo = text.find("/* BLOB_TXT:\"B\".\"M\" (\"ID\"='1')\r\n");
  ASSERT_NE(memo, std::string::npos) << text;
  std::string rel, value, cond, field;
  engine_.TextToBlob(text.substr(memo, text.find("*/\r\n\r\n", memo) + 6 - memo), rel, value, cond,
                     field);
  EXPECT_EQ(value, "memo */ with \\ end");
  // The binary blob is written as the hex digits of its bytes.
  EXPECT_NE(text.find("/* BLOB_BIN:\"B\".\"X\" (\"ID\"='1')\r\n00FFA0*/\r\n\r\n"),
            std::string::npos)
      << text;
}

INSTANTIATE_TEST_SUITE_P(Backends, BulkTest, ::testing::ValuesIn(AllBackends()), BackendTestName);

TEST_P(OnlineTest, RelationWithoutFieldDefinitionsIsReleased) {
  SetUpTables();
  App({"INSERT INTO BIGKEY VALUES (1, 'x')"});
  // BIGKEY (relation 4) loses its field definitions after the change was logged.
  Cfg("DELETE FROM FIELDS WHERE RELATIONID=4");
  Replicate();
  EXPECT_EQ(Tgt1("SELECT COUNT(*) FROM BIGKEY"), "0\n");
  EXPECT_EQ(Src("SELECT COUNT(*) FROM REPL$LOG"), "0\n");
  // The insert is released from the log and counted once for each target, yet neither target gets
  // the row.
  EXPECT_EQ(CfgRows("SELECT S_INSERT FROM RELATIONS WHERE RELATIONID=4"), "2\n");
}

INSTANTIATE_TEST_SUITE_P(Backends, OnlineTest, ::testing::ValuesIn(AllBackends()), BackendTestName);

}  // namespace
}  // namespace tandor::test
