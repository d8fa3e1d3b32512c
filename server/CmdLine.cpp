/*
 * Parses the switches of the Tandor programs into TCmdLineOptions. TCmdLine keeps the arguments
 * that follow the program name, and every lookup goes through FindSwitch, which tests each
 * argument with the case-insensitive prefix match in NamesSwitch. ParseCmdLine reads each known
 * switch, resolves a relative settings path against the given working directory, parses the IC:
 * integer and splits E: pairs. Bad values and unknown switches become warnings, not errors. The
 * argc/argv overload only adds the process's current directory.
 */
#include "CmdLine.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>

namespace tandor {

namespace {

// An argument starting with '/' is a switch too, so "/etc/x.ini" given alone is never positional.
bool IsSwitch(const std::string& arg) { return !arg.empty() && (arg[0] == '-' || arg[0] == '/'); }

// ASCII-only lowering, independent of the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the switch argument names Name (case-insensitive prefix).
bool NamesSwitch(const std::string& arg, std::string_view name) {
  // IsSwitch guarantees a non-empty argument before size()-1 is taken. "-I:" has size 3, leaving 2
  // characters, enough for "I:".
  if (name.empty() || !IsSwitch(arg) || arg.size() - 1 < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (Lower(arg[i + 1]) != Lower(name[i])) return false;
  return true;
}

// Used only to warn about unknown switches; a switch missing from this list gets a warning even
// when it is read elsewhere.
constexpr std::array<std::string_view, 9> kKnownSwitches{
    kSwitchIniFile,    kSwitchIniCheck,  kSwitchEnvironment, kSwitchTraceSQL, kSwitchNoSettings,
    kSwitchLayoutFile, kSwitchMinimized, kSwitchDisabled,    kSwitchNoWindow,
};

// Trims spaces, drops one leading '+', and needs the whole rest to parse as an int. " +5 " gives
// 5; "5x", "" or an overflowing number gives nullopt.
std::optional<int> ToInteger(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

TCmdLine::TCmdLine(int argc, const char* const* argv) {
  // A null argv entry becomes an empty string, which counts as positional.
  for (int i = 1; i < argc; ++i) args_.emplace_back(argv[i] ? argv[i] : "");
}

int TCmdLine::FindSwitch(std::string_view Name, std::string* Value, int From) const {
  // A negative From is treated as 0.
  for (int i = std::max(From, 0); i < static_cast<int>(args_.size()); ++i) {
    if (!NamesSwitch(args_[i], Name)) continue;
    // The value is everything after the name's length, whether or not the name matched only as a
    // prefix. "-E:A=1" with "E:" gives "A=1"; "-MINIMIZED" with "MIN" gives "IMIZED".
    if (Value) *Value = args_[i].substr(1 + Name.size());
    return i;
  }
  return -1;
}

// Only the first occurrence counts; later ones are ignored here.
std::optional<std::string> TCmdLine::SwitchValue(std::string_view Name) const {
  std::string value;
  if (FindSwitch(Name, &value) < 0) return std::nullopt;
  return value;
}

std::vector<std::string> TCmdLine::SwitchValues(std::string_view Name) const {
  std::vector<std::string> values;
  std::string value;
  // Each search resumes one past the last match, so every occurrence is taken once, in order.
  for (int i = FindSwitch(Name, &value); i >= 0; i = FindSwitch(Name, &value, i + 1))
    values.push_back(value);
  return values;
}

std::vector<std::string> TCmdLine::Positional() const {
  std::vector<std::string> out;
  for (const std::string& arg : args_)
    if (!IsSwitch(arg)) out.push_back(arg);
  return out;
}

TCmdLineOptions ParseCmdLine(const TCmdLine& CmdLine, const std::string& WorkDir) {
  TCmdLineOptions o;
  if (const auto ini = CmdLine.SwitchValue(kSwitchIniFile)) {
    if (ini->empty()) {
      o.Warnings.push_back(
          fmt::format("Switch \"-{}\" without a file name is ignored", kSwitchIniFile));
    } else {
      std::filesystem::path p(*ini);
      // A relative path is joined to WorkDir and normalized: WorkDir /srv with "conf/../t.ini"
      // gives /srv/t.ini.
      if (p.is_relative()) p = std::filesystem::path(WorkDir) / p;
      o.IniFile = p.lexically_normal().string();
    }
  }
  if (const auto check = CmdLine.SwitchValue(kSwitchIniCheck)) {
    // Any integer of 0 or less, such as "0" or "-1", turns checking off; a positive one keeps it
    // on.
    if (const auto n = ToInteger(*check))
      o.IniChecking = *n > 0;
    else
      o.Warnings.push_back(fmt::format(
          "Switch \"-{}{}\": \"{}\" is not an integer; settings-change checking stays on",
          kSwitchIniCheck, *check, *check));
  }
  for (const std::string& pair : CmdLine.SwitchValues(kSwitchEnvironment)) {
    const std::size_t eq = pair.find('=');
    // The pair is split at the first '=': "A=b=c" gives A and "b=c", and "A=" gives an empty
    // value. An empty name ("=x") is rejected.
    if (eq == std::string::npos || eq == 0) {
      o.Warnings.push_back(
          fmt::format("Switch \"-{}{}\" is ignored: it must have the form NAME=VALUE",
                      kSwitchEnvironment, pair));
      continue;
    }
    o.Environment.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
  }
  o.TraceSQL = CmdLine.HasSwitch(kSwitchTraceSQL);
  o.NoSettings = CmdLine.HasSwitch(kSwitchNoSettings);
  o.LayoutFile = CmdLine.SwitchValue(kSwitchLayoutFile);
  o.Minimized = CmdLine.HasSwitch(kSwitchMinimized);
  o.Disabled = CmdLine.HasSwitch(kSwitchDisabled);
  o.NoWindow = CmdLine.HasSwitch(kSwitchNoWindow);

  // Every switch argument is matched against all known names. Because of prefix matching, "-MINX"
  // counts as known and draws no warning.
  for (const std::string& arg : CmdLine.Args()) {
    if (!IsSwitch(arg)) continue;
    bool known = false;
    for (const std::string_view name : kKnownSwitches) known = known || NamesSwitch(arg, name);
    if (!known) o.Warnings.push_back(fmt::format("Unknown switch \"{}\" is ignored", arg));
  }
  return o;
}

TCmdLineOptions ParseCmdLine(int argc, const char* const* argv) {
  return ParseCmdLine(TCmdLine(argc, argv), std::filesystem::current_path().string());
}

}  // namespace tandor
