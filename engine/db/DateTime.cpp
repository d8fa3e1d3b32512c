/*
 * Converts between calendar dates and TDateTime, a day count whose whole part counts days and
 * whose fraction is the time of day, using days since 1970-01-01 as the common step.
 * EncodeDateTime and DecodeDateTime are inverses built on DaysFromCivil and CivilFromDays, and the
 * ISC timestamp functions shift by a fixed day offset using the same 1/10000 s ticks.
 * TryParseDateTime validates text and builds through EncodeDateTime; NowLocal and NowUtc read the
 * system clock the same way.
 */
#include "DateTime.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "text/Trim.h"

namespace tandor {

namespace {

// Days from 1 January of year 0 (proleptic Gregorian) for a civil date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March so the leap day falls at the end of each year; for example 1970-01-01
  // gives y=1969, doy=306, doe=135080, era 4 and a result of 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;  // days since 1970-01-01
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  // Reverses DaysFromCivil: day 0 gives 1970-01-01.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

const int64_t kUnixToDelphi = 25569;     // 1970-01-01 as TDateTime
const int64_t kIscToDelphi = 15018;      // 1899-12-30 minus 1858-11-17
const int64_t kTicksPerDay = 864000000;  // 1/10000 s

}  // namespace

TDateTime EncodeDateTime(const DateParts& p) {
  const int64_t days = DaysFromCivil(p.Year, p.Month, p.Day) + kUnixToDelphi;
  const int64_t ticks =
      ((static_cast<int64_t>(p.Hour) * 60 + p.Minute) * 60 + p.Second) * 10000 + p.Fraction;
  // Negative dates carry the time as a positive fraction away from zero.
  const double frac = static_cast<double>(ticks) / kTicksPerDay;
  // For example 12:00 is 432000000 ticks, so the fraction is 0.5.
  return TDateTime{days >= 0 ? days + frac : days - frac};
}

DateParts DecodeDateTime(TDateTime d) {
  // Truncation goes toward zero and the fraction is taken as a magnitude, matching how
  // EncodeDateTime stores negative dates.
  double whole = std::trunc(d.Value);
  double frac = std::fabs(d.Value - whole);
  int64_t ticks = std::llround(frac * kTicksPerDay);
  int64_t days = static_cast<int64_t>(whole);
  // Rounding can reach a whole day, e.g. 1.9999999999 rounds to 864000000 ticks, which becomes day
  // 2 at 00:00.
  if (ticks >= kTicksPerDay) {
    ticks -= kTicksPerDay;
    days += d.Value >= 0 ? 1 : -1;
  }
  DateParts p;
  CivilFromDays(days - kUnixToDelphi, p.Year, p.Month, p.Day);
  p.Fraction = static_cast<int>(ticks % 10000);
  int64_t secs = ticks / 10000;
  p.Second = static_cast<int>(secs % 60);
  p.Minute = static_cast<int>((secs / 60) % 60);
  p.Hour = static_cast<int>(secs / 3600);
  return p;
}

TDateTime FromIscTimestamp(int32_t date, uint32_t time) {
  const int64_t days = static_cast<int64_t>(date) - kIscToDelphi;
  const double frac = static_cast<double>(time) / kTicksPerDay;
  return TDateTime{days >= 0 ? days + frac : days - frac};
}

void ToIscTimestamp(TDateTime d, int32_t& date, uint32_t& time) {
  const DateParts p = DecodeDateTime(d);
  date = static_cast<int32_t>(DaysFromCivil(p.Year, p.Month, p.Day) + kUnixToDelphi + kIscToDelphi);
  // Time is written back in the same 1/10000 s units FromIscTimestamp reads.
  time = static_cast<uint32_t>(((p.Hour * 60 + p.Minute) * 60 + p.Second) * 10000 + p.Fraction);
}

std::string DateTimeToIsoText(TDateTime d) {
  const DateParts p = DecodeDateTime(d);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}.{:04d}", p.Year, p.Month, p.Day,
                     p.Hour, p.Minute, p.Second, p.Fraction);
}

namespace {

// Reads at most maxDigits digits into out and fails when there is no digit at all.
bool ReadInt(const std::string& s, size_t& i, int maxDigits, int& out) {
  size_t start = i;
  out = 0;
  while (i < s.size() && i - start < static_cast<size_t>(maxDigits) && s[i] >= '0' && s[i] <= '9')
    out = out * 10 + (s[i++] - '0');
  return i > start;
}

}  // namespace

bool TryParseDateTime(const std::string& text, TDateTime& out) {
  const std::string s = text::TrimBlanks(text);
  DateParts p;
  size_t i = 0;
  int a = 0, b = 0, c = 0;
  if (!ReadInt(s, i, 4, a) || i >= s.size()) return false;
  const char sep = s[i];
  if (sep != '-' && sep != '.' && sep != '/') return false;
  ++i;
  if (!ReadInt(s, i, 2, b) || i >= s.size() || s[i] != sep) return false;
  ++i;
  if (!ReadInt(s, i, 4, c)) return false;
  // '-' means year-month-day; '.' or '/' means day.month.year, with the year taken as written.
  if (sep == '-') {
    p.Year = a, p.Month = b, p.Day = c;
  } else {
    p.Day = a, p.Month = b, p.Year = c;
  }
  if (i < s.size()) {
    if (s[i] != ' ' && s[i] != 'T') return false;
    while (i < s.size() && (s[i] == ' ' || s[i] == 'T')) ++i;
    // After the date, any run of spaces or 'T' may precede the time, whose seconds and fraction
    // are optional.
    if (!ReadInt(s, i, 2, p.Hour)) return false;
    if (i >= s.size() || s[i] != ':') return false;
    ++i;
    if (!ReadInt(s, i, 2, p.Minute)) return false;
    if (i < s.size() && s[i] == ':') {
      ++i;
      if (!ReadInt(s, i, 2, p.Second)) return false;
      if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
        ++i;
        int digits = 0, frac = 0;
        // Only four fraction digits count and the rest are skipped; fewer are padded, so ".5"
        // becomes 5000 ticks.
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
          if (digits < 4) {
            frac = frac * 10 + (s[i] - '0');
            ++digits;
          }
          ++i;
        }
        if (digits == 0) return false;
        while (digits++ < 4) frac *= 10;
        p.Fraction = frac;
      }
    }
  }
  if (i != s.size()) return false;
  static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The table allows 29 February for every year; the leap check then rejects it in other years.
  if (p.Month < 1 || p.Month > 12 || p.Day < 1 || p.Day > mdays[p.Month - 1]) return false;
  const bool leap = (p.Year % 4 == 0 && p.Year % 100 != 0) || p.Year % 400 == 0;
  if (p.Month == 2 && p.Day == 29 && !leap) return false;
  if (p.Hour > 23 || p.Minute > 59 || p.Second > 59) return false;
  out = EncodeDateTime(p);
  return true;
}

namespace {
TDateTime FromTimespec(const timespec& ts, bool local) {
  std::tm tm{};
  if (local)
    localtime_r(&ts.tv_sec, &tm);
  else
    gmtime_r(&ts.tv_sec, &tm);
  DateParts p;
  p.Year = tm.tm_year + 1900;
  p.Month = tm.tm_mon + 1;
  p.Day = tm.tm_mday;
  p.Hour = tm.tm_hour;
  p.Minute = tm.tm_min;
  p.Second = tm.tm_sec;
  // Milliseconds are scaled to 1/10000 s ticks, e.g. 123456789 ns gives 1230.
  p.Fraction = static_cast<int>(ts.tv_nsec / 1000000) * 10;  // milliseconds
  return EncodeDateTime(p);
}
}  // namespace

TDateTime NowLocal() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return FromTimespec(ts, true);
}

TDateTime NowUtc() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return FromTimespec(ts, false);
}

}  // namespace tandor
