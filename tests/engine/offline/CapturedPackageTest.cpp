// Changes captured in a real source database, written into a package the
// way the source side prepares it, and read back on the receiving side.
#include <gtest/gtest.h>

#include "DateTime.h"
#include "ReplFixture.h"
#include "apply/ReplLogRecord.h"
#include "configuration/CachedSchema.h"
#include "encoding/Magic.h"
#include "encoding/PackageBlocks.h"
#include "encoding/PackageIO.h"
#include "offline/PackageMap.h"
#include "offline/PackageRecord.h"
#include "offline/ReplLogRecordOffline.h"

namespace tandor::test {
namespace {

// Empty subclass so the test can be parameterized over every backend.
class CapturedPackageTest : public ReplTest {};

TEST_P(CapturedPackageTest, CapturedChangesSurviveThePackage) {
  // The columns cover integer, text, fixed-point, timestamp, 64-bit and time values.
  CreateTable(
      "CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, PARENT INTEGER, NAME VARCHAR(40), "
      "PRICE NUMERIC(9,2), BORN TIMESTAMP, BIG BIGINT, AT_TIME TIME)");
  AddRelation(1, "ITEMS",
              {{"ID", 1},
               {"PARENT", 2},
               {"NAME", 3},
               {"PRICE", 3},
               {"BORN", 3},
               {"BIG", 3},
               {"AT_TIME", 3}});
  Deploy();
  // The BIGINT 9007199254740993 is 2^53+1, which a double cannot hold exactly, and the text is
  // non-ASCII; two inserts and one update give three log rows.
  App(
      {"INSERT INTO ITEMS VALUES (1, 5, 'Nämé', 12.5, '1850-07-01 08:09:10.1100', "
       "9007199254740993, '10:20:30.4000')",
       "UPDATE ITEMS SET PARENT=6 WHERE ID=1", "INSERT INTO ITEMS (ID) VALUES (2)"});

  // Source side: the log rows of group 1 with their logged fields and rows.
  auto conn = engine_.ConnectRepl(1, false, 1, 0);
  ASSERT_TRUE(conn);
  TIBDatabase* d = conn->db();
  TIBTransaction tr(d, {"read", "read_committed", "rec_version", "nowait"});
  tr.StartTransaction();
  TIBSQL log(d, &tr), fields(d, &tr), row(d, &tr);
  log.SetSQL("SELECT * FROM \"REPL$LOG2\"(1,1) WHERE DBMASK<>0");
  fields.SetSQL("SELECT * FROM \"REPL$FIELD2\"(:SCHEMAID,:SEQID,'',0)");
  engine_.ResetCache(true);
  TMemoryStream pkg;
  // The header comes first; the receiving side starts reading at offset 64, just after it.
  WritePackageHeader(pkg, TPackageHeader{});
  int32_t relations = 0, records = 0;
  std::vector<int32_t> seqIds;
  engine_.RunQuery(log);
  // For each log row: resolve its cached relation, build field definitions and key conditions,
  // fetch the logged fields by SEQID, fetch the current source row by its key, then write the
  // record.
  while (!log.Eof()) {
    TReplLogRecord_Online rec(&engine_);
    rec.LoadFromLog(log);
    TReplCachedRelationItem* rel = nullptr;
    ASSERT_TRUE(engine_.FindCachedRelation(1, 1, rel, true, rec.RelationId));
    rec.Relation = rel;
    rec.FieldDefs.Build(*rel, 3, 3);
    rec.FieldDefs.BuildKeyConds(3, 3, rec.NewKey, rec.OldKey, rec.ReplType);
    fields.ParamByName("SCHEMAID").SetInteger(1);
    fields.ParamByName("SEQID").SetInteger(rec.SeqId);
    engine_.RunQuery(fields);
    rec.BindLoggedFields(&fields);
    row.SetSQL("SELECT * FROM ITEMS WHERE " + rec.FieldDefs.SourceKeyCond);
    engine_.RunQuery(row);
    rec.BindSourceRow(row);
    // WritePackageRecord advances both counters; all three records share one relation, so
    // relations ends at 1.
    WritePackageRecord(engine_, rec, pkg, relations, records);
    seqIds.push_back(rec.SeqId);
    fields.Close();
    row.Close();
    engine_.NextQuery(log);
  }
  log.Close();
  tr.Commit();
  ASSERT_EQ(records, 3);
  EXPECT_EQ(relations, 1);

  // Receiving side: the target's own cached relation.
  TReplCachedRelationItem* local = nullptr;
  TTandor receiver;
  receiver.SetConfigDatabase(db());
  receiver.DBLog = &log_;
  // The receiver is a separate engine with its own cache, as a target site would have.
  ASSERT_TRUE(receiver.FindCachedRelation(1, 1, local, true, 1));
  pkg.SetPosition(64);
  ASSERT_EQ(ReadByte(pkg), pbRelation);
  const TPkgRelationBlock def = ReadRelationBlock(pkg);
  // Maps the package's field list onto the receiver's relation before any record of it is read.
  MapPackageRelation(receiver, *local, def.Name, def.RelationId, def.Fields);
  // One offline record is reused for all three package records.
  TReplLogRecord_Offline r(&receiver);
  TPackageHeader ph;
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(ReadByte(pkg), pbRecord);
    const TPkgRecordHeader h = ReadRecordHeader(pkg);
    ASSERT_TRUE(ReadPackageRecord(pkg, ph, h, local, r));
    // Records come back in the order the source wrote them.
    EXPECT_EQ(r.SeqId, seqIds[static_cast<size_t>(i)]);
    seen.push_back(std::string(1, r.ReplType) + ":" + (r.NewKey.empty() ? "" : r.NewKey[0]));
    // The update carries PARENT's old value 5 and new value 6, while the source row holds the row
    // as it stood when packed.
    if (i == 1) {  // the update of row 1
      ASSERT_NE(r.GetLogField('O', 1), nullptr);
      EXPECT_EQ(r.GetLogField('O', 1)->AsInteger(), 5);
      ASSERT_NE(r.GetLogField('N', 1), nullptr);
      EXPECT_EQ(r.GetLogField('N', 1)->AsInteger(), 6);
      EXPECT_EQ(r.OldKey, (std::vector<std::string>{"1"}));
      EXPECT_EQ(r.SourceField(0).AsInteger(), 1);
      EXPECT_EQ(r.SourceField(2).GetAsString(), "Nämé");
      // NUMERIC(9,2) keeps its scale, so 12.5 reads back as 12.50.
      EXPECT_EQ(r.SourceField(3).GetAsString(), "12.50");
      const DateParts born = DecodeDateTime(r.SourceField(4).AsDateTime());
      EXPECT_EQ(std::make_tuple(born.Year, born.Month, born.Day, born.Hour, born.Minute,
                                born.Second, born.Fraction),
                std::make_tuple(1850, 7, 1, 8, 9, 10, 1100));
      EXPECT_EQ(r.SourceField(5).AsInt64(), 9007199254740993LL);
      const DateParts at = DecodeDateTime(r.SourceField(6).AsDateTime());
      EXPECT_EQ(std::make_tuple(at.Hour, at.Minute, at.Second, at.Fraction),
                std::make_tuple(10, 20, 30, 4000));
    }
    // Row 2 was inserted with only ID, so its other columns must arrive as NULL.
    if (i == 2) {  // row 2 has NULLs
      EXPECT_TRUE(r.SourceField(2).IsNull());
      EXPECT_TRUE(r.SourceField(5).IsNull());
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"I:1", "U:1", "I:2"}));
  // Reading stops exactly at the end, so nothing was left unread.
  EXPECT_EQ(pkg.Position(), pkg.Size());
  receiver.SetConfigDatabase(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Backends, CapturedPackageTest, ::testing::ValuesIn(AllBackends()),
                         [](const auto& i) { return std::string(BackendName(i.param)); });

}  // namespace
}  // namespace tandor::test
