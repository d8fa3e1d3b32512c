// Offline replication end to end on real databases: the source packs its
// pending changes, the transfer_file library carries the packages through a
// folder, the target applies them and answers, and the source releases its
// log. Both sides run on their own engine, as two sites would.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ErrorOf.h"
#include "ReplFixture.h"
#include "apply/TargetDatabase.h"
#include "offline/OfflineSteps.h"
#include "offline/PluginLibrary.h"

namespace tandor::test {
namespace {

namespace fs = std::filesystem;

const char* kItems = "SELECT ID,NAME,QTY FROM ITEMS ORDER BY ID";

std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// An engine that fails once it has handled a given number of changes, like
// a process that dies in the middle of a package.
class FailingEngine : public TTandor {
 public:
  int FailAt = -1;
  void DoUpdateStatus(uint32_t ticks, uint32_t count) override {
    if (FailAt >= 0 && static_cast<int>(count) >= FailAt) throw std::runtime_error("killed");
    TTandor::DoUpdateStatus(ticks, count);
  }
};

class OfflineRunTest : public ReplTest {
 protected:
  void SetUp() override {
    ReplTest::SetUp();
    if (HasFatalFailure()) return;
    SetPluginFolder(TANDOR_PLUGIN_DIR);
    target_.SetConfigDatabase(db());
    target_.DBLog = &log_;
    target_.ReplLog = &log_;
    CreateTable(
        "CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40), QTY INTEGER)");
    AddRelation(1, "ITEMS", {{"ID", 1}, {"NAME", 3}, {"QTY", 2}});
    Deploy();
    // Target 2 is reached offline; target 3 stays an online target.
    Cfg("UPDATE SCHEMADB SET OFFTRANSFER='file', OFFPARAMS='Dir=" + transport_.path().string() +
        "' WHERE SCHEMAID=1 AND DBID=2");
  }
  void TearDown() override {
    target_.SetConfigDatabase(nullptr);
    SetPluginFolder("");
    ReplTest::TearDown();
  }

  void Source(bool reportToSource = false, bool resend = false) {
    auto conn = engine_.ConnectRepl(1, false, 1, 0);
    ASSERT_TRUE(conn);
    TOfflineRunParams source;
    source.Database = conn->db();
    source.Properties = conn->Props;
    if (reportToSource) source.Options = roReportToSource;
    source.Steps.Resend = resend;
    source.OfflineDir = srcDir_.path().string();
    engine_.ReplicateOfflineSource(source);
  }
  void Target(TTandor& engine, uint16_t options = 0, bool resend = false) {
    auto conn = engine.ConnectRepl(1, true, 2, 1);
    ASSERT_TRUE(conn);
    TOfflineRunParams target;
    target.Database = conn->db();
    target.Properties = conn->Props;
    target.Options = options;
    target.Steps.Resend = resend;
    target.OfflineDir = tgtDir_.path().string();
    target.TgtDBIds = {2};
    engine.ReplicateOfflineTarget(target);
  }
  void Target(uint16_t options = 0) { Target(target_, options); }

  // The file name of the newest data package of the source.
  std::string NewestDataPackage() {
    return fmt::format(
        "00001_s_00001_00002_{:010d}",
        std::stoi(Src("SELECT MAX(TRANSFERID) FROM REPL$TRANSFER WHERE STATUS='S'")));
  }
  // The target's replication objects dropped with their data and made
  // again, as a re-deployment or a re-clone does.
  void RedeployTarget() {
    engine_.DropSystemObjects(1, 1, false, 2);
    engine_.CreateSystemObjects(1, 255, 2, 1);
    ASSERT_EQ(TargetTransfer(), "");
  }

  // Log rows that still wait for target 2 (bit 1), now or as pending.
  std::string WaitingForTarget() {
    return Src(
        "SELECT SEQID,DBMASK,DBMASK_PENDING FROM REPL$LOG WHERE BIN_AND(BIN_OR(DBMASK,"
        "DBMASK_PENDING),1)<>0 ORDER BY SEQID");
  }
  std::string SourceTransfer() {
    return Src(
        "SELECT TRANSFERID,STATUS,TRIM(IIF(STAMP_SENT IS NULL,'-','sent')),TRIM(IIF(STAMP_REC IS "
        "NULL,'-','rec')),TRIM(IIF(STAMP_PROC IS NULL,'-','proc')),TRANSFERID_ACK,RESEND_FLAG FROM "
        "REPL$TRANSFER ORDER BY STATUS,TRANSFERID");
  }
  std::string TargetTransfer() {
    return Tgt1(
        "SELECT TRANSFERID,STATUS,TRIM(IIF(STAMP_SENT IS NULL,'-','sent')),TRIM(IIF(STAMP_REC IS "
        "NULL,'-','rec')),TRIM(IIF(STAMP_PROC IS NULL,'-','proc')),TRANSFERID_ACK,RESEND_FLAG FROM "
        "REPL$TRANSFER ORDER BY STATUS,TRANSFERID");
  }

  TempDir transport_{"transport"}, srcDir_{"srcdir"}, tgtDir_{"tgtdir"};
  TTandor target_;
};

TEST_P(OfflineRunTest, ChangesTravelAndComeBackAcknowledged) {
  App({"INSERT INTO ITEMS VALUES (1, 'one', 10)", "INSERT INTO ITEMS VALUES (2, 'two', 20)",
       "INSERT INTO ITEMS VALUES (3, 'three', 30)"});
  App({"UPDATE ITEMS SET QTY=11, NAME='uno' WHERE ID=1", "DELETE FROM ITEMS WHERE ID=3"});

  Source();
  // Pending for the offline target, still waiting for the online one.
  EXPECT_EQ(Src("SELECT COUNT(*) FROM REPL$LOG WHERE DBMASK=2 AND DBMASK_PENDING=1"), "5\n");
  EXPECT_EQ(SourceTransfer(), "1,S,sent,-,-,<null>,N\n");
  EXPECT_EQ(FilesIn(srcDir_.path()), std::vector<std::string>{"00001_s_00001_00002_0000000001"});
  EXPECT_EQ(FilesIn(transport_.path()), std::vector<std::string>{"00001_s_00001_00002_0000000001"});

  Target();
  EXPECT_EQ(Tgt1(kItems), Src(kItems));
  EXPECT_EQ(Tgt1(kItems), "1,uno,11\n2,two,20\n");
  EXPECT_EQ(TargetTransfer(), "1,S,-,rec,proc,1,N\n1,T,sent,-,-,<null>,N\n");
  // The data package left the transport; the acknowledgement waits there
  // and stays in the target's folder until its receipt is confirmed.
  EXPECT_EQ(FilesIn(transport_.path()), std::vector<std::string>{"00001_t_00001_00002_0000000001"});
  EXPECT_EQ(FilesIn(tgtDir_.path()), std::vector<std::string>{"00001_t_00001_00002_0000000001"});

  Source();
  EXPECT_EQ(WaitingForTarget(), "");
  EXPECT_EQ(Src("SELECT COUNT(*) FROM REPL$LOG WHERE DBMASK=2 AND DBMASK_PENDING=0"), "5\n");
  EXPECT_EQ(SourceTransfer(), "1,S,sent,rec,proc,1,N\n1,T,-,rec,proc,<null>,N\n");
  EXPECT_EQ(FilesIn(srcDir_.path()), std::vector<std::string>{});
  EXPECT_EQ(FilesIn(transport_.path()), std::vector<std::string>{});
  // The second acknowledgement is due, but without changes no package goes.
  EXPECT_NE(log_.Text().find("No data in REPL$LOG"), std::string::npos);

  // The next data package carries it: the target learns that its
  // acknowledgement arrived and drops its copy.
  App({"UPDATE ITEMS SET QTY=21 WHERE ID=2"});
  Source();
  EXPECT_EQ(SourceTransfer(), "1,S,sent,rec,proc,1,N\n2,S,sent,-,-,<null>,N\n1,T,-,rec,proc,2,N\n");
  Target();
  EXPECT_EQ(Tgt1(kItems), Src(kItems));
  EXPECT_EQ(Tgt1("SELECT TRANSFERID,TRANSFERID_ACK,TRIM(IIF(STAMP_REC IS NULL,'-','rec')) FROM "
                 "REPL$TRANSFER WHERE STATUS='T' ORDER BY TRANSFERID"),
            "1,2,rec\n2,<null>,-\n");
  EXPECT_EQ(FilesIn(tgtDir_.path()), std::vector<std::string>{"00001_t_00001_00002_0000000002"});
  Source();
  EXPECT_EQ(WaitingForTarget(), "");
  // The online target was never touched by the offline run.
  EXPECT_EQ(Tgt2(kItems), "");
}

// The target side counts the changes of every package it processes in the
// statistics of their relation and schema (which keep their counts here:
// S_KEEP is 'Y').
TEST_P(OfflineRunTest, ProcessingCountsTheChangesInTheStatistics) {
  const std::string counts = "S_INSERT,S_UPDATE,S_DELETE,S_CONFLICT,S_ERROR";
  const std::string relation = "SELECT " + counts + " FROM RELATIONS WHERE RELATIONID=1";
  const std::string schema = "SELECT " + counts + " FROM SCHEMATA WHERE SCHEMAID=1";
  App({"INSERT INTO ITEMS VALUES (1, 'one', 10)", "INSERT INTO ITEMS VALUES (2, 'two', 20)",
       "INSERT INTO ITEMS VALUES (3, 'three', 30)"});
  App({"UPDATE ITEMS SET QTY=11 WHERE ID=1", "DELETE FROM ITEMS WHERE ID=3"});
  Source();
  Target();
  EXPECT_EQ(CfgRows(relation), "3,1,1,0,0\n");
  EXPECT_EQ(CfgRows(schema), "3,1,1,0,0\n");

  // An insert of a row the target has already: with the extended check a
  // conflict, without it an error of the target database.
  struct Case {
    int32_t id;
    uint16_t options;
    const char* want;
  };
  for (const Case& c : {Case{20, roExtendedCheck, "3,2,1,1,0\n"}, Case{21, 0, "3,3,1,1,1\n"}}) {
    tgt1_->Exec(fmt::format("INSERT INTO ITEMS VALUES ({}, 'already there', 0)", c.id));
    App({"UPDATE ITEMS SET QTY=QTY+1 WHERE ID=2",
         fmt::format("INSERT INTO ITEMS VALUES ({}, 'new', 1)", c.id)});
    Source();
    Target(c.options);
    EXPECT_EQ(CfgRows(relation), c.want) << c.options;
    EXPECT_EQ(CfgRows(schema), c.want) << c.options;
  }
}

// A change the target refuses is kept in the source's MAN table with the
// target's message and conflict report, whether the source asks for
// reports or not: it must never vanish.
struct Refusal {
  const char* name;
  bool reportToSource;
  uint16_t targetOptions;
  const char* man;  // SEQ, DBMASK, description, conflict report of the MAN row
};

const Refusal kRefusals[] = {
    {"database error, not asked", false, 0, "1,Database error,-\n"},
    {"database error, reported", true, 0, "1,Database error,-\n"},
    {"conflict, not asked", false, roExtendedCheck, "1,does exist,report\n"},
    {"conflict, reported", true, roExtendedCheck, "1,does exist,report\n"},
};

TEST_P(OfflineRunTest, RefusedChangesAreKeptInManWhetherOrNotTheSourceAsks) {
  // Encoded packages take the same road.
  Cfg("UPDATE SCHEMADB SET OFFENCODER='zlib' WHERE SCHEMAID=1 AND DBID=2");
  int id = 10;
  for (const Refusal& c : kRefusals) {
    SCOPED_TRACE(c.name);
    id += 10;
    tgt1_->Exec(fmt::format("INSERT INTO ITEMS VALUES ({}, 'already there', 0)", id));
    App({fmt::format("INSERT INTO ITEMS VALUES ({}, 'new', 1)", id),
         fmt::format("INSERT INTO ITEMS VALUES ({}, 'fine', 2)", id + 1)});
    Source(c.reportToSource);
    Target(c.targetOptions);
    EXPECT_EQ(target_.LastRunOutcome().FailedChanges, 1);
    Source(c.reportToSource);
    EXPECT_EQ(engine_.LastRunOutcome().FailedChanges, 1);
    EXPECT_EQ(WaitingForTarget(), "");
    EXPECT_EQ(
        Tgt1(fmt::format("SELECT NAME FROM ITEMS WHERE ID IN ({},{}) ORDER BY ID", id, id + 1)),
        "already there\nfine\n");
    EXPECT_EQ(Src(fmt::format(
                  "SELECT DBMASK,TRIM(IIF(DESCRIPTION LIKE '%Database error%ITEMS%','Database "
                  "error',IIF(DESCRIPTION LIKE '%does exist%ITEMS%','does exist','-'))),"
                  "TRIM(IIF(CONFLICT IS NULL,'-','report')) FROM REPL$MAN WHERE NEWPKEY "
                  "STARTING WITH '{}'",
                  id)),
              c.man);
  }
  EXPECT_NE(log_.Text().find("Decoding: zlib/"), std::string::npos);
  EXPECT_NE(log_.Text().find("1 change(s) refused by target 2 kept in MAN"), std::string::npos);
}

// A relation the target does not know answers with a failed entry: the
// source keeps the change in MAN instead of waiting for it forever.
TEST_P(OfflineRunTest, ChangeOfRelationUnknownAtTargetIsReportedBack) {
  App({"INSERT INTO ITEMS VALUES (1, 'one', 10)"});
  Source();
  Cfg("DELETE FROM FIELDS WHERE RELATIONID=1");
  Cfg("DELETE FROM RELATIONS WHERE RELATIONID=1");
  Target();
  EXPECT_NE(log_.Text().find("Relation 1 not defined in database"), std::string::npos);
  EXPECT_NE(log_.Text().find("Processed: total: 1, 0 REPL$LOG, 1 REPL$MAN record(s)"),
            std::string::npos);
  EXPECT_EQ(Tgt1(kItems), "");
  Source(true);
  EXPECT_EQ(WaitingForTarget(), "");
  EXPECT_EQ(Src("SELECT DBMASK,NEWPKEY FROM REPL$MAN"), "1,1\n");
}

// A package that carries no change (here only a second acknowledgement)
// is answered all the same.
TEST_P(OfflineRunTest, PackageWithoutChangesIsAcknowledged) {
  App({"INSERT INTO ITEMS VALUES (1, 'one', 10)"});
  Source();
  Target();
  Source();
  auto conn = engine_.ConnectRepl(1, false, 1, 0);
  ASSERT_TRUE(conn);
  const TOfflineMember member{conn->db(), conn->Props, 1, 1, 1, 2, srcDir_.path().string()};
  EXPECT_EQ(SaveDataPackage(engine_, member, false), 2);
  SendPackages(engine_, member, 'S', false);
  Target();
  // The second acknowledgement told the target when package 1 was sent.
  EXPECT_EQ(TargetTransfer(),
            "1,S,sent,rec,proc,1,N\n2,S,-,rec,proc,2,N\n1,T,sent,rec,proc,2,N\n"
            "2,T,sent,-,-,<null>,N\n");
  Source();
  EXPECT_EQ(SourceTransfer(),
            "1,S,sent,rec,proc,1,N\n2,S,sent,rec,proc,2,N\n1,T,sent,rec,proc,2,N\n"
            "2,T,-,rec,proc,<null>,N\n");
  EXPECT_EQ(FilesIn(srcDir_.path()), std::vector<std::string>{});
}

// A package damaged or addressed elsewhere is refused: nothing is applied,
// nothing is released, and the package stays at the transport.
struct Damage {
  const char* name;
  std::function<void(std::string&)> apply;
  const char* message;
};

const Damage kDamages[] = {
    {"body", [](std::string& p) { p[p.size() - 3] ^= 0x55; }, "Stream corrupted, bad CRC"},
    {"magic", [](std::string& p) { p[0] = 'X'; }, "Bad offline package magic number"},
    {"cut short", [](std::string& p) { p.resize(p.size() - 5); }, "Stream corrupted, bad CRC"},
    {"no whole header", [](std::string& p) { p.resize(40); }, "Bad package"},
    {"other group", [](std::string& p) { p[24] = 7; },
     "Unexpected offline package content name \"00001_s_00001_00002_0000000001\""},
};

TEST_P(OfflineRunTest, DamagedPackagesAreRefusedAndNothingIsReleased) {
  App({"INSERT INTO ITEMS VALUES (1, 'one', 10)"});
  Source();
  const fs::path file = transport_ / "00001_s_00001_00002_0000000001";
  const std::string good = ReadFile(file);
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.name);
    std::string bad = good;
    d.apply(bad);
    WriteFile(file, bad);
    const size_t mark = log_.Text().size();
    Target();
    EXPECT_NE(log_.Text().find(d.message, mark), std::string::npos) << log_.Text().substr(mark);
    EXPECT_EQ(Tgt1(kItems), "");
    EXPECT_EQ(TargetTransfer(), "");
    EXPECT_TRUE(fs::exists(file));
  }
  Source();
  EXPECT_EQ(Src("SELECT COUNT(*) FROM REPL$LOG WHERE DBMASK_PENDING=1"), "1\n");
  // Once the sound package arrives, everything goes through; a package
  // renamed on the way is known by its content.
  fs::remove(file);
  WriteFile(transport_ / "00001_s_00001_00002_renamed", good);
  Target();
  EXPECT_NE(
      log_.Text().find("Package name corrected according content "
                       "\"00001_s_00001_00002_renamed\"->\"00001_s_00001_00002_0000000001\"."),
      std::string::npos);
  EXPECT_EQ(FilesIn(transport_.path()), std::vector<std::string>{"00001_t_00001_00002_0000000001"});
  Source();
  EXPECT_EQ(Tgt1(kItems), "1,one,10\n");
  EXPECT_EQ(WaitingForTarget(), "");
}

TEST_P(OfflineRunTest, LostPackageIsResentAndDuplicateIsReacknowledged) {
  App({"INSERT INTO ITEMS VALUES (1, 'one', 10)"});
  Source();
  const fs::path first = transport_ / "00001_s_00001_00002_0000000001";
  const std::string copy = ReadFile(first);
  fs::remove(first);                                             // lost on the way
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // stamps count in seconds
  App({"INSERT INTO ITEMS VALUES (2, 'two', 20)"});
  Source();
  // Package 2 waits for package 1; a receipt tells the source it arrived.
  Target();
  EXPECT_EQ(target_.LastRunOutcome().WaitingPackages, 1);
  EXPECT_NE(log_.Text().find("Package \"00001_s_00001_00002_0000000002\" waits for package 1"),
            std::string::npos);
  Source();
  EXPECT_EQ(Tgt1(kItems), "");
  EXPECT_EQ(Src("SELECT COUNT(*) FROM REPL$LOG WHERE DBMASK_PENDING=1"), "2\n");
  EXPECT_EQ(Src("SELECT TRANSFERID FROM REPL$TRANSFER WHERE STATUS='S' AND STAMP_REC IS NOT NULL"),
            "2\n");

  // Without resend the lost one is not sent again; with it, it is.
  Source(false, false);
  EXPECT_FALSE(fs::exists(first));
  Source(false, true);
  EXPECT_TRUE(fs::exists(first));
  EXPECT_NE(log_.Text().find("Resending package: \"00001_s_00001_00002_0000000001\""),
            std::string::npos);
  Target();
  EXPECT_FALSE(target_.LastRunOutcome().Failed());
  Source();
  EXPECT_EQ(Tgt1(kItems), Src(kItems));
  EXPECT_EQ(WaitingForTarget(), "");

  // The same package once more: saved once, flagged, and reacknowledged
  // with the next acknowledgement.
  WriteFile(first, copy);
  Target();
  EXPECT_EQ(Tgt1("SELECT RESEND_FLAG FROM REPL$TRANSFER WHERE STATUS='S' AND TRANSFERID=1"), "Y\n");
  EXPECT_EQ(Tgt1(kItems), Src(kItems));
  App({"INSERT INTO ITEMS VALUES (3, 'three', 30)"});
  Source();
  Target();
  EXPECT_EQ(Tgt1("SELECT RESEND_FLAG FROM REPL$TRANSFER WHERE STATUS='S' AND TRANSFERID=1"), "N\n");
  const size_t mark = log_.Text().size();
  Source();
  EXPECT_NE(log_.Text().find("2nd acknowledge(s), 1 resend(s)", mark), std::string::npos);
  EXPECT_EQ(Tgt1(kItems), Src(kItems));
  EXPECT_EQ(WaitingForTarget(), "");
}

// Data packages are applied in the order the source made them, however they
// arrive: one whose predecessor was held up waits for it, so an older
// change never overwrites a newer one.
struct Holdup {
  const char* name;
  // Keeps package file (its name) from the target; release undoes it.
  std::function<void(const fs::path&transport, const fs::path&tgtDir, const fs::path&aside,
                     const std::string&file)>
      hold, release;
};

const Holdup kHoldups[] = {
    {"delayed at the transport",
     [](const fs::path& transport, const fs::path&, const fs::path& aside,
        const std::string& file) { fs::rename(transport / file, aside / file); },
     [](const fs::path& transport, const fs::path&, const fs::path& aside,
        const std::string& file) { fs::rename(aside / file, transport / file); }},
    {"failed to save at the target",
     [](const fs::path&, const fs::path& tgtDir, const fs::path&, const std::string& file) {
       fs::create_directories(tgtDir / file);
     },
     [](const fs::path&, const fs::path& tgtDir, const fs::path&, const std::string& file) {
       fs::remove(tgtDir / file);
     }},
};

TEST_P(OfflineRunTest, PackagesAreAppliedInTheOrderTheSourceMadeThem) {
  TempDir aside("aside");
  App({"INSERT INTO ITEMS VALUES (5, 'a0', 0)"});
  Source();
  Target();
  Source();
  char tag = 'a';
  for (const Holdup& h : kHoldups) {
    SCOPED_TRACE(h.name);
    ++tag;
    const std::string before = Tgt1(kItems);
    App({fmt::format("UPDATE ITEMS SET NAME='{}1' WHERE ID=5", tag)});
    Source();
    const std::string held =
        fmt::format("00001_s_00001_00002_{:010d}",
                    std::stoi(Src("SELECT MAX(TRANSFERID) FROM REPL$TRANSFER WHERE STATUS='S'")));
    h.hold(transport_.path(), tgtDir_.path(), aside.path(), held);
    App({fmt::format("UPDATE ITEMS SET NAME='{}2' WHERE ID=5", tag)});
    Source();

    const size_t mark = log_.Text().size();
    Target();
    EXPECT_EQ(Tgt1(kItems), before);
    EXPECT_EQ(target_.LastRunOutcome().WaitingPackages, 1);
    EXPECT_NE(
        log_.Text().find("waits for package " + std::to_string(std::stoi(held.substr(20))), mark),
        std::string::npos)
        << log_.Text().substr(mark);
    Source();
    EXPECT_EQ(Src("SELECT COUNT(*) FROM REPL$LOG WHERE DBMASK_PENDING=1"), "2\n");

    h.release(transport_.path(), tgtDir_.path(), aside.path(), held);
    Target();
    EXPECT_FALSE(target_.LastRunOutcome().Failed());
    EXPECT_EQ(Tgt1(kItems), fmt::format("5,{}2,0\n", tag));
    Source();
    EXPECT_EQ(WaitingForTarget(), "");
    EXPECT_EQ(Tgt1(kItems), Src(kItems));
  }
}

// A receipt (the target's word that a package arrived but waits) is closed
// like an acknowledgement by the next data package: no file of it stays and
// no later acknowledgement or resend carries it again.
TEST_P(OfflineRunTest, ReceiptsAreClosedOnceTheLatePackageArrives) {
  TempDir aside("aside");
  App({"INSERT INTO ITEMS VALUES (5, 'a0', 0)"});
  Source();
  Target();
  Source();
  App({"UPDATE ITEMS SET NAME='b1' WHERE ID=5"});
  Source();
  const std::string late = NewestDataPackage();
  fs::rename(transport_ / late, aside / late);
  App({"UPDATE ITEMS SET NAME='b2' WHERE ID=5"});
  Source();
  Target();
  EXPECT_EQ(target_.LastRunOutcome().WaitingPackages, 1);
  EXPECT_NE(log_.Text().find("(receipt of 1 waiting package(s)"), std::string::npos);
  Source();
  fs::rename(aside / late, transport_ / late);
  Target();
  EXPECT_EQ(Tgt1(kItems), "5,b2,0\n");
  Source();
  // Rounds with changes carry the second acknowledgements, the receipt's
  // among them; a resend from the target then sends nothing old.
  for (const char* name : {"c1", "c2"}) {
    App({fmt::format("UPDATE ITEMS SET NAME='{}' WHERE ID=5", name)});
    Source(false, true);
    Target(target_, 0, true);
    Source(false, true);
  }
  EXPECT_EQ(log_.Text().find("Resending package"), std::string::npos) << log_.Text();
  EXPECT_EQ(Tgt1(kItems), Src(kItems));
  EXPECT_EQ(WaitingForTarget(), "");
  // Only the newest acknowledgement still waits for its confirmation.
  const std::string newest =
      Tgt1("SELECT MAX(TRANSFERID) FROM REPL$TRANSFER WHERE STATUS='T'").substr(0, 1);
  EXPECT_EQ(Tgt1("SELECT TRANSFERID FROM REPL$TRANSFER WHERE STATUS='T' AND (TRANSFERID_ACK IS "
                 "NULL OR STAMP_REC IS NULL)"),
            newest + "\n");
  EXPECT_EQ(FilesIn(tgtDir_.path()),
            std::vector<std::string>{"00001_t_00001_00002_000000000" + newest});
  EXPECT_EQ(FilesIn(srcDir_.path()), std::vector<std::string>{});
  EXPECT_EQ(Src("SELECT COUNT(*) FROM REPL$TRANSFER WHERE STATUS='T' AND TRANSFERID_ACK IS NULL"),
            "1\n");
}

// A target whose replication objects were dropped with their data and made
// again forgets every package: it must not wait for one the source already
// saw acknowledged, and a package number its database gives out again is a
// new package.
TEST_P(OfflineRunTest, RedeployedTargetDoesNotWaitForPackagesItForgot) {
  App({"INSERT INTO ITEMS VALUES (5, 'a0', 0)"});
  Source();
  Target();
  Source();
  RedeployTarget();
  // As if the target database itself was made again: its package numbers
  // start over (packages are told apart by their creation second).
  tgt1_->Exec("SET GENERATOR REPL$GEN_TRANSFERID TO 0");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  App({"UPDATE ITEMS SET NAME='a1' WHERE ID=5"});
  Source();
  Target();
  EXPECT_FALSE(target_.LastRunOutcome().Failed()) << log_.Text();
  EXPECT_EQ(Tgt1(kItems), "5,a1,0\n");
  Source();
  EXPECT_NE(log_.Text().find("Package \"00001_t_00001_00002_0000000001\" reuses the number"),
            std::string::npos)
      << log_.Text();
  EXPECT_FALSE(engine_.LastRunOutcome().Failed()) << log_.Text();
  EXPECT_EQ(WaitingForTarget(), "");
  EXPECT_EQ(FilesIn(srcDir_.path()), std::vector<std::string>{});
}

// Set up again while a package waited there: the target lost a package the
// source knew as received. Its receipt asks for it again, and a resend
// brings it, since the source keeps every package until it is acknowledged.
TEST_P(OfflineRunTest, TargetSetUpAgainAsksForTheLostPackageAgain) {
  TempDir aside("aside");
  App({"INSERT INTO ITEMS VALUES (5, 'a0', 0)"});
  Source();
  Target();
  Source();
  App({"UPDATE ITEMS SET NAME='b1' WHERE ID=5"});
  Source();
  const std::string held = NewestDataPackage();
  fs::rename(transport_ / held, aside / held);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // stamps count in seconds
  App({"UPDATE ITEMS SET NAME='b2' WHERE ID=5"});
  Source();
  const std::string waiting = NewestDataPackage();
  Target();  // waits for the held one; the receipt tells the source
  Source();
  EXPECT_EQ(Src("SELECT TRANSFERID FROM REPL$TRANSFER WHERE STATUS='S' AND STAMP_REC IS NOT NULL "
                "AND STAMP_PROC IS NULL"),
            std::to_string(std::stoi(waiting.substr(20))) + "\n");
  EXPECT_TRUE(fs::exists(srcDir_ / waiting));

  RedeployTarget();
  fs::rename(aside / held, transport_ / held);
  Target();
  EXPECT_EQ(Tgt1(kItems), "5,b1,0\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  App({"UPDATE ITEMS SET NAME='b3' WHERE ID=5"});
  Source();
  const size_t mark = log_.Text().size();
  Target();
  EXPECT_NE(
      log_.Text().find(
          "asking for package " + std::to_string(std::stoi(waiting.substr(20))) + " again", mark),
      std::string::npos)
      << log_.Text().substr(mark);
  Source(false, true);
  EXPECT_NE(log_.Text().find("Resending package: \"" + waiting + "\"", mark), std::string::npos)
      << log_.Text().substr(mark);
  Target();
  EXPECT_FALSE(target_.LastRunOutcome().Failed()) << log_.Text().substr(mark);
  Source();
  EXPECT_EQ(Tgt1(kItems), "5,b3,0\n");
  EXPECT_EQ(WaitingForTarget(), "");
}

// Each target numbers its acknowledgements itself, so two targets answer
// with the same numbers: a second acknowledgement goes only to the target
// whose acknowledgement it confirms.
TEST_P(OfflineRunTest, SecondAcknowledgementsGoToTheTargetThatSentThem) {
  Cfg("UPDATE SCHEMADB SET OFFTRANSFER='file', OFFPARAMS='Dir=" + transport_.path().string() +
      "' WHERE SCHEMAID=1 AND DBID=3");
  TempDir thirdDir("tgt3dir");
  TTandor third;
  third.SetConfigDatabase(db());
  third.DBLog = &log_;
  third.ReplLog = &log_;
  auto targetThree = [&] {
    auto conn = third.ConnectRepl(1, true, 3, 1);
    ASSERT_TRUE(conn);
    TOfflineRunParams target;
    target.Database = conn->db();
    target.Properties = conn->Props;
    target.OfflineDir = thirdDir.path().string();
    target.TgtDBIds = {3};
    third.ReplicateOfflineTarget(target);
  };
  App({"INSERT INTO ITEMS VALUES (1, 'one', 10)"});
  Source();
  Target();
  targetThree();
  Source();
  EXPECT_EQ(Src("SELECT DBID,TRANSFERID FROM REPL$TRANSFER WHERE STATUS='T' ORDER BY DBID"),
            "2,1\n3,1\n");
  App({"UPDATE ITEMS SET QTY=11 WHERE ID=1"});
  const size_t mark = log_.Text().size();
  Source();
  const std::string run = log_.Text().substr(mark);
  EXPECT_EQ(run.find("2 acknowledge(s)"), std::string::npos) << run;
  EXPECT_NE(run.find("1 record(s) in 1 relation(s), 1 acknowledge(s)"), std::string::npos) << run;
  Target();
  targetThree();
  Source();
  EXPECT_EQ(Tgt1(kItems), Src(kItems));
  EXPECT_EQ(Tgt2(kItems), Src(kItems));
  EXPECT_EQ(Src("SELECT DBID,TRANSFERID,TRANSFERID_ACK FROM REPL$TRANSFER WHERE STATUS='T' AND "
                "TRANSFERID=1 ORDER BY DBID"),
            "2,1,3\n3,1,4\n");
  third.SetConfigDatabase(nullptr);
}

TEST_P(OfflineRunTest, RunsBrokenOffMidPackageLoseNothing) {
  std::vector<std::string> inserts;
  for (int i = 1; i <= 6; ++i)
    inserts.push_back(fmt::format("INSERT INTO ITEMS VALUES ({}, 'n{}', {})", i, i, i));
  App(inserts);
  App({"UPDATE ITEMS SET QTY=QTY+100 WHERE ID<=3", "DELETE FROM ITEMS WHERE ID=6"});

  // The source dies while packing: no change is pending, no package exists.
  FailingEngine source;
  source.SetConfigDatabase(db());
  source.DBLog = &log_;
  source.ReplLog = &log_;
  source.FailAt = 4;
  {
    auto conn = source.ConnectRepl(1, false, 1, 0);
    ASSERT_TRUE(conn);
    EXPECT_EQ(ErrorOf([&] {
                TOfflineRunParams params;
                params.Database = conn->db();
                params.Properties = conn->Props;
                params.OfflineDir = srcDir_.path().string();
                source.ReplicateOfflineSource(params);
              }),
              "killed");
  }
  EXPECT_EQ(Src("SELECT COUNT(*) FROM REPL$LOG WHERE DBMASK_PENDING<>0"), "0\n");
  EXPECT_EQ(SourceTransfer(), "");
  EXPECT_EQ(FilesIn(srcDir_.path()), std::vector<std::string>{});
  Source();

  // The target dies while applying: the package stays for the next run.
  FailingEngine target;
  target.SetConfigDatabase(db());
  target.DBLog = &log_;
  target.ReplLog = &log_;
  target.FailAt = 5;
  Target(target);
  EXPECT_NE(Tgt1(kItems), Src(kItems));
  EXPECT_EQ(Tgt1("SELECT COUNT(*) FROM REPL$TRANSFER WHERE STATUS='S' AND STAMP_PROC IS NULL"),
            "1\n");
  EXPECT_EQ(Tgt1("SELECT COUNT(*) FROM REPL$TRANSFER WHERE STATUS='T'"), "0\n");
  target.FailAt = -1;
  Target(target);
  Source();
  EXPECT_EQ(Tgt1(kItems), Src(kItems));
  EXPECT_EQ(WaitingForTarget(), "");
  target.SetConfigDatabase(nullptr);
  source.SetConfigDatabase(nullptr);
}

TEST_P(OfflineRunTest, MissingOfflineMethodIsReportedAndNothingMoves) {
  Cfg("UPDATE SCHEMADB SET OFFTRANSFER='nosuch' WHERE SCHEMAID=1 AND DBID=2");
  App({"INSERT INTO ITEMS VALUES (1, 'one', 10)"});
  Source();
  EXPECT_NE(log_.Text().find("Cannot load transfer library"), std::string::npos);
  // Packed and kept for a later send with a working library.
  EXPECT_EQ(SourceTransfer(), "1,S,-,-,-,<null>,N\n");
  Cfg("UPDATE SCHEMADB SET OFFTRANSFER='file' WHERE SCHEMAID=1 AND DBID=2");
  Source();
  Target();
  Source();
  EXPECT_EQ(Tgt1(kItems), "1,one,10\n");
  EXPECT_EQ(WaitingForTarget(), "");
}

INSTANTIATE_TEST_SUITE_P(Backends, OfflineRunTest, ::testing::ValuesIn(AllBackends()),
                         BackendTestName);

}  // namespace
}  // namespace tandor::test
