/*
 * Tests the apply-side helpers: key splitting and date parsing, TReplFieldDefs built from a cached
 * relation, key-change detection, error classification, conflict-report encodings and blob text.
 * Relation() builds the shared test relation with five fields. Build sorts those fields by type
 * into keys, foreign fields and common fields, and each later FieldDefs call depends on that
 * split. The FieldSeekTest cases read real statement rows through TReplLogRecord_Online and
 * TReplLogField_IBSQL on each backend.
 */
#include <gtest/gtest.h>

#include "DateTime.h"
#include "EngineFixture.h"
#include "apply/ConflictReport.h"
#include "apply/KeyDateTime.h"
#include "apply/ReplLogRecord.h"
#include "apply/RunStatistics.h"
#include "configuration/CachedSchema.h"

namespace tandor::test {
namespace {

// An empty key gives no pieces, a trailing separator adds no empty last piece, and a leading one
// does give an empty first piece.
TEST(LogRecord, SplitKey) {
  const char sep = '\x05';
  using V = std::vector<std::string>;
  EXPECT_EQ(TReplLogRecord::SplitKey("", sep), V{});
  EXPECT_EQ(TReplLogRecord::SplitKey("a", sep), V{"a"});
  EXPECT_EQ(TReplLogRecord::SplitKey("a\x05"
                                     "b",
                                     sep),
            (V{"a", "b"}));
  EXPECT_EQ(TReplLogRecord::SplitKey("a\x05"
                                     "b\x05",
                                     sep),
            (V{"a", "b"}));
  EXPECT_EQ(TReplLogRecord::SplitKey("\x05"
                                     "b",
                                     sep),
            (V{"", "b"}));
}

// Fractions are kept in units of 1/10000 second, so ".345" becomes 3450 and ".9" becomes 9000;
// ISO, dotted, slashed and day-month-name forms are all accepted.
TEST(LogRecord, KeyDateTimeKeepsFractions) {
  struct Case {
    const char* text;
    DateParts want;
  } cases[] = {
      {"2024-01-02 10:11:12.3456", {2024, 1, 2, 10, 11, 12, 3456}},
      {"2024-01-02 10:11:12.345", {2024, 1, 2, 10, 11, 12, 3450}},
      {"2024-01-02", {2024, 1, 2, 0, 0, 0, 0}},
      {"02.01.2024 23:59:59.9", {2024, 1, 2, 23, 59, 59, 9000}},
      {"01/02/2024 08:00", {2024, 1, 2, 8, 0, 0, 0}},
      {"2-JAN-2024 10:11:12.3450", {2024, 1, 2, 10, 11, 12, 3450}},
      {"15-dec-1999", {1999, 12, 15, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const DateParts p = DecodeDateTime(ParseKeyDateTime(c.text));
    EXPECT_EQ(std::make_tuple(p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, p.Fraction),
              std::make_tuple(c.want.Year, c.want.Month, c.want.Day, c.want.Hour, c.want.Minute,
                              c.want.Second, c.want.Fraction))
        << c.text;
  }
  // A time alone.
  const TDateTime t = ParseKeyDateTime("10:20:30.4000");
  // A time with no date parses to a value below one day.
  EXPECT_LT(t.Value, 1.0);
  const DateParts p = DecodeDateTime(t);
  EXPECT_EQ(std::make_tuple(p.Hour, p.Minute, p.Second, p.Fraction),
            std::make_tuple(10, 20, 30, 4000));
  // Text that cannot be parsed gives 0.0.
  EXPECT_EQ(ParseKeyDateTime("garbage").Value, 0.0);
}

// Builds relation 5 with type-1 fields K1 and K2, type-3 fields NOINS and NEITHER, and type-2
// field NOUPD; the option bits later decide insert and update use. The caller owns the result.
std::unique_ptr<TReplCachedRelationItem> Relation(char targetType = 'T') {
  auto owner = std::make_unique<TReplCachedRelationItem>(5);
  TReplCachedRelationItem& rel = *owner;
  rel.RelationName = "SRC";
  rel.TargetName = "TGT";
  rel.TargetType = targetType;
  rel.Options = 2;
  struct F {
    int id, type, options;
    const char* name;
  } fields[] = {{1, 1, 0, "K1"},
                {2, 3, 1, "NOINS"},
                {3, 2, 2, "NOUPD"},
                {4, 1, 0, "K2"},
                {5, 3, 3, "NEITHER"}};
  for (const auto& f : fields) {
    auto item = std::make_unique<TReplCachedFieldItem>(f.id);
    item->FieldName = f.name;
    item->TargetName = std::string("T_") + f.name;
    item->FieldType = static_cast<uint8_t>(f.type);
    item->Options = f.options;
    rel.Fields.AddSorted(std::move(item));
  }
  return owner;
}

TEST(FieldDefs, BuildSplitsFieldsAndTexts) {
  TReplFieldDefs defs;
  defs.Build(*Relation(), 3, 3);
  EXPECT_EQ(defs.RelationName, "SRC");
  EXPECT_EQ(defs.TargetName, "TGT");
  EXPECT_EQ(defs.RelOptions, 2);
  // K2 is the second key and keeps its position 3 among all fields, not its position among the
  // keys.
  ASSERT_EQ(defs.Keys().size(), 2u);
  EXPECT_EQ(defs.Keys()[1].FieldName, "K2");
  EXPECT_EQ(defs.Keys()[1].Index, 3);
  EXPECT_EQ(defs.ForeignFields().size(), 1u);
  EXPECT_EQ(defs.CommonFields().size(), 2u);
  // Order maps the field at position 4 (NEITHER) to type 3, slot 1.
  EXPECT_EQ(defs.Order[4], (std::pair<uint8_t, int32_t>{3, 1}));
  EXPECT_EQ(defs.InsertFields, "\"T_K1\",\"T_NOUPD\",\"T_K2\"");
  EXPECT_EQ(defs.InsertParams, ":\"T_K1\",:\"T_NOUPD\",:\"T_K2\"");
  EXPECT_EQ(defs.UpdateSet, "\"T_K1\"=:\"T_K1\",\"T_NOINS\"=:\"T_NOINS\",\"T_K2\"=:\"T_K2\"");

  TReplFieldDefs d1;
  d1.Build(*Relation(), 3, 1);
  EXPECT_EQ(d1.InsertFields, "T_K1,T_NOUPD,T_K2");
}

TEST(FieldDefs, IsAssignableFollowsTheOptionBits) {
  TReplFieldDefs defs;
  defs.Build(*Relation(), 3, 3);
  // common fields: NOINS (bit 0) at 0, NEITHER (bits 0 and 1) at 1; NOUPD (bit 1) is type 2
  EXPECT_FALSE(defs.IsAssignable(3, 0, 'I'));
  EXPECT_TRUE(defs.IsAssignable(3, 0, 'U'));
  EXPECT_TRUE(defs.IsAssignable(3, 0, 'D'));
  EXPECT_TRUE(defs.IsAssignable(2, 0, 'I'));
  EXPECT_FALSE(defs.IsAssignable(2, 0, 'U'));
  EXPECT_FALSE(defs.IsAssignable(3, 1, 'I'));
  EXPECT_FALSE(defs.IsAssignable(3, 1, 'U'));
  TReplFieldDefs proc;
  proc.Build(*Relation('P'), 3, 3);
  for (char op : {'I', 'U', 'D'}) EXPECT_TRUE(proc.IsAssignable(3, 1, op));
}

TEST(FieldDefs, KeyConditionsQuoteValues) {
  TReplFieldDefs defs;
  defs.Build(*Relation(), 1, 3);
  // For 'U' the source condition uses the new key and the target condition uses the old key, with
  // a missing old value written as ''; quotes inside values are doubled.
  defs.BuildKeyConds(1, 3, {"n'1", "n2"}, {"o1"}, 'U');
  EXPECT_EQ(defs.SourceKeyCond, "(K1='n''1') AND (K2='n2')");
  EXPECT_EQ(defs.TargetKeyCond, "(\"T_K1\"='o1') AND (\"T_K2\"='')");
  EXPECT_EQ(defs.NewTargetKeyCond, "(\"T_K1\"='n''1') AND (\"T_K2\"='n2')");
  defs.BuildKeyConds(1, 3, {"n1", "n2"}, {"o1", "o2"}, 'D');
  EXPECT_EQ(defs.SourceKeyCond, "(K1='o1') AND (K2='o2')");
  defs.BuildKeyConds(1, 3, {"n1", "n2"}, {}, 'I');
  EXPECT_EQ(defs.TargetKeyCond, "(\"T_K1\"='n1') AND (\"T_K2\"='n2')");
  std::string target, source;
  // The prefix goes only onto the target parameter names; the source condition uses the bare field
  // names.
  defs.BuildKeyParams(1, 3, target, source, "P_");
  EXPECT_EQ(source, "K1=:K1 AND K2=:K2");
  EXPECT_EQ(target, "\"T_K1\"=:\"P_T_K1\" AND \"T_K2\"=:\"P_T_K2\"");
}

// An update moves its row only when a key field's value changes; a value
// the key text leaves out counts as empty, pieces beyond the key fields do
// not count.
TEST(LogRecord, KeyChangedComparesTheKeyValues) {
  const auto relation = Relation();
  struct Case {
    std::vector<std::string> oldKey, newKey;
    bool changed;
  } cases[] = {
      {{"1", "a"}, {"1", "a"}, false},      {{"1", "a"}, {"1", "b"}, true},
      {{"1", "a"}, {"2", "a"}, true},       {{"1"}, {"1", ""}, false},
      {{"1", "a", "x"}, {"1", "a"}, false}, {{"1", "a'"}, {"1", "a''"}, true},
  };
  // Only FieldDefs and the keys are used, so no engine is needed.
  TReplLogRecord_Online record(nullptr);
  record.FieldDefs.Build(*relation, 3, 3);
  for (const Case& c : cases) {
    record.OldKey = c.oldKey;
    record.NewKey = c.newKey;
    // Only the two key fields are compared, so an extra third piece changes nothing and a missing
    // piece counts as empty.
    EXPECT_EQ(record.KeyChanged(), c.changed)
        << TTandor::JoinStrings(c.oldKey, "|") << " -> " << TTandor::JoinStrings(c.newKey, "|");
  }
}

// A field the source row lacks is an error of the change, counted in
// S_ERROR; only a refusal by the target counts as a conflict.
TEST(LogRecord, MissingSourceFieldIsAnErrorNotAConflict) {
  const auto relation = Relation();
  TReplLogRecord_Online record(nullptr);
  record.FieldDefs.Build(*relation, 3, 3);
  try {
    // No query is bound, so field 1 (NOINS) cannot be found in the source.
    record.SourceField(1);
    ADD_FAILURE() << "no error";
  } catch (const ETandorError& e) {
    EXPECT_EQ(std::string(e.what()), "Field \"NOINS\" not found in source relation \"SRC\"");
    EXPECT_EQ(e.ErrorKind, ekError);
    EXPECT_EQ(FailedColumn(e.ErrorKind), TStatColumn::Error);
  }
  // Only ekConflict maps to the Conflict column; both other kinds shown map to Error.
  EXPECT_EQ(FailedColumn(ekConflict), TStatColumn::Conflict);
  EXPECT_EQ(FailedColumn(ekPlain), TStatColumn::Error);
}

TEST(ConflictReport, StampAndValueEncoding) {
  const TDateTime t = EncodeDateTime({2021, 3, 4, 5, 6, 7, 8910});
  // The expected nine bytes are compared as a whole, and decoding them must give back the same
  // value.
  EXPECT_EQ(EncodeStamp9(t), std::string("\x20\x21\x03\x04\x05\x06\x07\x08\x91", 9));
  EXPECT_EQ(DecodeStamp9(EncodeStamp9(t)).Value, EncodeDateTime({2021, 3, 4, 5, 6, 7, 8910}).Value);
  const TDateTime timeOnly = EncodeDateTime({1899, 12, 30, 10, 20, 30, 4000});
  EXPECT_EQ(EncodeStamp9(timeOnly), std::string("\0\0\0\0\x10\x20\x30\x04\x00", 9));
  // Dates before 30 December 1899 are negative values, not times of day.
  const TDateTime old = EncodeDateTime({1850, 6, 15, 12, 0, 0, 0});
  EXPECT_EQ(EncodeStamp9(old), std::string("\x18\x50\x06\x15\x12\0\0\0\0", 9));
  EXPECT_EQ(DecodeStamp9(EncodeStamp9(old)).Value, old.Value);

  std::string out;
  // Each call appends to out, so out is cleared between cases; the null Variant and the empty
  // Variant each append their own marker.
  AppendEncodedValue(out, Variant(int32_t{-2}), fdInteger);
  EXPECT_EQ(out, std::string("I\x03\xFE\xFF\xFF\xFF", 6));
  out.clear();
  AppendEncodedValue(out, Variant("ab"), fdString);
  EXPECT_EQ(out, std::string("C\x01\x02\0\0\0ab", 8));
  out.clear();
  AppendEncodedValue(out, Variant::MakeNull(), fdDate);
  AppendEncodedValue(out, Variant(), fdInteger);
  EXPECT_EQ(out, std::string("N\x09 \x03", 4));
  out.clear();
  // The 64-bit value is passed as text so that it keeps every digit.
  AppendEncodedValue(out, Variant(std::string("9007199254740993")), fdLargeint);
  EXPECT_EQ(out, std::string("J\x19\x01\0\0\0\0\0\x20\0", 10));
  out.clear();
  // The decimal 1234 with exponent -2 is written as the text "12.34".
  AppendEncodedValue(out, Variant(Decimal{1234, -2}), fdBCD);
  EXPECT_EQ(out, std::string("H\x08\x05"
                             "12.34",
                             8));
  // 1.0 as an 80-bit extended value.
  EXPECT_EQ(EncodeExtended(1.0), std::string("\0\0\0\0\0\0\0\x80\xFF\x3F", 10));
  EXPECT_EQ(EncodeExtended(-2.5), std::string("\0\0\0\0\0\0\0\xA0\x00\xC0", 10));
}

TEST(BlobText, RoundTrips) {
  TTandor engine;
  std::string text;
  std::string binary;
  // Multiplying by 7 wraps through the char range, so zero and high bytes both appear.
  for (int i = 0; i < 100; ++i) binary += static_cast<char>(i * 7);
  engine.BlobToText("\"T\"", "\"F\"", text, binary, true, "(\"ID\"='1')");
  // The first line names the relation, the field and the condition after the BLOB_BIN marker.
  EXPECT_EQ(text.substr(0, text.find("\r\n")), "/* BLOB_BIN:\"T\".\"F\" (\"ID\"='1')");
  EXPECT_EQ(text.substr(text.size() - 6), "*/\r\n\r\n");
  std::string rel, value, cond, field;
  engine.TextToBlob(text, rel, value, cond, field);
  EXPECT_EQ(value, binary);
  EXPECT_EQ(rel, "\"T\"");
  EXPECT_EQ(field, "\"F\"");
  EXPECT_EQ(cond, "(\"ID\"='1')");

  const std::string memo = "a */ b \\ c *\\_/ d\r\nend*";
  engine.BlobToText("T", "F", text, memo, false, "(ID='2')");
  EXPECT_EQ(text.find("*/", 3), text.size() - 6);  // the comment ends only once
  engine.TextToBlob(text, rel, value, cond, field);
  EXPECT_EQ(value, memo);
  EXPECT_EQ(rel, "T");
  EXPECT_EQ(field, "F");
  // An empty value gives empty text, with no comment at all.
  engine.BlobToText("T", "F", text, "", false, "");
  EXPECT_TRUE(text.empty());
}

// Field rows as the FIELD2 procedure delivers them, from a table of the same
// shape, so the seek of GetLogField runs on a real statement.
class FieldSeekTest : public EngineTest {};

// Rows are ordered by mode and field id; slot i of this relation stands for FIELDID i+1. Seeking
// moves forward only, and asking for an earlier mode makes it read the rows again.
TEST_P(FieldSeekTest, GetLogFieldSeeksForwardAndRewinds) {
  db_->Exec(
      "CREATE TABLE F2 (SCHEMAID INTEGER, SEQID INTEGER, MODE CHAR(1), FIELDID INTEGER, DATATYPE "
      "CHAR(1), DATA_N INTEGER, DATA_B BLOB, DATA_M BLOB SUB_TYPE 1, DATA_I INTEGER, DATA_D DOUBLE "
      "PRECISION, DATA_T TIMESTAMP, DATA_S VARCHAR(100))");
  db_->Exec(
      "INSERT INTO F2 (SCHEMAID,SEQID,MODE,FIELDID,DATATYPE,DATA_I) VALUES (1,9,'N',1,'I',11)");
  db_->Exec(
      "INSERT INTO F2 (SCHEMAID,SEQID,MODE,FIELDID,DATATYPE,DATA_S) VALUES (1,9,'N',3,'S','x')");
  db_->Exec("INSERT INTO F2 (SCHEMAID,SEQID,MODE,FIELDID,DATATYPE) VALUES (1,9,'N',4,'N')");
  db_->Exec(
      "INSERT INTO F2 (SCHEMAID,SEQID,MODE,FIELDID,DATATYPE,DATA_I) VALUES (1,9,'O',1,'I',10)");
  db_->Exec(
      "INSERT INTO F2 (SCHEMAID,SEQID,MODE,FIELDID,DATATYPE,DATA_M) VALUES (1,9,'O',3,'M','memo')");

  // Five fields with ids 1 to 5; only field 1 is of type 1, the rest are type 2.
  TReplCachedRelationItem rel(1);
  for (int id = 1; id <= 5; ++id) {
    auto f = std::make_unique<TReplCachedFieldItem>(id);
    f->FieldName = f->TargetName = "F" + std::to_string(id);
    f->FieldType = id == 1 ? 1 : 2;
    rel.Fields.AddSorted(std::move(f));
  }
  TReplLogRecord_Online rec(&engine_);
  rec.FieldDefs.Build(rel, 3, 3);
  db()->DefaultTransaction->StartTransaction();
  TIBSQL q(db(), db()->DefaultTransaction);
  q.SetSQL("SELECT * FROM F2 WHERE SCHEMAID=:S AND SEQID=:Q ORDER BY SCHEMAID,SEQID,MODE,FIELDID");
  q.ParamByName("S").SetInteger(1);
  q.ParamByName("Q").SetInteger(9);
  q.ExecQuery();
  // The fields are bound to the query that is already open, so GetLogField reads its rows.
  rec.BindLoggedFields(&q);
  EXPECT_FALSE(rec.NoLoggedFields());

  ASSERT_NE(rec.GetLogField('N', 0), nullptr);
  EXPECT_EQ(rec.GetLogField('N', 0)->AsInteger(), 11);
  EXPECT_EQ(rec.GetLogField('N', 1), nullptr);  // field 2 has no row
  ASSERT_NE(rec.GetLogField('N', 2), nullptr);
  EXPECT_EQ(rec.GetLogField('N', 2)->GetAsString(), "x");
  EXPECT_EQ(rec.GetLogField('N', 2)->DataType(), fdString);
  ASSERT_NE(rec.GetLogField('N', 3), nullptr);
  // A row with data type N exists but reads as NULL, unlike the missing field 2, which gives
  // nullptr.
  EXPECT_TRUE(rec.GetLogField('N', 3)->IsNull());
  // FIELDID 5 has no 'N' row, and the seek stops at the first 'O' row.
  EXPECT_EQ(rec.GetLogField('N', 4), nullptr);
  ASSERT_NE(rec.GetLogField('O', 2), nullptr);
  EXPECT_EQ(rec.GetLogField('O', 2)->GetAsString(), "memo");
  EXPECT_EQ(rec.GetLogField('O', 2)->DataType(), fdMemo);
  // After the last 'O' row has been passed, a later slot is not found, because only a move to an
  // earlier mode causes a rewind.
  EXPECT_EQ(rec.GetLogField('O', 4), nullptr);  // past the end: not found without a rewind
  // Back to an earlier mode: the rows are read again.
  ASSERT_NE(rec.GetLogField('N', 0), nullptr);
  EXPECT_EQ(rec.GetLogField('N', 0)->AsInteger(), 11);
  ASSERT_NE(rec.GetLogField('O', 0), nullptr);
  EXPECT_EQ(rec.GetLogField('O', 0)->AsInteger(), 10);
  q.Close();
  db()->DefaultTransaction->Commit();
}

// The letters show that both NUMERICs map to D, BIGINT maps to S (text), SMALLINT to I, and both
// character columns to S.
TEST_P(FieldSeekTest, ColumnDataTypes) {
  db_->Exec(
      "CREATE TABLE T (A INTEGER, B NUMERIC(9,2), C NUMERIC(18,6), D BIGINT, E SMALLINT, F "
      "NUMERIC(4,1), G DOUBLE PRECISION, H DATE, I TIME, J TIMESTAMP, K BLOB SUB_TYPE 1, L BLOB, "
      "M VARCHAR(5), N CHAR(3))");
  db_->Exec(
      "INSERT INTO T VALUES (1, 2.5, 3.25, 9007199254740993, 5, 6.5, 7.5, '2020-01-02', "
      "'10:11:12', '2020-01-02 10:11:12.3456', 'memo', 'blob', 'abc', 'xy')");
  db()->DefaultTransaction->StartTransaction();
  TIBSQL q(db(), db()->DefaultTransaction);
  q.SetSQL("SELECT * FROM T");
  q.ExecQuery();
  const uint8_t want[] = {3, 8, 6, 25, 2, 8, 6, 9, 10, 11, 16, 15, 1, 1};
  const char letters[] = "IDDSIDDTTTMBSS";
  for (int i = 0; i < 14; ++i) {
    // Each field object wraps column i of the open query.
    TReplLogField_IBSQL f(&q, i);
    EXPECT_EQ(f.DataType(), want[i]) << i;
    EXPECT_EQ(LogDataType(f), letters[i]) << i;
  }
  // 64-bit integers travel as text, exactly.
  EXPECT_EQ(TReplLogField_IBSQL(&q, 3).GetAsVariant(), Variant(std::string("9007199254740993")));
  EXPECT_EQ(TReplLogField_IBSQL(&q, 3).AsInt64(), 9007199254740993LL);
  // A binary blob also reads as a string Variant.
  EXPECT_EQ(TReplLogField_IBSQL(&q, 11).GetAsVariant(), Variant(std::string("blob")));
  // A default field has no query: it is null, its Variant is unassigned and its type is 0.
  TReplLogField_IBSQL none;
  EXPECT_TRUE(none.IsNull());
  EXPECT_TRUE(none.GetAsVariant().IsUnassigned());
  EXPECT_EQ(none.DataType(), 0);
  q.Close();
  db()->DefaultTransaction->Commit();
}

// The suite is instantiated once per backend, named after the backend.
INSTANTIATE_TEST_SUITE_P(Backends, FieldSeekTest, ::testing::ValuesIn(AllBackends()),
                         [](const auto& i) { return std::string(BackendName(i.param)); });

}  // namespace
}  // namespace tandor::test
