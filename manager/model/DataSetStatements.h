#pragma once
// The statements of one editor data set as stored (lines with table markers
// and the markers for the key condition and the sort order) and as prepared
// before each open: markers resolved to quoted, prefixed table names, the
// ORDER BY of the grid's sort string, a refresh statement that selects one
// row by its key, and no delete statement for the statistics sets.
#include <string>
#include <vector>

namespace tandor::manager {

using TLines = std::vector<std::string>;

std::string JoinLines(const TLines& lines);

// Replaces every /*$*/"NAME" by the quoted identifier of prefix + NAME.
std::string ResolveTableMarkers(std::string text, int dialect, const std::string& prefix);
TLines ResolveTableMarkers(TLines lines, int dialect, const std::string& prefix);

struct TPreparedStatements {
  std::string Select;
  std::string Refresh;
  TLines Delete;  // empty: the set cannot delete
  TLines Modify;
};

// select/del/modify: the stored lines. sortString and sortExpressions give
// the ORDER BY (no sort entry: both empty).
TPreparedStatements PrepareStatements(const TLines& select, const TLines& del, const TLines& modify,
                                      int dialect, const std::string& prefix,
                                      const std::string& sortString,
                                      const std::string& sortExpressions);

}  // namespace tandor::manager
