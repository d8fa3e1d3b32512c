#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tandor::text {

// Names beginning with "_" are system entries of an ENVIRONMENT table (the
// "_VERSION" row): never listed for editing, never deleted or written back.
bool IsSystemEnvironmentName(std::string_view name);

// ListEnvironment's query; table is already quoted.
std::string ListEnvironmentSql(std::string_view quotedTable, bool includeSystem);

// ReplaceEnvironment's delete of every non-system row; table is already quoted.
std::string ReplaceEnvironmentDeleteSql(std::string_view quotedTable);

struct EnvironmentEntry {
  std::string name;   // trimmed; WriteEnvValue upper-cases it
  std::string value;  // the text after the first "=", as it is
};

// The rows ReplaceEnvironment writes for the lines of the environment
// dialog: blank lines and system names are left out. Lines that are not
// NAME=VALUE (no "=" or an empty name) throw TextError with the line number (not
// its text, which may hold a secret), so
// that the caller fails before it deletes anything.
std::vector<EnvironmentEntry> EnvironmentEntriesToWrite(const std::vector<std::string>& lines);

}  // namespace tandor::text
