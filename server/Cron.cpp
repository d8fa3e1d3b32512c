#include "Cron.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace tandor {

namespace {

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
  y -= m <= 2;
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
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

int WeekdayFromDays(std::int64_t z) {  // 1970-01-01 was a Thursday (4)
  return static_cast<int>(z >= -4 ? (z + 4) % 7 : (z + 5) % 7 + 6);
}

bool IsWordChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Describe(int index, std::string_view text) {
  return fmt::format("field {} ({}) \"{}\"", index + 1, kFields[index].Name, text);
}

// Reads a run of digits; nothing when there is none. Values too long to be
// meaningful are clamped so that the range check reports them.
std::optional<int> ReadNumber(std::string_view text, std::size_t& pos) {
  if (pos >= text.size() || !IsDigit(text[pos])) return std::nullopt;
  long long v = 0;
  while (pos < text.size() && IsDigit(text[pos])) {
    if (v < 1000000) v = v * 10 + (text[pos] - '0');
    ++pos;
  }
  return static_cast<int>(v);
}

// The largest value a field accepts in its text: weekday 7 is Sunday.
int TextMax(int index) { return index == cfWeekdays ? 7 : kFields[index].Max; }

// Parses into `sets` or returns what is wrong with the text.
std::optional<std::string> TryParseField(TCronSets& sets, int index, std::string_view text) {
  const TCronFieldInfo& info = kFields[index];
  if (text.empty() || text == "*") {
    sets.Fill(index, !info.IsDayField);
    return std::nullopt;
  }
  if (text == "_") {
    sets.Fill(index, false);
    return std::nullopt;
  }
  TCronSets result = sets;
  result.Fill(index, false);
  std::size_t pos = 0;
  for (;;) {
    const std::size_t itemStart = pos;
    int from = info.Min;
    int to = info.Max;
    bool isRange = true;
    if (pos < text.size() && text[pos] == '*') {
      ++pos;
    } else {
      const std::optional<int> first = ReadNumber(text, pos);
      const bool dash = pos < text.size() && text[pos] == '-';
      if (dash) ++pos;
      const std::optional<int> second = dash ? ReadNumber(text, pos) : std::nullopt;
      if (!first && !second) {
        if (dash) return std::string("a range needs at least one end");
        if (pos < text.size() && text[pos] != ',')
          return fmt::format("unexpected character '{}'", text[pos]);
        return std::string("empty item");
      }
      if (first) from = *first;
      if (second) to = *second;
      isRange = dash;
      if (!dash) to = from;
    }
    int step = 1;
    if (pos < text.size() && text[pos] == '/') {
      ++pos;
      const std::optional<int> s = ReadNumber(text, pos);
      if (!s) return std::string("a step needs a number after '/'");
      if (*s == 0) return std::string("a step of 0 selects nothing");
      if (!isRange)
        return fmt::format("a step needs a range, as in {}-{}/{} or */{}", from, info.Max, *s, *s);
      step = *s;
    }
    if (pos < text.size() && text[pos] != ',')
      return fmt::format("unexpected character '{}'", text[pos]);
    const std::string_view item = text.substr(itemStart, pos - itemStart);
    for (const int v : {from, to}) {
      if (v < info.Min || v > TextMax(index))
        return fmt::format("value {} in \"{}\" is outside {}-{}", v, item, info.Min, info.Max);
    }
    if (from > to) return fmt::format("range \"{}\" runs backwards", item);
    for (int v = from; v <= to; v += step)
      result.Set(index, v == 7 && index == cfWeekdays ? 0 : v, true);
    if (pos >= text.size()) break;
    ++pos;  // the ','
    if (pos >= text.size()) return std::string("empty item after ','");
  }
  sets = result;
  return std::nullopt;
}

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
  if (Index < 0 || Index >= CronFieldCount)
    throw ECronError(fmt::format("There is no cron field {}", Index + 1));
  return kFields[Index];
}

bool TCronSets::Has(int Index, int Value) const {
  const TCronFieldInfo& info = CronFieldInfo(Index);
  if (Value < info.Min || Value > info.Max) return false;
  if (Index == cfYears) return Fields[Index][Value - 1900];
  if (Index == cfYeardays && Value > 255) return YeardaysHigh[Value - 255];
  return Fields[Index][Value];
}

void TCronSets::Set(int Index, int Value, bool On) {
  const TCronFieldInfo& info = CronFieldInfo(Index);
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
  CronFieldInfo(Index);
  return Fields[Index].none() && (Index != cfYeardays || YeardaysHigh.none());
}

int TCronTime::Weekday() const { return WeekdayFromDays(DaysFromCivil(Year, Month, Day)); }

int TCronTime::YearDay() const {
  return static_cast<int>(DaysFromCivil(Year, Month, Day) - DaysFromCivil(Year, 1, 1)) + 1;
}

TCronTime CronTimeFromDateTime(double DateTime) {
  if (!std::isfinite(DateTime) || std::fabs(DateTime) > 1e9)
    throw ECronError(fmt::format("Date-time value {} is out of range", DateTime));
  // Negative values count days backwards but keep a positive time of day.
  double whole = 0;
  const double frac = std::fabs(std::modf(DateTime, &whole));
  std::int64_t days = static_cast<std::int64_t>(whole);
  std::int64_t ms = static_cast<std::int64_t>(std::llround(frac * kSecondsPerDay * 1000.0));
  if (ms >= std::int64_t{kSecondsPerDay} * 1000) {
    ++days;
    ms -= std::int64_t{kSecondsPerDay} * 1000;
  }
  TCronTime t;
  CivilFromDays(days - kDateTimeEpochOffset, t.Year, t.Month, t.Day);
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
  return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

std::string ReplaceCronTokens(std::string_view Text) {
  std::string s(Text);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const TCronToken& token : kTokens) {
    std::size_t pos = 0;
    while ((pos = s.find(token.Word, pos)) != std::string::npos) {
      const std::size_t end = pos + token.Word.size();
      const bool wordBefore = pos > 0 && IsWordChar(s[pos - 1]);
      const bool wordAfter = end < s.size() && IsWordChar(s[end]);
      if (wordBefore || wordAfter) {
        ++pos;
        continue;
      }
      s.replace(pos, token.Word.size(), token.Replacement);
      pos += token.Replacement.size();
    }
  }
  return s;
}

void ParseCronField(TCronSets& Sets, int Index, std::string_view Text) {
  CronFieldInfo(Index);
  if (const auto error = TryParseField(Sets, Index, Text))
    throw ECronError(fmt::format("Invalid cron {}: {}", Describe(Index, Text), *error));
}

TCronSets ParseCronText(std::string_view Text, bool Extended) {
  const std::string replaced = ReplaceCronTokens(Text);
  const std::vector<std::string_view> words = SplitWords(replaced);
  TCronSets sets;
  if (words.empty()) return sets;
  const int count = Extended ? CronFieldCount : CronClassicFieldCount;
  if (static_cast<int>(words.size()) > count)
    throw ECronError(fmt::format("Invalid cron schedule \"{}\": {} fields, at most {} allowed",
                                 Text, words.size(), count));
  for (int i = 0; i < count; ++i) {
    const std::string_view word =
        i < static_cast<int>(words.size()) ? words[i] : std::string_view{};
    if (const auto error = TryParseField(sets, i, word))
      throw ECronError(
          fmt::format("Invalid cron schedule \"{}\": {}: {}", Text, Describe(i, word), *error));
  }
  return sets;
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
    a = end + 1;
  }
  while (!out.empty() && out.back() == ',') out.pop_back();
  if (out.empty()) return info.IsDayField ? "*" : "_";
  return out;
}

void TCron::SetText(std::string_view Text) {
  try {
    const TCronSets parsed = ParseCronText(Text, Extended);
    // An empty text clears everything; otherwise only the fields of the mode
    // are rewritten.
    if (SplitWords(Text).empty()) {
      sets_ = TCronSets{};
      return;
    }
    for (int i = 0; i < FieldCount(); ++i) sets_.Fields[i] = parsed.Fields[i];
    if (Extended) sets_.YeardaysHigh = parsed.YeardaysHigh;
  } catch (const ECronError&) {
    sets_ = TCronSets{};
    throw;
  }
}

void TCron::SetField(int Index, std::string_view Text) { ParseCronField(sets_, Index, Text); }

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
  const int values[] = {Day, t.Weekday(), 0};
  bool restricted = false;
  for (int k = 0; k < (Extended ? 3 : 2); ++k) {
    const int field = dayFields[k];
    if (sets_.Empty(field)) continue;
    restricted = true;
    const int value = field == cfYeardays ? t.YearDay() : values[k];
    if (sets_.Has(field, value)) return true;
  }
  return !restricted;
}

bool TCron::Matches(const TCronTime& Time) const {
  if (!sets_.Has(cfMinutes, Time.Minute) || !sets_.Has(cfHours, Time.Hour) ||
      !sets_.Has(cfMonths, Time.Month))
    return false;
  if (Extended && (!sets_.Has(cfYears, Time.Year) || !sets_.Has(cfSeconds, Time.Second)))
    return false;
  return DayMatches(Time.Year, Time.Month, Time.Day);
}

bool TCron::Matches(double DateTime) const { return Matches(CronTimeFromDateTime(DateTime)); }

bool TCron::IsIncomplete() const {
  for (const int field : {cfMinutes, cfHours, cfMonths, cfYears, cfSeconds}) {
    if (field >= FieldCount()) continue;  // fields outside the mode take no part
    if (sets_.Empty(field)) return true;
  }
  return false;
}

std::optional<TCronTime> TCron::NextMatch(const TCronTime& From) const {
  if (IsIncomplete()) return std::nullopt;
  // Start one second after From, carrying into the next day if needed.
  std::int64_t day = DaysFromCivil(From.Year, From.Month, From.Day);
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
        day = DaysFromCivil(kFields[cfYears].Min, 1, 1) - 1;
      } else {
        day = DaysFromCivil(y + 1, 1, 1) - 1;
      }
      continue;
    }
    if (!sets_.Has(cfMonths, m)) {
      day = DaysFromCivil(m == 12 ? y + 1 : y, m == 12 ? 1 : m + 1, 1) - 1;
      continue;
    }
    if (!DayMatches(y, m, d)) continue;
    const int sh = startSecond / 3600, smi = startSecond / 60 % 60, ss = startSecond % 60;
    for (int h = sh; h < 24; ++h) {
      if (!sets_.Has(cfHours, h)) continue;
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
