#pragma once
// Command-line switches of the Tandor programs.
//
// A switch is an argument that starts with '-' or '/'. A switch name is
// compared, without regard to case, with as many characters as it has right
// after that first character, so "-i:/etc/tandor.ini" is the switch "I:"
// with the value "/etc/tandor.ini", and an argument that merely begins with
// a name also matches it ("-MINIMIZED" is "MIN"). Any other argument is
// positional and never taken for a switch.
//
// Everything here is pure: the result depends only on the arguments (and the
// working directory passed in), so the parser can be tested and fuzzed
// without touching the process.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tandor {

// The raw arguments (without the program name) and switch lookup.
class TCmdLine {
 public:
  TCmdLine() = default;
  explicit TCmdLine(std::vector<std::string> Args) : args_(std::move(Args)) {}
  // Skips argv[0].
  TCmdLine(int argc, const char* const* argv);

  const std::vector<std::string>& Args() const { return args_; }

  // Index of the first argument at or after From that is the switch Name,
  // or -1. Value receives the rest of that argument after the name.
  int FindSwitch(std::string_view Name, std::string* Value = nullptr, int From = 0) const;
  bool HasSwitch(std::string_view Name) const { return FindSwitch(Name) >= 0; }
  // Value of the first occurrence.
  std::optional<std::string> SwitchValue(std::string_view Name) const;
  // Values of every occurrence, in command-line order.
  std::vector<std::string> SwitchValues(std::string_view Name) const;
  // Arguments that do not start with '-' or '/'.
  std::vector<std::string> Positional() const;

 private:
  std::vector<std::string> args_;
};

// The switches both programs understand ("MIN" and "DISABLED" are the
// server's own).
inline constexpr std::string_view kSwitchIniFile = "I:";
inline constexpr std::string_view kSwitchIniCheck = "IC:";
inline constexpr std::string_view kSwitchEnvironment = "E:";
inline constexpr std::string_view kSwitchTraceSQL = "TRACESQL";
inline constexpr std::string_view kSwitchNoSettings = "NOSET";
inline constexpr std::string_view kSwitchLayoutFile = "SI:";
inline constexpr std::string_view kSwitchMinimized = "MIN";
inline constexpr std::string_view kSwitchDisabled = "DISABLED";
// The server without its window (the headless loop).
inline constexpr std::string_view kSwitchNoWindow = "NOWINDOW";

// What the known switches ask for.
struct TCmdLineOptions {
  // "I:": settings file, made absolute against the working directory.
  std::optional<std::string> IniFile;
  // "IC:": false when given a value of 0 or less; absent = true.
  bool IniChecking = true;
  // "E:": NAME=VALUE pairs in command-line order.
  std::vector<std::pair<std::string, std::string>> Environment;
  bool TraceSQL = false;                  // "TRACESQL"
  bool NoSettings = false;                // "NOSET": no layout file at all
  std::optional<std::string> LayoutFile;  // "SI:", as given
  bool Minimized = false;                 // "MIN"
  bool Disabled = false;                  // "DISABLED"
  bool NoWindow = false;                  // "NOWINDOW"
  // Arguments that were ignored, each with the reason; the program reports
  // them instead of failing to start.
  std::vector<std::string> Warnings;
};

// Reads the known switches. WorkDir makes a relative "I:" path absolute.
TCmdLineOptions ParseCmdLine(const TCmdLine& CmdLine, const std::string& WorkDir);
// The same with the process's working directory.
TCmdLineOptions ParseCmdLine(int argc, const char* const* argv);

}  // namespace tandor
