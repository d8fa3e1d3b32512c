/*
 * Checks TSortList, which turns a comma-separated column list into numbered, checkable items that
 * can be moved and read back as a sort string. It also checks OrderByList, which turns a sort
 * string into an ORDER BY column list. A sort string lists column indexes in the wanted order,
 * with "*" marking a checked column. Entries that are not numbers or are out of range are skipped,
 * and columns not listed follow in their own order.
 */
#include <gtest/gtest.h>

#include "SortOrder.h"

namespace tandor::manager {
namespace {

// One string shows order, check marks and numbered captions, so each case compares all three at
// once.
std::string Order(const TSortList& l) {
  std::string out;
  for (const auto& i : l.Items()) out += (i.Checked ? "[x]" : "[ ]") + i.Caption + "|";
  return out;
}

struct SortCase {
  const char* input;
  const char* order;
  const char* readBack;
};

// Failing parameterized cases print only their input string.
void PrintTo(const SortCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }

class SortStringTest : public ::testing::TestWithParam<SortCase> {};

TEST_P(SortStringTest, AppliesAndReadsBack) {
  TSortList l;
  l.SetColumns("Id,Name,Type,File name");
  l.SetSortString(GetParam().input);
  EXPECT_EQ(Order(l), GetParam().order);
  EXPECT_EQ(l.GetSortString(), GetParam().readBack);
}

// Tracing "x,9,*2": "x" and 9 are skipped, column 2 comes first and checked, and 0, 1 and 3 follow
// unchecked. The read-back lists every column, and spaces around entries are ignored, as the last
// case shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, SortStringTest,
    ::testing::Values(
        SortCase{"*0", "[x] 1. Id|[ ] 2. Name|[ ] 3. Type|[ ] 4. File name|", "*0,1,2,3"},
        SortCase{"*3,1", "[x] 1. File name|[ ] 2. Name|[ ] 3. Id|[ ] 4. Type|", "*3,1,0,2"},
        SortCase{"x,9,*2", "[x] 1. Type|[ ] 2. Id|[ ] 3. Name|[ ] 4. File name|", "*2,0,1,3"},
        SortCase{"", "[ ] 1. Id|[ ] 2. Name|[ ] 3. Type|[ ] 4. File name|", "0,1,2,3"},
        SortCase{" *1 , *0 ", "[x] 1. Name|[x] 2. Id|[ ] 3. Type|[ ] 4. File name|", "*1,*0,2,3"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(SortListTest, MovesStayInsideTheList) {
  TSortList l;
  l.SetColumns("Id,Name,Type");
  // Moving the first item up or the last item down is refused and returns false.
  EXPECT_FALSE(l.MoveUp(0));
  EXPECT_FALSE(l.MoveDown(2));
  EXPECT_TRUE(l.MoveDown(0));
  // SetChecked takes a position, not a column: after the move, position 1 holds Id.
  l.SetChecked(1, true);
  EXPECT_EQ(Order(l), "[ ] 1. Name|[x] 2. Id|[ ] 3. Type|");
  // Type at position 2 moves above Id, giving Name, Type, Id, which reads back as "1,2,*0".
  EXPECT_TRUE(l.MoveUp(2));
  EXPECT_EQ(l.GetSortString(), "1,2,*0");
}

TEST(SortListTest, TenColumnsNumberWithoutPadding) {
  TSortList l;
  l.SetColumns("a,b,c,d,e,f,g,h,i,Time");
  // Numbers are padded to two characters with a leading space, so " 1. a" lines up with "10.
  // Time".
  EXPECT_EQ(l.Items().back().Caption, "10. Time");
  EXPECT_EQ(l.Items().front().Caption, " 1. a");
}

TEST(OrderByListTest, UsesMarkedInRangeColumnsInOrder) {
  const std::string cols = "DBID,NAME,DBTYPE,FILENAME";
  EXPECT_EQ(OrderByList("*0", cols), "DBID");
  EXPECT_EQ(OrderByList("*3,1,*0", cols), "FILENAME,DBID");
  // Only checked entries count; 7 is past the four columns and "x" is no number, so nothing is
  // left.
  EXPECT_EQ(OrderByList("0,1,*7,*x", cols), "");
}

}  // namespace
}  // namespace tandor::manager
