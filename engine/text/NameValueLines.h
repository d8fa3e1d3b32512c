#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandor::text {

// Splits a multi-line text at CR LF, LF or a lone CR. A line break at the
// very end does not start another (empty) line.
std::vector<std::string> SplitLines(std::string_view text);

// Case-insensitive (ASCII) comparison of names.
bool SameName(std::string_view a, std::string_view b);

// Removes leading and trailing characters up to and including the blank
// (control characters and spaces), the way names in NAME=VALUE lines are
// trimmed.
std::string_view TrimBlanks(std::string_view text);

// Lists of NAME=VALUE lines, as used for the built-in variables and the
// Environment property. The name of a line is the text before its first "=";
// a line without "=" has no name and is never found. Names are compared
// without regard to case.

// Value of the first line with this name; present (possibly empty) when such
// a line exists.
std::optional<std::string> FindValue(const std::vector<std::string>& lines, std::string_view name);

// Replaces the value of the first line with this name or appends a line. An
// empty value removes that line instead, so a name set to "" is gone.
void SetValue(std::vector<std::string>& lines, std::string_view name, std::string_view value);

}  // namespace tandor::text
