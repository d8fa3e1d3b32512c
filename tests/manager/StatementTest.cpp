#include <gtest/gtest.h>

#include <stdexcept>

#include "DataSetStatements.h"
#include "EditorDataSets.h"
#include "OptionBits.h"
#include "RecordEditor.h"

namespace tandor::manager {
namespace {

// The sort string can only name columns of the set's sort table; a set without a Tag gets no
// columns, so any sort string leaves its own ORDER BY alone, as dsSchemaDB1 shows below.
TPreparedStatements PrepareSet(TEditorSet s, int dialect, const std::string& prefix,
                               const std::string& sort) {
  const auto& d = EditorDataSetDef(s);
  return PrepareStatements(d.Select, d.Delete, d.Modify, dialect, prefix, sort,
                           d.Tag ? SortTable(d.Tag).Columns : "");
}

TEST(StatementTest, MarkersBecomeQuotedPrefixedNamesInEveryStatement) {
  const auto st = PrepareSet(dsSchema, 3, "Cfg_", "*0");
  EXPECT_EQ(st.Select,
            "SELECT S.*, D.DBID,D.NAME AS SRCNAME,SD.SCHEMAID AS SRCSCHID, 0 AS "
            "GROUPID,SD.REPLUSER,SD.DISABLED FROM\n"
            "\"Cfg_SCHEMATA\" S LEFT JOIN \"Cfg_SCHEMADB\" SD LEFT JOIN \"Cfg_DATABASES\" D ON "
            "SD.DBID=D.DBID ON S.SCHEMAID=SD.SCHEMAID AND SD.GROUPID=0\n"
            "/*WHERE*//*PRIMARY*/\n/*ORDER BY*/ ORDER BY S.SCHEMAID");
  // Refresh picks one row by its key parameter, keeps the prefixed joins and carries no sort
  // order.
  EXPECT_NE(st.Refresh.find("WHERE 1=1 AND S.SCHEMAID=:SCHEMAID"), std::string::npos);
  EXPECT_NE(st.Refresh.find("\"Cfg_SCHEMADB\" SD"), std::string::npos);
  EXPECT_EQ(st.Refresh.find("ORDER BY S."), std::string::npos);
  // Delete holds a list of statements; the first names the prefixed table with its alias and ends
  // in an open WHERE.
  EXPECT_EQ(st.Delete.at(0), "DELETE FROM \"Cfg_SCHEMATA\" S WHERE ");
}

TEST(StatementTest, DialectOneUpperCasesWithoutQuotes) {
  // The lower-case prefix comes out as CFG_, and the table name stands on its own line.
  const auto st = PrepareSet(dsFields, 1, "cfg_", "*0");
  EXPECT_NE(st.Select.find("\nCFG_FIELDS\n"), std::string::npos) << st.Select;
  EXPECT_EQ(st.Delete.at(0), "DELETE FROM CFG_FIELDS WHERE ");
}

TEST(StatementTest, OrderByFollowsTheSortStringAndIsNeverDoubled) {
  const auto byName = PrepareSet(dsDatabases, 3, "", "*1,*0");
  EXPECT_TRUE(byName.Select.ends_with("/*ORDER BY*/ ORDER BY NAME,DBID")) << byName.Select;
  // No checked entry is in range (9 is past the columns), so the select ends with the marker
  // alone.
  const auto none = PrepareSet(dsDatabases, 3, "", "1,0,*9");
  EXPECT_TRUE(none.Select.ends_with("/*ORDER BY*/")) << none.Select;
  // Preparing again starts from the stored statement.
  const auto again = PrepareSet(dsDatabases, 3, "", "*2");
  EXPECT_EQ(again.Select.find("ORDER BY NAME"), std::string::npos);
  EXPECT_TRUE(again.Select.ends_with(" ORDER BY DBTYPE"));
}

TEST(StatementTest, StatisticsSetsRefreshButCannotDelete) {
  const auto st = PrepareSet(dsStatRelations, 3, "", "*0");
  // Statistics sets have no delete statements; their modify statement sets SCHEMAID to itself, and
  // refresh is keyed on schema, group and relation.
  EXPECT_TRUE(st.Delete.empty());
  EXPECT_NE(
      st.Refresh.find("AND SCHEMAID=:SCHEMAID AND GROUPID=:GROUPID AND RELATIONID=:RELATIONID"),
      std::string::npos);
  EXPECT_EQ(st.Modify.at(0), "UPDATE \"RELATIONS\" SET SCHEMAID=SCHEMAID ");
  // Groups have no sort entry and keep their own ORDER BY.
  EXPECT_TRUE(PrepareSet(dsSchemaDB1, 3, "", "").Select.ends_with("ORDER BY SCHEMAID,GROUPID"));
}

TEST(StatementTest, UnterminatedMarkerStaysAsWritten) {
  // The first marker with its quoted name becomes "PX"; the second has no closing quote and is
  // left as written.
  EXPECT_EQ(ResolveTableMarkers("A /*$*/\"X\" B /*$*/\"Y", 3, "P"), "A \"PX\" B /*$*/\"Y");
}

TEST(StrToIntTest, ReadsDecimalAndDollarHexAndRefusesTheRest) {
  EXPECT_EQ(StrToInt("42"), 42);
  EXPECT_EQ(StrToInt(" -7 "), -7);
  // "$" starts hex read as a 32-bit pattern, so $80000000 gives INT32_MIN; anything past 32 bits,
  // decimal or hex, throws std::invalid_argument.
  EXPECT_EQ(StrToInt("$00000004"), 4);
  EXPECT_EQ(StrToInt("$80000000"), INT32_MIN);
  EXPECT_EQ(StrToInt("2147483647"), 2147483647);
  for (const char* bad : {"", "x", "1.5", "12a", "2147483648", "$1G", "$100000000"})
    EXPECT_THROW(StrToInt(bad), std::invalid_argument) << bad;
  // The message quotes the rejected text.
  try {
    StrToInt("abc");
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
  }
}

TEST(OptionBitsTest, FieldBoxesFollowTypeAndOtherBits) {
  struct Case {
    int bit, type, options;
    bool enabled;
  };
  // Each case holds a box bit, a type, an options value and the expected state. For example, box 2
  // is on for type 2 when options is 0, but off once options has the value 2 set.
  const Case cases[] = {
      {0, 1, 0, true},   {1, 1, 0, true},   {2, 1, 0, false}, {3, 1, 0, false}, {5, 1, 0, false},
      {8, 1, 0, true},   {9, 1, 0, true},   {2, 2, 0, true},  {2, 2, 2, false}, {3, 3, 16, false},
      {3, 3, 32, false}, {4, 3, 32, false}, {4, 3, 8, true},  {5, 3, 16, true}, {3, 3, 1, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FieldOptionEnabled(c.bit, c.type, c.options), c.enabled)
        << "bit " << c.bit << " type " << c.type << " options " << c.options;
  // Box 1 is off for 'P' and on for 'T'; box 0 stays on for 'P'.
  EXPECT_FALSE(RelationOptionEnabled(1, 'P'));
  EXPECT_TRUE(RelationOptionEnabled(1, 'T'));
  EXPECT_TRUE(RelationOptionEnabled(0, 'P'));
}

TEST(OptionBitsTest, BitsWithoutABoxAreDropped) {
  // 0x3FF | 0x10000 loses 0x40, 0x80 and 0x10000, the bits without a field box, leaving 0x33F; of
  // 0xFF only bits 0 and 1 have relation boxes, leaving 3.
  EXPECT_EQ(OptionsFromBoxes(FieldOptionBoxes(), 0x3FF | 0x10000), 0x33F);
  EXPECT_EQ(OptionsFromBoxes(RelationOptionBoxes(), 0xFF), 3);
}

}  // namespace
}  // namespace tandor::manager
