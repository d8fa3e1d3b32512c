#pragma once
// ASCII case of names and keywords (SQL identifiers, parameter and field
// names, option words), which compare without regard to case. Bytes outside
// a-z and A-Z (UTF-8 sequences, letters of single-byte character sets) are
// kept as they are, whatever the process's locale.
#include <string>
#include <string_view>

namespace tandor::text {

inline char UpperChar(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline char LowerChar(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpperChar(c);
  return out;
}

inline std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerChar(c);
  return out;
}

}  // namespace tandor::text
