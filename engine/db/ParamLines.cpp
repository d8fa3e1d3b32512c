#include "ParamLines.h"

#include <algorithm>
#include <cctype>

namespace tandor {

namespace {
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}
std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}
}  // namespace

std::pair<std::string, std::string> SplitParamLine(const std::string& line) {
  const auto eq = line.find('=');
  std::string name = Lower(Trim(line.substr(0, eq)));
  for (const char* prefix : {"isc_dpb_", "isc_tpb_", "isc_spb_"})
    if (name.rfind(prefix, 0) == 0) name.erase(0, 8);
  std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
  return {name, value};
}

std::string ParamLineValue(const std::vector<std::string>& lines, const std::string& name) {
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
      l = name + "=" + value;
      return;
    }
  }
  lines.push_back(name + "=" + value);
}

}  // namespace tandor
