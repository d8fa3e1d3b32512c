#pragma once
// Parameter lines of connections and transactions ("name=value" or "name").
// Names compare case-insensitively and may carry an "isc_dpb_"/"isc_tpb_" prefix.
#include <string>
#include <utility>
#include <vector>

namespace tandor {

// Splits a line into its lower-cased name without prefix and its value.
std::pair<std::string, std::string> SplitParamLine(const std::string& line);
std::string ParamLineValue(const std::vector<std::string>& lines, const std::string& name);
void SetParamLineValue(std::vector<std::string>& lines, const std::string& name,
                       const std::string& value);

}  // namespace tandor
