/*
 * Parses the task's integer lists, formats them for the run log, and expands the offline folder
 * pattern. The pattern is scanned one character at a time, and every placeholder in it is checked,
 * instead of being handed to printf.
 */
#include "TaskSettings.h"

#include <fmt/format.h>

#include <charconv>

namespace tandor {

namespace {
std::string_view Trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}
}  // namespace

// Splits on commas, trims each item, allows one leading '+', and needs from_chars to use up the
// whole item. For example, "1, +2,3" gives {1,2,3}, while "1,,2", "1," and "1,2x" each give {}. So
// does "3000000000", which is out of range.
std::vector<int32_t> ParseIntList(std::string_view Text) {
  std::vector<int32_t> ids;
  if (Trim(Text).empty()) return ids;
  size_t pos = 0;
  while (true) {
    const size_t comma = Text.find(',', pos);
    const std::string_view item = Trim(
        Text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    int32_t value = 0;
    const char* first = item.data();
    const char* last = item.data() + item.size();
    if (!item.empty() && *first == '+') ++first;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    if (item.empty() || ec != std::errc() || ptr != last) return {};
    ids.push_back(value);
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return ids;
}

// For example, {1,2} gives "1,2".
std::string FormatIntList(const std::vector<int32_t>& Ids) {
  if (Ids.empty()) return "*";
  return fmt::format("{}", fmt::join(Ids, ","));
}

// Example: "Off%03d" with Value 1 gives "Off001", "%-3d|" gives "1  |", "%+d" gives "+1" and
// "100%%" gives "100%".
std::string FormatOfflineDir(std::string_view Pattern, int Value) {
  std::string out;
  size_t i = 0;
  auto bad = [&](const char* why) {
    throw EPatternError(
        fmt::format("Offline folder pattern \"{}\": {} at position {}", Pattern, why, i + 1));
  };
  while (i < Pattern.size()) {
    const char c = Pattern[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    const size_t start = i++;
    if (i < Pattern.size() && Pattern[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    bool left = false, zero = false, plus = false, space = false;
    for (; i < Pattern.size(); ++i) {
      const char f = Pattern[i];
      if (f == '-')
        left = true;
      else if (f == '0')
        zero = true;
      else if (f == '+')
        plus = true;
      else if (f == ' ')
        space = true;
      else
        break;
    }
    int width = 0;
    for (; i < Pattern.size() && Pattern[i] >= '0' && Pattern[i] <= '9'; ++i)
      width = std::min(255, width * 10 + (Pattern[i] - '0'));
    if (i >= Pattern.size() || (Pattern[i] != 'd' && Pattern[i] != 'i' && Pattern[i] != 'u')) {
      // The position is moved back so the error names the offending '%' (1-based).
      i = start;
      bad("only integer placeholders (%d) and %% are allowed");
    }
    ++i;
    // Negation is done in 64 bits, so INT32_MIN does not overflow.
    std::string digits = std::to_string(Value < 0 ? -static_cast<int64_t>(Value) : Value);
    // A minus sign wins over '+', which wins over ' '.
    std::string sign = Value < 0 ? "-" : plus ? "+" : space ? " " : "";
    std::string text = sign + digits;
    if (static_cast<int>(text.size()) < width) {
      const size_t pad = width - text.size();
      if (left)
        text += std::string(pad, ' ');
      else if (zero)
        text = sign + std::string(pad, '0') + digits;
      else
        text = std::string(pad, ' ') + text;
    }
    out += text;
  }
  return out;
}

}  // namespace tandor
