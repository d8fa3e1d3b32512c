/*
 * Tests the tandor cron schedule from every side: parsing texts into per-field value sets,
 * printing them back as normalised text, lenient parsing of malformed input with exact warning
 * messages, matching a moment, converting day-count date-time values, and finding the next match.
 * Most groups follow one pattern: a case struct, a PrintTo overload that names the case through
 * Label, an empty fixture, one TEST_P body and an instantiation list. Helpers set Extended before
 * SetText, because the mode decides how many fields a text fills. Property tests use fixed-seed
 * mt19937 generators, so any failure repeats exactly. They check formatting, parsing and NextMatch
 * against each other and against a brute-force scan.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "Cron.h"

namespace tandor {
namespace {

// Builds a schedule in the given mode. Extended is assigned before SetText because the cases below
// show that the mode decides how many words are read: five in classic mode, eight in extended
// mode.
TCron MakeCron(const std::string& text, bool extended) {
  TCron cron;
  cron.Extended = extended;
  cron.SetText(text);
  return cron;
}

// Arguments run from the largest unit to the smallest, and the time parts default to zero, so
// T(2024, 6, 4) is midnight at the start of that day.
TCronTime T(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return {y, mo, d, h, mi, s}; }

// Formats a moment as zero-padded "YYYY-MM-DD hh:mm:ss" for failure messages. The next-run tests
// also compare NextMatch results through it, so a mismatch prints both moments readably. A
// four-digit year needs 19 characters, well within the buffer.
std::string Show(const TCronTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.Year, t.Month, t.Day, t.Hour,
                t.Minute, t.Second);
  return buf;
}

// Readable CTest names: the schedule text and the mode (tabs spelt out).
std::string Label(const char* text, bool extended) {
  std::string out = "[";
  // Copies the text one character at a time and swaps each tab for a visible marker, so a case
  // whose text holds tabs still prints on one readable line.
  for (const char* p = text; *p; ++p) out += *p == '\t' ? std::string("<tab>") : std::string(1, *p);
  return out + (extended ? "] extended" : "] classic");
}

// --- Parsing into normalised text -------------------------------------------

struct ParseCase {
  // The schedule text as passed to SetText. Extended selects the eight-field mode instead of the
  // five-field classic mode.
  const char* text;
  bool extended;
  const char* normalised;  // GetText after SetText
};

// GoogleTest finds this overload by argument-dependent lookup and uses it wherever it prints the
// parameter, so a failing case shows its text and mode instead of raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << Label(c.text, c.extended); }

class CronParse : public testing::TestWithParam<ParseCase> {};

// Each case must meet three conditions: its text normalises to the expected form, it raises no
// warnings, and reparsing the normalised form gives identical sets, so normalising is stable.
TEST_P(CronParse, NormalisesFields) {
  const ParseCase& c = GetParam();
  const TCron cron = MakeCron(c.text, c.extended);
  EXPECT_EQ(cron.GetText(), c.normalised) << "text: " << c.text;
  EXPECT_TRUE(cron.Warnings().empty())
      << "text: " << c.text << ": " << testing::PrintToString(cron.Warnings());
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

// --- Malformed texts: parsed leniently, with warnings ------------------------

struct LenientCase {
  // The schedule text. The warning list for a case is empty unless that case lists warnings.
  const char* text;
  bool extended;
  const char* normalised;
  // Expected IsIncomplete result, which is true in every case here where a Minutes, Hours or Years
  // field ends with no value.
  bool incomplete;
  std::vector<std::string> warnings;  // each without the "Cron schedule "text": " prefix
  // Moments that must match, and in the next field moments that must not, checked against the
  // leniently parsed schedule.
  std::vector<TCronTime> matches;
  std::vector<TCronTime> misses;
};

void PrintTo(const LenientCase& c, std::ostream* os) { *os << Label(c.text, c.extended); }

class CronLenient : public testing::TestWithParam<LenientCase> {};

TEST_P(CronLenient, ParsesWhatItCanAndNamesTheRest) {
  const LenientCase& c = GetParam();
  // Plain construction is used instead of MakeCron because this test needs two SetText calls on
  // the same object.
  TCron cron;
  cron.Extended = c.extended;
  cron.SetText("0 0 1 1 *");  // replaced completely, warnings too
  cron.SetText(c.text);
  EXPECT_EQ(cron.GetText(), c.normalised) << "text: " << c.text;
  EXPECT_EQ(cron.IsIncomplete(), c.incomplete) << "text: " << c.text;
  // The expected messages are rebuilt with the prefix quoting the raw input text. The part after
  // the prefix may quote the field after name replacement, as the "2,3,13" case shows.
  std::vector<std::string> expected;
  for (const std::string& w : c.warnings)
    expected.push_back(std::string("Cron schedule \"") + c.text + "\": " + w);
  EXPECT_EQ(cron.Warnings(), expected);
  for (const TCronTime& t : c.matches) EXPECT_TRUE(cron.Matches(t)) << c.text << " at " << Show(t);
  for (const TCronTime& t : c.misses) EXPECT_FALSE(cron.Matches(t)) << c.text << " at " << Show(t);
  // The normalised text means the same and is itself well-formed.
  const TCronParseResult again = ParseCronText(c.normalised, c.extended);
  EXPECT_TRUE(again.Warnings.empty()) << c.normalised;
  // Classic mode compares only its first five fields, since its text never prints the Years,
  // Yeardays or Seconds fields.
  for (int i = 0; i < (c.extended ? CronFieldCount : CronClassicFieldCount); ++i)
    EXPECT_EQ(FormatCronField(again.Sets, i), cron.GetField(i)) << c.text;
}

// Fields that must select a value (Minutes, Hours, Months, Years in these cases) end with this
// message when nothing is left, and the schedule becomes incomplete.
const std::string kTooLate = "selects no value, so the schedule is incomplete and never runs";
// Day-type fields (Days, Weekdays, Yeardays) end with this message instead, and the schedule stays
// complete.
const std::string kAnyDay = "selects no day, so the field places no restriction on the day";

// Worked example of clipping: in "0-4000000000/7" on Years, the step counts from the range start
// 0, but only values inside 1900-2155 are kept. The first kept value is 1904 (7 × 272) and the
// last is 2149 (7 × 307), giving 1904-2149/7. A bare "/5" has no start at all and selects nothing.
// "- ** 1--3-" is tidied to "* * 1-3" with no warning, and "*-5" reads as 0-5.
INSTANTIATE_TEST_SUITE_P(
    Texts, CronLenient,
    testing::Values(
        // Not a whole word of the name table: the field ends at its first
        // letter and the weekday is left free (2024-06-04 is a Tuesday).
        LenientCase{"0 0 * * monday",
                    false,
                    "0 0 * * *",
                    false,
                    {"field 5 (Weekdays) \"monday\": \"monday\" is not understood and is ignored",
                     "field 5 (Weekdays) \"monday\": " + kAnyDay},
                    {T(2024, 6, 4)},
                    {T(2024, 6, 4, 0, 1)}},
        LenientCase{"0 0 * * 1.5",
                    false,
                    "0 0 * * 1",
                    false,
                    {"field 5 (Weekdays) \"1.5\": \".5\" is not understood and is ignored"},
                    {T(2024, 6, 3)},
                    {T(2024, 6, 5)}},
        LenientCase{"5-x * * * *",
                    false,
                    "5-59 * * * *",
                    false,
                    {"field 1 (Minutes) \"5-x\": \"x\" is not understood and is ignored"},
                    {T(2024, 1, 1, 3, 5), T(2024, 1, 1, 3, 59)},
                    {T(2024, 1, 1, 3, 4)}},
        LenientCase{"@reboot",
                    true,
                    "_ * * * * * * *",
                    true,
                    {"field 1 (Minutes) \"@reboot\": \"@reboot\" is not understood and is ignored",
                     "field 1 (Minutes) \"@reboot\": " + kTooLate},
                    {},
                    {T(2024, 1, 1)}},
        // Values outside the range are dropped.
        LenientCase{"60 * * * *",
                    false,
                    "_ * * * *",
                    true,
                    {"field 1 (Minutes) \"60\": \"60\" is outside 0-59 and is dropped",
                     "field 1 (Minutes) \"60\": " + kTooLate},
                    {},
                    {T(2024, 1, 1, 1, 0), T(2024, 1, 1, 1, 59)}},
        LenientCase{"50-70 * * * *",
                    false,
                    "50-59 * * * *",
                    false,
                    {"field 1 (Minutes) \"50-70\": \"50-70\" reaches outside 0-59; the values "
                     "outside are dropped"},
                    {T(2024, 1, 1, 1, 59)},
                    {T(2024, 1, 1, 1, 49)}},
        LenientCase{"0 0 0-5 * *",
                    false,
                    "0 0 1-5 * *",
                    false,
                    {"field 3 (Days) \"0-5\": \"0-5\" reaches outside 1-31; the values outside are "
                     "dropped"},
                    {T(2024, 3, 1)},
                    {T(2024, 3, 6)}},
        LenientCase{"0 0 * * 8",
                    false,
                    "0 0 * * *",
                    false,
                    {"field 5 (Weekdays) \"8\": \"8\" is outside 0-7 and is dropped",
                     "field 5 (Weekdays) \"8\": " + kAnyDay},
                    {T(2024, 6, 4)},
                    {}},
        LenientCase{"0 0 * * * 2200",
                    true,
                    "0 0 * * * _ * *",
                    true,
                    {"field 6 (Years) \"2200\": \"2200\" is outside 1900-2155 and is dropped",
                     "field 6 (Years) \"2200\": " + kTooLate},
                    {},
                    {T(2030, 1, 1), T(2155, 1, 1)}},
        LenientCase{"0 0 * * * 1899-1905",
                    true,
                    "0 0 * * * 1900-1905 * *",
                    false,
                    {"field 6 (Years) \"1899-1905\": \"1899-1905\" reaches outside 1900-2155; the "
                     "values outside are dropped"},
                    {T(1900, 1, 1), T(1905, 12, 31)},
                    {T(1906, 1, 1)}},
        LenientCase{"0 0 * * * * 367",
                    true,
                    "0 0 * * * * * *",
                    false,
                    {"field 7 (Yeardays) \"367\": \"367\" is outside 1-366 and is dropped",
                     "field 7 (Yeardays) \"367\": " + kAnyDay},
                    {T(2023, 7, 7)},
                    {}},
        // Numbers saturate and ranges are walked only inside the field.
        LenientCase{"99999999999999999999 * * * *",
                    false,
                    "_ * * * *",
                    true,
                    {"field 1 (Minutes) \"99999999999999999999\": \"99999999999999999999\" is "
                     "outside 0-59 and is dropped",
                     "field 1 (Minutes) \"99999999999999999999\": " + kTooLate},
                    {},
                    {T(2024, 1, 1)}},
        LenientCase{"0-4000000000 * * * *",
                    false,
                    "* * * * *",
                    false,
                    {"field 1 (Minutes) \"0-4000000000\": \"0-4000000000\" reaches outside 0-59; "
                     "the values outside are dropped"},
                    {T(2024, 1, 1, 0, 0), T(2024, 1, 1, 0, 59)},
                    {}},
        LenientCase{"0 0 * * * 0-4000000000/7",
                    true,
                    "0 0 * * * 1904-2149/7 * *",
                    false,
                    {"field 6 (Years) \"0-4000000000/7\": \"0-4000000000/7\" reaches outside "
                     "1900-2155; the values outside are dropped"},
                    {T(1904, 1, 1), T(2030, 1, 1), T(2149, 1, 1)},
                    {T(1903, 1, 1), T(2031, 1, 1), T(2155, 1, 1)}},
        // Steps.
        LenientCase{"*/0 * * * *",
                    false,
                    "0 * * * *",
                    false,
                    {"field 1 (Minutes) \"*/0\": \"*/0\" has a step of 0 and selects 0 alone"},
                    {T(2024, 1, 1, 5, 0)},
                    {T(2024, 1, 1, 5, 1)}},
        LenientCase{
            "0 0 10-20/0 * *",
            false,
            "0 0 10 * *",
            false,
            {"field 3 (Days) \"10-20/0\": \"10-20/0\" has a step of 0 and selects 10 alone"},
            {T(2024, 1, 10)},
            {T(2024, 1, 11)}},
        LenientCase{"5/10 * * * *",
                    false,
                    "5 * * * *",
                    false,
                    {"field 1 (Minutes) \"5/10\": \"5/10\" steps from a single value and selects 5 "
                     "alone"},
                    {T(2024, 1, 1, 5, 5)},
                    {T(2024, 1, 1, 5, 15)}},
        LenientCase{
            "1-5/ * * * *",
            false,
            "1-5 * * * *",
            false,
            {"field 1 (Minutes) \"1-5/\": \"1-5/\" has no number after \"/\" and steps by 1"},
            {T(2024, 1, 1, 0, 3)},
            {T(2024, 1, 1, 0, 6)}},
        LenientCase{"/5 * * * *",
                    false,
                    "_ * * * *",
                    true,
                    {"field 1 (Minutes) \"/5\": \"/5\" has no value and selects nothing",
                     "field 1 (Minutes) \"/5\": " + kTooLate},
                    {},
                    {T(2024, 1, 1, 0, 5)}},
        // Ranges and lists.
        LenientCase{"0 10-5 * * *",
                    false,
                    "0 _ * * *",
                    true,
                    {"field 2 (Hours) \"10-5\": \"10-5\" runs backwards from 10 to 5 and selects "
                     "nothing",
                     "field 2 (Hours) \"10-5\": " + kTooLate},
                    {},
                    {T(2024, 1, 1, 10), T(2024, 1, 1, 5)}},
        LenientCase{
            "0 0 * * 5-7", false, "0 0 * * 0,5,6", false, {}, {T(2024, 6, 2)}, {T(2024, 6, 3)}},
        LenientCase{"*-5 * * * *",
                    false,
                    "0-5 * * * *",
                    false,
                    {},
                    {T(2024, 1, 1, 0, 5)},
                    {T(2024, 1, 1, 0, 6)}},
        LenientCase{"- ** 1--3- * *",
                    false,
                    "* * 1-3 * *",
                    false,
                    {},
                    {T(2024, 1, 3, 7, 7)},
                    {T(2024, 1, 4)}},
        LenientCase{"1,,2 * * * *",
                    false,
                    "1,2 * * * *",
                    false,
                    {"field 1 (Minutes) \"1,,2\": an empty item selects nothing"},
                    {T(2024, 1, 1, 0, 2)},
                    {T(2024, 1, 1, 0, 3)}},
        LenientCase{"1, * * * *",
                    false,
                    "1 * * * *",
                    false,
                    {"field 1 (Minutes) \"1,\": an empty item selects nothing"},
                    {T(2024, 1, 1, 0, 1)},
                    {}},
        LenientCase{",1,x * * * *",
                    false,
                    "1 * * * *",
                    false,
                    {"field 1 (Minutes) \",1,x\": \"x\" is not understood and is ignored"},
                    {T(2024, 1, 1, 0, 1)},
                    {}},
        // Words beyond the mode's fields are ignored.
        LenientCase{"0 0 * * * 2030",
                    false,
                    "0 0 * * *",
                    false,
                    {"6 fields where at most 5 are read; \"2030\" is ignored"},
                    {T(2031, 1, 1)},
                    {}},
        LenientCase{"0 0 * * * * * 0 1 2",
                    true,
                    "0 0 * * * * * 0",
                    false,
                    {"10 fields where at most 8 are read; \"1 2\" is ignored"},
                    {T(2031, 1, 1)},
                    {T(2031, 1, 1, 0, 0, 1)}},
        // Several fields at once, names lower-cased first.
        LenientCase{"61 0 * FEB,Mar,13 Sun,x",
                    false,
                    "_ 0 * 2,3 0",
                    true,
                    {"field 1 (Minutes) \"61\": \"61\" is outside 0-59 and is dropped",
                     "field 1 (Minutes) \"61\": " + kTooLate,
                     "field 4 (Months) \"2,3,13\": \"13\" is outside 1-12 and is dropped",
                     "field 5 (Weekdays) \"0,x\": \"x\" is not understood and is ignored"},
                    {},
                    {T(2024, 2, 4)}}));

TEST(Cron, SetFieldIsLenientToo) {
  TCron cron = MakeCron("5 * * * *", false);
  EXPECT_TRUE(cron.Warnings().empty());
  cron.SetField(cfMinutes, "7,x");
  EXPECT_EQ(cron.GetField(cfMinutes), "7");
  EXPECT_EQ(cron.Warnings(),
            std::vector<std::string>{
                "field 1 (Minutes) \"7,x\": \"x\" is not understood and is ignored"});
  cron.SetField(cfMinutes, "*/20");
  EXPECT_EQ(cron.GetField(cfMinutes), "*/20");
  EXPECT_TRUE(cron.Warnings().empty());
  // Names are replaced by SetText only.
  cron.SetField(cfWeekdays, "mon");
  EXPECT_EQ(cron.GetField(cfWeekdays), "*");
  // The two warnings are the "not understood" message for "mon" and the "selects no day" message,
  // because SetField does not replace names and the Weekdays field stays free.
  EXPECT_EQ(cron.Warnings().size(), 2u);
  // A field index out of range is a caller error, not a schedule text.
  EXPECT_THROW(cron.SetField(8, "1"), ECronError);
  EXPECT_THROW(cron.SetField(-1, "1"), ECronError);
}

// Huge numbers, wide ranges and zero steps cost no time.
TEST(Cron, ParsingNeverHangs) {
  // Four hundred parses of ranges reaching four billion, steps of 0 and 20-digit numbers must
  // finish within two seconds. Each text must still warn, because every field is malformed.
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < 200; ++round) {
    for (const char* text :
         {"0-4000000000/1 0-4000000000 1-4294967295/0 */0 0-99999999999999999999/1 "
          "0-4000000000/1 1-4000000000 0-4000000000/1",
          "4294967295-4294967296 99999999999999999999/3 * * * 1900-4000000000/1 * *"}) {
      TCron cron;
      cron.Extended = true;
      cron.SetText(text);
      EXPECT_FALSE(cron.Warnings().empty());
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  const TCron wide = MakeCron("0-4000000000/1 0-4000000000 1-4294967295/0 */0 0-4000000000", true);
  EXPECT_EQ(wide.GetText(), "* * 1 1 0-6 * * *");
}

TEST(Cron, IncompleteSchedules) {
  // A default TCron has empty sets, so it is incomplete in either mode. Switching Extended alone
  // fills no field.
  TCron fresh;
  EXPECT_TRUE(fresh.IsIncomplete());
  fresh.Extended = true;
  EXPECT_TRUE(fresh.IsIncomplete());
  // Blank and whitespace-only texts leave the sets empty, just as a fresh object has them.
  EXPECT_TRUE(MakeCron("", true).IsIncomplete());
  EXPECT_TRUE(MakeCron("  ", true).IsIncomplete());
  EXPECT_TRUE(MakeCron("_ 0 * * *", true).IsIncomplete());
  EXPECT_FALSE(MakeCron("0 0 * * *", true).IsIncomplete());
  // Fields outside the classic mode take no part in it.
  EXPECT_FALSE(MakeCron("0 0 * * *", false).IsIncomplete());
  // A schedule that never matches is still complete.
  EXPECT_FALSE(MakeCron("0 0 31 2 *", true).IsIncomplete());
}

// The earlier extended text fills Years, Yeardays and Seconds. Setting an empty text in classic
// mode must still reset those fields, so the sets equal a default TCronSets.
TEST(Cron, EmptyTextClearsEveryField) {
  TCron cron;
  cron.Extended = true;
  cron.SetText("0 0 * * * 2030 1 0");
  cron.Extended = false;
  cron.SetText("");
  EXPECT_EQ(cron.Sets(), TCronSets{});
}

// In contrast to the empty text above, a non-empty classic text rewrites only the five classic
// fields. Years keeps 2030, yet GetText in classic mode prints five fields only.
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
  // The moment to test. In classic mode its Seconds and Year are not consulted, as the 1850 case
  // shows.
  TCronTime time;
  bool matches;
};

void PrintTo(const MatchCase& c, std::ostream* os) {
  *os << Label(c.text, c.extended) << " at " << Show(c.time);
}

class CronMatch : public testing::TestWithParam<MatchCase> {};

// Builds the schedule and tests one moment against the expected match result.
TEST_P(CronMatch, Moment) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(MakeCron(c.text, c.extended).Matches(c.time), c.matches)
      << c.text << " at " << Show(c.time);
}

// When Days and Weekdays are both restricted, a day matching either one matches. "1-31" counts as
// a restriction, so "0 0 1-31 * 1" matches a Tuesday. Yeardays joins the same either-or rule: "0 0
// 15 * * * 1" matches both the first day of the year and the 15th of any month. Yearday 60 is 29
// February in leap years and 1 March otherwise. Extended mode rejects years past 2155.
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
  // Only second 15 of 12:30 in 2024 matches, because the Seconds field is restricted in extended
  // mode.
  const TCron cron = MakeCron("30 12 * * * 2024 * 15", true);
  // 45292 is 2024-01-01; half a day is noon.
  const double noon = 45292.5;
  // A day count plus a fraction of a day: 30 minutes 15 seconds is 1815 of 86400 seconds after
  // noon.
  EXPECT_TRUE(cron.Matches(noon + (30 * 60 + 15) / 86400.0));
  // The time is cut to whole seconds, so 15.999 s still falls in second 15, while the next line's
  // 16 s does not.
  EXPECT_TRUE(cron.Matches(noon + (30 * 60 + 15.999) / 86400.0));  // milliseconds ignored
  EXPECT_FALSE(cron.Matches(noon + (30 * 60 + 16) / 86400.0));
  // Adding 366 days moves past the end of leap year 2024, so the Years field rejects the moment.
  EXPECT_FALSE(cron.Matches(noon + 366 + (30 * 60 + 15) / 86400.0));  // 2025
}

TEST(Cron, DateTimeConversion) {
  // Day 0 is 1899-12-30, and 45351 is 59 days after 45292, which lands on 29 February 2024.
  EXPECT_EQ(CronTimeFromDateTime(0), T(1899, 12, 30));
  EXPECT_EQ(CronTimeFromDateTime(45292.5), T(2024, 1, 1, 12));
  EXPECT_EQ(CronTimeFromDateTime(45351), T(2024, 2, 29));
  // Negative values count days back and keep a positive time of day.
  EXPECT_EQ(CronTimeFromDateTime(-1.25), T(1899, 12, 29, 6));
  // A value a hair below midnight rounds to the next day's first millisecond.
  EXPECT_EQ(CronTimeFromDateTime(45292.0 + 0.99999999999), T(2024, 1, 2));
  // Round trips include 1600, outside the Years field, so conversion is not limited to the
  // schedule's year range.
  for (const TCronTime& t : {T(2024, 2, 29, 23, 59, 59), T(1899, 12, 29, 6), T(1600, 3, 1, 1, 2, 3),
                             T(2155, 12, 31, 0, 0, 1)})
    EXPECT_EQ(CronTimeFromDateTime(CronTimeToDateTime(t)), t) << Show(t);
  // Weekday 0 is Sunday, matching the weekday field's numbering, where 7 also folds to 0.
  EXPECT_EQ(T(2024, 6, 2).Weekday(), 0);
  EXPECT_EQ(T(1899, 12, 30).Weekday(), 6);
  EXPECT_EQ(T(2024, 12, 31).YearDay(), 366);
  // A value far beyond any representable date throws instead of producing a garbage date.
  EXPECT_THROW(CronTimeFromDateTime(1e300), ECronError);
}

// --- Next run ----------------------------------------------------------------

struct NextCase {
  const char* text;
  bool extended;
  TCronTime from;
  // std::nullopt means NextMatch must report that no later moment matches.
  std::optional<TCronTime> next;
};

void PrintTo(const NextCase& c, std::ostream* os) {
  *os << Label(c.text, c.extended) << " after " << Show(c.from);
}

class CronNext : public testing::TestWithParam<NextCase> {};

TEST_P(CronNext, FirstMatchAfter) {
  const NextCase& c = GetParam();
  const std::optional<TCronTime> next = MakeCron(c.text, c.extended).NextMatch(c.from);
  // ASSERT stops the test when presence differs, so the dereferences below only run when both
  // sides hold a value.
  ASSERT_EQ(next.has_value(), c.next.has_value()) << c.text << " from " << Show(c.from);
  if (next) {
    EXPECT_EQ(Show(*next), Show(*c.next)) << c.text << " from " << Show(c.from);
  }
}

// NextMatch looks strictly after from: the 2030 schedule tested at its own only match returns
// nothing. Searches jump across leap rules: 2100 is no leap year, so 29 February after 2096 is
// found in 2104. They also jump from 1800 forward to 2030, and give up after 2155. In classic mode
// seconds are free, so "* * * * *" next runs one second after 10:00:00.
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
  // Schedules chosen for sparse or calendar-edge matches: step-13 seconds, leap days, 31st days on
  // Sundays, and yeardays 365 and 366.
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
      // The start is a random day from 45200 to 47199 plus a whole-second time of day, so the scan
      // below adds exact seconds to it.
      const double start = 45200 + static_cast<int>(rng() % 2000) + (rng() % 86400) / 86400.0;
      const TCronTime from = CronTimeFromDateTime(start);
      const std::optional<TCronTime> next = cron.NextMatch(from);
      std::optional<TCronTime> scanned;
      const double base = CronTimeToDateTime(from);
      // The brute-force scan covers up to three days, 259200 one-second steps, and stops at the
      // first moment Matches accepts.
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
      // Density sets the share of values picked in random rounds, from 0 to 99 percent.
      const unsigned density = rng() % 100;
      const int step = 1 + static_cast<int>(rng() % 12);
      const int offset = info.Min + static_cast<int>(rng() % 10);
      for (int v = info.Min; v <= info.Max; ++v) {
        // Every third round picks an arithmetic run (step 1 to 12, starting within the first ten
        // values) to exercise step compression. Other rounds pick values at random by density.
        const bool pick =
            round % 3 == 0 ? (v - offset) % step == 0 && v >= offset : rng() % 100 < density;
        sets.Set(field, v, pick);
      }
      const std::string text = FormatCronField(sets, field);
      TCronSets back;
      std::vector<std::string> warnings;
      ParseCronField(back, field, text, &warnings);
      ASSERT_TRUE(warnings.empty()) << info.Name << " " << text;
      // Both the field's bits and YeardaysHigh, a separate member of TCronSets, must survive the
      // round trip through text.
      ASSERT_EQ(back.Fields[field], sets.Fields[field]) << info.Name << " " << text;
      ASSERT_EQ(back.YeardaysHigh, sets.YeardaysHigh) << info.Name << " " << text;
    }
  }
}

// Any text parses; its normalised text means the same and parses without
// warnings. Warnings always name the schedule text.
TEST(Cron, RandomTextsAlwaysParse) {
  std::mt19937 rng(77);
  const std::vector<std::string> pieces = {
      "0",   "1",   "5",      "7", "9", "59", "366", "2030", "4000000000", "99999999999999999999",
      "*",   "-",   "/",      ",", "_", " ",  "\t",  "@",    "mon",        "fri",
      "jan", "dec", "@daily", "x", "."};
  int warned = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Texts are 0 to 15 pieces glued without separators, so numbers, names and symbols run
    // together into odd words.
    const int len = static_cast<int>(rng() % 16);
    for (int i = 0; i < len; ++i) text += pieces[rng() % pieces.size()];
    const bool extended = rng() % 2;
    const TCronParseResult parsed = ParseCronText(text, extended);
    for (const std::string& w : parsed.Warnings)
      ASSERT_EQ(w.rfind("Cron schedule \"" + text + "\": ", 0), 0u) << w;
    warned += !parsed.Warnings.empty();
    TCron cron;
    cron.Extended = extended;
    cron.SetText(text);
    // SetText must report exactly what the free parser reports for the same text and mode.
    ASSERT_EQ(cron.Warnings(), parsed.Warnings);
    // Blank texts end here. For the rest, the normalised text must reparse to identical sets
    // without warnings.
    if (text.find_first_not_of(" \t") == std::string::npos) continue;
    const TCronParseResult again = ParseCronText(cron.GetText(), extended);
    ASSERT_EQ(again.Sets, parsed.Sets) << "text: " << text;
    ASSERT_TRUE(again.Warnings.empty()) << "text: " << text << " -> " << cron.GetText();
  }
  // Guards the generator: over 1000 of the 20000 texts must produce warnings, so the lenient paths
  // are really exercised.
  EXPECT_GT(warned, 1000);
}

TEST(Cron, TokensReplaceWholeWordsOnly) {
  // Names are replaced regardless of letter case, and both sides of a range are replaced.
  EXPECT_EQ(ReplaceCronTokens("0 0 * JAN,Feb MON-fri"), "0 0 * 1,2 1-5");
  EXPECT_EQ(ReplaceCronTokens("monday"), "monday");
  // Only whole words are replaced: "mon_" and "1mon" stay as they are, and only the standalone
  // "sun" becomes 0.
  EXPECT_EQ(ReplaceCronTokens("mon_ 1mon sun"), "mon_ 1mon 0");
  // A macro is replaced only as a whole word, and it expands to its full five-field text.
  EXPECT_EQ(ReplaceCronTokens("x@daily @daily"), "x@daily 0 0 * * *");
  // The size check fails if the token table gains or loses an entry.
  EXPECT_EQ(CronTokens().size(), 26u);
}

}  // namespace
}  // namespace tandor
