/*
 * Copies a string or time stamp into memory from ib_util_malloc; a failed allocation returns
 * nullptr instead of throwing.
 */
#include "result_memory.h"

#include <ib_util.h>

#include <cstring>

namespace tandor::udf {

char* NewResultString(std::string_view text) noexcept {
  auto* p = static_cast<char*>(ib_util_malloc(static_cast<long>(text.size() + 1)));
  if (!p) return nullptr;
  if (!text.empty()) std::memcpy(p, text.data(), text.size());
  // The terminator is written even for empty text, giving "" rather than NULL.
  p[text.size()] = '\0';
  return p;
}

ISC_TIMESTAMP* NewResultTimeStamp(const ISC_TIMESTAMP& value) noexcept {
  auto* p = static_cast<ISC_TIMESTAMP*>(ib_util_malloc(sizeof(ISC_TIMESTAMP)));
  if (p) *p = value;
  return p;
}

}  // namespace tandor::udf
