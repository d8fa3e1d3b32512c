#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Cron.h"

namespace tandor {
namespace {

TCron MakeCron(const std::string& text, bool extended) {
  TCron cron;
  cron.Extended = extended;
  cron.SetText(text);
  return cron;
}

TCronTime T(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return {y, mo, d, h, mi, s}; }

std::string Show(const TCronTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.Year, t.Month, t.Day, t.Hour,
                t.Minute, t.Second);
  return buf;
}

// --- Parsing into normalised text -------------------------------------------

struct ParseCase {
  const char* text;
  bool extended;
  const char* normalised;  // GetText after SetText
};

class CronParse : public testing::TestWithParam<ParseCase> {};

TEST_P(CronParse, NormalisesFields) {
  const ParseCase& c = GetParam();
  const TCron cron = MakeCron(c.text, c.extended);
  EXPECT_EQ(cron.GetText(), c.normalised) << "text: " << c.text;
  // The normalised text is itself a schedule with the same meaning.
  EXPECT_EQ(MakeCron(c.normalised, c.extended).Sets(), cron.Sets()) << "text: " << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CronParse,
    testing::Values(
        ParseCase{"*/15 * * * *", false, "*/15 * * * *"},
        ParseCase{"0 9-17/4 * * 1-5", false, "0 9-17/4 * * 1-5"},
        ParseCase{"0 0 * * mon,fri", false, "0 0 * * 1,5"},
        ParseCase{"0 0 * * MON-Fri", false, "0 0 * * 1-5"},
        ParseCase{"0 0 -10 * *", false, "0 0 1-10 * *"},
        ParseCase{"0 20- * * *", false, "0 20-23 * * *"},
        ParseCase{"0 12 * * 7", false, "0 12 * * 0"},
        ParseCase{"0 0 * * 5-7", false, "0 0 * * 0,5,6"},
        ParseCase{"1,2,3,5,7,9,11 * * * *", false, "1-3,5-11/2 * * * *"},
        ParseCase{"0 0 1 jan-mar,dec *", false, "0 0 1 1-3,12 *"},
        ParseCase{"   0   12  *  *\t* ", false, "0 12 * * *"},
        ParseCase{"@hourly", false, "0 * * * *"}, ParseCase{"@Weekly", false, "0 0 * * 0"},
        ParseCase{"@yearly", false, "0 0 1 1 *"}, ParseCase{"@annually", true, "0 0 1 1 * * * *"},
        ParseCase{"@monthly", false, "0 0 1 * *"}, ParseCase{"@midnight", false, "0 0 * * *"},
        // A classic text in extended mode: every year, any day of the
        // year, every second.
        ParseCase{"@daily", true, "0 0 * * * * * *"}, ParseCase{"30 6", true, "30 6 * * * * * *"},
        ParseCase{"0 0 * * * 2030", true, "0 0 * * * 2030 * *"},
        ParseCase{"0 0 * * * 2024-2030/2 366 30", true, "0 0 * * * 2024-2030/2 366 30"},
        ParseCase{"0 0 * * * * 250-260 0,30", true, "0 0 * * * * 250-260 0,30"},
        ParseCase{"0 0 * * * 1900- */100 *", true, "0 0 * * * * */100 *"},
        // Every day selected explicitly stays a restriction ("*" would free
        // the day, which differs once Weekdays is restricted too).
        ParseCase{"0 0 1-31 * 1", false, "0 0 1-31 * 1"},
        ParseCase{"0 0 */2 * *", false, "0 0 */2 * *"}, ParseCase{"", false, "_ _ * _ *"},
        ParseCase{"_ 1 * 2 *", false, "_ 1 * 2 *"}));

// --- Malformed texts --------------------------------------------------------

struct BadCase {
  const char* text;
  bool extended;
  const char* field;  // the field the error must name
  const char* why;    // part of the explanation
};

class CronReject : public testing::TestWithParam<BadCase> {};

TEST_P(CronReject, NamesTextAndField) {
  const BadCase& c = GetParam();
  TCron cron;
  cron.Extended = c.extended;
  cron.SetText("0 0 * * *");
  try {
    cron.SetText(c.text);
    FAIL() << "accepted: " << c.text;
  } catch (const ECronError& e) {
    const std::string msg = e.what();
    EXPECT_NE(msg.find(std::string("\"") + c.text + "\""), std::string::npos) << msg;
    EXPECT_NE(msg.find(c.field), std::string::npos) << msg;
    EXPECT_NE(msg.find(c.why), std::string::npos) << msg;
  }
  // A rejected text leaves no schedule behind.
  EXPECT_TRUE(cron.IsIncomplete());
  EXPECT_FALSE(cron.Matches(T(2024, 1, 1)));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CronReject,
    testing::Values(BadCase{"0 0 * * monday", false, "field 5 (Weekdays) \"monday\"",
                            "unexpected character 'm'"},
                    BadCase{"60 * * * *", false, "field 1 (Minutes)", "value 60"},
                    BadCase{"0 24 * * *", false, "field 2 (Hours)", "value 24"},
                    BadCase{"0 0 0 * *", false, "field 3 (Days)", "outside 1-31"},
                    BadCase{"0 0 * 13 *", false, "field 4 (Months)", "value 13"},
                    BadCase{"0 0 * * 8", false, "field 5 (Weekdays)", "value 8"},
                    BadCase{"0 0 * * * 2200", true, "field 6 (Years) \"2200\"",
                            "outside 1900-2155"},
                    BadCase{"0 0 * * * 1899-1905", true, "field 6 (Years)", "value 1899"},
                    BadCase{"0 0 * * * * 367", true, "field 7 (Yeardays)", "value 367"},
                    BadCase{"0 0 * * * * * 60", true, "field 8 (Seconds)", "value 60"},
                    BadCase{"*/0 * * * *", false, "field 1 (Minutes)", "step of 0"},
                    BadCase{"5/10 * * * *", false, "field 1 (Minutes)", "a step needs a range"},
                    BadCase{"1-5/ * * * *", false, "field 1 (Minutes)", "needs a number after '/'"},
                    BadCase{"0 10-5 * * *", false, "field 2 (Hours)", "runs backwards"},
                    BadCase{"1,,2 * * * *", false, "field 1 (Minutes)", "empty item"},
                    BadCase{",1 * * * *", false, "field 1 (Minutes)", "empty item"},
                    BadCase{"1, * * * *", false, "field 1 (Minutes)", "empty item after ','"},
                    BadCase{"- * * * *", false, "field 1 (Minutes)", "at least one end"},
                    BadCase{"** * * * *", false, "field 1 (Minutes)", "unexpected character '*'"},
                    BadCase{"*-5 * * * *", false, "field 1 (Minutes)", "unexpected character '-'"},
                    BadCase{"0 0 * * 1.5", false, "field 5 (Weekdays)", "unexpected character '.'"},
                    BadCase{"@reboot", false, "field 1 (Minutes)", "unexpected character '@'"},
                    BadCase{"0 0 * * * 2030", false, "6 fields", "at most 5"},
                    BadCase{"0 0 * * * * * * 1", true, "9 fields", "at most 8"},
                    BadCase{"99999999999 * * * *", false, "field 1 (Minutes)", "outside 0-59"}));

TEST(Cron, SetFieldKeepsFieldOnError) {
  TCron cron = MakeCron("5 * * * *", false);
  EXPECT_THROW(cron.SetField(cfMinutes, "5-x"), ECronError);
  EXPECT_EQ(cron.GetField(cfMinutes), "5");
  cron.SetField(cfMinutes, "*/20");
  EXPECT_EQ(cron.GetField(cfMinutes), "*/20");
  EXPECT_THROW(cron.SetField(8, "1"), ECronError);
}

TEST(Cron, IncompleteSchedules) {
  TCron fresh;
  EXPECT_TRUE(fresh.IsIncomplete());
  fresh.Extended = true;
  EXPECT_TRUE(fresh.IsIncomplete());
  EXPECT_TRUE(MakeCron("", true).IsIncomplete());
  EXPECT_TRUE(MakeCron("  ", true).IsIncomplete());
  EXPECT_TRUE(MakeCron("_ 0 * * *", true).IsIncomplete());
  EXPECT_FALSE(MakeCron("0 0 * * *", true).IsIncomplete());
  // Fields outside the classic mode take no part in it.
  EXPECT_FALSE(MakeCron("0 0 * * *", false).IsIncomplete());
  // A schedule that never matches is still complete.
  EXPECT_FALSE(MakeCron("0 0 31 2 *", true).IsIncomplete());
}

TEST(Cron, EmptyTextClearsEveryField) {
  TCron cron;
  cron.Extended = true;
  cron.SetText("0 0 * * * 2030 1 0");
  cron.Extended = false;
  cron.SetText("");
  EXPECT_EQ(cron.Sets(), TCronSets{});
}

TEST(Cron, ClassicTextLeavesExtendedFieldsAlone) {
  TCron cron;
  cron.Extended = true;
  cron.SetText("0 0 * * * 2030 1 0");
  cron.Extended = false;
  cron.SetText("5 5 * * *");
  EXPECT_EQ(FormatCronField(cron.Sets(), cfYears), "2030");
  EXPECT_EQ(cron.GetText(), "5 5 * * *");
}

// --- Matching ---------------------------------------------------------------

struct MatchCase {
  const char* text;
  bool extended;
  TCronTime time;
  bool matches;
};

class CronMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(CronMatch, Moment) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(MakeCron(c.text, c.extended).Matches(c.time), c.matches)
      << c.text << " at " << Show(c.time);
}

INSTANTIATE_TEST_SUITE_P(Moments, CronMatch,
                         testing::Values(
                             // Sundays at noon (7 = Sunday); 2024-06-02 is a Sunday.
                             MatchCase{"0 12 * * 7", true, T(2024, 6, 2, 12, 0, 0), true},
                             MatchCase{"0 12 * * 7", true, T(2024, 6, 2, 12, 0, 59), true},
                             MatchCase{"0 12 * * 7", true, T(2024, 6, 2, 12, 1, 0), false},
                             MatchCase{"0 12 * * 7", true, T(2024, 6, 3, 12, 0, 0), false},
                             // Day of month OR weekday when both are restricted.
                             MatchCase{"0 0 1 * 1", true, T(2024, 6, 1), true},  // Saturday the 1st
                             MatchCase{"0 0 1 * 1", true, T(2024, 6, 3), true},  // Monday
                             MatchCase{"0 0 1 * 1", true, T(2024, 6, 4), false},
                             MatchCase{"0 0 1-31 * 1", true, T(2024, 6, 4), true},
                             MatchCase{"0 0 * * 1", true, T(2024, 6, 4), false},
                             MatchCase{"0 0 31 2 *", true, T(2024, 2, 29), false},
                             MatchCase{"0 0 31 2 *", true, T(2024, 3, 31), false},
                             MatchCase{"0 0 * * MON", true, T(2024, 6, 3), true},
                             // Years.
                             MatchCase{"0 0 * * * 2030", true, T(2030, 5, 5), true},
                             MatchCase{"0 0 * * * 2030", true, T(2031, 5, 5), false},
                             MatchCase{"0 0 * * *", true, T(2155, 12, 31), true},
                             MatchCase{"0 0 * * *", true, T(2156, 1, 1),
                                       false},  // beyond the Years range
                             MatchCase{"0 0 * * *", false, T(2156, 1, 1), true},
                             // Day of year 366 is the last day of leap years only.
                             MatchCase{"0 0 * * * * 366", true, T(2024, 12, 31), true},
                             MatchCase{"0 0 * * * * 366", true, T(2023, 12, 31), false},
                             MatchCase{"0 0 * * * * 366", true, T(2100, 12, 31), false},
                             MatchCase{"0 0 * * * * 366", true, T(2000, 12, 31), true},
                             MatchCase{"0 0 * * * * 60", true, T(2024, 2, 29), true},
                             MatchCase{"0 0 * * * * 60", true, T(2023, 3, 1), true},
                             MatchCase{"0 0 * * * * 60", true, T(2024, 3, 1), false},
                             MatchCase{"0 0 15 * * * 1", true, T(2024, 1, 1), true},
                             MatchCase{"0 0 15 * * * 1", true, T(2024, 2, 15), true},
                             MatchCase{"0 0 15 * * * 1", true, T(2024, 2, 16), false},
                             // Seconds take part only in extended mode.
                             MatchCase{"* * * * * * * 0,30", true, T(2024, 1, 1, 10, 0, 30), true},
                             MatchCase{"* * * * * * * 0,30", true, T(2024, 1, 1, 10, 0, 15), false},
                             MatchCase{"0 0 * * *", false, T(1850, 1, 1, 0, 0, 42), true},
                             MatchCase{"@daily", true, T(2024, 2, 29, 0, 0, 7), true},
                             MatchCase{"@daily", true, T(2024, 2, 29, 0, 1, 0), false}));

TEST(Cron, MatchesDateTimeValues) {
  const TCron cron = MakeCron("30 12 * * * 2024 * 15", true);
  // 45292 is 2024-01-01; half a day is noon.
  const double noon = 45292.5;
  EXPECT_TRUE(cron.Matches(noon + (30 * 60 + 15) / 86400.0));
  EXPECT_TRUE(cron.Matches(noon + (30 * 60 + 15.999) / 86400.0));  // milliseconds ignored
  EXPECT_FALSE(cron.Matches(noon + (30 * 60 + 16) / 86400.0));
  EXPECT_FALSE(cron.Matches(noon + 366 + (30 * 60 + 15) / 86400.0));  // 2025
}

TEST(Cron, DateTimeConversion) {
  EXPECT_EQ(CronTimeFromDateTime(0), T(1899, 12, 30));
  EXPECT_EQ(CronTimeFromDateTime(45292.5), T(2024, 1, 1, 12));
  EXPECT_EQ(CronTimeFromDateTime(45351), T(2024, 2, 29));
  // Negative values count days back and keep a positive time of day.
  EXPECT_EQ(CronTimeFromDateTime(-1.25), T(1899, 12, 29, 6));
  // A value a hair below midnight rounds to the next day's first millisecond.
  EXPECT_EQ(CronTimeFromDateTime(45292.0 + 0.99999999999), T(2024, 1, 2));
  for (const TCronTime& t : {T(2024, 2, 29, 23, 59, 59), T(1899, 12, 29, 6), T(1600, 3, 1, 1, 2, 3),
                             T(2155, 12, 31, 0, 0, 1)})
    EXPECT_EQ(CronTimeFromDateTime(CronTimeToDateTime(t)), t) << Show(t);
  EXPECT_EQ(T(2024, 6, 2).Weekday(), 0);
  EXPECT_EQ(T(1899, 12, 30).Weekday(), 6);
  EXPECT_EQ(T(2024, 12, 31).YearDay(), 366);
  EXPECT_THROW(CronTimeFromDateTime(1e300), ECronError);
}

// --- Next run ----------------------------------------------------------------

struct NextCase {
  const char* text;
  bool extended;
  TCronTime from;
  std::optional<TCronTime> next;
};

class CronNext : public testing::TestWithParam<NextCase> {};

TEST_P(CronNext, FirstMatchAfter) {
  const NextCase& c = GetParam();
  const std::optional<TCronTime> next = MakeCron(c.text, c.extended).NextMatch(c.from);
  ASSERT_EQ(next.has_value(), c.next.has_value()) << c.text << " from " << Show(c.from);
  if (next) {
    EXPECT_EQ(Show(*next), Show(*c.next)) << c.text << " from " << Show(c.from);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Schedules, CronNext,
    testing::Values(NextCase{"@yearly", false, T(2023, 12, 31, 23, 59, 59), T(2024, 1, 1)},
                    NextCase{"0 0 29 2 *", false, T(2021, 3, 1), T(2024, 2, 29)},
                    // 2100 is no leap year.
                    NextCase{"0 0 29 2 * * * 0", true, T(2096, 3, 1), T(2104, 2, 29)},
                    NextCase{"0 0 31 * * * * 0", true, T(2024, 4, 1), T(2024, 5, 31)},
                    NextCase{"0 0 * * * * 366 0", true, T(2024, 12, 31), T(2028, 12, 31)},
                    NextCase{"59 23 31 12 * 2030 * 59", true, T(2030, 12, 31, 23, 59, 58),
                             T(2030, 12, 31, 23, 59, 59)},
                    NextCase{"59 23 31 12 * 2030 * 59", true, T(2030, 12, 31, 23, 59, 59),
                             std::nullopt},
                    NextCase{"0 0 * * * 2155 * 0", true, T(2155, 12, 31), std::nullopt},
                    NextCase{"0 0 * * * 2030 * 0", true, T(1800, 1, 1), T(2030, 1, 1)},
                    NextCase{"0 12 * * 7", false, T(2024, 6, 1, 13), T(2024, 6, 2, 12)},
                    NextCase{"0 0 31 2 *", false, T(2024, 1, 1), std::nullopt},
                    NextCase{"*/15 * * * * * * 0", true, T(2024, 2, 28, 23, 59), T(2024, 2, 29)},
                    NextCase{"0 0 1 * 1 * * 0", true, T(2024, 6, 1), T(2024, 6, 3)},
                    // Classic mode has no seconds: every second of the minute matches.
                    NextCase{"* * * * *", false, T(2024, 1, 1, 10), T(2024, 1, 1, 10, 0, 1)},
                    NextCase{"0 10 * * *", false, T(2024, 1, 1, 10, 0, 59), T(2024, 1, 2, 10)},
                    NextCase{"0 0 1 1,7 * * * 0", true, T(2024, 7, 1), T(2025, 1, 1)},
                    NextCase{"", true, T(2024, 1, 1), std::nullopt}));

// NextMatch agrees with a plain scan of Matches, second by second.
TEST(Cron, NextMatchAgreesWithScan) {
  const struct {
    const char* text;
    bool extended;
  } schedules[] = {{"*/7 * * * * * * */13", true},    {"0-5 3,4 * * 1-5 * * 0", true},
                   {"* * 29 2 * * * 0", true},        {"30 * 31 * 0 * * 5", true},
                   {"* 23 * 12 * * 365,366 0", true}, {"* * * * *", false},
                   {"*/20 1-3 * * 6", false}};
  std::mt19937 rng(20240229);
  for (const auto& [text, extended] : schedules) {
    const TCron cron = MakeCron(text, extended);
    for (int round = 0; round < 4; ++round) {
      const double start = 45200 + static_cast<int>(rng() % 2000) + (rng() % 86400) / 86400.0;
      const TCronTime from = CronTimeFromDateTime(start);
      const std::optional<TCronTime> next = cron.NextMatch(from);
      std::optional<TCronTime> scanned;
      const double base = CronTimeToDateTime(from);
      for (int s = 1; s <= 3 * 86400 && !scanned; ++s) {
        const TCronTime t = CronTimeFromDateTime(base + s / 86400.0);
        if (cron.Matches(t)) scanned = t;
      }
      if (scanned) {
        ASSERT_TRUE(next.has_value()) << text << " from " << Show(from);
        EXPECT_EQ(Show(*next), Show(*scanned)) << text << " from " << Show(from);
      } else if (next) {
        EXPECT_GT(CronTimeToDateTime(*next), base + 3) << text << " from " << Show(from);
        EXPECT_TRUE(cron.Matches(*next));
      }
    }
  }
}

// --- Properties over random input --------------------------------------------

// Formatting any selection and parsing it back gives the same selection.
TEST(Cron, FieldTextRoundTrips) {
  std::mt19937 rng(1234);
  for (int field = 0; field < CronFieldCount; ++field) {
    const TCronFieldInfo& info = CronFieldInfo(field);
    for (int round = 0; round < 3000; ++round) {
      TCronSets sets;
      const unsigned density = rng() % 100;
      const int step = 1 + static_cast<int>(rng() % 12);
      const int offset = info.Min + static_cast<int>(rng() % 10);
      for (int v = info.Min; v <= info.Max; ++v) {
        const bool pick =
            round % 3 == 0 ? (v - offset) % step == 0 && v >= offset : rng() % 100 < density;
        sets.Set(field, v, pick);
      }
      const std::string text = FormatCronField(sets, field);
      TCronSets back;
      ASSERT_NO_THROW(ParseCronField(back, field, text)) << info.Name << " " << text;
      ASSERT_EQ(back.Fields[field], sets.Fields[field]) << info.Name << " " << text;
      ASSERT_EQ(back.YeardaysHigh, sets.YeardaysHigh) << info.Name << " " << text;
    }
  }
}

// Random texts either parse or raise ECronError, and what parses prints
// back to a text with the same meaning.
TEST(Cron, RandomTextsParseOrFailCleanly) {
  std::mt19937 rng(77);
  const std::string alphabet = "0123456789*-/,_ @monfrijadec\t";
  int parsed = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int len = static_cast<int>(rng() % 30);
    for (int i = 0; i < len; ++i) text += alphabet[rng() % alphabet.size()];
    const bool extended = rng() % 2;
    TCronSets sets;
    try {
      sets = ParseCronText(text, extended);
    } catch (const ECronError& e) {
      ASSERT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
      continue;
    }
    ++parsed;
    TCron cron;
    cron.Extended = extended;
    cron.SetText(text);
    if (text.find_first_not_of(" \t") == std::string::npos) continue;
    ASSERT_EQ(ParseCronText(cron.GetText(), extended), sets) << "text: " << text;
  }
  EXPECT_GT(parsed, 100);
}

TEST(Cron, TokensReplaceWholeWordsOnly) {
  EXPECT_EQ(ReplaceCronTokens("0 0 * JAN,Feb MON-fri"), "0 0 * 1,2 1-5");
  EXPECT_EQ(ReplaceCronTokens("monday"), "monday");
  EXPECT_EQ(ReplaceCronTokens("mon_ 1mon sun"), "mon_ 1mon 0");
  EXPECT_EQ(ReplaceCronTokens("x@daily @daily"), "x@daily 0 0 * * *");
  EXPECT_EQ(CronTokens().size(), 26u);
}

}  // namespace
}  // namespace tandor
