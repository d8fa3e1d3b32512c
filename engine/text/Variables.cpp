/*
 * Resolves a macro variable name through a chain of sources: built-in and Environment lines, then
 * database table readers, then the process environment. It also builds the built-in list with
 * _VER_ and _DIR_. OsVariable is the default last source that LookupVariable consults.
 */
#include "Variables.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tandor::text {

static std::optional<std::string> GetEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // An unset variable and an empty one both count as absent, so OsVariable still tries the
  // unprefixed name.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> OsVariable(std::string_view name) {
  // A name holding NUL would be cut short by c_str(), and "=" cannot occur in an environment
  // variable name.
  if (name.empty() || name.find('=') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return std::nullopt;
  // For "HOME", "TANDOR_HOME" wins when it is set and non-empty; otherwise "HOME" is read.
  if (auto value = GetEnv(std::string(kOsVariablePrefix) + std::string(name))) return value;
  return GetEnv(std::string(name));
}

std::string LookupVariable(std::string_view name, std::string_view defaultValue,
                           const VariableSources& sources) {
  if (sources.builtins != nullptr) {
    // A FindValue hit counts even when its value is empty, and it ends the search here.
    if (auto value = FindValue(*sources.builtins, name)) return *value;
  }
  if (sources.environment != nullptr) {
    if (auto value = FindValue(*sources.environment, name)) return *value;
  }
  std::string value;
  if (sources.databaseTable) value = sources.databaseTable(name);
  // The configuration table is asked only when the database table gave "".
  if (value.empty() && sources.configTable) value = sources.configTable(name);
  if (!value.empty()) return value;
  if (sources.operatingSystem) {
    if (auto os = sources.operatingSystem(name); os && !os->empty()) return *os;
  }
  return std::string(defaultValue);
}

std::string ProgramDirectory() {
  std::error_code ec;
  // /proc/self/exe links to the running program. When it cannot be read, the current directory
  // stands in as the program folder.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) exe = std::filesystem::current_path(ec) / "program";
  std::string dir = exe.parent_path().string();
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

void ResetBuiltinVariables(std::vector<std::string>& builtins, bool clear,
                           const std::vector<std::pair<std::string, std::string>>& values,
                           std::string_view version, std::string_view programDirectory) {
  if (clear) builtins.clear();
  // These are set before values, so an entry in values with the same name overrides them.
  SetValue(builtins, "_VER_", version);
  SetValue(builtins, "_DIR_", programDirectory);
  for (const auto& [name, value] : values) SetValue(builtins, name, value);
}

}  // namespace tandor::text
