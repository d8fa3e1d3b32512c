// The SYNCACTIONS text of a relation: action lines of hexadecimal digits
// with optional ";KEY=VALUE" items, and NAME=VALUE lines that define named
// conditions.
#include <fmt/printf.h>

#include <cctype>

#include "core/Tandor.h"
#include "text/Case.h"
#include "text/Trim.h"

namespace tandor {

namespace {

using text::Trim;

using text::Upper;

// Gives the value 0 to 15 of a hexadecimal digit in either case ('B' gives 11) and -1 for any
// other character, so IsHexRun can test every character with it.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A condition name is non-empty and made only of letters, digits and '_'; the cast to unsigned
// char keeps std::isalnum defined for bytes above 127.
bool IsName(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// Whole text of digits, each a hexadecimal one.
bool IsHexRun(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (HexDigit(c) < 0) return false;
  return true;
}

// The line number counts from 1 and includes blank lines, so it matches the line's position in the
// stored text.
[[noreturn]] void BadLine(int lineNo, const std::string& line, const std::string& why) {
  TandorError(fmt::sprintf("Bad sync action line %d \"%s\": %s", lineNo, line, why), ekConflict);
}

}  // namespace

// Both lists are cleared first, so a failed parse leaves partial results. The loop runs while
// start <= size, so the text after the last '\n' is also read; a trailing '\n' only adds an empty
// line, and an empty text gives no actions and no conditions.
void TTandor::ParseSyncActions(const std::string& text, bool resolveNames, TSyncActions& actions) {
  actions.Actions.clear();
  actions.Conditions.clear();
  int lineNo = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(start, end - start));
    start = end + 1;
    ++lineNo;
    if (line.empty()) continue;
    const size_t semi = line.find(';');
    const std::string head = Trim(line.substr(0, semi));
    // Each digit of the head becomes one action, and all of them share the line's WHERE items. For
    // example, "13;where:src=A" gives flags 1 and 3, both with SrcWhere "A". Keys are matched
    // without regard to case, and a repeated key keeps its last value.
    if (IsHexRun(head)) {
      std::string src, tgt;
      if (semi != std::string::npos) {
        for (const std::string& raw : SplitString(line.substr(semi + 1), ';')) {
          const std::string item = Trim(raw);
          if (item.empty()) continue;
          const size_t eq = item.find('=');
          if (eq == std::string::npos) BadLine(lineNo, line, "item \"" + item + "\" has no \"=\"");
          const std::string key = Upper(Trim(item.substr(0, eq)));
          const std::string value = Trim(item.substr(eq + 1));
          if (key == "WHERE:SRC")
            src = value;
          else if (key == "WHERE:TGT")
            tgt = value;
          else
            BadLine(lineNo, line, "unknown key \"" + key + "\"");
        }
      }
      for (char c : head) actions.Actions.push_back({HexDigit(c), src, tgt});
      continue;
    }
    // Only the first '=' splits the line, so the value may contain '='. A line without '=' gets an
    // empty name and is refused.
    const size_t eq = line.find('=');
    const std::string name = eq == std::string::npos ? std::string() : Trim(line.substr(0, eq));
    if (!IsName(name)) BadLine(lineNo, line, "neither action digits nor a NAME=VALUE condition");
    // Names are compared without regard to case. The first definition of a name wins, and later
    // ones are ignored.
    bool known = false;
    for (const auto& c : actions.Conditions)
      if (Upper(c.Name) == Upper(name)) known = true;
    if (!known) actions.Conditions.push_back({name, Trim(line.substr(eq + 1))});
  }
  // With resolveNames, a WHERE value is taken as a condition name and replaced by that condition's
  // value. An unknown name becomes empty, which means no condition.
  if (!resolveNames) return;
  auto resolve = [&](std::string& where) {
    if (where.empty()) return;
    const std::string key = Upper(where);
    std::string value;
    for (const auto& c : actions.Conditions)
      if (Upper(c.Name) == key) {
        value = c.Value;
        break;
      }
    where = value;
  };
  for (auto& a : actions.Actions) {
    resolve(a.SrcWhere);
    resolve(a.TgtWhere);
  }
}

// Consecutive actions with equal WHERE values are joined into one line, with flags 0 to 15 as one
// lowercase digit each. For example, (1,A,""), (3,A,""), (2,"","") gives "13;WHERE:SRC=A" and "2".
// Condition lines follow, and all lines are joined with CRLF.
void TTandor::FormatSyncActions(const TSyncActions& actions, std::string& text) {
  std::vector<std::string> lines;
  const auto& list = actions.Actions;
  for (size_t i = 0; i < list.size();) {
    std::string line;
    size_t j = i;
    for (; j < list.size() && list[j].SrcWhere == list[i].SrcWhere &&
           list[j].TgtWhere == list[i].TgtWhere;
         ++j)
      line += fmt::sprintf("%x", list[j].Flags);
    if (!list[i].SrcWhere.empty()) line += ";WHERE:SRC=" + list[i].SrcWhere;
    if (!list[i].TgtWhere.empty()) line += ";WHERE:TGT=" + list[i].TgtWhere;
    lines.push_back(line);
    i = j;
  }
  for (const auto& c : actions.Conditions) lines.push_back(c.Name + "=" + c.Value);
  text = JoinStrings(lines, "\r\n");
}

}  // namespace tandor
