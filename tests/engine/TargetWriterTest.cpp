// The database and SQL text writers, driven by online runs: conflicts and
// their reports, mangling, report to target, log mode, procedure targets and
// SQL scripts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "ReplFixture.h"
#include "apply/TargetDatabase.h"

namespace tandor::test {
namespace {

// The conflict report of a MAN row, decoded for comparison: kind, target
// DBID, entry count, relation and per entry "source=value/target=value".
std::string DecodeReport(const std::string& b) {
  // Bytes 0 to 15 are a fixed head, so 17 is the least that also holds the one length byte of the
  // relation name; only byte 0 (kind), bytes 10 to 13 (DBID) and 14 to 15 (entry count) are read,
  // all in host byte order.
  if (b.size() < 17) return "short report of " + std::to_string(b.size()) + " bytes";
  int32_t dbId;
  uint16_t count;
  // memcpy reads the unaligned fields without breaking alignment rules.
  std::memcpy(&dbId, b.data() + 10, 4);
  std::memcpy(&count, b.data() + 14, 2);
  size_t p = 16;
  // Reads a name stored as one unsigned length byte and then that many bytes, and moves p past
  // both.
  auto name = [&] {
    const size_t n = static_cast<unsigned char>(b[p]);
    std::string s = b.substr(p + 1, n);
    p += 1 + n;
    return s;
  };
  // Each value starts with a type letter and one more byte that is skipped; 'N' and ' ' carry no
  // data, 'I' four bytes, and 'C' and 'M' a four-byte length and then the text.
  auto value = [&]() -> std::string {
    const char letter = b[p];
    p += 2;
    switch (letter) {
      case 'N':
        return "NULL";
      case ' ':
        return "absent";
      case 'I': {
        int32_t v;
        std::memcpy(&v, b.data() + p, 4);
        p += 4;
        return std::to_string(v);
      }
      case 'C':
      case 'M': {
        int32_t n;
        std::memcpy(&n, b.data() + p, 4);
        std::string s = b.substr(p + 4, static_cast<size_t>(n));
        p += 4 + static_cast<size_t>(n);
        return "'" + s + "'";
      }
      // Any other letter moves p past its two head bytes only, so the entries after it decode from
      // the wrong offset.
      default:
        return std::string("letter ") + letter;
    }
  };
  // For example, one QTY entry logged as 10 and found as 99 prints "kind 2 db 2 entries 1 ITEMS;
  // QTY=10/QTY=99".
  std::string out =
      fmt::format("kind {} db {} entries {} {}", static_cast<int>(b[0]), dbId, count, name());
  for (int i = 0; i < count; ++i) {
    const std::string s = name();
    const std::string sv = value();
    const std::string t = name();
    const std::string tv = value();
    out += fmt::format("; {}={}/{}={}", s, sv, t, tv);
  }
  // Bytes left over after the last entry are counted rather than dropped, so a layout change shows
  // up in the comparison.
  if (p != b.size()) out += fmt::format(" (+{} bytes)", b.size() - p);
  return out;
}

std::string First(TIBDatabase* d, const std::string& sql) {
  TIBTransaction tr(d, {"read", "read_committed", "rec_version", "nowait"});
  tr.StartTransaction();
  TIBSQL q(d, &tr);
  q.SetSQL(sql);
  q.ExecQuery();
  std::string v = q.Eof() || q.Fields(0).IsNull() ? std::string("<none>") : q.Fields(0).AsString();
  q.Close();
  tr.Commit();
  return v;
}

class WriterTest : public ReplTest {
 protected:
  // ITEMS(ID key, QTY logged with qtyOptions, NAME logged, NOTE common).
  void SetUpItems(int qtyOptions, int relationOptions = 0) {
    CreateTable(
        "CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, QTY INTEGER, NAME VARCHAR(20), "
        "NOTE VARCHAR(20))");
    // Field specs are name, kind and options; the options given to the test go to QTY only, and
    // relationOptions to the relation as a whole.
    AddRelation(1, "ITEMS", {{"ID", 1}, {"QTY", 2, qtyOptions}, {"NAME", 2}, {"NOTE", 3}},
                relationOptions);
    Deploy();
  }
  void OnTarget1(const std::string& sql) { tgt1_->Exec(sql); }
  std::string Items(TestDatabase& d) {
    return Rows(&d.db(), "SELECT ID,QTY,NAME,NOTE FROM ITEMS ORDER BY ID");
  }
  std::string Man() {
    return Src("SELECT DBMASK,REPLTYPE,OLDPKEY,NEWPKEY FROM REPL$MAN ORDER BY SEQID");
  }
  // Reads only the first MAN row, so tests call it while MAN holds a single row.
  std::string ManReport() {
    return DecodeReport(First(&src_->db(), "SELECT CONFLICT FROM REPL$MAN"));
  }
  std::string ManDescription() { return First(&src_->db(), "SELECT DESCRIPTION FROM REPL$MAN"); }
  // The counters add up over both targets, so an insert that reaches two targets counts 2.
  std::string Stats() {
    return CfgRows("SELECT S_INSERT,S_UPDATE,S_DELETE,S_CONFLICT,S_ERROR FROM RELATIONS");
  }
};

TEST_P(WriterTest, UpdateConflictOfAFieldWithBit5LeavesTheRecord) {
  // 32 sets bit 5 on QTY.
  SetUpItems(32);
  App({"INSERT INTO ITEMS VALUES (1, 10, 'a', 'n')"});
  Replicate();
  // The target now differs from the logged old QTY of 10, which is what the extended check
  // detects.
  OnTarget1("UPDATE ITEMS SET QTY=99");
  App({"UPDATE ITEMS SET QTY=20, NAME='b' WHERE ID=1"});
  Replicate(roExtendedCheck | roReportToSource);
  EXPECT_EQ(Items(*tgt1_), "1,99,a,n\n");  // nothing changed
  EXPECT_EQ(Items(*tgt2_), Items(*src_));
  // The update stays in the source's MAN for the target that refused it, with the same old and new
  // key 1.
  EXPECT_EQ(Man(), "1,U,1,1\n");
  // The entry pairs the logged old QTY with the value found at the target.
  EXPECT_EQ(ManReport(), "kind 2 db 2 entries 1 ITEMS; QTY=10/QTY=99");
  const std::string description = ManDescription();
  EXPECT_TRUE(std::regex_search(
      description,
      std::regex(
          R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}: Record conflict \(#\d+\) in target table "ITEMS", PK: 1:\r\n"QTY"\r\n$)")))
      << description;
  // The change has left LOG although one target did not take it; MAN alone still holds it.
  EXPECT_EQ(Src("SELECT COUNT(*) FROM REPL$LOG"), "0\n");
  // Two inserts (one per target), the one update that went through at the second target, and one
  // conflict.
  EXPECT_EQ(Stats(), "2,1,0,1,0\n");
}

TEST_P(WriterTest, UpdateConflictOfAFieldWithBit4UpdatesTheRestAndReports) {
  // 16 sets bit 4 on QTY; kind 3 in the report below marks a field conflict, where the bit 5 case
  // gives kind 2.
  SetUpItems(16);
  App({"INSERT INTO ITEMS VALUES (1, 10, 'a', 'n')"});
  Replicate();
  OnTarget1("UPDATE ITEMS SET QTY=99");
  App({"UPDATE ITEMS SET QTY=20, NAME='b', NOTE='m' WHERE ID=1"});
  Replicate(roExtendedCheck | roReportToSource);
  EXPECT_EQ(Items(*tgt1_), "1,99,b,m\n");  // the update is kept, the field keeps its value
  EXPECT_EQ(Items(*tgt2_), "1,20,b,m\n");
  EXPECT_EQ(ManReport(), "kind 3 db 2 entries 1 ITEMS; QTY=10/QTY=99");
  EXPECT_NE(ManDescription().find("Field conflict (#"), std::string::npos);
  EXPECT_EQ(Stats(), "2,1,0,1,0\n");
}

TEST_P(WriterTest, UpdateWhereOnlyTheTargetChangedKeepsTheTargetWithBit3) {
  // 8 sets bit 3 on QTY.
  SetUpItems(8);
  App({"INSERT INTO ITEMS VALUES (1, 10, 'a', 'n')"});
  Replicate();
  OnTarget1("UPDATE ITEMS SET QTY=99");
  App({"UPDATE ITEMS SET QTY=20 WHERE ID=1"});
  Replicate(roExtendedCheck | roReportToSource);
  EXPECT_EQ(Items(*tgt1_), "1,99,a,n\n");
  EXPECT_EQ(Items(*tgt2_), "1,20,a,n\n");
  // The second target has no local change and takes the new value 20.
  EXPECT_EQ(Man(), "");  // bit 3 keeps the target value without a report
}

TEST_P(WriterTest, GuardedDeleteKeepsAChangedRow) {
  // 256 sets bit 8 on QTY; the test name calls such a field guarded.
  SetUpItems(256);
  App({"INSERT INTO ITEMS VALUES (1, 10, 'a', 'n')", "INSERT INTO ITEMS VALUES (2, 10, 'b', 'n')"});
  Replicate();
  // Only row 1 is changed at the first target, so row 2 is deleted there as usual.
  OnTarget1("UPDATE ITEMS SET QTY=99 WHERE ID=1");
  App({"DELETE FROM ITEMS"});
  Replicate(roExtendedCheck | roReportToSource);
  EXPECT_EQ(Items(*tgt1_), "1,99,a,n\n");
  EXPECT_EQ(Items(*tgt2_), "");
  // A delete has an old key only, so NEWPKEY is NULL.
  EXPECT_EQ(Man(), "1,D,1,<null>\n");
  EXPECT_EQ(ManReport(), "kind 2 db 2 entries 1 ITEMS; QTY=10/QTY=99");
}

TEST_P(WriterTest, InsertOfAnExistingRowIsAConflictWithoutMangling) {
  // No options, so an insert that finds its key at the target is neither mangled nor applied.
  SetUpItems(0);
  OnTarget1("INSERT INTO ITEMS VALUES (5, 1, 'local', NULL)");
  App({"INSERT INTO ITEMS VALUES (5, 2, 'src', 'x')"});
  Replicate(roExtendedCheck | roReportToSource);
  EXPECT_EQ(Items(*tgt1_), "5,1,local,<null>\n");
  EXPECT_EQ(Items(*tgt2_), "5,2,src,x\n");
  // An existing-row conflict has kind 1 and no field entries.
  EXPECT_EQ(ManReport(), "kind 1 db 2 entries 0 ITEMS");
  EXPECT_NE(
      ManDescription().find("Inserted record (#1) does exist in target table \"ITEMS\". PK: 5"),
      std::string::npos)
      << ManDescription();
  // Without report to source the change is kept in MAN all the same, with
  // its report: nothing keeps it at the target.
  OnTarget1("INSERT INTO ITEMS VALUES (6, 1, 'local', NULL)");
  App({"INSERT INTO ITEMS VALUES (6, 2, 'src', 'x')"});
  Replicate(roExtendedCheck);
  EXPECT_EQ(Src("SELECT COUNT(*) FROM REPL$LOG"), "0\n");
  EXPECT_EQ(Src("SELECT NEWPKEY, TRIM(IIF(CONFLICT IS NULL, 'none', 'report')) FROM REPL$MAN "
                "ORDER BY SEQID"),
            "5,report\n6,report\n");
}

// The extended check compares exactly: a guarded delete goes ahead only
// where every guarded target value is the logged one, to the last digit,
// byte and 1/10000 s; only the padding of CHAR columns does not count.
TEST_P(WriterTest, GuardedDeleteComparesValuesExactly) {
  CreateTable(
      "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, D DOUBLE PRECISION, V VARCHAR(10), "
      "C CHAR(10), N18 NUMERIC(18,18), N9 NUMERIC(9,2), B BIGINT, TM TIME, TS TIMESTAMP)");
  const char* guarded[] = {"D", "V", "C", "N18", "N9", "B", "TM", "TS"};
  std::vector<FieldSpec> fields{{"ID", 1}};
  for (const char* f : guarded) fields.push_back({f, 2, 256});
  AddRelation(1, "T", fields);
  Deploy();
  // Each row gets the same values: the double sum, VARCHAR 'a' with a trailing blank, an 18-digit
  // fraction, an integer above 2^53 and times to 1/10000 s.
  const std::string values =
      "0.1e0+0.2e0, 'a ', 'a', 0.123456789012345678, 1.10, 9007199254740993, '10:00:00.0001', "
      "'2024-01-01 10:00:00.0001'";
  // Per row the field whose target value differs, and that value; row 1
  // differs nowhere.
  const std::pair<const char*, const char*> differs[] = {{"", ""},
                                                         {"D", "0.3e0"},
                                                         {"V", "'a'"},
                                                         {"N18", "0.123456789012345679"},
                                                         {"N9", "1.11"},
                                                         {"B", "9007199254740992"},
                                                         {"TM", "'10:00:00.0002'"},
                                                         {"TS", "'2024-01-01 10:00:00.0002'"}};
  std::vector<std::string> inserts;
  for (size_t r = 0; r < std::size(differs); ++r)
    inserts.push_back(fmt::format("INSERT INTO T VALUES ({}, {})", r + 1, values));
  App(inserts);
  Replicate();
  for (size_t r = 0; r < std::size(differs); ++r)
    if (*differs[r].first)
      OnTarget1(fmt::format("UPDATE T SET {}={} WHERE ID={}", differs[r].first, differs[r].second,
                            r + 1));
  // A CHAR value padded otherwise is the same value.
  OnTarget1("UPDATE T SET C=CAST('a' AS CHAR(3)) WHERE ID=1");
  App({"DELETE FROM T"});
  Replicate(roExtendedCheck | roReportToSource);
  // Rows 2 to 8 each differ in one field and are kept.
  EXPECT_EQ(Tgt1("SELECT ID FROM T ORDER BY ID"), "2\n3\n4\n5\n6\n7\n8\n") << log_.Text();
  EXPECT_EQ(Tgt2("SELECT COUNT(*) FROM T"), "0\n");
  // Each kept row names the one field that differs.
  std::string want;
  for (size_t r = 1; r < std::size(differs); ++r)
    want += fmt::format("{},\"{}\"\n", r + 1, differs[r].first);
  // Takes the text after the first LF of the description and drops its trailing CR LF (the -2),
  // leaving the quoted field-name line.
  EXPECT_EQ(Src("SELECT OLDPKEY, SUBSTRING(CAST(DESCRIPTION AS VARCHAR(300)) FROM "
                "POSITION(ASCII_CHAR(10) IN CAST(DESCRIPTION AS VARCHAR(300)))+1 FOR "
                "CHAR_LENGTH(CAST(DESCRIPTION AS VARCHAR(300)))-POSITION(ASCII_CHAR(10) IN "
                "CAST(DESCRIPTION AS VARCHAR(300)))-2) FROM REPL$MAN ORDER BY SEQID"),
            want);
  // The reports carry both values exactly.
  for (const auto& [id, texts] : {std::pair<int, std::vector<std::string>>{
                                      4, {"0.123456789012345678", "0.123456789012345679"}},
                                  {8, {"2024-01-01 10:00:00.0001", "2024-01-01 10:00:00.0002"}}}) {
    const std::string report =
        First(&src_->db(), fmt::format("SELECT CONFLICT FROM REPL$MAN WHERE OLDPKEY='{}'", id));
    for (const std::string& text : texts)
      EXPECT_NE(report.find(text), std::string::npos) << id << ": " << DecodeReport(report);
  }
}

// With no report option, a change the target refuses (here its trigger)
// stays in the source's MAN table with the error, and the run counts it.
TEST_P(WriterTest, RefusedChangeIsKeptInManWithoutReportOptions) {
  SetUpItems(0);
  // The exception and trigger exist at the first target only, so the second target takes both
  // rows.
  OnTarget1("CREATE EXCEPTION E_TOO_MANY 'too many items'");
  OnTarget1(
      "CREATE TRIGGER LIMIT_QTY FOR ITEMS BEFORE INSERT AS BEGIN IF (NEW.QTY > 100) THEN "
      "EXCEPTION E_TOO_MANY; END");
  OnTarget1("GRANT USAGE ON EXCEPTION E_TOO_MANY TO TRIGGER LIMIT_QTY");
  App({"INSERT INTO ITEMS VALUES (1, 500, 'a', 'n')", "INSERT INTO ITEMS VALUES (2, 5, 'b', 'n')"});
  Replicate();
  EXPECT_EQ(Items(*tgt1_), "2,5,b,n\n");
  EXPECT_EQ(Items(*tgt2_), Items(*src_));
  EXPECT_EQ(Src("SELECT COUNT(*) FROM REPL$LOG"), "0\n");
  EXPECT_EQ(Man(), "1,I,<null>,1\n");
  EXPECT_NE(ManDescription().find("too many items"), std::string::npos) << ManDescription();
  // Row 1 failed at one target and is kept in MAN, so nothing is left pending.
  EXPECT_EQ(engine_.LastRunOutcome().FailedChanges, 1);
  EXPECT_EQ(engine_.LastRunOutcome().PendingChanges, 0);
  EXPECT_NE(log_.Text().find("1 change(s) failed at a target and kept in MAN, 0 change(s) left "
                             "pending for a target"),
            std::string::npos)
      << log_.Text();

  // A run without failures says nothing of the kind.
  App({"INSERT INTO ITEMS VALUES (3, 6, 'c', 'n')"});
  // Row 1 is not retried from MAN by this run: the first target ends with rows 2 and 3 only.
  Replicate();
  // The outcome covers the last run alone, so the failure of the previous run does not carry over.
  EXPECT_FALSE(engine_.LastRunOutcome().Failed());
  EXPECT_EQ(Items(*tgt1_), "2,5,b,n\n3,6,c,n\n");
}

TEST_P(WriterTest, ManglingTurnsInsertsAndUpdatesAround) {
  // Relation option 2 allows mangling; QTY gets no options.
  SetUpItems(0, 2);
  OnTarget1("INSERT INTO ITEMS VALUES (5, 1, 'local', NULL)");
  App({"INSERT INTO ITEMS VALUES (5, 2, 'src', 'x')", "INSERT INTO ITEMS VALUES (7, 3, 'c', 'y')"});
  Replicate(roExtendedCheck | roReportToSource);
  // Row 5, already at the target, is updated to the source values instead of being reported.
  EXPECT_EQ(Items(*tgt1_), Items(*src_));
  const std::string log = log_.Text();
  EXPECT_NE(
      log.find("Mangling operation \"I\"->\"U\" of record (#1), target table \"ITEMS\". PK: 5"),
      std::string::npos)
      << log;
  // An update whose old and new rows are both missing becomes an insert.
  OnTarget1("DELETE FROM ITEMS WHERE ID=7");
  App({"UPDATE ITEMS SET ID=8, NAME='moved' WHERE ID=7"});
  Replicate(roExtendedCheck | roReportToSource);
  EXPECT_EQ(Items(*tgt1_), Items(*src_));
  EXPECT_EQ(Items(*tgt2_), Items(*src_));
  // Both mangled changes are applied, so nothing is left for MAN.
  EXPECT_EQ(Man(), "");
  EXPECT_NE(log_.Text().find("Mangling operation \"U\"->\"U\""), std::string::npos);
  EXPECT_NE(log_.Text().find("Mangling operation \"U\"->\"I\""), std::string::npos);
}

TEST_P(WriterTest, ReportToTargetStoresTheFailedChangeInTheTarget) {
  SetUpItems(0);
  OnTarget1("INSERT INTO ITEMS VALUES (5, 1, 'local', NULL)");
  App({"INSERT INTO ITEMS VALUES (5, 2, 'src', 'x')"});
  // The failed insert is stored in the target database instead of the source's MAN.
  Replicate(roExtendedCheck | roReportToTarget);
  EXPECT_EQ(Man(), "");
  // The stored row keeps the source's schema, group, sequence number, relation, type and key.
  EXPECT_EQ(Tgt1("SELECT SCHEMAID,GROUPID,DBMASK,SEQID,RELATIONID,REPLTYPE,NEWPKEY FROM REPL$MAN"),
            "1,1,1,1,1,I,5\n");
  EXPECT_EQ(Tgt1("SELECT COUNT(*) FROM REPL$LOG"), "0\n");
  EXPECT_EQ(Tgt1("SELECT MODE,FIELDID,DATATYPE FROM REPL$FIELD ORDER BY MODE,FIELDID"),
            "N,1,I\nN,2,I\nN,3,S\nN,4,S\n");
  EXPECT_EQ(DecodeReport(First(&tgt1_->db(), "SELECT CONFLICT FROM REPL$MAN")),
            "kind 1 db 2 entries 0 ITEMS");
  EXPECT_NE(First(&tgt1_->db(), "SELECT DESCRIPTION FROM REPL$MAN").find("Inserted record (#1)"),
            std::string::npos);
  // The second target took the insert, so it stores nothing.
  EXPECT_EQ(Tgt2("SELECT COUNT(*) FROM REPL$MAN"), "0\n");
}

TEST_P(WriterTest, LogModeWritesIntoTheTargetsLog) {
  SetUpItems(0);
  App({"INSERT INTO ITEMS VALUES (1, 10, 'a', 'n')", "UPDATE ITEMS SET QTY=11 WHERE ID=1"});
  // In log mode changes are not applied; each target receives them in its own LOG.
  Replicate(roLogMode);
  // The insert was not applied, so the target's table stays empty.
  EXPECT_EQ(Items(*tgt1_), "");
  EXPECT_EQ(
      Tgt1("SELECT DBMASK,SEQID,RELATIONID,REPLTYPE,OLDPKEY,NEWPKEY FROM REPL$LOG ORDER BY SEQID"),
      "1,1,1,I,,1\n1,2,1,U,1,1\n");
  // Each target gets both changes, the first with DBMASK 1 and the second with DBMASK 2.
  EXPECT_EQ(Tgt2("SELECT DBMASK,SEQID FROM REPL$LOG ORDER BY SEQID"), "2,1\n2,2\n");
  EXPECT_EQ(
      Tgt1("SELECT SEQID,MODE,FIELDID,DATATYPE,COALESCE(DATA_I,DATA_S) FROM REPL$FIELD2(1,2,'',0)"),
      "2,N,1,I,1\n2,N,2,I,11\n2,N,3,S,a\n2,N,4,S,n\n2,O,2,I,10\n");
  EXPECT_EQ(Src("SELECT COUNT(*) FROM REPL$LOG"), "0\n");
}

TEST_P(WriterTest, DatabaseErrorsAreReleasedAsErrorsAndSnapshotsAdvance) {
  SetUpItems(0);
  // The constraint is added at the first target only, so the second takes both rows.
  tgt1_->Exec("ALTER TABLE ITEMS ADD CONSTRAINT QTY_SMALL CHECK (QTY < 100)");
  App({"INSERT INTO ITEMS VALUES (1, 500, 'a', 'n')", "INSERT INTO ITEMS VALUES (2, 5, 'b', 'n')"});
  Replicate(roReportToSource);
  EXPECT_EQ(Items(*tgt1_), "2,5,b,n\n");
  EXPECT_EQ(Items(*tgt2_), Items(*src_));
  EXPECT_EQ(Man(), "1,I,<null>,1\n");
  EXPECT_NE(ManDescription().find("Database error \""), std::string::npos);
  EXPECT_NE(ManDescription().find("(#1) on target table \"ITEMS\". PK: 1"), std::string::npos);
  // Three inserts (row 2 at the first target and both rows at the second) and one error.
  EXPECT_EQ(Stats(), "3,0,0,0,1\n");
  // Both snapshots reach SEQID 2, past the failed change, so the next run does not replay it.
  EXPECT_EQ(Tgt1("SELECT SEQID FROM REPL$SNAPSHOT WHERE DBID=2"), "2\n");
  EXPECT_EQ(Tgt2("SELECT SEQID FROM REPL$SNAPSHOT WHERE DBID=3"), "2\n");
}

TEST_P(WriterTest, ProcedureTargetsGetEveryValue) {
  CreateTable(
      "CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, TS TIMESTAMP, NAME VARCHAR(20))");
  for (TestDatabase* t : {tgt1_.get(), tgt2_.get()}) {
    t->Exec("CREATE TABLE CALLS (OP CHAR(1), ID INTEGER, TS TIMESTAMP, NAME VARCHAR(20))");
    t->Exec(
        "CREATE PROCEDURE PUT_ITEM (VAR$OPER CHAR(1), ID INTEGER, TS TIMESTAMP, NAME VARCHAR(20)) "
        "AS BEGIN INSERT INTO CALLS VALUES (:VAR$OPER, :ID, :TS, :NAME); END");
    t->Exec("GRANT INSERT ON CALLS TO PROCEDURE PUT_ITEM");
  }
  // The relation targets procedure PUT_ITEM ('P') instead of the table, and its first parameter
  // VAR$OPER receives the change's type letter.
  AddRelation(1, "ITEMS", {{"ID", 1}, {"TS", 2}, {"NAME", 3}}, 0, "PUT_ITEM", 'P');
  Deploy();
  App({"INSERT INTO ITEMS VALUES (1, '2020-01-02 03:04:05.678', 'x')",
       "UPDATE ITEMS SET ID=2 WHERE ID=1", "DELETE FROM ITEMS"});
  Replicate();
  // A delete has no source row and logs only old values: its other
  // parameters are NULL.
  const std::string want =
      "U,2,2020-01-02 03:04:05.6780,<null>\nI,1,2020-01-02 03:04:05.6780,<null>\n"
      "D,2,<null>,<null>\n";
  // Tgt1 must have received all three calls as listed.
  EXPECT_EQ(Tgt1("SELECT OP,ID,CAST(TS AS VARCHAR(30)),NAME FROM CALLS ORDER BY OP DESC"), want)
      << log_.Text();
  // The second target must have received the same three calls.
  EXPECT_EQ(Tgt2("SELECT COUNT(*) FROM CALLS"), "3\n");
  EXPECT_EQ(Src("SELECT COUNT(*) FROM REPL$LOG"), "0\n");
}

TEST_P(WriterTest, ExternalFilesAreCopiedIntoTheTargetsFolder) {
  TempDir files("ext");
  const auto srcDir = files / "source";
  std::filesystem::create_directories(srcDir / "docs");
  // Each database's EXTFILEPATH is its folder; the second target's ends in "//" and must still
  // resolve to the same folder.
  for (auto [db, folder] : {std::pair{1, srcDir.string()}, std::pair{2, (files / "t1").string()},
                            std::pair{3, (files / "t2").string() + "//"}})
    Cfg(fmt::format("UPDATE DATABASES SET EXTFILEPATH='{}' WHERE DBID={}", folder, db));
  // The embedded NUL in the 11 bytes checks that the copy is binary.
  std::ofstream(srcDir / "docs" / "a.txt", std::ios::binary) << std::string("hello\0world", 11);
  std::ofstream(srcDir / "docs" / "b.txt") << "second";
  CreateTable("CREATE TABLE DOCS (ID INTEGER NOT NULL PRIMARY KEY, FNAME VARCHAR(100))");
  // FNAME, with option 512, holds file names relative to the source folder.
  AddRelation(1, "DOCS", {{"ID", 1}, {"FNAME", 2, 512}});
  Deploy();
  // Row 2 names a wildcard with ";all", which copies b.txt as well; row 3 names a file that does
  // not exist.
  App({"INSERT INTO DOCS VALUES (1, 'docs/a.txt')", "INSERT INTO DOCS VALUES (2, 'docs/*.txt;all')",
       "INSERT INTO DOCS VALUES (3, 'docs/none.txt')"});
  Replicate();
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(read(files / "t1" / "docs" / "a.txt"), std::string("hello\0world", 11));
  EXPECT_EQ(read(files / "t1" / "docs" / "b.txt"), "second");
  EXPECT_EQ(read(files / "t2" / "docs" / "a.txt"), std::string("hello\0world", 11));
  // The copy keeps the file's time (to the 0.1 ms of a time stamp).
  const auto skew = std::filesystem::last_write_time(files / "t1" / "docs" / "a.txt") -
                    std::filesystem::last_write_time(srcDir / "docs" / "a.txt");
  EXPECT_LT(std::chrono::abs(skew), std::chrono::milliseconds(1));
  // The missing file does not hold back the rows themselves.
  EXPECT_EQ(Tgt1("SELECT ID,FNAME FROM DOCS ORDER BY ID"),
            Src("SELECT ID,FNAME FROM DOCS ORDER BY ID"));
  EXPECT_EQ(Src("SELECT COUNT(*) FROM REPL$LOG"), "0\n");
}

// Every test runs once per backend that AllBackends returns.
INSTANTIATE_TEST_SUITE_P(Backends, WriterTest, ::testing::ValuesIn(AllBackends()), BackendTestName);

}  // namespace
}  // namespace tandor::test
