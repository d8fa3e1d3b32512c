/*
 * Tests ParseDuration, which turns a text of numbers with unit letters into a count of seconds,
 * and ParseDurationDays, which must give that same count divided by 86400. Accepted texts are
 * checked by value. Rejected texts must throw EDurationError, and its message must contain the
 * quoted input and a reason.
 */
#include <gtest/gtest.h>

#include <string>

#include "Duration.h"

namespace tandor {
namespace {

struct GoodCase {
  const char* text;
  long long seconds;
};

class DurationParse : public testing::TestWithParam<GoodCase> {};

TEST_P(DurationParse, Seconds) {
  const GoodCase& c = GetParam();
  EXPECT_EQ(ParseDuration(c.text).count(), c.seconds) << '"' << c.text << '"';
  // Both functions parse the same text. "1d" gives 86400 seconds and therefore exactly 1.0 days.
  EXPECT_DOUBLE_EQ(ParseDurationDays(c.text), c.seconds / 86400.0);
}

// Units may come in any order and may be separated by blanks. For example, "2d 3h 4m 5s" = 2*86400
// + 3*3600 + 4*60 + 5 = 183845. Empty or all-blank text is zero, and leading zeros are allowed.
// "100000d" gives 8,640,000,000 seconds, so the result must hold more than 32 bits.
INSTANTIATE_TEST_SUITE_P(Texts, DurationParse,
                         testing::Values(GoodCase{"", 0}, GoodCase{"  ", 0}, GoodCase{"0", 0},
                                         GoodCase{"90", 90}, GoodCase{" 90 ", 90},
                                         GoodCase{"0s", 0}, GoodCase{"10m", 600},
                                         GoodCase{"1h30m", 5400}, GoodCase{"30m1h", 5400},
                                         GoodCase{"1d", 86400}, GoodCase{"2d 3h 4m 5s", 183845},
                                         GoodCase{"007s", 7}, GoodCase{"100000d", 8640000000LL}));

struct BadCase {
  const char* text;
  const char* why;
};

class DurationReject : public testing::TestWithParam<BadCase> {};

TEST_P(DurationReject, NamesTextAndReason) {
  const BadCase& c = GetParam();
  try {
    ParseDuration(c.text);
    FAIL() << "accepted: " << c.text;
  } catch (const EDurationError& e) {
    const std::string msg = e.what();
    // The message must quote the whole input text, so the user can find the offending setting.
    EXPECT_NE(msg.find(std::string("\"") + c.text + "\""), std::string::npos) << msg;
    EXPECT_NE(msg.find(c.why), std::string::npos) << msg;
  }
}

// Units are lowercase d, h, m and s, each used at most once. The unit must follow its number
// directly, so "1 h" and a bare "90 5" are rejected. 100000d is the largest accepted day count,
// and digits beyond any counter's range also report "too large".
INSTANTIATE_TEST_SUITE_P(
    Texts, DurationReject,
    testing::Values(BadCase{"1.5h", "whole numbers"}, BadCase{"1,5h", "whole numbers"},
                    BadCase{"1h2h", "'h' is given twice"}, BadCase{"1H", "unknown unit 'H'"},
                    BadCase{"1x", "unknown unit 'x'"}, BadCase{"-5", "sign"},
                    BadCase{"h", "expected a number"}, BadCase{"1h30", "30 has no unit"},
                    BadCase{"90 5", "90 has no unit"}, BadCase{"1 h", "1 has no unit"},
                    BadCase{"100001d", "too large"},
                    BadCase{"99999999999999999999999", "too large"}));

}  // namespace
}  // namespace tandor
