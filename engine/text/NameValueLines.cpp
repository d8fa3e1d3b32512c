/*
 * Helpers for text held as lines of NAME=VALUE. SplitLines makes the lines, and FindValue and
 * SetValue look up the first line whose name matches through IndexOfName and SameName.
 */
#include "NameValueLines.h"

#include <algorithm>

namespace tandor::text {

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.emplace_back(text.substr(start, i - start));
      // CR LF counts as one break, so "a\r\nb\n" gives ["a","b"]. "a\n\nb" gives ["a","","b"].
      i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  // Text after the last break becomes the last line. A trailing break adds nothing, and empty text
  // gives no lines.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

static char FoldAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return FoldAscii(x) == FoldAscii(y);
         });
}

std::string_view TrimBlanks(std::string_view text) {
  // The unsigned compare keeps bytes of 0x80 and above, such as UTF-8 sequences, from counting as
  // blanks.
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

static std::ptrdiff_t IndexOfName(const std::vector<std::string>& lines, std::string_view name) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const auto eq = line.find('=');
    // The name is compared untrimmed, so the line "A =1" does not match the name "A".
    if (eq != std::string_view::npos && SameName(line.substr(0, eq), name))
      return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

std::optional<std::string> FindValue(const std::vector<std::string>& lines, std::string_view name) {
  const auto i = IndexOfName(lines, name);
  if (i < 0) return std::nullopt;
  const std::string& line = lines[static_cast<std::size_t>(i)];
  // The "=" is known to exist because IndexOfName matched only lines containing one.
  return line.substr(line.find('=') + 1);
}

void SetValue(std::vector<std::string>& lines, std::string_view name, std::string_view value) {
  const auto i = IndexOfName(lines, name);
  if (value.empty()) {
    // Only the first matching line is removed or replaced. Later lines with the same name stay and
    // stay hidden from FindValue.
    if (i >= 0) lines.erase(lines.begin() + i);
    return;
  }
  std::string line;
  line.reserve(name.size() + 1 + value.size());
  line.append(name).append("=").append(value);
  if (i >= 0)
    lines[static_cast<std::size_t>(i)] = std::move(line);
  else
    lines.push_back(std::move(line));
}

}  // namespace tandor::text
