#pragma once

#include <string>
#include <string_view>

#include "Macros.h"

namespace tandor::text {

// A stored password made usable: unscrambled when scrambled, macro-expanded,
// and unscrambled again when the expansion gave a scrambled text (a variable
// may hold a scrambled password). Macro errors are reported as TextError
// naming only label and the kind of fault, never the password itself.
std::string ExpandPassword(std::string_view stored, const VariableLookup& lookup,
                           std::string_view label);

// ExpandSecureParams: expands the macros of a text of NAME=VALUE lines;
// every value that is scrambled, as written or after expansion, is replaced
// by its usable form (ExpandPassword). A scrambled value is unscrambled before
// any expansion, so its characters are never taken for macros. Line breaks
// are kept as in the text (CR LF or LF). Errors name the parameter and line
// but quote no text, since parameter texts may hold passwords; the result
// holds passwords in the clear and must not be logged.
std::string ExpandSecureParams(std::string_view text, const VariableLookup& lookup);

}  // namespace tandor::text
