#pragma once
// Pure helpers for reading a task's section of the settings file: integer
// lists, the display form of those lists, and the offline folder pattern.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tandor {

// "1,2, 3" -> {1,2,3}. Items are trimmed; if any item is not a whole
// 32-bit integer the whole list is empty (a half-read list would widen or
// narrow what a task serves without notice). An empty text is an empty list.
std::vector<int32_t> ParseIntList(std::string_view Text);

// "1,2,3", or "*" for an empty list (no restriction).
std::string FormatIntList(const std::vector<int32_t>& Ids);

class EPatternError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Fills the offline folder pattern with the replication type. The pattern
// comes from the settings file, so it is interpreted here and never handed
// to printf: it may hold "%%" and integer placeholders
// "%[-0+ ][width]d" (or i, u), each replaced by Value; width saturates at
// 255. Any other "%" sequence throws EPatternError naming the pattern.
std::string FormatOfflineDir(std::string_view Pattern, int Value);

}  // namespace tandor
