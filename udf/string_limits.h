#pragma once
#include <cstddef>

namespace tandor::udf {

// The largest VARCHAR and CSTRING length that Firebird 3 accepts.
inline constexpr std::size_t kMaxStringResult = 32765;
// String results are read up to one byte more than fits any declaration:
// a longer text then fails with the engine's string truncation error
// instead of being cut without notice.
inline constexpr std::size_t kStringReadLimit = kMaxStringResult + 1;

}  // namespace tandor::udf
