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

// An ordered list of NAME=VALUE lines, as used for the built-in variables and
// the Environment property. The name of a line is the text before its first
// "="; a line without "=" has no name and is never found. Names are compared
// without regard to case. Not thread-safe; owned by its user.
class NameValueList {
 public:
  NameValueList() = default;
  explicit NameValueList(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  static NameValueList FromText(std::string_view text) { return NameValueList(SplitLines(text)); }

  const std::vector<std::string>& Lines() const noexcept { return lines_; }
  bool Empty() const noexcept { return lines_.empty(); }
  void Clear() noexcept { lines_.clear(); }

  // Value of the first line with this name; present (possibly empty) when
  // such a line exists.
  std::optional<std::string> Find(std::string_view name) const;

  // Replaces the value of the first line with this name or appends a line.
  // An empty value removes that line instead, so a name set to "" is gone.
  void Set(std::string_view name, std::string_view value);

 private:
  std::ptrdiff_t IndexOf(std::string_view name) const;

  std::vector<std::string> lines_;
};

}  // namespace tandor::text
