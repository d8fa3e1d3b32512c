#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "TextError.h"

namespace tandor::text {

// Looks a variable up by name and returns its value, empty when unknown.
// The engine passes its GetVariable (built-ins, Environment, ENVIRONMENT
// tables, operating system) bound to the database of the expansion.
using VariableLookup = std::function<std::string(std::string_view name)>;

// Number of calls ("$(...)" and "$SUBSTR(...)") one expansion may make, over
// all nesting levels together. It stops self-referencing variables.
inline constexpr int kMacroExpansionBudget = 50;

enum class MacroFault {
  Parse,            // a call without its closing parenthesis
  UnknownFunction,  // "$NAME(" with NAME other than SUBSTR
  BadInteger,       // a SUBSTR start or length that is not an integer
};

// Error of the macro language. what() quotes the text concerned; callers that
// expand secrets use Fault() to report the error without quoting anything.
class MacroError : public TextError {
 public:
  MacroError(MacroFault fault, const std::string& message) : TextError(message, 1), fault_(fault) {}
  MacroFault Fault() const noexcept { return fault_; }

 private:
  MacroFault fault_;
};

// Short description of a fault that quotes no text, for redacted messages.
std::string_view MacroFaultText(MacroFault fault);

// Expands the text macros of text:
//   "$$"                       one "$"
//   "$(" name ")"              the value of the variable (name expanded first)
//   "$SUBSTR(" t "," s "," n ")" n characters of t from position s (0-based;
//                               negative s counts from the end, negative n
//                               leaves that many off the end, empty n = all)
//   "$" name without "("       stays as it is
// A value is inserted as it is and then scanned again, so values may hold
// macros themselves. After kMacroExpansionBudget calls the rest of the text is
// copied unexpanded. Throws MacroError; nothing is partly expanded then.
// Exceptions thrown by lookup pass through unchanged.
std::string ExpandMacros(std::string_view text, const VariableLookup& lookup);

}  // namespace tandor::text
