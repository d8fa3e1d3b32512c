/*
 * Reads and edits NAME=VALUE parameter lines. Names are normalized before comparing, so lookups
 * ignore case, blanks and an isc_ prefix.
 */
#include "ParamLines.h"

#include "text/Case.h"
#include "text/Trim.h"

namespace tandor {

std::pair<std::string, std::string> SplitParamLine(const std::string& line) {
  const auto eq = line.find('=');
  // Only the name is trimmed and lower-cased; the value is the raw text after the first "=". "
  // ISC_TPB_Lock_Timeout=5" gives ("lock_timeout", "5").
  std::string name = text::Lower(text::Trim(line.substr(0, eq)));
  for (const char* prefix : {"isc_dpb_", "isc_tpb_", "isc_spb_"})
    if (name.rfind(prefix, 0) == 0) name.erase(0, 8);
  std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
  return {name, value};
}

std::string ParamLineValue(const std::vector<std::string>& lines, const std::string& name) {
  // A missing name returns "", the same as a name with an empty value.
  const std::string want = SplitParamLine(name).first;
  for (const auto& l : lines) {
    auto [n, v] = SplitParamLine(l);
    if (n == want) return v;
  }
  return {};
}

void SetParamLineValue(std::vector<std::string>& lines, const std::string& name,
                       const std::string& value) {
  const std::string want = SplitParamLine(name).first;
  for (auto& l : lines) {
    if (SplitParamLine(l).first == want) {
      // The first match is rewritten with the name spelled as the caller gave it.
      l = name + "=" + value;
      return;
    }
  }
  lines.push_back(name + "=" + value);
}

}  // namespace tandor
