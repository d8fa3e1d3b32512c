/*
 * Tests the writing and reading of offline package blocks: relation definitions, change records
 * and the acknowledgement-family blocks. The fixture builds one change of a six-field relation,
 * with a source row, new and old logged values and two external files, and WritePackageRecord
 * appends it to a memory stream while counting the relations and records it writes. The reading
 * side walks the stream block by block: ReadByte yields the block type, the matching reader
 * decodes the block, and a relation must be mapped with MapPackageRelation before
 * ReadPackageRecord decodes its records. Further tests cut and corrupt the record bytes and
 * reorder the receiver's fields.
 */
#include <gtest/gtest.h>

#include "DateTime.h"
#include "EngineFixture.h"
#include "OfflineFixture.h"
#include "apply/ConflictReport.h"
#include "encoding/Magic.h"
#include "encoding/PackageBlocks.h"
#include "encoding/PackageIO.h"
#include "offline/PackageMap.h"
#include "offline/PackageRecord.h"

namespace tandor::test {
namespace {

// Field specs shared by most tests; the second number reads back as FieldType, and in the round
// trip the type-2 fields PARENT and AMOUNT come back as logged values while the type-3 NAME does
// not.
const std::vector<PkgFieldSpec> kFields = {{"ID", 1},   {"CODE", 1},       {"PARENT", 2},
                                           {"NAME", 3}, {"PHOTO", 3, 512}, {"AMOUNT", 2}};

class PackageRecordTest : public ::testing::Test {
 protected:
  // Logging goes to log_ so the round-trip test can find the warning about the short external
  // file.
  void SetUp() override { engine_.DBLog = &log_; }

  // A change of relation rel with source row, logged values and two files:
  // one readable, one whose stream ends before its size.
  void MakeChange(TReplCachedRelationItem& rel, int32_t seqId) {
    // source_ is reused by reference across calls, so it is cleared first and a second MakeChange
    // starts from an empty record.
    TReplLogRecord_Offline& r = source_;
    r.Clear();
    r.Relation = &rel;
    // The defs are replaced before Build so none from an earlier call remain.
    r.FieldDefs = TReplFieldDefs();
    r.FieldDefs.Build(rel, 3, 3);
    // Six slots of index, value and type; the name has non-ASCII letters to exercise the UTF-8
    // flag, and Decimal{1250, -2} reads back as "12.50".
    FillBuffer(r.SourceBuffer, 6,
               {{0, int32_t{2}, fdInteger},
                {1, "B", fdString},
                {2, int32_t{10}, fdInteger},
                {3, "Nämé", fdString},
                {4, "p*.jpg", fdString},
                {5, Decimal{1250, -2}, fdBCD}});
    // Only PARENT is logged as new; the reader still finds AMOUNT among the new values, taken from
    // the source row.
    FillBuffer(r.NewBuffer, 6, {{2, int32_t{11}, fdInteger}});
    // The old PARENT is NULL, which must read back as a present NULL, not as absent.
    FillBuffer(r.OldBuffer, 6, {{2, Variant::MakeNull(), fdInteger}});
    // The record header carries what the reader expects back: change kind 'U', separator '|' and
    // the fixture stamp.
    TPackageHeader ph;
    TPkgRecordHeader rh;
    rh.RelationId = rel.Id;
    rh.SeqId = seqId;
    rh.ReplType = 'U';
    rh.Separator = '|';
    rh.Stamp = stamp_;
    r.LoadFromPackage(ph, rh);
    // Keys are set after loading and travel joined by the separator, as "1|A" and "2|B".
    r.OldKey = {"1", "A"};
    r.NewKey = {"2", "B"};
    // The length 13 keeps the embedded NUL; a.bin starts at offset 2 with size 11, so it covers
    // "hello\0world" and skips the two dots.
    files_ = std::make_shared<TMemoryStream>(std::string("..hello\0world", 13));
    // Only 3 bytes stand behind b.bin's size of 10, so the writer logs "ends after 3 of 10 bytes"
    // and the reader gets b.bin without a stream.
    short_ = std::make_shared<TMemoryStream>(std::string("abc"));
    r.Externals.push_back({4, "a.bin", stamp_, files_.get(), 2, 11, files_});
    r.Externals.push_back({4, "b.bin", stamp_, short_.get(), 0, 10, short_});
  }

  CapturingLogger log_;
  TTandor engine_;
  // Declared after engine_, so the engine is built before the record is given its address.
  TReplLogRecord_Offline source_{&engine_};
  std::shared_ptr<TMemoryStream> files_, short_;
  // One stamp serves the header, the externals and the ack blocks so that reads compare against a
  // single value.
  TDateTime stamp_ = EncodeDateTime({2025, 3, 4, 5, 6, 7, 8900});
};

TEST_F(PackageRecordTest, RelationAndChangeBlocksRoundTrip) {
  auto rel = MakeRelation(5, "SRC", kFields);
  TMemoryStream pkg;
  int32_t relations = 0, records = 0;
  MakeChange(*rel, 77);
  // The first write emits the relation definition and then the record.
  WritePackageRecord(engine_, source_, pkg, relations, records);
  // Marks where the first record ends; the reader must stop exactly here.
  const int64_t firstEnd = pkg.Position();
  // The second change uses the same relation; PkgDefWritten keeps the definition from being
  // written again.
  MakeChange(*rel, 78);
  WritePackageRecord(engine_, source_, pkg, relations, records);
  // A trailing block checks that the last record read leaves the stream on the next block.
  WriteAckStatusBlock(pkg, {99, stamp_});
  EXPECT_EQ(relations, 1) << "the definition is written once per package";
  EXPECT_EQ(records, 2);
  EXPECT_TRUE(rel->PkgDefWritten);
  EXPECT_EQ(pkg.Data()[0], 1);
  // The relation block spans 37 + 31 * 6 = 223 bytes, so byte 223 is the record block's type.
  EXPECT_EQ(pkg.Data()[37 + 31 * 6], 2) << "type-1 block of 37 bytes and 31 per field";
  EXPECT_NE(log_.Text().find("b.bin\" ends after 3 of 10 bytes"), std::string::npos) << log_.Text();

  // Receiving side: an equal relation of its own.
  auto local = MakeRelation(5, "SRC", kFields);
  // SchemaId and GroupId come from the package header, not from the record bytes, and must be
  // copied into each record.
  TPackageHeader ph;
  ph.SchemaId = 3;
  ph.GroupId = 4;
  // One record object is reused, so the second read must replace everything the first set.
  TReplLogRecord_Offline r(&engine_);
  pkg.SetPosition(0);
  ASSERT_EQ(ReadByte(pkg), pbRelation);
  const TPkgRelationBlock def = ReadRelationBlock(pkg);
  EXPECT_EQ(def.RelationId, 5);
  EXPECT_EQ(def.Name, "SRC");
  ASSERT_EQ(def.Fields.size(), 6u);
  EXPECT_EQ(def.Fields[4].Name, "PHOTO");
  EXPECT_EQ(def.Fields[2].FieldType, 2);
  // Mapping must come before ReadPackageRecord; the next test shows that an unmapped relation is
  // refused.
  MapPackageRelation(engine_, *local, def.Name, def.RelationId, def.Fields);

  for (int32_t seq : {77, 78}) {
    ASSERT_EQ(ReadByte(pkg), pbRecord);
    const TPkgRecordHeader h = ReadRecordHeader(pkg);
    EXPECT_EQ(h.SeqId, seq);
    // Each flag matches one part of the change: source row, logged values, UTF-8 text and
    // externals.
    EXPECT_EQ(h.Flags, kRecSourceRow | kRecLoggedValues | kRecUtf8 | kRecExternals);
    EXPECT_EQ(h.OldKey, "1|A");
    EXPECT_EQ(h.NewKey, "2|B");
    EXPECT_EQ(h.ForeignKey, "");
    ASSERT_TRUE(ReadPackageRecord(pkg, ph, h, local.get(), r));
    if (seq == 77) {
      // Only the first record is checked here, since the second is followed by the ack status
      // block.
      EXPECT_EQ(pkg.Position(), firstEnd);
    }

    EXPECT_EQ(r.SchemaId, 3);
    EXPECT_EQ(r.GroupId, 4);
    EXPECT_EQ(r.ReplType, 'U');
    EXPECT_EQ(r.Separator, '|');
    EXPECT_NEAR(r.Stamp.Value, stamp_.Value, 1e-9);
    EXPECT_EQ(r.OldKey, (std::vector<std::string>{"1", "A"}));
    EXPECT_EQ(r.NewKey, (std::vector<std::string>{"2", "B"}));
    ASSERT_EQ(r.FieldCount(), 6);
    EXPECT_EQ(r.SourceField(0).AsInteger(), 2);
    EXPECT_EQ(r.SourceField(3).GetAsString(), "Nämé");
    EXPECT_EQ(r.SourceField(3).DataType(), fdString);
    EXPECT_EQ(r.SourceField(5).GetAsString(), "12.50");
    // New values: PARENT logged, AMOUNT from the source row; old: PARENT NULL,
    // AMOUNT absent.
    ASSERT_NE(r.GetLogField('N', 2), nullptr);
    EXPECT_EQ(r.GetLogField('N', 2)->AsInteger(), 11);
    ASSERT_NE(r.GetLogField('N', 5), nullptr);
    EXPECT_EQ(r.GetLogField('N', 5)->GetAsString(), "12.50");
    ASSERT_NE(r.GetLogField('O', 2), nullptr);
    EXPECT_TRUE(r.GetLogField('O', 2)->IsNull());
    EXPECT_EQ(r.GetLogField('O', 5), nullptr);
    EXPECT_EQ(r.GetLogField('N', 3), nullptr) << "common fields are not in the value parts";
    EXPECT_FALSE(r.NoLoggedFields());

    ASSERT_EQ(r.Externals.size(), 2u);
    const TReplLogExternal& a = r.Externals[0];
    EXPECT_EQ(a.Name, "a.bin");
    EXPECT_EQ(a.FieldIndex, 4);
    EXPECT_EQ(a.Size, 11);
    // External data is not copied: the stream is the package itself and Offset points at the 11
    // bytes inside it.
    ASSERT_EQ(a.Stream, &pkg);
    EXPECT_EQ(pkg.Data().substr(static_cast<size_t>(a.Offset), 11),
              std::string("hello\0world", 11));
    const TReplLogExternal& b = r.Externals[1];
    EXPECT_EQ(b.Name, "b.bin");
    EXPECT_EQ(b.Stream, nullptr) << "described without data";
    EXPECT_EQ(b.Size, 10);
  }
  // The reader stands exactly on the block after the last record.
  ASSERT_EQ(ReadByte(pkg), pbAckStatus);
  EXPECT_EQ(ReadAckStatusBlock(pkg).TransferId, 99);
  EXPECT_EQ(pkg.Position(), pkg.Size());
}

TEST_F(PackageRecordTest, UnknownRelationIsReadPastAndTruncationIsRefused) {
  auto rel = MakeRelation(5, "SRC", kFields);
  TMemoryStream pkg;
  int32_t relations = 0, records = 0;
  MakeChange(*rel, 77);
  WritePackageRecord(engine_, source_, pkg, relations, records);
  // Offset of the record's type byte, just past the 223-byte relation block.
  const size_t recordStart = 37 + 31 * 6;
  // A following reack block shows where the reader stands after a refused record.
  WriteReackBlock(pkg, {5, 6, stamp_, stamp_});

  TReplLogRecord_Offline r(&engine_);
  TPackageHeader ph;
  auto unmapped = MakeRelation(5, "SRC", kFields);  // no type-1 block read for it
  // A null relation and an unmapped one must both give false and still read past the whole record.
  for (TReplCachedRelationItem* relation :
       {static_cast<TReplCachedRelationItem*>(nullptr), unmapped.get()}) {
    // +1 skips the record's type byte, which ReadRecordHeader does not read.
    pkg.SetPosition(static_cast<int64_t>(recordStart) + 1);
    const TPkgRecordHeader h = ReadRecordHeader(pkg);
    EXPECT_FALSE(ReadPackageRecord(pkg, ph, h, relation, r));
    ASSERT_EQ(ReadByte(pkg), pbReack);
    EXPECT_EQ(ReadReackBlock(pkg).TransferIdAck, 6);
  }

  // Every cut inside the change record is a bad package, never garbage.
  auto local = MakeRelation(5, "SRC", kFields);
  const std::string whole = pkg.Data();
  // The relation block without its type byte, so ReadRelationBlock can read it from position 0.
  TMemoryStream defStream(whole.substr(1, recordStart - 1));
  const TPkgRelationBlock def = ReadRelationBlock(defStream);
  MapPackageRelation(engine_, *local, def.Name, def.RelationId, def.Fields);
  // The trailing reack block takes 27 bytes including its type, as measured in the ack round trip.
  const size_t recordEnd = whole.size() - 27;
  // Every cut from the first header byte up to just before the record ends must throw.
  for (size_t cut = recordStart + 1; cut < recordEnd; ++cut) {
    TMemoryStream s(whole.substr(0, cut));
    s.SetPosition(static_cast<int64_t>(recordStart) + 1);
    try {
      const TPkgRecordHeader h = ReadRecordHeader(s);
      ReadPackageRecord(s, ph, h, local.get(), r);
      // Reaching here means the cut was accepted, whatever ReadPackageRecord returned.
      ADD_FAILURE() << "cut at " << cut << " accepted";
    } catch (const ETandorError& e) {
      ASSERT_STREQ(e.what(), "Bad package") << cut;
    }
  }
}

TEST_F(PackageRecordTest, CorruptedBytesGiveAnErrorOrAValidReadNeverACrash) {
  auto rel = MakeRelation(5, "SRC", kFields);
  TMemoryStream pkg;
  int32_t relations = 0, records = 0;
  MakeChange(*rel, 77);
  WritePackageRecord(engine_, source_, pkg, relations, records);
  const std::string whole = pkg.Data();
  const size_t recordStart = 37 + 31 * 6;
  auto local = MakeRelation(5, "SRC", kFields);
  TMemoryStream defStream(whole.substr(1, recordStart - 1));
  const TPkgRelationBlock def = ReadRelationBlock(defStream);
  MapPackageRelation(engine_, *local, def.Name, def.RelationId, def.Fields);

  // A fixed seed keeps the corruption the same on every run.
  uint32_t seed = 7;
  int refused = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = whole;
    for (int k = 0; k < 3; ++k) {
      seed = seed * 1103515245u + 12345u;
      // Positions fall only in the bytes after the record's type byte, so the relation block stays
      // intact.
      const size_t at = recordStart + 1 + (seed >> 8) % (bytes.size() - recordStart - 1);
      // The top eight bits of the seed become the new byte.
      bytes[at] = static_cast<char>(seed >> 24);
    }
    TMemoryStream s(bytes);
    s.SetPosition(static_cast<int64_t>(recordStart) + 1);
    TReplLogRecord_Offline r(&engine_);
    try {
      const TPkgRecordHeader h = ReadRecordHeader(s);
      // Formatting each source field makes any bad decoded value surface here.
      if (ReadPackageRecord(s, TPackageHeader{}, h, local.get(), r))
        for (int i = 0; i < r.FieldCount(); ++i)
          if (r.HasSourceField(i)) r.SourceField(i).GetAsString();
      // Even a read that passes must not move past the end.
      EXPECT_LE(s.Position(), s.Size());
    } catch (const ETandorError&) {
      ++refused;
    }
  }
  // At least one round must be refused, or the reader is not checking the corrupted bytes.
  EXPECT_GT(refused, 0);
}

TEST_F(PackageRecordTest, ValuePartsFollowThePackageOrderOfForeignFields) {
  // The sender has P1, P2, P3 as type-2 fields; the receiver lacks P2 and
  // keeps its fields in another order.
  auto sender =
      MakeRelation(8, "ORDERS", {{"ID", 1}, {"P1", 2}, {"P2", 2}, {"P3", 2}, {"NOTE", 3}});
  // source_ is reused with the sender's five-field relation.
  TReplLogRecord_Offline& s = source_;
  s.Relation = sender.get();
  s.FieldDefs.Build(*sender, 3, 3);
  FillBuffer(s.SourceBuffer, 5,
             {{0, int32_t{1}, 3},
              {1, int32_t{10}, 3},
              {2, int32_t{20}, 3},
              {3, int32_t{30}, 3},
              {4, "n", 1}});
  // All three type-2 fields are logged as new; P2's 21 has no place on the receiver.
  FillBuffer(s.NewBuffer, 5, {{1, int32_t{11}, 3}, {2, int32_t{21}, 3}, {3, int32_t{31}, 3}});
  // The old-values part is empty but is still written.
  FillBuffer(s.OldBuffer, 5, {});
  s.LoadFromPackage(TPackageHeader{}, TPkgRecordHeader{});
  s.NewKey = {"1"};
  s.RelationId = 8;
  TMemoryStream pkg;
  int32_t relations = 0, records = 0;
  WritePackageRecord(engine_, s, pkg, relations, records);

  // The receiver lacks P2 and keeps P3 first and P1 last.
  auto local = MakeRelation(8, "ORDERS", {{"P3", 2}, {"ID", 1}, {"NOTE", 3}, {"P1", 2}});
  // Position 1 skips the relation block's type byte.
  pkg.SetPosition(1);
  const TPkgRelationBlock def = ReadRelationBlock(pkg);
  MapPackageRelation(engine_, *local, def.Name, def.RelationId, def.Fields);
  ASSERT_EQ(ReadByte(pkg), pbRecord);
  const TPkgRecordHeader h = ReadRecordHeader(pkg);
  TReplLogRecord_Offline r(&engine_);
  ASSERT_TRUE(ReadPackageRecord(pkg, TPackageHeader{}, h, local.get(), r));
  EXPECT_EQ(r.NewKey, (std::vector<std::string>{"1"}));
  // Values go by name: P3 is local field 0 and P1 local field 3.
  EXPECT_EQ(r.GetLogField('N', 0)->AsInteger(), 31);  // P3
  EXPECT_EQ(r.GetLogField('N', 3)->AsInteger(), 11);  // P1
  EXPECT_EQ(r.SourceField(0).AsInteger(), 30);
  EXPECT_EQ(r.SourceField(1).AsInteger(), 1);
  EXPECT_EQ(r.SourceField(2).GetAsString(), "n");
  EXPECT_EQ(r.SourceField(3).AsInteger(), 10);
  EXPECT_TRUE(r.OldBuffer.Stream) << "an old-values part without values is still a part";
  EXPECT_EQ(r.GetLogField('O', 0), nullptr);
  // P2's value is read and dropped, so the stream ends exactly after the record.
  EXPECT_EQ(pkg.Position(), pkg.Size());
}

TEST(PackageAckBlocks, RoundTripWithEntriesAndCounts) {
  const TDateTime t1{45000.25}, t2{45001.5}, t3{45002.75};
  TConflictReport report;
  report.Begin(t1, 9, "TARGET_REL");
  report.AddEntry("NAME", Variant("src"), fdString, "NAME", Variant("tgt"), fdString);
  report.CountEntry();
  report.AddEntry("QTY", Variant(int32_t{5}), fdInteger, "QTY", Variant::MakeNull(), fdInteger);
  report.CountEntry();
  report.SetKind(kConflictField);

  TMemoryStream s;
  WritePackageHeader(s, TPackageHeader{});
  // WriteAckBlock returns the block's start; its count starts at 0 and is patched once the entries
  // are written.
  const int64_t ack = WriteAckBlock(s, {41, t1, t2, 0});
  EXPECT_EQ(s.Position() - ack, 27);
  const std::vector<TPkgAckEntry> entries = {
      {0, 100, "", ""},
      {kAckFailed, 101, "Conflict: record exists", report.Bytes()},
      {kAckFailed, 102, "Übel", ""}};
  for (const TPkgAckEntry& e : entries) WriteAckEntry(s, e);
  // The count is only known after the entries, so it is set in place at ack.
  SetAckCount(s, ack, 3);
  int64_t p = s.Position();
  WriteAckStatusBlock(s, {42, t3});
  // Sizes include the type byte: 14 bytes for ack status, 27 for reack, 36 for second ack.
  EXPECT_EQ(s.Position() - p, 14);
  p = s.Position();
  WriteReackBlock(s, {43, 0, t1, TDateTime{}});
  EXPECT_EQ(s.Position() - p, 27);
  p = s.Position();
  WriteSecondAckBlock(s, {44, 45, t1, t2, t3});
  EXPECT_EQ(s.Position() - p, 36);

  // Block data starts after the 64-byte package header.
  s.SetPosition(64);
  ASSERT_EQ(ReadByte(s), pbAck);
  const TPkgAckBlock a = ReadAckBlock(s);
  EXPECT_EQ(a.TransferId, 41);
  EXPECT_NEAR(a.StampRec.Value, t1.Value, 1e-9);
  EXPECT_NEAR(a.StampProc.Value, t2.Value, 1e-9);
  ASSERT_EQ(a.Count, 3);
  for (const TPkgAckEntry& want : entries) {
    const TPkgAckEntry got = ReadAckEntry(s);
    EXPECT_EQ(got.SeqId, want.SeqId);
    EXPECT_EQ(got.Message, want.Message);
    EXPECT_EQ(got.Conflict, want.Conflict);
    // Only the failure bit is compared, since the reader may set other bits.
    EXPECT_EQ(got.Flags & kAckFailed, want.Flags);
  }
  ASSERT_EQ(ReadByte(s), pbAckStatus);
  EXPECT_EQ(ReadAckStatusBlock(s).TransferId, 42);
  ASSERT_EQ(ReadByte(s), pbReack);
  const TPkgReackBlock re = ReadReackBlock(s);
  EXPECT_EQ(re.TransferId, 43);
  // A default TDateTime is written as a NULL stamp.
  EXPECT_EQ(re.StampProc.Value, 0) << "a NULL stamp reads back as 0";
  ASSERT_EQ(ReadByte(s), pbSecondAck);
  const TPkgSecondAckBlock second = ReadSecondAckBlock(s);
  EXPECT_EQ(second.TransferId, 44);
  EXPECT_EQ(second.TransferIdAck, 45);
  EXPECT_NEAR(second.StampSent.Value, t1.Value, 1e-9);
  EXPECT_NEAR(second.StampProc.Value, t3.Value, 1e-9);
  EXPECT_EQ(s.Position(), s.Size());
}

}  // namespace
}  // namespace tandor::test
