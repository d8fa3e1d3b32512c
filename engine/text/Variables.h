#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "NameValueLines.h"

namespace tandor::text {

// Prefix of the operating-system variables meant for this system.
inline constexpr std::string_view kOsVariablePrefix = "TANDOR_";

// Operating-system variable for a macro name: "TANDOR_" + name first, then
// name itself. Empty values count as absent, as in the ENVIRONMENT tables.
// Values are returned whole, whatever their length. Names that cannot be
// variable names (empty, or holding "=") are never found.
std::optional<std::string> OsVariable(std::string_view name);

// The sources of GetVariable, in order of precedence. Any of them may be left
// empty. The table readers return "" for "not found" (no connection, no
// table, no row, NULL or empty value); their database errors pass through.
struct VariableSources {
  const std::vector<std::string>* builtins = nullptr;     // built-in variables (NAME=VALUE)
  const std::vector<std::string>* environment = nullptr;  // the Environment property
  std::function<std::string(std::string_view name)>
      databaseTable;  // ENVIRONMENT of the database concerned
  std::function<std::string(std::string_view name)>
      configTable;  // ENVIRONMENT of the configuration database
  std::function<std::optional<std::string>(std::string_view name)> operatingSystem = OsVariable;
};

// First hit wins: a built-in or Environment line (even with an empty value),
// then the first non-empty value of the database table, the configuration
// table and the operating system; otherwise defaultValue.
std::string LookupVariable(std::string_view name, std::string_view defaultValue,
                           const VariableSources& sources);

// Folder of the running program file, ending with "/".
std::string ProgramDirectory();

// ResetBuiltins: empties the list when clear is set, sets _VER_ (the system
// version) and _DIR_ (the program folder), then each (name, value) in order.
// An empty value removes the name.
void ResetBuiltinVariables(std::vector<std::string>& builtins, bool clear,
                           const std::vector<std::pair<std::string, std::string>>& values,
                           std::string_view version, std::string_view programDirectory);

}  // namespace tandor::text
