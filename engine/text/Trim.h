#pragma once
// Trimming of texts read from settings, configuration rows and packages.
#include <string>
#include <string_view>

namespace tandor::text {

// Blanks, tabs and line ends.
inline constexpr std::string_view kWhitespace = " \t\r\n";

// Without leading and trailing blanks, tabs and line ends.
inline std::string Trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1));
}

// Without leading and trailing blanks only (CHAR padding), tabs and line
// ends kept.
inline std::string TrimBlanks(std::string_view s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(' ') - b + 1));
}

// Without the trailing characters found in chars: by default the blanks
// that pad CHAR values and names read from system tables; "\r\n" for the
// line ends of a statement text.
inline std::string TrimRight(std::string_view s, std::string_view chars = " ") {
  const auto e = s.find_last_not_of(chars);
  return e == std::string_view::npos ? std::string() : std::string(s.substr(0, e + 1));
}

}  // namespace tandor::text
