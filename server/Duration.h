#pragma once
// Durations written in the settings file, such as "1h30m" or "90".
//
// A duration is a sequence of whole numbers each followed by one of the
// lower-case units d (days), h (hours), m (minutes) or s (seconds), in any
// order, optionally separated by blanks; a text that is a bare number counts
// as seconds; an empty text is zero. Anything else (a decimal point, a unit
// given twice, an unknown unit, a number without a unit beside others) is an
// error rather than a guess, because a misread interval silently changes
// how often a task runs.
#include <chrono>
#include <stdexcept>
#include <string_view>

namespace tandor {

class EDurationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Pure. Throws EDurationError naming the text and what is wrong with it.
std::chrono::seconds ParseDuration(std::string_view Text);

// The same value as a fraction of a day (1 h = 1/24), the unit in which
// date-time values are compared.
double ParseDurationDays(std::string_view Text);

}  // namespace tandor
