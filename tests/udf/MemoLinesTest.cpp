/*
 * Checks MemoLines, which, as these expectations show, counts the lines of text fed to it and
 * keeps the text of one wanted line up to a byte limit. Each table case runs with the whole text
 * in one Feed and again one byte per Feed, so terminators split across calls, such as CR and LF of
 * a CRLF, must be handled alike. CR, LF and CRLF each end a line; a final terminator adds no empty
 * line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memo_lines.h"

namespace tandor::udf {
namespace {

struct Case {
  std::string text;
  std::vector<std::string> lines;
};

class MemoLinesTest : public ::testing::TestWithParam<Case> {};

std::span<const std::byte> AsBytes(const std::string& s) { return std::as_bytes(std::span(s)); }

TEST_P(MemoLinesTest, CountsAndSplitsFedWholeOrByteByByte) {
  const Case& c = GetParam();
  for (const bool byteByByte : {false, true}) {
    SCOPED_TRACE(byteByByte ? "byte by byte" : "whole");
    // The wanted index runs from -1 to one past the last line, so both out-of-range sides are
    // checked to yield empty text.
    for (std::int64_t wanted = -1; wanted <= static_cast<std::int64_t>(c.lines.size()); ++wanted) {
      MemoLines lines(wanted, 1000);
      if (byteByByte) {
        for (std::size_t i = 0; i < c.text.size(); ++i) lines.Feed(AsBytes(c.text).subspan(i, 1));
      } else {
        lines.Feed(AsBytes(c.text));
      }
      EXPECT_EQ(lines.Count(), static_cast<std::int64_t>(c.lines.size()));
      const bool exists = wanted >= 0 && wanted < static_cast<std::int64_t>(c.lines.size());
      EXPECT_EQ(lines.WantedText(), exists ? c.lines[wanted] : "") << "line " << wanted;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MemoLinesTest,
    ::testing::Values(Case{"", {}}, Case{"one", {"one"}}, Case{"a\r\nb", {"a", "b"}},
                      Case{"a\r\nb\r\n", {"a", "b"}}, Case{"a\nb\rc", {"a", "b", "c"}},
                      Case{"\r\n", {""}}, Case{"\n\n", {"", ""}}, Case{"a\r\r\nb", {"a", "", "b"}},
                      Case{"x\n\r\ny", {"x", "", "y"}}, Case{"\rlead", {"", "lead"}}));

// With a limit of 3 only "sec" of "second line" is kept, yet counting goes on to all three lines
// and the line is already done.
TEST(MemoLines, KeepsAtMostTheLimitOfTheWantedLine) {
  MemoLines lines(1, 3);
  const std::string text = "first\nsecond line\nthird";
  lines.Feed(AsBytes(text));
  EXPECT_EQ(lines.WantedText(), "sec");
  EXPECT_TRUE(lines.WantedDone());
  EXPECT_EQ(lines.Count(), 3);
}

// "abc" without a terminator is not yet done; feeding CRLF afterwards completes it.
TEST(MemoLines, WantedDoneOnlyAfterTheLineEnds) {
  MemoLines lines(0, 100);
  const std::string text = "abc";
  lines.Feed(AsBytes(text));
  EXPECT_FALSE(lines.WantedDone());
  const std::string rest = "\r\n";
  lines.Feed(AsBytes(rest));
  EXPECT_TRUE(lines.WantedDone());
  EXPECT_EQ(lines.WantedText(), "abc");
}

}  // namespace
}  // namespace tandor::udf
