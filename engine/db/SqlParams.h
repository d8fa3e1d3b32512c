#pragma once
// Named parameters in SQL texts: ":NAME" (or :"Quoted Name") outside string
// literals, comments and quoted identifiers becomes "?"; a name may repeat.
#include <string>
#include <vector>

namespace tandor {

struct ParsedSql {
  std::string Text;                // SQL with "?" in place of every parameter
  std::vector<std::string> Names;  // parameter name of each "?", in order ("" for a bare "?")
};

ParsedSql ParseNamedParams(const std::string& sql);

}  // namespace tandor
