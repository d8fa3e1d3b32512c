/*
 * Splits the date part at its first two date separators into three tokens and orders them by the
 * text's shape. ReadTime then adds the time of day as a fraction of a day. Unreadable numbers read
 * as 0, and a date that fails the range checks contributes 0, leaving only the time.
 */
#include "apply/KeyDateTime.h"

#include <cctype>
#include <cstring>

#include "DateTime.h"
#include "text/Case.h"

namespace tandor {

namespace {

bool IsDateSeparator(char c) { return c == ',' || c == '-' || c == '.' || c == '/'; }

// Empty text, any non-digit, or a value above 1000000 gives 0, which later fails the date range
// checks.
int ToInt(const std::string& s) {
  int v = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    v = v * 10 + (c - '0');
    if (v > 1000000) return 0;
  }
  return v;
}

int MonthOf(const std::string& token) {
  static const char* const names[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                      "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  // A token starting with a letter is matched by its first three letters in upper case, so "March"
  // gives 3; a shorter letter token gives 0.
  if (token.size() >= 3 && std::isalpha(static_cast<unsigned char>(token[0]))) {
    const std::string up = text::Upper(token.substr(0, 3));
    for (int i = 0; i < 12; ++i)
      if (up == names[i]) return i + 1;
    return 0;
  }
  return ToInt(token);
}

// Reads up to maxDigits digits at text[i]; -1 when there is none.
int Digits(const std::string& text, size_t& i, int maxDigits) {
  int v = 0, n = 0;
  while (i < text.size() && n < maxDigits && std::isdigit(static_cast<unsigned char>(text[i]))) {
    v = v * 10 + (text[i] - '0');
    ++i;
    ++n;
  }
  return n ? v : -1;
}

// "hh:nn[:ss[.ffff]]" from position i; unreadable parts stay 0. Returns
// ticks of 1/10000 s.
int64_t ReadTime(const std::string& text, size_t i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == 'T' || text[i] == ',')) ++i;
  int parts[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      if (i >= text.size() || text[i] != ':') break;
      ++i;
    }
    const int v = Digits(text, i, 2);
    if (v < 0) break;
    parts[k] = v;
  }
  int64_t fraction = 0;
  if (i + 1 < text.size() && text[i] == '.' &&
      std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
    ++i;
    int scale = 1000;  // first digit: tenths = 1000 ticks
    // Digit weights run 1000, 100, 10, 1 and then 0, so digits past the fourth are dropped: ".25"
    // adds 2500 ticks.
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      fraction += (text[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
  }
  // Out-of-range hours, minutes or seconds discard the whole time, fraction included.
  // "12:30:05.25" gives ((12*60+30)*60+5)*10000+2500 = 450052500 ticks.
  if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59) return 0;
  return ((parts[0] * 60LL + parts[1]) * 60 + parts[2]) * 10000 + fraction;
}

}  // namespace

TDateTime ParseKeyDateTime(const std::string& raw) {
  size_t b = 0;
  while (b < raw.size() && raw[b] == ' ') ++b;
  const std::string text = raw.substr(b);
  // A time alone: a ":" comes before any date separator.
  const size_t colon = text.find(':');
  size_t firstSep = 0;
  while (firstSep < text.size() && !IsDateSeparator(text[firstSep])) ++firstSep;
  if (colon != std::string::npos && colon < firstSep)
    return TDateTime{static_cast<double>(ReadTime(text, 0)) / 864000000.0};

  size_t i = 0;
  std::string first, second;
  while (i < text.size() && !IsDateSeparator(text[i]) && text[i] != ' ') first += text[i++];
  const char sep = i < text.size() ? text[i] : '\0';
  if (i < text.size() && IsDateSeparator(text[i])) ++i;
  while (i < text.size() && !IsDateSeparator(text[i]) && text[i] != ' ') second += text[i++];
  if (i < text.size() && IsDateSeparator(text[i])) ++i;
  std::string digits;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) digits += text[i++];

  int year, month, day;
  // A four-character first token means year first; a '/' after the first token means
  // month/day/year; anything else reads as day, month, year, as in d-MON-yyyy.
  if (first.size() == 4) {
    year = ToInt(first);
    month = MonthOf(second);
    day = ToInt(digits);
  } else if (sep == '/') {
    month = MonthOf(first);
    day = ToInt(second);
    year = ToInt(digits);
  } else {
    day = ToInt(first);
    month = MonthOf(second);
    year = ToInt(digits);
  }
  double value = 0;
  if (year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= 31) {
    DateParts p;
    p.Year = year;
    p.Month = month;
    p.Day = day;
    value = EncodeDateTime(p).Value;
  }
  const int64_t ticks = ReadTime(text, i);
  // For a negative date value the time is subtracted, so the value moves away from zero and its
  // fraction still holds the time's size.
  value += (value < 0 ? -1.0 : 1.0) * static_cast<double>(ticks) / 864000000.0;
  return TDateTime{value};
}

}  // namespace tandor
