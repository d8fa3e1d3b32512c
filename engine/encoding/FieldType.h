#pragma once
// Field-type ordinals: the data type of a value as packages, conflict
// reports and the log records of a change carry it.
#include <cstdint>

namespace tandor {

enum TFieldTypeOrdinal : uint8_t {
  fdUnknown = 0,
  fdString = 1,
  fdSmallint = 2,
  fdInteger = 3,
  fdFloat = 6,
  fdBCD = 8,
  fdDate = 9,
  fdTime = 10,
  fdDateTime = 11,
  fdBlob = 15,
  fdMemo = 16,
  fdLargeint = 25,
};

}  // namespace tandor
