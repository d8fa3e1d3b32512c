/*
 * Turns the duration texts of the settings file into whole seconds. Blanks around the text are
 * trimmed, and each number must be followed by a unit letter. The parts add up, so "1h30m" gives
 * 3600 + 1800 = 5400. Each error throws EDurationError quoting the untrimmed input.
 * ParseDurationDays divides the same result by 86400, so "12h" gives 0.5.
 */
#include "Duration.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>

namespace tandor {

namespace {

// Largest accepted duration: far beyond any sensible interval, and small
// enough that date-time arithmetic stays exact.
constexpr std::int64_t kMaxSeconds = std::int64_t{100000} * 86400;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Only lower-case letters map to a factor; 'H' or 'D' give nullopt, which the caller reports as an
// unknown unit.
std::optional<std::int64_t> UnitSeconds(char unit) {
  switch (unit) {
    case 'd':
      return 86400;
    case 'h':
      return 3600;
    case 'm':
      return 60;
    case 's':
      return 1;
    default:
      return std::nullopt;
  }
}

[[noreturn]] void Fail(std::string_view text, const std::string& why) {
  throw EDurationError(fmt::format("Invalid duration \"{}\": {}", text, why));
}

}  // namespace

std::chrono::seconds ParseDuration(std::string_view Text) {
  std::size_t begin = 0, end = Text.size();
  while (begin < end && IsBlank(Text[begin])) ++begin;
  while (end > begin && IsBlank(Text[end - 1])) --end;
  const std::string_view text = Text.substr(begin, end - begin);
  // An empty or all-blank text is zero seconds, not an error.
  if (text.empty()) return std::chrono::seconds{0};

  std::int64_t total = 0;
  std::string seen;
  std::size_t pos = 0;
  int parts = 0;
  while (pos < text.size()) {
    if (IsBlank(text[pos])) {
      ++pos;
      continue;
    }
    if (text[pos] < '0' || text[pos] > '9') {
      if (text[pos] == '-' || text[pos] == '+') Fail(Text, "a sign is not allowed");
      Fail(Text, fmt::format("expected a number at '{}'", text.substr(pos)));
    }
    std::int64_t number = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      number = number * 10 + (text[pos] - '0');
      // Checked after each digit, so number stays at most kMaxSeconds * 10 + 9, far inside int64,
      // and an endless digit run fails early.
      if (number > kMaxSeconds) Fail(Text, "the value is too large");
      ++pos;
    }
    ++parts;
    // "90" returns 90 seconds here, but "1h 30" fails because the 30 is the second part.
    if (pos >= text.size() || IsBlank(text[pos])) {
      // A bare number is seconds only when it is the whole text.
      if (parts == 1 && pos >= text.size()) return std::chrono::seconds{number};
      Fail(Text, fmt::format("the number {} has no unit (d, h, m or s)", number));
    }
    const char unit = text[pos];
    if (unit == '.' || unit == ',') Fail(Text, "only whole numbers are allowed");
    const std::optional<std::int64_t> factor = UnitSeconds(unit);
    if (!factor)
      Fail(Text, fmt::format("unknown unit '{}' (use d, h, m or s, in lower case)", unit));
    // seen holds the units used so far, so "1h2h" fails instead of adding up to 3 hours.
    if (seen.find(unit) != std::string::npos)
      Fail(Text, fmt::format("the unit '{}' is given twice", unit));
    seen += unit;
    ++pos;
    // Tested before adding, so total never passes kMaxSeconds: with no earlier parts, "100000d"
    // gives exactly kMaxSeconds and passes, while "100001d" fails.
    if (number > (kMaxSeconds - total) / *factor) Fail(Text, "the value is too large");
    total += number * *factor;
  }
  return std::chrono::seconds{total};
}

double ParseDurationDays(std::string_view Text) {
  return static_cast<double>(ParseDuration(Text).count()) / 86400.0;
}

}  // namespace tandor
