// Values of every non-text column kind at their limits travel exactly: as
// keys (found again by updates and deletes at the target) and as values,
// logged by the capture triggers and read from the source row, online and
// offline, in a database of character set NONE and one of UTF8.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "ReplFixture.h"
#include "offline/PluginLibrary.h"

namespace tandor::test {
namespace {

struct KindCase {
  const char* table;
  const char* type;
  bool key;     // the kind is also the table's key
  bool asText;  // compared through the server's own full text (time stamps)
  std::vector<Variant> values;
};

Variant D(double d) { return Variant(d); }
Variant F(float f) { return Variant(static_cast<double>(f)); }
Variant S(const char* s) { return Variant(std::string(s)); }
Variant B(const std::string& bytes) { return Variant(bytes); }

const std::vector<KindCase>& Kinds() {
  using L = std::numeric_limits<double>;
  using FL = std::numeric_limits<float>;
  static const std::vector<KindCase> kinds = {
      {"K_SMALLINT", "SMALLINT", true, false, {S("-32768"), S("32767"), S("0")}},
      {"K_INTEGER", "INTEGER", true, false, {S("-2147483648"), S("2147483647")}},
      {"K_BIGINT", "BIGINT", true, false, {S("-9223372036854775808"), S("9223372036854775807")}},
      {"K_NUM4", "NUMERIC(4,2)", true, false, {S("-327.68"), S("327.67"), S("0.29")}},
      {"K_NUM9", "NUMERIC(9,3)", true, false, {S("-2147483.648"), S("2147483.647"), S("0.001")}},
      {"K_NUM18",
       "NUMERIC(18,4)",
       true,
       false,
       {S("-922337203685477.5808"), S("922337203685477.5807")}},
      {"K_DEC4", "DECIMAL(4,1)", true, false, {S("-214748364.8"), S("214748364.7"), S("0.1")}},
      {"K_DEC9", "DECIMAL(9,9)", true, false, {S("-2.147483648"), S("0.999999999")}},
      // More decimals than a double holds, as keys, logged and source values.
      {"K_DEC18",
       "DECIMAL(18,18)",
       true,
       false,
       {S("-9.223372036854775808"), S("0.3"), S("0.123456789012345678"),
        S("9.223372036854775807")}},
      {"K_NUM1810",
       "NUMERIC(18,10)",
       true,
       false,
       {S("-99999999.9999999999"), S("99999999.9999999999"), S("0.0000000001")}},
      {"K_FLOAT",
       "FLOAT",
       true,
       false,
       {F(FL::denorm_min()), F(FL::min()), F(-FL::max()), F(0.1f), F(-0.0f), F(16777217.0f)}},
      {"K_DOUBLE",
       "DOUBLE PRECISION",
       true,
       false,
       {D(0.1 + 0.2), D(0.3), D(-2.5e-300), D(L::denorm_min()), D(L::min()), D(-L::max()), D(-0.0),
        D(1.0 / 3.0), D(123456789012345678.0)}},
      {"K_DATE", "DATE", true, true, {S("0001-01-01"), S("9999-12-31"), S("1899-12-30")}},
      // Firebird keeps 1/10000 s, finer than the package stamp form.
      {"K_TIME",
       "TIME",
       true,
       true,
       {S("00:00:00.0000"), S("23:59:59.9990"), S("12:00:00.0010"), S("23:59:59.9999"),
        S("00:00:00.0001")}},
      {"K_STAMP",
       "TIMESTAMP",
       true,
       true,
       {S("0001-01-01 00:00:00.0000"), S("9999-12-31 23:59:59.9990"), S("1899-12-30 00:00:00.0010"),
        S("2024-02-29 12:34:56.7890"), S("9999-12-31 23:59:59.9999"), S("0001-01-01 00:00:00.0001"),
        S("1899-12-30 00:00:00.0001")}},
      {"K_OCTETS",
       "VARCHAR(20) CHARACTER SET OCTETS",
       false,
       false,
       {B(std::string("\0\1\xFF\0", 4)), B(std::string("a\0", 2)), B("a")}},
      {"K_BLOB",
       "BLOB SUB_TYPE 0",
       false,
       false,
       {B(std::string("\0\1\xFF\0", 4)), B(std::string("\0", 1)), B(std::string(70000, '\0'))}},
      {"K_MEMO",
       "BLOB SUB_TYPE TEXT",
       false,
       false,
       {B(std::string("a\0b", 3)), B(std::string("\0", 1)), B(std::string(40000, 'x'))}},
  };
  return kinds;
}

class ValueKinds : public ReplTest {
 protected:
  void SetUp() override {
    ReplTest::SetUp();
    if (HasFatalFailure()) return;
    SetPluginFolder(TANDOR_PLUGIN_DIR);
    target_.SetConfigDatabase(db());
    target_.DBLog = &log_;
    target_.ReplLog = &log_;
    Cfg("UPDATE DATABASES SET CHARSET='" + DatabaseCharSet() + "'");
    int relationId = 0;
    for (const KindCase& k : Kinds()) {
      const std::string key = k.key ? "K" : "ID";
      CreateTable(fmt::format(
          "CREATE TABLE {} (ID INTEGER {}, K {} {}, V {}, W {}, PRIMARY KEY ({}))", k.table,
          k.key ? "" : "NOT NULL", k.type, k.key ? "NOT NULL" : "", k.type, k.type, key));
      // V is logged by the capture trigger, W read from the source row.
      AddRelation(++relationId, k.table,
                  k.key ? std::vector<FieldSpec>{{"K", 1}, {"V", 2}, {"W", 3}, {"ID", 3}}
                        : std::vector<FieldSpec>{{"ID", 1}, {"K", 3}, {"V", 2}, {"W", 3}});
    }
    Deploy();
    // Target 2 is reached offline, target 3 online.
    Cfg("UPDATE SCHEMADB SET OFFTRANSFER='file', OFFPARAMS='Dir=" + transport_.path().string() +
        "' WHERE SCHEMAID=1 AND DBID=2");
  }
  void TearDown() override {
    target_.SetConfigDatabase(nullptr);
    SetPluginFolder("");
    ReplTest::TearDown();
  }

  // Inserts every value as key and values, moves every row to a new id (an
  // update found by its key) and deletes the first row (a delete found by
  // its key).
  void ChangeSource() {
    TIBDatabase* d = &src_->db();
    TIBTransaction tr(d, {"write", "read_committed", "rec_version", "wait"});
    tr.StartTransaction();
    for (const KindCase& k : Kinds()) {
      int id = 0;
      for (const Variant& v : k.values) {
        TIBSQL q(d, &tr);
        q.SetSQL(fmt::format("INSERT INTO {} (ID,K,V,W) VALUES (:ID,:K,:V,:W)", k.table));
        q.ParamByName("ID").SetInteger(++id);
        for (const char* p : {"K", "V", "W"}) q.ParamByName(p).SetValue(v);
        q.ExecQuery();
      }
    }
    tr.Commit();
    for (const KindCase& k : Kinds())
      App({fmt::format("UPDATE {} SET ID=ID+100", k.table),
           fmt::format("DELETE FROM {} WHERE ID=101", k.table)});
  }

  static std::string Select(const KindCase& k) {
    if (k.asText)
      return fmt::format(
          "SELECT ID,CAST(K AS VARCHAR(40)),CAST(V AS VARCHAR(40)),CAST(W AS VARCHAR(40)) FROM {} "
          "ORDER BY ID",
          k.table);
    return fmt::format("SELECT ID,K,V,W FROM {} ORDER BY ID", k.table);
  }

  // Inserts a row of values on one database, in one transaction.
  static void Insert(TestDatabase& d, const KindCase& k, int id, const Variant& key,
                     const Variant& value) {
    TIBDatabase* db = &d.db();
    TIBTransaction tr(db, {"write", "read_committed", "rec_version", "wait"});
    tr.StartTransaction();
    TIBSQL q(db, &tr);
    q.SetSQL(fmt::format("INSERT INTO {} (ID,K,V,W) VALUES (:ID,:K,:V,:V)", k.table));
    q.ParamByName("ID").SetInteger(id);
    q.ParamByName("K").SetValue(key);
    q.ParamByName("V").SetValue(value);
    q.ExecQuery();
    tr.Commit();
  }

  void ExpectTargetsHoldTheSource(size_t deletedRows = 1) {
    for (const KindCase& k : Kinds()) {
      SCOPED_TRACE(k.table);
      const std::string source = Src(Select(k));
      EXPECT_EQ(std::count(source.begin(), source.end(), '\n'),
                static_cast<std::ptrdiff_t>(k.values.size() - deletedRows));
      EXPECT_EQ(Tgt1(Select(k)), source) << "offline";
      EXPECT_EQ(Tgt2(Select(k)), source) << "online";
    }
  }

  void Offline() {
    {
      auto conn = engine_.ConnectRepl(1, false, 1, 0);
      ASSERT_TRUE(conn);
      TOfflineRunParams source;
      source.Database = conn->db();
      source.Properties = conn->Props;
      source.OfflineDir = srcDir_.path().string();
      engine_.ReplicateOfflineSource(source);
    }
    auto conn = target_.ConnectRepl(1, true, 2, 1);
    ASSERT_TRUE(conn);
    TOfflineRunParams target;
    target.Database = conn->db();
    target.Properties = conn->Props;
    target.OfflineDir = tgtDir_.path().string();
    target_.ReplicateOfflineTarget(target);
  }

  void ReplicateAndCompare() {
    ChangeSource();
    Replicate(0, {3});
    Offline();
    ExpectTargetsHoldTheSource();
    // Every change reached the online target; none failed anywhere.
    EXPECT_EQ(Src("SELECT COUNT(*) FROM REPL$LOG WHERE BIN_AND(DBMASK,2)<>0"), "0\n");
    EXPECT_EQ(log_.Text().find("rror"), std::string::npos) << log_.Text();
  }

  // Target 2 holds every row with the values of the next row (the nearest
  // neighbours: 0.1+0.2 and 0.3, 23:59:59.9990 and .9999, "a\0" and "a")
  // and one row too many, target 3 nothing: one sync run brings both into
  // line, and a second one finds nothing left to do.
  void SyncAndCompare() {
    int relationId = 0, rows = 0;
    for (const KindCase& k : Kinds()) {
      Cfg(fmt::format("UPDATE RELATIONS SET SYNCACTIONS='36', SYNCORDER={0} WHERE RELATIONID={0}",
                      ++relationId));
      const size_t n = k.values.size();
      for (size_t i = 0; i < n; ++i) {
        const int id = static_cast<int>(i) + 1;
        Insert(*src_, k, id, k.values[i], k.values[i]);
        Insert(*tgt1_, k, id, k.values[i], k.values[(i + 1) % n]);
        ++rows;
      }
    }
    tgt1_->Exec("INSERT INTO K_INTEGER (ID,K,V,W) VALUES (999,5,5,5)");
    engine_.Synchronize(1, {}, {});
    EXPECT_EQ(engine_.LastSyncResult().Updated, rows) << log_.Text();
    EXPECT_EQ(engine_.LastSyncResult().Inserted, rows);
    EXPECT_EQ(engine_.LastSyncResult().Deleted, 1);
    EXPECT_EQ(engine_.LastSyncResult().Errors + engine_.LastSyncResult().DBErrors, 0);
    ExpectTargetsHoldTheSource(0);
    engine_.Synchronize(1, {}, {});
    EXPECT_EQ(engine_.LastSyncResult().Updated, 0) << log_.Text();
    EXPECT_EQ(engine_.LastSyncResult().Inserted, 0);
    EXPECT_EQ(engine_.LastSyncResult().Deleted, 0);
    EXPECT_EQ(log_.Text().find("rror"), std::string::npos) << log_.Text();
  }

  TempDir transport_{"transport"}, srcDir_{"srcdir"}, tgtDir_{"tgtdir"};
  TTandor target_;
};

class ValueKindsNone : public ValueKinds {};
class ValueKindsUtf8 : public ValueKinds {
 protected:
  std::string DatabaseCharSet() const override { return "UTF8"; }
};

TEST_P(ValueKindsNone, EveryValueArrivesExactlyOnlineAndOffline) { ReplicateAndCompare(); }
TEST_P(ValueKindsUtf8, EveryValueArrivesExactlyOnlineAndOffline) { ReplicateAndCompare(); }
TEST_P(ValueKindsNone, SyncBringsEveryValueIntoLine) { SyncAndCompare(); }
TEST_P(ValueKindsUtf8, SyncBringsEveryValueIntoLine) { SyncAndCompare(); }

// A change whose row cannot be read (here its key text is no integer) is
// named with its sequence number, relation and key, and stays in the log,
// with the later changes of its row; every other change goes on, online and
// offline.
TEST_P(ValueKindsNone, AChangeThatCannotBeReadStopsOnlyItsOwnRow) {
  App({"INSERT INTO K_INTEGER (ID,K,V,W) VALUES (1,1,1,1)",
       "INSERT INTO K_INTEGER (ID,K,V,W) VALUES (2,2,2,2)"});
  const std::string bad = Src("SELECT MIN(SEQID) FROM REPL$LOG");
  src_->Exec("UPDATE REPL$LOG SET NEWPKEY='x1' WHERE SEQID=" + bad);
  App({"UPDATE K_INTEGER SET V=20 WHERE K=2", "INSERT INTO K_INTEGER (ID,K,V,W) VALUES (3,3,3,3)"});
  Replicate(0, {3});
  Offline();
  const char* rows = "SELECT ID,K,V,W FROM K_INTEGER ORDER BY ID";
  EXPECT_EQ(Tgt2(rows), "2,2,20,2\n3,3,3,3\n") << "online";
  EXPECT_EQ(Tgt1(rows), "2,2,20,2\n3,3,3,3\n") << "offline";
  // Waiting for both targets, neither pending nor released.
  EXPECT_EQ(Src("SELECT SEQID,DBMASK,DBMASK_PENDING FROM REPL$LOG WHERE DBMASK<>0 ORDER BY SEQID"),
            bad.substr(0, bad.size() - 1) + ",3,0\n");
  const std::string log = log_.Text();
  EXPECT_NE(log.find("K_INTEGER I #" + bad.substr(0, bad.size() - 1) + ", key \"x1\""),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("SeqId: " + bad.substr(0, bad.size() - 1) +
                     ", relation \"K_INTEGER\", key \"x1\"; the change stays in the log"),
            std::string::npos)
      << log;
}

// The later changes of a row held by a change that cannot be read (here its
// new key text is no integer) wait with it, in order, online and offline:
// neither applied, sent nor released, while the other rows go on. The
// pending acknowledgement of the last change is the offline target's.
TEST_P(ValueKindsNone, LaterChangesOfAHeldRowWaitWithIt) {
  App({"INSERT INTO K_INTEGER (ID,K,V,W) VALUES (1,1,1,1)",
       "INSERT INTO K_INTEGER (ID,K,V,W) VALUES (2,2,2,2)"});
  Replicate(0, {3});
  Offline();
  App({"UPDATE K_INTEGER SET V=10 WHERE K=1"});
  const std::string bad = Src("SELECT MAX(SEQID) FROM REPL$LOG");
  src_->Exec("UPDATE REPL$LOG SET NEWPKEY='x1' WHERE SEQID=" + bad);
  App({"UPDATE K_INTEGER SET V=20 WHERE K=1"});
  const std::string later = Src("SELECT MAX(SEQID) FROM REPL$LOG");
  App({"UPDATE K_INTEGER SET V=30 WHERE K=2"});
  const std::string last = Src("SELECT MAX(SEQID) FROM REPL$LOG");
  Replicate(0, {3});
  Offline();
  const char* rows = "SELECT ID,K,V,W FROM K_INTEGER ORDER BY ID";
  EXPECT_EQ(Tgt1(rows), "1,1,1,1\n2,2,30,2\n") << "offline";
  EXPECT_EQ(Tgt2(rows), "1,1,1,1\n2,2,30,2\n") << "online";
  auto seq = [](const std::string& row) { return row.substr(0, row.size() - 1); };
  EXPECT_EQ(Src("SELECT SEQID,DBMASK,DBMASK_PENDING FROM REPL$LOG ORDER BY SEQID"),
            seq(bad) + ",3,0\n" + seq(later) + ",3,0\n" + seq(last) + ",0,1\n");
  const std::string log = log_.Text();
  EXPECT_NE(log.find("Offline replication: change SeqId: " + seq(later) +
                     " of relation \"K_INTEGER\", key \"1\" waits for an earlier change of its "
                     "row that could not be read"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Online replication: change SeqId: " + seq(later) +
                     " of relation \"K_INTEGER\", key \"1\" waits for an earlier change of its "
                     "row that could not be replicated"),
            std::string::npos)
      << log;
}

INSTANTIATE_TEST_SUITE_P(Backends, ValueKindsNone, ::testing::ValuesIn(AllBackends()),
                         BackendTestName);
INSTANTIATE_TEST_SUITE_P(Backends, ValueKindsUtf8, ::testing::ValuesIn(AllBackends()),
                         BackendTestName);

}  // namespace
}  // namespace tandor::test
