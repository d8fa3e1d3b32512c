/*
 * Builds the SQL and the rows used to list and rewrite an ENVIRONMENT table, and keeps rows whose
 * name starts with "_" out of the listing, the delete and the rewrite. All lines are checked
 * before any row is returned, so a malformed line stops the caller before it deletes anything.
 */
#include "Environment.h"

#include <fmt/format.h>

#include "NameValueLines.h"
#include "TextError.h"

namespace tandor::text {

bool IsSystemEnvironmentName(std::string_view name) { return !name.empty() && name.front() == '_'; }

std::string ListEnvironmentSql(std::string_view quotedTable, bool includeSystem) {
  // With includeSystem the filter is an empty string, which leaves a double space before ORDER BY.
  return fmt::format("SELECT * FROM {} {} ORDER BY NAME", quotedTable,
                     includeSystem ? "" : "WHERE NAME NOT STARTING '_'");
}

std::string ReplaceEnvironmentDeleteSql(std::string_view quotedTable) {
  return fmt::format("DELETE FROM {} WHERE NAME NOT STARTING '_'", quotedTable);
}

std::vector<EnvironmentEntry> EnvironmentEntriesToWrite(const std::vector<std::string>& lines) {
  std::vector<EnvironmentEntry> entries;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    // Blank lines are skipped before the form check, so they never raise an error.
    if (TrimBlanks(line).empty()) continue;
    const auto eq = line.find('=');
    const std::string_view name =
        eq == std::string_view::npos ? std::string_view() : TrimBlanks(line.substr(0, eq));
    if (name.empty())
      throw TextError(fmt::format("Environment line {} is not of the form NAME=VALUE", i + 1));
    if (IsSystemEnvironmentName(name)) continue;
    // The value is everything after the first "=", untrimmed: " A = b=c" gives name "A" and value
    // " b=c".
    entries.push_back({std::string(name), std::string(line.substr(eq + 1))});
  }
  return entries;
}

}  // namespace tandor::text
