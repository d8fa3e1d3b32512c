#include <gtest/gtest.h>

#include "TaskSettings.h"

namespace tandor {
namespace {

TEST(IntListTest, ParsesListsAndDropsAWholeListWithABadItem) {
  struct Case {
    const char* text;
    std::vector<int32_t> ids;
  };
  const Case cases[] = {
      {"", {}},
      {"  ", {}},
      {"7", {7}},
      {"1,2,3", {1, 2, 3}},
      {" 4 , 5 ", {4, 5}},
      {"-1,+2", {-1, 2}},
      {"1,a", {}},   // one bad item empties the list
      {"1,,2", {}},  // an empty item is no integer
      {"1,", {}},
      {"1.5", {}},
      {"99999999999", {}},  // beyond 32 bits
  };
  for (const auto& c : cases) EXPECT_EQ(ParseIntList(c.text), c.ids) << '"' << c.text << '"';
}

TEST(IntListTest, FormatsEmptyListAsStar) {
  EXPECT_EQ(FormatIntList({}), "*");
  EXPECT_EQ(FormatIntList({3, 1}), "3,1");
}

TEST(OfflineDirTest, FillsIntegerPlaceholdersOnly) {
  EXPECT_EQ(FormatOfflineDir("/var/spool/tandor/%d/", 1), "/var/spool/tandor/1/");
  EXPECT_EQ(FormatOfflineDir("C:\\off\\%d", 1), "C:\\off\\1");
  EXPECT_EQ(FormatOfflineDir("dir%03d-%-3i|%%", 2), "dir002-2  |%");
  EXPECT_EQ(FormatOfflineDir("plain", 2), "plain");
  // Anything printf would read from a missing argument is refused.
  for (const char* bad : {"%s", "x%n", "%.2f", "%", "%5"}) {
    EXPECT_THROW(FormatOfflineDir(bad, 1), EPatternError) << bad;
  }
  try {
    FormatOfflineDir("/off/%s", 1);
  } catch (const EPatternError& e) {
    EXPECT_NE(std::string(e.what()).find("/off/%s"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace tandor
