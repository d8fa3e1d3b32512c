#pragma once
// The syntax of the configuration as text, without a database: sections
// and their entries with the line each stands on, and the writing of
// values so that reading them back gives the same bytes.
//
//   # a comment (a line beginning with "#" or ";")
//   [DATABASES 1]            a section: a word and whole numbers
//   NAME = Source            a plain value: the rest of the line, trimmed
//   COMMENT = "two\n"        a quoted value with \\ \" \n \r \t \xHH;
//             "lines"        further quoted pieces on indented lines follow on
//
// A value is written plain when that reads back unchanged (not empty, no
// blank at either end, no control character, not beginning with a quote),
// quoted otherwise, one piece per line of a multi-line text. A key may be
// quoted too (environment names); a quoted key stands at the start of its
// line, where an indented quote would continue the value above.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tandor::manager {

// A refused configuration text: the message names the file and the line.
class EConfigText : public std::runtime_error {
 public:
  EConfigText(const std::string& file, int line, const std::string& message);
  const int Line;
};

struct TTextEntry {
  std::string Key;
  std::string Value;
  int Line = 0;
};

struct TTextSection {
  std::string Name;           // the first word of the header
  std::vector<int64_t> Keys;  // the numbers after it
  int Line = 0;
  std::vector<TTextEntry> Entries;
};

// Sections in file order; entries before the first section, malformed
// lines and bad quoting are refused.
std::vector<TTextSection> ParseConfigText(const std::string& text, const std::string& file);

// "KEY = value" with the value as FormatValue writes it; a multi-line
// value goes on over indented lines. The result ends with a line break.
std::string FormatEntry(const std::string& key, const std::string& value);
// The value as written after "KEY = " (its first line only for the
// pieces of a multi-line text, see FormatEntry).
std::string QuoteValue(const std::string& value);
bool IsPlainValue(const std::string& value);

}  // namespace tandor::manager
