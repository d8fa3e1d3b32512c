#pragma once
// Results of "free_it" functions: the engine releases them with the
// allocator of libib_util, so they must come from ib_util_malloc. A null
// result is what the engine turns into SQL NULL.
#include <ibase.h>

#include <string_view>

namespace tandor::udf {

// A NUL-terminated copy of text, or nullptr when no memory was left.
char* NewResultString(std::string_view text) noexcept;
ISC_TIMESTAMP* NewResultTimeStamp(const ISC_TIMESTAMP& value) noexcept;

}  // namespace tandor::udf
