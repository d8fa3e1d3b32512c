/*
 * Parses cron schedule text into one bitset of selected values per field, formats those sets back
 * into normalised text, and tests or searches moments against them. ReplaceCronTokens lower-cases
 * the text and swaps names for numbers, SplitWords splits it into words, and ParseField reads each
 * word into TCronSets through SelectRun while collecting warnings. TCron keeps the sets and the
 * last warnings. Matches checks the non-day fields directly and leaves the day to DayMatches,
 * where the non-empty day fields are OR-ed together. NextMatch walks forward day by day on a count
 * of days from 1970-01-01, skipping whole years and months that cannot match.
 */
#include "Cron.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tandor {

namespace {

// Ranges are inclusive. Years fit a 256-bit set only through the 1900 offset applied in Has and
// Set. Yeardays reach 366, past bit 255, so TCronSets keeps YeardaysHigh for them. The three day
// fields carry IsDayField.
constexpr std::array<TCronFieldInfo, CronFieldCount> kFields{{
    {"Minutes", 0, 59, false},
    {"Hours", 0, 23, false},
    {"Days", 1, 31, true},
    {"Months", 1, 12, false},
    {"Weekdays", 0, 6, true},
    {"Years", 1900, 2155, false},
    {"Yeardays", 1, 366, true},
    {"Seconds", 0, 59, false},
}};

// Scanned in this order by ReplaceCronTokens. The @ forms expand to five fields, so in extended
// mode the fields after them are missing and parse as "*".
constexpr std::array<TCronToken, 26> kTokens{{
    {"@yearly", "0 0 1 1 *"},
    {"@annually", "0 0 1 1 *"},
    {"@monthly", "0 0 1 * *"},
    {"@weekly", "0 0 * * 0"},
    {"@daily", "0 0 * * *"},
    {"@midnight", "0 0 * * *"},
    {"@hourly", "0 * * * *"},
    {"sun", "0"},
    {"mon", "1"},
    {"tue", "2"},
    {"wed", "3"},
    {"thu", "4"},
    {"fri", "5"},
    {"sat", "6"},
    {"jan", "1"},
    {"feb", "2"},
    {"mar", "3"},
    {"apr", "4"},
    {"may", "5"},
    {"jun", "6"},
    {"jul", "7"},
    {"aug", "8"},
    {"sep", "9"},
    {"oct", "10"},
    {"nov", "11"},
    {"dec", "12"},
}};

constexpr int kSecondsPerDay = 86400;
// Days from 30 December 1899 (date-time day 0) to 1 January 1970.
constexpr std::int64_t kDateTimeEpochOffset = 25569;

// Civil-calendar conversions on the proleptic Gregorian calendar (days
// counted from 1970-01-01), after H. Hinnant's well-known algorithms.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March so that a leap day falls at the end of the year: January and February
  // belong to the year before. Traced for 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080,
  // and 4*146097+135080-719468 = 0.
  y -= m <= 2;
  // Floor division, so negative years land in the era before zero rather than being truncated
  // towards it.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Removes the leap days of the era (every 4th year, not every 100th, but every 400th) before
  // dividing by 365, so yoe is exact.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Months 1 and 2 were counted in the March-based year before, hence the +1.
  year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

int WeekdayFromDays(std::int64_t z) {  // 1970-01-01 was a Thursday (4)
  // C++ % truncates towards zero, so for z < -4 the value (z+5)%7 lies in -6..0 and +6 brings it
  // to 0..6. For example z=-5 (1969-12-27) gives 6, Saturday, and z=-11 gives 0, Sunday.
  return static_cast<int>(z >= -4 ? (z + 4) % 7 : (z + 5) % 7 + 6);
}

// Only lower-case letters count, because ReplaceCronTokens lower-cases the text before testing
// word boundaries.
bool IsWordChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Describe(int index, std::string_view text) {
  // Fields are numbered from 1 in messages, so index 0 reads "field 1 (Minutes)".
  return fmt::format("field {} ({}) \"{}\"", index + 1, kFields[index].Name, text);
}

// Numbers saturate here, far above every field's range: a huge value is
// still "out of range" and never overflows.
constexpr std::int64_t kNumberCap = 1'000'000'000;

// Reads a run of digits; nothing when there is none.
std::optional<std::int64_t> ReadNumber(std::string_view text, std::size_t& pos) {
  // Leaves pos unchanged when no digit is there, so callers can tell "no number" from "0".
  if (pos >= text.size() || !IsDigit(text[pos])) return std::nullopt;
  std::int64_t v = 0;
  while (pos < text.size() && IsDigit(text[pos])) {
    // Clamping after every digit keeps v at most the cap, so v*10+9 stays near 1e10 and well
    // inside int64.
    v = std::min<std::int64_t>(v * 10 + (text[pos] - '0'), kNumberCap);
    ++pos;
  }
  return v;
}

// The largest value a field accepts in its text: weekday 7 is Sunday.
int TextMax(int index) { return index == cfWeekdays ? 7 : kFields[index].Max; }

// The characters an item can consist of. Any other character stops the field with a "not
// understood" warning.
bool StartsItem(char c) { return c == '*' || c == ',' || c == '-' || c == '/' || IsDigit(c); }

// Selects from, from + step, ... up to `to`, visiting only values inside
// the field's range, so the size of the numbers costs nothing. A step of 0
// selects `from` alone.
void SelectRun(TCronSets& sets, int index, std::int64_t from, std::int64_t to, std::int64_t step) {
  const std::int64_t lo = kFields[index].Min;
  // TextMax lets weekday 7 through here; select then stores it as 0.
  const std::int64_t hi = TextMax(index);
  auto select = [&](std::int64_t v) {
    sets.Set(index, index == cfWeekdays && v == 7 ? 0 : static_cast<int>(v), true);
  };
  // A backwards run selects nothing; ParseField has already warned about it.
  if (from > to) return;
  if (step <= 0) {
    if (from >= lo && from <= hi) select(from);
    return;
  }
  std::int64_t first = from;
  // Rounds the start up to the first member of the progression at or above lo, so the phase of
  // `from` is kept. For Days "0-20/7": first = 0 + (1-0+6)/7*7 = 7, selecting 7 and 14.
  if (first < lo) first += (lo - first + step - 1) / step * step;
  // Clamping `to` to the range bounds the loop by the field's size, however large the typed
  // number.
  const std::int64_t last = std::min(to, hi);
  for (std::int64_t v = first; v <= last; v += step) select(v);
}

// One field, read item by item: [from][*][-[to][-]][/step], items joined by
// ",". Anything else ends the field. Every oddity becomes a warning; none
// stops the parse.
void ParseField(TCronSets& sets, int index, std::string_view text,
                std::vector<std::string>& warnings) {
  const TCronFieldInfo& info = kFields[index];
  auto warn = [&](const std::string& problem) {
    warnings.push_back(fmt::format("{}: {}", Describe(index, text), problem));
  };
  // The empty text and "*" select every value of an ordinary field but leave a day field empty,
  // which DayMatches reads as no restriction on the day.
  if (text.empty() || text == "*") {
    sets.Fill(index, !info.IsDayField);
    return;
  }
  // Cleared first, so the items below replace the field's earlier values instead of adding to
  // them.
  sets.Fill(index, false);
  if (text == "_") return;  // the normalised form of a field that selects nothing

  const std::int64_t lo = info.Min;
  const std::int64_t hi = TextMax(index);
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Only one comma is skipped, so ",," leaves an empty item, which is warned about below.
    if (text[pos] == ',') ++pos;
    const std::size_t itemStart = pos;
    std::optional<std::int64_t> from = ReadNumber(text, pos);
    std::optional<std::int64_t> to;
    bool ranged = false;  // "*" or "-": a step walks a range
    // "*" covers Min..Max, so weekday "*" is 0-6 without 7. It overrides a number read before it,
    // so "5*" acts like "*".
    if (pos < text.size() && text[pos] == '*') {
      while (pos < text.size() && text[pos] == '*') ++pos;
      from = lo;
      to = info.Max;
      ranged = true;
    }
    // A missing start defaults to Min and a missing end to Max: "-5" is Min-5 and "10-" is 10-Max.
    // Repeated dashes count as one, and one dash after the end is swallowed.
    if (pos < text.size() && text[pos] == '-') {
      if (!from) from = lo;
      while (pos < text.size() && text[pos] == '-') ++pos;
      to = ReadNumber(text, pos);
      if (pos < text.size() && text[pos] == '-') ++pos;
      if (!to) to = info.Max;
      ranged = true;
    }
    // A plain number is a run of one value.
    if (!to) to = from;
    std::int64_t step = 1;
    bool stepped = false, stepMissing = false;
    // A "/" without a number steps by 1 and is warned about below.
    if (pos < text.size() && text[pos] == '/') {
      ++pos;
      const std::optional<std::int64_t> s = ReadNumber(text, pos);
      stepped = true;
      stepMissing = !s;
      step = s.value_or(1);
    }
    const std::string_view item = text.substr(itemStart, pos - itemStart);
    // Decided before warning, so an empty item directly before an unknown character gets only the
    // "not understood" warning.
    const bool unknownNext = pos < text.size() && !StartsItem(text[pos]);

    // No value at all, as in "/5".
    if (!from || !to) {
      if (!item.empty())
        warn(fmt::format("\"{}\" has no value and selects nothing", item));
      else if (!unknownNext)
        warn("an empty item selects nothing");
    } else if (*from > *to) {
      warn(
          fmt::format("\"{}\" runs backwards from {} to {} and selects nothing", item, *from, *to));
    } else {
      // Only warned here; SelectRun drops the values outside the range itself.
      if (*from < lo || *to > hi) {
        if (*from == *to)
          warn(fmt::format("\"{}\" is outside {}-{} and is dropped", item, lo, hi));
        else
          warn(fmt::format("\"{}\" reaches outside {}-{}; the values outside are dropped", item, lo,
                           hi));
      }
      // At most one step warning per item. "5/10" is not ranged, so to = from and SelectRun
      // selects 5 alone.
      if (stepMissing)
        warn(fmt::format("\"{}\" has no number after \"/\" and steps by 1", item));
      else if (stepped && step == 0)
        warn(fmt::format("\"{}\" has a step of 0 and selects {} alone", item, *from));
      else if (stepped && !ranged)
        warn(fmt::format("\"{}\" steps from a single value and selects {} alone", item, *from));
      SelectRun(sets, index, *from, *to, step);
    }

    // Everything from the unknown character to the end of the field is ignored.
    if (unknownNext) {
      warn(fmt::format("\"{}\" is not understood and is ignored", text.substr(pos)));
      break;
    }
  }
  // An empty day field leaves DayMatches free; an empty other field makes IsIncomplete true.
  if (sets.Empty(index))
    warn(info.IsDayField ? "selects no day, so the field places no restriction on the day"
                         : "selects no value, so the schedule is incomplete and never runs");
}

// Blanks and tabs separate words; runs of them, or leading and trailing ones, produce no empty
// words.
std::vector<std::string_view> SplitWords(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] != ' ' && text[pos] != '\t') ++pos;
    if (pos > start) words.push_back(text.substr(start, pos - start));
  }
  return words;
}

}  // namespace

const std::array<TCronToken, 26>& CronTokens() { return kTokens; }

const TCronFieldInfo& CronFieldInfo(int Index) {
  // Every public accessor below validates the index here, so a bad index throws ECronError rather
  // than reaching into the arrays.
  if (Index < 0 || Index >= CronFieldCount)
    throw ECronError(fmt::format("There is no cron field {}", Index + 1));
  return kFields[Index];
}

// Values outside Min..Max read as not selected. Yearday 255 lives in Fields, 256 at YeardaysHigh
// bit 1 and 366 at bit 111, while bit 0 of YeardaysHigh is never used.
bool TCronSets::Has(int Index, int Value) const {
  const TCronFieldInfo& info = CronFieldInfo(Index);
  if (Value < info.Min || Value > info.Max) return false;
  if (Index == cfYears) return Fields[Index][Value - 1900];
  if (Index == cfYeardays && Value > 255) return YeardaysHigh[Value - 255];
  return Fields[Index][Value];
}

void TCronSets::Set(int Index, int Value, bool On) {
  const TCronFieldInfo& info = CronFieldInfo(Index);
  // Out-of-range values are ignored silently, which SelectRun relies on for weekday values.
  if (Value < info.Min || Value > info.Max) return;
  if (Index == cfYears)
    Fields[Index][Value - 1900] = On;
  else if (Index == cfYeardays && Value > 255)
    YeardaysHigh[Value - 255] = On;
  else
    Fields[Index][Value] = On;
}

void TCronSets::Fill(int Index, bool On) {
  const TCronFieldInfo& info = CronFieldInfo(Index);
  for (int v = info.Min; v <= info.Max; ++v) Set(Index, v, On);
}

bool TCronSets::Empty(int Index) const {
  // Called only for the index check.
  CronFieldInfo(Index);
  return Fields[Index].none() && (Index != cfYeardays || YeardaysHigh.none());
}

int TCronTime::Weekday() const { return WeekdayFromDays(DaysFromCivil(Year, Month, Day)); }

int TCronTime::YearDay() const {
  // Day of the year counted from 1. For example 2024-03-01 gives 31+29+1 = 61.
  return static_cast<int>(DaysFromCivil(Year, Month, Day) - DaysFromCivil(Year, 1, 1)) + 1;
}

TCronTime CronTimeFromDateTime(double DateTime) {
  // NaN, infinities and magnitudes above 1e9 days throw ECronError instead of producing a date.
  if (!std::isfinite(DateTime) || std::fabs(DateTime) > 1e9)
    throw ECronError(fmt::format("Date-time value {} is out of range", DateTime));
  // Negative values count days backwards but keep a positive time of day.
  double whole = 0;
  // modf truncates towards zero and the fraction is taken as positive, so -1.25 gives day -1 at
  // 06:00.
  const double frac = std::fabs(std::modf(DateTime, &whole));
  std::int64_t days = static_cast<std::int64_t>(whole);
  std::int64_t ms = static_cast<std::int64_t>(std::llround(frac * kSecondsPerDay * 1000.0));
  // Rounding to milliseconds can reach a whole day, for example 0.9999999999 gives 86400000 ms.
  // That becomes 00:00:00 of the next day.
  if (ms >= std::int64_t{kSecondsPerDay} * 1000) {
    ++days;
    ms -= std::int64_t{kSecondsPerDay} * 1000;
  }
  TCronTime t;
  CivilFromDays(days - kDateTimeEpochOffset, t.Year, t.Month, t.Day);
  // Integer division drops the milliseconds rather than rounding them up into the next second.
  const std::int64_t secs = ms / 1000;
  t.Hour = static_cast<int>(secs / 3600);
  t.Minute = static_cast<int>(secs / 60 % 60);
  t.Second = static_cast<int>(secs % 60);
  return t;
}

double CronTimeToDateTime(const TCronTime& Time) {
  const std::int64_t days = DaysFromCivil(Time.Year, Time.Month, Time.Day) + kDateTimeEpochOffset;
  const double frac =
      (Time.Hour * 3600.0 + Time.Minute * 60.0 + Time.Second) / static_cast<double>(kSecondsPerDay);
  // Mirrors CronTimeFromDateTime: on negative days the time of day is subtracted, so day -1 at
  // 06:00 becomes -1.25.
  return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

std::string ReplaceCronTokens(std::string_view Text) {
  std::string s(Text);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const TCronToken& token : kTokens) {
    std::size_t pos = 0;
    // Every occurrence is tried, but only a whole word is replaced. "mon" inside "month" is
    // skipped because 't' follows it, while "mon-fri" becomes "1-5".
    while ((pos = s.find(token.Word, pos)) != std::string::npos) {
      const std::size_t end = pos + token.Word.size();
      const bool wordBefore = pos > 0 && IsWordChar(s[pos - 1]);
      const bool wordAfter = end < s.size() && IsWordChar(s[end]);
      if (wordBefore || wordAfter) {
        ++pos;
        continue;
      }
      s.replace(pos, token.Word.size(), token.Replacement);
      // The search resumes after the inserted text, so a replacement is never rescanned by the
      // same token.
      pos += token.Replacement.size();
    }
  }
  return s;
}

void ParseCronField(TCronSets& Sets, int Index, std::string_view Text,
                    std::vector<std::string>* Warnings) {
  // ParseField indexes kFields without a check, so the index is validated here first. With no
  // Warnings vector, the messages go to a local one and are discarded.
  CronFieldInfo(Index);
  std::vector<std::string> local;
  ParseField(Sets, Index, Text, Warnings ? *Warnings : local);
}

TCronParseResult ParseCronText(std::string_view Text, bool Extended) {
  const std::string replaced = ReplaceCronTokens(Text);
  const std::vector<std::string_view> words = SplitWords(replaced);
  TCronParseResult result;
  // A blank text leaves every set empty, which IsIncomplete reports as incomplete.
  if (words.empty()) return result;
  const int count = Extended ? CronFieldCount : CronClassicFieldCount;
  std::vector<std::string> warnings;
  for (int i = 0; i < count; ++i) {
    const std::string_view word =
        i < static_cast<int>(words.size()) ? words[i] : std::string_view{};
    ParseField(result.Sets, i, word, warnings);
  }
  // Words beyond the mode's field count are joined into a single warning and take no part in the
  // sets.
  if (static_cast<int>(words.size()) > count) {
    std::string extra;
    for (std::size_t i = static_cast<std::size_t>(count); i < words.size(); ++i) {
      if (!extra.empty()) extra += ' ';
      extra += words[i];
    }
    warnings.push_back(fmt::format("{} fields where at most {} are read; \"{}\" is ignored",
                                   words.size(), count, extra));
  }
  for (const std::string& w : warnings)
    result.Warnings.push_back(fmt::format("Cron schedule \"{}\": {}", Text, w));
  return result;
}

std::string FormatCronField(const TCronSets& Sets, int Index) {
  const TCronFieldInfo& info = CronFieldInfo(Index);
  std::string out;
  int a = info.Min;
  while (a <= info.Max) {
    if (!Sets.Has(Index, a)) {
      ++a;
      continue;
    }
    // b is the next selected value after a, or Max+1 when a is the last one.
    int b = a + 1;
    while (b <= info.Max && !Sets.Has(Index, b)) ++b;
    int step = 1;
    int end = a;
    bool toMax = false;
    if (b <= info.Max) {
      step = b - a;
      // Follow the progression a, a+step, ... while the selection agrees
      // with it value by value.
      int v = a + 1;
      for (; v <= info.Max; ++v) {
        const bool onProgression = (v - a) % step == 0;
        if (Sets.Has(Index, v) != onProgression) break;
        if (onProgression) end = v;
      }
      toMax = v > info.Max;
      // Progressions of fewer than three members are written as single values. For {1,2,3,10} this
      // gives "1-3", and 10 then stands alone: "1-3,10".
      if ((end - a) / step + 1 < 3) {
        step = 1;
        end = a;
        toMax = false;
      }
    }
    // "*" alone means "no restriction" in a day field, so a day field that
    // selects its whole range keeps the explicit form.
    const bool whole = a == info.Min && toMax && (step > 1 || !info.IsDayField);
    if (whole)
      out += "*";
    else if (end == a)
      out += std::to_string(a);
    else
      out += fmt::format("{}-{}", a, end);
    if (step > 1) out += fmt::format("/{}", step);
    out += ',';
    // Values between the members of the progression are unselected, because the scan above broke
    // at the first disagreement, so continuing after `end` loses nothing.
    a = end + 1;
  }
  while (!out.empty() && out.back() == ',') out.pop_back();
  // Both forms parse back to an empty set: "*" through the day-field rule and "_" through
  // ParseField's special case.
  if (out.empty()) return info.IsDayField ? "*" : "_";
  return out;
}

void TCron::SetText(std::string_view Text) {
  TCronParseResult parsed = ParseCronText(Text, Extended);
  warnings_ = std::move(parsed.Warnings);
  // An empty text clears everything; otherwise only the fields of the mode
  // are rewritten.
  if (SplitWords(Text).empty()) {
    sets_ = TCronSets{};
    return;
  }
  for (int i = 0; i < FieldCount(); ++i) sets_.Fields[i] = parsed.Sets.Fields[i];
  if (Extended) sets_.YeardaysHigh = parsed.Sets.YeardaysHigh;
}

void TCron::SetField(int Index, std::string_view Text) {
  std::vector<std::string> warnings;
  // Parses straight into sets_, whose field ParseField clears first. The warnings of the previous
  // SetText or SetField are replaced.
  ParseCronField(sets_, Index, Text, &warnings);
  warnings_ = std::move(warnings);
}

std::string TCron::GetField(int Index) const { return FormatCronField(sets_, Index); }

std::string TCron::GetText() const {
  std::string out;
  for (int i = 0; i < FieldCount(); ++i) {
    if (i) out += ' ';
    out += GetField(i);
  }
  return out;
}

bool TCron::DayMatches(int Year, int Month, int Day) const {
  const TCronTime t{Year, Month, Day};
  const int dayFields[] = {cfDays, cfWeekdays, cfYeardays};
  // The yearday is computed only if the Yeardays field is consulted. Classic mode tests Days and
  // Weekdays only.
  const int values[] = {Day, t.Weekday(), 0};
  bool restricted = false;
  for (int k = 0; k < (Extended ? 3 : 2); ++k) {
    const int field = dayFields[k];
    if (sets_.Empty(field)) continue;
    restricted = true;
    const int value = field == cfYeardays ? t.YearDay() : values[k];
    // The non-empty day fields are OR-ed together: any of them matching is enough. When all of
    // them are empty, any day matches.
    if (sets_.Has(field, value)) return true;
  }
  return !restricted;
}

bool TCron::Matches(const TCronTime& Time) const {
  if (!sets_.Has(cfMinutes, Time.Minute) || !sets_.Has(cfHours, Time.Hour) ||
      !sets_.Has(cfMonths, Time.Month))
    return false;
  // Classic mode ignores the year and the second of Time.
  if (Extended && (!sets_.Has(cfYears, Time.Year) || !sets_.Has(cfSeconds, Time.Second)))
    return false;
  return DayMatches(Time.Year, Time.Month, Time.Day);
}

bool TCron::Matches(double DateTime) const { return Matches(CronTimeFromDateTime(DateTime)); }

bool TCron::IsIncomplete() const {
  for (const int field : {cfMinutes, cfHours, cfMonths, cfYears, cfSeconds}) {
    // In classic mode FieldCount is 5, so Years and Seconds are skipped.
    if (field >= FieldCount()) continue;  // fields outside the mode take no part
    if (sets_.Empty(field)) return true;
  }
  return false;
}

std::optional<TCronTime> TCron::NextMatch(const TCronTime& From) const {
  if (IsIncomplete()) return std::nullopt;
  // Start one second after From, carrying into the next day if needed.
  std::int64_t day = DaysFromCivil(From.Year, From.Month, From.Day);
  // This value reaches 86400 when From is 23:59:59, which carries into the next day at 00:00:00.
  int startSecond = From.Hour * 3600 + From.Minute * 60 + From.Second + 1;
  if (startSecond >= kSecondsPerDay) {
    ++day;
    startSecond = 0;
  }
  const std::int64_t lastDay =
      Extended ? DaysFromCivil(kFields[cfYears].Max, 12, 31) : day + 400LL * 366;
  for (; day <= lastDay; ++day, startSecond = 0) {
    int y, m, d;
    CivilFromDays(day, y, m, d);
    if (Extended && !sets_.Has(cfYears, y)) {
      if (y < kFields[cfYears].Min) {
        // The -1 offsets the ++day of the loop, so the next pass starts on January 1. A year past
        // Max also jumps year by year until day exceeds lastDay.
        day = DaysFromCivil(kFields[cfYears].Min, 1, 1) - 1;
      } else {
        day = DaysFromCivil(y + 1, 1, 1) - 1;
      }
      continue;
    }
    if (!sets_.Has(cfMonths, m)) {
      // Jumps to the first day of the next month, using the same -1.
      day = DaysFromCivil(m == 12 ? y + 1 : y, m == 12 ? 1 : m + 1, 1) - 1;
      continue;
    }
    if (!DayMatches(y, m, d)) continue;
    // Only the start day begins at startSecond; the loop increment resets it to 0 for every later
    // day.
    const int sh = startSecond / 3600, smi = startSecond / 60 % 60, ss = startSecond % 60;
    for (int h = sh; h < 24; ++h) {
      if (!sets_.Has(cfHours, h)) continue;
      // Minutes resume from smi only in the start hour, and seconds from ss only in the start
      // minute. In classic mode any second passes, so the first candidate second of a matching
      // minute is returned.
      for (int mi = h == sh ? smi : 0; mi < 60; ++mi) {
        if (!sets_.Has(cfMinutes, mi)) continue;
        for (int s = h == sh && mi == smi ? ss : 0; s < 60; ++s) {
          if (Extended && !sets_.Has(cfSeconds, s)) continue;
          return TCronTime{y, m, d, h, mi, s};
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace tandor
