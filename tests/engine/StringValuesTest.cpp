// Text and binary values of every character set, as logged fields, as
// fields read from the source row and as keys, in a database of character set NONE and one of UTF8:
// each value arrives byte for byte online and offline and a sync run compares it exactly, or
// deployment refuses the relation and names it.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "ErrorOf.h"
#include "ReplFixture.h"
#include "apply/TargetDatabase.h"
#include "offline/PluginLibrary.h"

namespace tandor::test {
namespace {

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// n bytes running through all 256 values, zero bytes included.
std::string EveryByte(size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7 + 3) % 256);
  return out;
}

std::string Hex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

const std::string kGrin = "\xF0\x9F\x98\x80";  // four bytes in UTF-8

// A column type and values for it, as bytes.
struct StringKind {
  std::string name;
  std::string type;
  std::vector<std::string> values;
};

const std::vector<StringKind>& LoggedKinds() {
  static const std::vector<StringKind> kinds = {
      {"OCT16",
       "CHAR(16) CHARACTER SET OCTETS",
       {Hex("11223344556677880099AABBCCDDEEFF"), std::string(16, '\0'), Hex("FF")}},
      {"OCTV",
       "VARCHAR(32765) CHARACTER SET OCTETS",
       {Hex("FF00FE"), Hex("FF"), "", std::string("a\0", 2), Repeat("a", 8192), EveryByte(32765)}},
      {"OCTMAX", "CHAR(32767) CHARACTER SET OCTETS", {EveryByte(32767), Hex("00FF")}},
      {"NONEV",
       "VARCHAR(32765) CHARACTER SET NONE",
       {EveryByte(32765), std::string("a\0b", 3), "blanks  "}},
      // 8,191 characters in 32,764 bytes, and in 10,922 bytes.
      {"UTF8V",
       "VARCHAR(8191) CHARACTER SET UTF8",
       {Repeat(kGrin, 8191), Repeat("\xC3\xA4", 2731) + Repeat("a", 5460),
        std::string("a\0\xE2\x82\xAC", 5), "blanks  ", ""}},
      {"UTF8C", "CHAR(8191) CHARACTER SET UTF8", {Repeat(kGrin, 8191), "\xC3\xA4\xC3\xB6"}},
      {"W1252", "VARCHAR(100) CHARACTER SET WIN1252", {"\xE4\xF6\xFC\x80\x9F", "plain"}},
  };
  return kinds;
}

// Where a key kind can be captured: in both databases, in one of them only,
// or in none (refused at deployment).
enum class KeyIn { Both, NoneOnly, Utf8Only, Neither };

struct KeyKind {
  StringKind kind;
  KeyIn in;
};

const std::vector<KeyKind>& KeyKinds() {
  static const std::vector<KeyKind> kinds = {
      {{"KOCTV", "VARCHAR(100) CHARACTER SET OCTETS", {Hex("FF00FE"), Hex("00"), Hex("FF")}},
       KeyIn::NoneOnly},
      {{"KOCTC", "CHAR(16) CHARACTER SET OCTETS", {Hex("11223344556677880099AABBCCDDEEFF")}},
       KeyIn::NoneOnly},
      {{"KUTF8",
        "VARCHAR(60) CHARACTER SET UTF8",
        {"\xC3\xA4\xE2\x82\xAC" + kGrin, "a", "", Repeat(kGrin, 60)}},
       KeyIn::Both},
      {{"KASCII", "VARCHAR(100) CHARACTER SET ASCII", {"abc", "trail  "}}, KeyIn::Both},
      {{"KW1252", "VARCHAR(100) CHARACTER SET WIN1252", {"\xE4\xF6\xFC"}}, KeyIn::NoneOnly},
      {{"KNONE", "VARCHAR(100) CHARACTER SET NONE", {"\xFF\x01z"}}, KeyIn::NoneOnly},
      // 100 characters of UTF-8 take up to 400 bytes of a NONE key column.
      {{"KUTF8L", "VARCHAR(100) CHARACTER SET UTF8", {Repeat("\xC3\xA4", 100)}}, KeyIn::Utf8Only},
      {{"KLONG", "VARCHAR(300) CHARACTER SET ASCII", {"x"}}, KeyIn::Neither},
  };
  return kinds;
}

// Rows of a table as "id:bytes", read in a transaction of their own.
std::vector<std::string> Values(TestDatabase& d, const std::string& sql) {
  TIBDatabase* db = &d.db();
  TIBTransaction tr(db, {"read", "read_committed", "rec_version", "nowait"});
  tr.StartTransaction();
  TIBSQL q(db, &tr);
  q.SetSQL(sql);
  q.ExecQuery();
  std::vector<std::string> rows;
  for (; !q.Eof(); q.Next()) {
    std::string row;
    for (size_t i = 0; i < q.Columns().size(); ++i) {
      if (i) row += '|';
      row += q.Fields(i).IsNull() ? "<null>" : q.Fields(i).AsVariant().AsString();
    }
    rows.push_back(row);
  }
  q.Close();
  tr.Commit();
  return rows;
}

// Empty when both hold the same rows, else where they first differ (the
// values themselves can be 32 KB of binary bytes).
std::string Difference(const std::vector<std::string>& want, const std::vector<std::string>& got) {
  if (want.size() != got.size())
    return "rows: " + std::to_string(want.size()) + " wanted, " + std::to_string(got.size()) +
           " found";
  for (size_t r = 0; r < want.size(); ++r) {
    if (want[r] == got[r]) continue;
    size_t i = 0;
    while (i < want[r].size() && i < got[r].size() && want[r][i] == got[r][i]) ++i;
    return "row " + std::to_string(r) + ": " + std::to_string(want[r].size()) + " bytes wanted, " +
           std::to_string(got[r].size()) + " found, first difference at byte " + std::to_string(i);
  }
  return {};
}

class StringValuesTest : public ReplTest {
 protected:
  void SetUp() override {
    ReplTest::SetUp();
    if (HasFatalFailure()) return;
    SetPluginFolder(TANDOR_PLUGIN_DIR);
    offline_.SetConfigDatabase(db());
    offline_.DBLog = &log_;
    offline_.ReplLog = &log_;
  }
  void TearDown() override {
    offline_.SetConfigDatabase(nullptr);
    SetPluginFolder("");
    ReplTest::TearDown();
  }

  // Target 2 is reached offline, target 3 online.
  void UseOfflineTarget() {
    Cfg("UPDATE SCHEMADB SET OFFTRANSFER='file', OFFPARAMS='Dir=" + transport_.path().string() +
        "' WHERE SCHEMAID=1 AND DBID=2");
  }
  // Pending changes to both targets: online, then offline there and back.
  void ReplicateBothWays() {
    Replicate();
    {
      auto conn = engine_.ConnectRepl(1, false, 1, 0);
      ASSERT_TRUE(conn);
      TOfflineRunParams source;
      source.Database = conn->db();
      source.Properties = conn->Props;
      source.OfflineDir = srcDir_.path().string();
      engine_.ReplicateOfflineSource(source);
    }
    auto conn = offline_.ConnectRepl(1, true, 2, 1);
    ASSERT_TRUE(conn);
    TOfflineRunParams target;
    target.Database = conn->db();
    target.Properties = conn->Props;
    target.OfflineDir = tgtDir_.path().string();
    offline_.ReplicateOfflineTarget(target);
  }

  // Statements with at most one byte-string parameter :V each, in one
  // transaction.
  void AppWithValues(const std::vector<std::pair<std::string, std::string>>& statements) {
    TIBDatabase* d = &src_->db();
    TIBTransaction tr(d, {"write", "read_committed", "rec_version", "wait"});
    tr.StartTransaction();
    for (const auto& [sql, value] : statements) {
      TIBSQL q(d, &tr);
      q.SetSQL(sql);
      if (sql.find(":V") != std::string::npos) q.ParamByName("V").SetString(value);
      q.ExecQuery();
      q.Close();
    }
    tr.Commit();
  }

  // Waiting log rows of the source (nothing may stay behind).
  std::string Pending() { return Src("SELECT COUNT(*) FROM REPL$LOG"); }

  bool Utf8() const { return DatabaseCharSet() == "UTF8"; }

  // Each kind in a table of its own (ID key, V logged): inserts, updates
  // that log old values, and a delete.
  // Single-byte character sets come from the server's international
  // module; a server without it can test only the others.
  bool Installed(const std::string& type) {
    const size_t at = type.find("CHARACTER SET ");
    if (at == std::string::npos) return true;
    const std::string error = ErrorOf(
        [&] { src_->Exec("CREATE TABLE CHARSET_PROBE (V VARCHAR(1) " + type.substr(at) + ")"); });
    if (error == "no error") {
      src_->Exec("DROP TABLE CHARSET_PROBE");
      return true;
    }
    std::cout << "Not tested, the server lacks it: " << type << "\n";
    return false;
  }

  // Each kind twice: V logged by the capture trigger (class 2), and, in the
  // table named with "_S", read from the source row (class 3).
  void ValuesArriveExactly() {
    std::vector<StringKind> kinds;
    for (const StringKind& kind : LoggedKinds()) {
      if (!Installed(kind.type)) continue;
      kinds.push_back(kind);
      kinds.push_back(kind);
      kinds.back().name += "_S";
    }
    for (size_t k = 0; k < kinds.size(); ++k) {
      CreateTable("CREATE TABLE " + kinds[k].name + " (ID INTEGER NOT NULL PRIMARY KEY, V " +
                  kinds[k].type + ")");
      const bool fromRow = kinds[k].name.ends_with("_S");
      AddRelation(static_cast<int>(k) + 1, kinds[k].name, {{"ID", 1}, {"V", fromRow ? 3 : 2}});
    }
    Deploy();
    UseOfflineTarget();
    for (const StringKind& kind : kinds) {
      std::vector<std::pair<std::string, std::string>> inserts, changes;
      const auto& v = kind.values;
      for (size_t i = 0; i < v.size(); ++i)
        inserts.emplace_back(
            fmt::format("INSERT INTO {} (ID, V) VALUES ({}, :V)", kind.name, i + 1), v[i]);
      inserts.emplace_back(fmt::format("INSERT INTO {} (ID, V) VALUES (99, :V)", kind.name), v[0]);
      // The first value moves to the last row and back: old values are logged.
      changes.emplace_back(fmt::format("UPDATE {} SET V=:V WHERE ID=1", kind.name), v.back());
      changes.emplace_back(fmt::format("UPDATE {} SET V=:V WHERE ID={}", kind.name, v.size()),
                           v[0]);
      changes.emplace_back(fmt::format("DELETE FROM {} WHERE ID=99", kind.name), "");
      AppWithValues(inserts);
      AppWithValues(changes);
    }
    ReplicateBothWays();
    for (const StringKind& kind : kinds) {
      const std::string sql = "SELECT ID, V FROM " + kind.name + " ORDER BY ID";
      const auto want = Values(*src_, sql);
      ASSERT_EQ(want.size(), kind.values.size()) << kind.name;
      EXPECT_EQ(Difference(want, Values(*tgt2_, sql)), "") << kind.name << " online";
      EXPECT_EQ(Difference(want, Values(*tgt1_, sql)), "") << kind.name << " offline";
    }
    EXPECT_EQ(Pending(), "0\n");
  }

  // Keys that the log carries arrive, updates of the key included; the
  // others are refused at deployment, naming the relation, before any
  // capture trigger exists.
  void KeysArriveOrAreRefused() {
    std::vector<const StringKind*> carried;
    int relationId = 0;
    for (const KeyKind& key : KeyKinds()) {
      if (!Installed(key.kind.type)) continue;
      const bool refused = key.in == KeyIn::Neither || (key.in == KeyIn::NoneOnly && Utf8()) ||
                           (key.in == KeyIn::Utf8Only && !Utf8());
      CreateTable("CREATE TABLE " + key.kind.name + " (K " + key.kind.type +
                  " NOT NULL PRIMARY KEY, N INTEGER)");
      AddRelation(++relationId, key.kind.name, {{"K", 1}, {"N", 2}});
      if (!refused) {
        carried.push_back(&key.kind);
        continue;
      }
      const std::string error = ErrorOf([&] { Deploy(); });
      EXPECT_NE(error.find("\"" + key.kind.name + "\""), std::string::npos)
          << key.kind.name << ": " << error;
      EXPECT_EQ(Src("SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$SYSTEM_FLAG=0 AND "
                    "RDB$RELATION_NAME NOT STARTING 'REPL$'"),
                "0\n")
          << key.kind.name;
      Cfg(fmt::format("DELETE FROM FIELDS WHERE RELATIONID={}", relationId));
      Cfg(fmt::format("DELETE FROM RELATIONS WHERE RELATIONID={}", relationId));
    }
    Deploy();
    UseOfflineTarget();
    for (const StringKind* kind : carried) {
      std::vector<std::pair<std::string, std::string>> inserts, changes;
      for (size_t i = 0; i < kind->values.size(); ++i)
        inserts.emplace_back(fmt::format("INSERT INTO {} (K, N) VALUES (:V, {})", kind->name, i),
                             kind->values[i]);
      inserts.emplace_back(fmt::format("INSERT INTO {} (K, N) VALUES (:V, 99)", kind->name), "k");
      changes.emplace_back(fmt::format("UPDATE {} SET N=N+100 WHERE K=:V", kind->name),
                           kind->values[0]);
      // The key of one row changes; another row goes.
      changes.emplace_back(fmt::format("UPDATE {} SET K=:V WHERE N=99", kind->name), "k2");
      changes.emplace_back(fmt::format("DELETE FROM {} WHERE K=:V", kind->name),
                           kind->values.back());
      AppWithValues(inserts);
      AppWithValues(changes);
    }
    ReplicateBothWays();
    for (const StringKind* kind : carried) {
      const std::string sql = "SELECT N, K FROM " + kind->name + " ORDER BY N";
      const auto want = Values(*src_, sql);
      ASSERT_EQ(want.size(), kind->values.size()) << kind->name;
      EXPECT_EQ(Difference(want, Values(*tgt2_, sql)), "") << kind->name << " online";
      EXPECT_EQ(Difference(want, Values(*tgt1_, sql)), "") << kind->name << " offline";
    }
    EXPECT_EQ(Pending(), "0\n");
  }

  // Values that differ only in trailing blanks or zero bytes differ; CHAR
  // padding does not count.
  void SyncComparesBytes() {
    CreateTable(
        "CREATE TABLE S (ID INTEGER NOT NULL PRIMARY KEY, O VARCHAR(10) CHARACTER SET OCTETS, "
        "U VARCHAR(10) CHARACTER SET UTF8, N VARCHAR(10) CHARACTER SET NONE, C CHAR(10) "
        "CHARACTER SET UTF8, OC CHAR(10) CHARACTER SET OCTETS)");
    for (TestDatabase* d : {src_.get(), tgt1_.get(), tgt2_.get()})
      d->Exec("GRANT ALL ON S TO PUBLIC");
    AddRelation(1, "S", {{"ID", 1}, {"O", 2}, {"U", 2}, {"N", 2}, {"C", 2}, {"OC", 2}});
    Cfg("UPDATE RELATIONS SET SYNCACTIONS='36', SYNCORDER=1 WHERE RELATIONID=1");
    const char* rows[][2] = {
        // source, target
        {"1, x'4120', 'a', 'a', 'a', x'41'", "1, x'41', 'a', 'a', 'a', x'41'"},
        {"2, x'41', 'a ', 'a', 'a', x'41'", "2, x'41', 'a', 'a', 'a', x'41'"},
        {"3, x'41', 'a', x'6100', 'a', x'41'", "3, x'41', 'a', 'a', 'a', x'41'"},
        {"4, x'4100', 'a', 'a', 'a', x'41'", "4, x'41', 'a', 'a', 'a', x'41'"},
        {"5, x'41', _UTF8 x'C3A4', 'a', 'a', x'41'", "5, x'41', 'a', 'a', 'a', x'41'"},
        // Equal: CHAR values are compared without their padding.
        {"6, x'41', 'a', 'a', 'a', x'41'", "6, x'41', 'a', 'a', 'a  ', x'4100'"},
    };
    for (const auto& r : rows) {
      src_->Exec(std::string("INSERT INTO S VALUES (") + r[0] + ")");
      for (TestDatabase* t : {tgt1_.get(), tgt2_.get()})
        t->Exec(std::string("INSERT INTO S VALUES (") + r[1] + ")");
    }
    engine_.Synchronize(1, {}, {});
    EXPECT_EQ(engine_.LastSyncResult().Updated, 10);  // rows 1 to 5 of both targets
    const std::string sql = "SELECT * FROM S ORDER BY ID";
    EXPECT_EQ(Difference(Values(*src_, sql), Values(*tgt1_, sql)), "");
    EXPECT_EQ(Difference(Values(*src_, sql), Values(*tgt2_, sql)), "");
    engine_.Synchronize(1, {}, {});
    EXPECT_EQ(engine_.LastSyncResult().Updated, 0);
  }

  // The objects of an older version: capture triggers and the field
  // procedures that pass strings through the external string functions.
  void DeployTheOldWay(TestDatabase& d, bool source) {
    TIBDatabase* db = &d.db();
    if (source) {
      for (const char* op : {"I", "U", "D"}) {
        const std::string name = fmt::format("TG_{}_REPL$OLDV_1_1_1", op);
        const std::string body =
            Rows(db,
                 "SELECT CAST(RDB$TRIGGER_SOURCE AS VARCHAR(8000)) FROM RDB$TRIGGERS WHERE "
                 "RDB$TRIGGER_NAME='" +
                     name + "'");
        std::string old = body.substr(0, body.size() - 1);
        bool converted = false;
        for (const char* mode : {"'N','S',(", "'O','S',("}) {
          const size_t at = old.find(mode);
          if (at == std::string::npos) continue;
          old.insert(at + 8, "\"REPL$STRING_TO_BLOB\"");
          converted = true;
        }
        ASSERT_TRUE(converted) << old;
        const char* timing = *op == 'D'   ? "BEFORE DELETE"
                             : *op == 'U' ? "AFTER UPDATE"
                                          : "AFTER "
                                            "INSERT";
        d.Exec(fmt::format("CREATE OR ALTER TRIGGER \"{}\" FOR OLDV ACTIVE {} POSITION 32767 {}",
                           name, timing, old));
        ASSERT_NE(Rows(db,
                       "SELECT CAST(RDB$TRIGGER_SOURCE AS VARCHAR(8000)) FROM RDB$TRIGGERS "
                       "WHERE RDB$TRIGGER_NAME='" +
                           name + "'")
                      .find("STRING_TO_BLOB"),
                  std::string::npos);
      }
    }
    const int n = engine_.MaxVarcharLength(db, "REPL$", 255, 32765);
    d.Exec(fmt::format(
        "CREATE OR ALTER PROCEDURE REPL$FIELD_INSERT (SCHEMAID INTEGER, SEQID INTEGER, MODE "
        "CHAR(1), FIELDID INTEGER, DATATYPE CHAR(1), DATA_N INTEGER, DATA_B BLOB, DATA_M BLOB, "
        "DATA_I INTEGER, DATA_T TIMESTAMP, DATA_D DOUBLE PRECISION, DATA_S VARCHAR({})) AS "
        "BEGIN IF (DATATYPE = 'S') THEN DATA_B = REPL$STRING_TO_BLOB(DATA_S); "
        "ELSE IF (DATATYPE = 'I') THEN DATA_B = REPL$INTEGER_TO_BLOB(DATA_I); "
        "INSERT INTO REPL$FIELD(SCHEMAID, SEQID, MODE, FIELDID, DATATYPE, DATA) VALUES "
        "(:SCHEMAID, :SEQID, :MODE, :FIELDID, :DATATYPE, :DATA_B); END",
        n));
    d.Exec(fmt::format(
        "CREATE OR ALTER PROCEDURE REPL$FIELD2 (PSCHEMAID INTEGER, PSEQID INTEGER, PMODE CHAR(1), "
        "PFIELDID INTEGER) RETURNS (SCHEMAID INTEGER, SEQID INTEGER, MODE CHAR(1), FIELDID "
        "INTEGER, DATATYPE CHAR(1), DATA_N INTEGER, DATA_B BLOB, DATA_M BLOB, DATA_I INTEGER, "
        "DATA_D DOUBLE PRECISION, DATA_T TIMESTAMP, DATA_S VARCHAR({})) AS BEGIN FOR SELECT "
        "SCHEMAID,SEQID,FIELDID,MODE,DATATYPE,DATA FROM REPL$FIELD WHERE SCHEMAID=:PSCHEMAID AND "
        "SEQID=:PSEQID ORDER BY SCHEMAID,SEQID,MODE,FIELDID INTO "
        ":SCHEMAID,:SEQID,:FIELDID,:MODE,:DATATYPE,:DATA_B DO BEGIN DATA_I = NULL; "
        "IF (DATATYPE = 'I') THEN DATA_I = REPL$BLOB_TO_INTEGER(:DATA_B); DATA_S = NULL; "
        "IF (DATATYPE = 'S') THEN DATA_S = REPL$STRING_COPY(REPL$BLOB_TO_STRING(:DATA_B),1,{}); "
        "SUSPEND; END END",
        n, n));
  }

  // Objects of that older version, upgraded: every string value is then
  // captured, read and stored byte for byte.
  void UpgradeReplacesTheOldStringPath() {
    CreateTable(
        "CREATE TABLE OLDV (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(100) CHARACTER SET "
        "OCTETS)");
    AddRelation(1, "OLDV", {{"ID", 1}, {"V", 2}});
    Deploy();
    DeployTheOldWay(*src_, true);
    if (HasFatalFailure()) return;
    DeployTheOldWay(*tgt1_, false);
    for (int dbId : {1, 2, 3}) engine_.UpgradeDatabase(dbId);
    const std::string oldText =
        "SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_SOURCE CONTAINING 'STRING_TO_BLOB' OR "
        "RDB$TRIGGER_SOURCE CONTAINING 'STRING_COPY' UNION ALL SELECT COUNT(*) FROM "
        "RDB$PROCEDURES WHERE RDB$PROCEDURE_SOURCE CONTAINING 'STRING_TO_BLOB' OR "
        "RDB$PROCEDURE_SOURCE CONTAINING 'STRING_COPY'";
    EXPECT_EQ(Src(oldText), "0\n0\n");
    EXPECT_EQ(Tgt1(oldText), "0\n0\n");
    for (const char* op : {"I", "U", "D"})
      EXPECT_NE(
          log_.Text().find(fmt::format(
              "Capture trigger \"TG_{}_REPL$OLDV_1_1_1\" of relation \"OLDV\" regenerated", op)),
          std::string::npos)
          << log_.Text();
    // Upgrading current objects changes nothing.
    const size_t before = log_.Text().size();
    engine_.UpgradeDatabase(1);
    EXPECT_EQ(log_.Text().find("regenerated", before), std::string::npos) << log_.Text();

    AppWithValues({{"INSERT INTO OLDV VALUES (1, :V)", Hex("FF00FE")},
                   {"INSERT INTO OLDV VALUES (2, :V)", Hex("41")},
                   {"UPDATE OLDV SET V=:V WHERE ID=2", Hex("00FF")}});
    Replicate(0, {3});
    const std::string sql = "SELECT ID, V FROM OLDV ORDER BY ID";
    EXPECT_EQ(Difference(Values(*src_, sql), Values(*tgt2_, sql)), "");
    // The target's own log takes the values through its FIELD_INSERT.
    Replicate(roLogMode, {2});
    EXPECT_EQ(
        Difference({"N|" + Hex("FF00FE"), "N|" + Hex("41"), "N|" + Hex("00FF"), "O|" + Hex("41")},
                   Values(*tgt1_,
                          "SELECT TRIM(MODE), DATA FROM REPL$FIELD WHERE FIELDID=2 "
                          "ORDER BY SEQID, MODE")),
        "");
    EXPECT_EQ(Pending(), "0\n");
  }

  TempDir transport_{"transport"}, srcDir_{"srcdir"}, tgtDir_{"tgtdir"};
  TTandor offline_;
};

class NoneDatabase : public StringValuesTest {
  std::string DatabaseCharSet() const override { return "NONE"; }
};
class Utf8Database : public StringValuesTest {
  std::string DatabaseCharSet() const override { return "UTF8"; }
};

TEST_P(NoneDatabase, LoggedAndSourceRowValuesArriveExactly) { ValuesArriveExactly(); }
TEST_P(Utf8Database, LoggedAndSourceRowValuesArriveExactly) { ValuesArriveExactly(); }
TEST_P(NoneDatabase, KeysArriveOrAreRefused) { KeysArriveOrAreRefused(); }
TEST_P(Utf8Database, KeysArriveOrAreRefused) { KeysArriveOrAreRefused(); }
TEST_P(NoneDatabase, UpgradeReplacesTheOldStringPath) { UpgradeReplacesTheOldStringPath(); }
TEST_P(Utf8Database, UpgradeReplacesTheOldStringPath) { UpgradeReplacesTheOldStringPath(); }
TEST_P(NoneDatabase, SyncComparesBytes) { SyncComparesBytes(); }
TEST_P(Utf8Database, SyncComparesBytes) { SyncComparesBytes(); }

INSTANTIATE_TEST_SUITE_P(Backends, NoneDatabase, ::testing::ValuesIn(AllBackends()),
                         BackendTestName);
INSTANTIATE_TEST_SUITE_P(Backends, Utf8Database, ::testing::ValuesIn(AllBackends()),
                         BackendTestName);

}  // namespace
}  // namespace tandor::test
