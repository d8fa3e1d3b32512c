/*
 * Turns a text of NAME=VALUE lines into its usable form by expanding macros and unscrambling
 * stored passwords. A line whose value is scrambled as written is handled as a password line. Any
 * other line is expanded whole and then split, and ResolveLine resolves each scrambled value among
 * the resulting lines. Every macro failure passes through ExpandRedacted, which rethrows it as a
 * TextError with a label and the fault kind but none of the text.
 */
#include "SecureParams.h"

#include <fmt/format.h>

#include <vector>

#include "NameValueLines.h"
#include "Scramble.h"

namespace tandor::text {

namespace {

std::string ExpandRedacted(std::string_view text, const VariableLookup& lookup,
                           std::string_view label) {
  try {
    return ExpandMacros(text, lookup);
  } catch (const MacroError& e) {
    // The MacroError's kind is passed on, so the engine reports the failure with the same kind.
    throw TextError(fmt::format("Cannot expand the macros of {}: {} (the text is not shown)", label,
                                MacroFaultText(e.Fault())),
                    e.Kind());
  }
}

// Replaces a scrambled value of a NAME=VALUE line by its usable form.
std::string ResolveLine(const std::string& line, const VariableLookup& lookup, std::size_t lineNo) {
  const auto eq = line.find('=');
  // Lines without "=" or with a plain value pass unchanged. The name is not expanded again,
  // because the line already came out of an expansion.
  if (eq == std::string::npos || !IsScrambled(std::string_view(line).substr(eq + 1))) return line;
  const std::string name = line.substr(0, eq);
  return name + "=" +
         ExpandPassword(std::string_view(line).substr(eq + 1), lookup,
                        fmt::format("the value of parameter \"{}\" (line {})", name, lineNo));
}

}  // namespace

std::string ExpandPassword(std::string_view stored, const VariableLookup& lookup,
                           std::string_view label) {
  const std::string plain = ScramblePassword(stored, false);
  // The second unscramble covers a macro that expands to a scrambled password; plain expansion
  // results pass through it unchanged.
  return ScramblePassword(ExpandRedacted(plain, lookup, label), false);
}

std::string ExpandSecureParams(std::string_view text, const VariableLookup& lookup) {
  // A single CR LF anywhere in the text makes CR LF the separator for every joined line.
  const std::string_view lineBreak = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  const bool trailingBreak = !text.empty() && (text.back() == '\n' || text.back() == '\r');

  std::vector<std::string> out;
  const std::vector<std::string> lines = SplitLines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::size_t lineNo = i + 1;
    const auto eq = line.find('=');
    // Checked before any expansion so that scrambled characters are never read as macros; only the
    // name part is expanded.
    if (eq != std::string::npos && IsScrambled(std::string_view(line).substr(eq + 1))) {
      const std::string name = ExpandRedacted(std::string_view(line).substr(0, eq), lookup,
                                              fmt::format("the name in line {}", lineNo));
      out.push_back(
          name + "=" +
          ExpandPassword(std::string_view(line).substr(eq + 1), lookup,
                         fmt::format("the value of parameter \"{}\" (line {})", name, lineNo)));
      continue;
    }
    // A value may expand to several lines or to a scrambled password.
    const std::string expanded =
        ExpandRedacted(line, lookup, fmt::format("parameter line {}", lineNo));
    // Keeps an empty line in place of a line that expands to nothing, so blank lines are not
    // dropped.
    if (expanded.empty()) out.emplace_back();
    for (const std::string& part : SplitLines(expanded))
      out.push_back(ResolveLine(part, lookup, lineNo));
  }

  std::string result;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) result.append(lineBreak);
    result.append(out[i]);
  }
  // The text's own trailing break is added back after the lines are joined.
  if (trailingBreak) result.append(lineBreak);
  return result;
}

}  // namespace tandor::text
