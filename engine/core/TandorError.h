#pragma once
// Errors the engine raises by itself. ErrorKind: 0 plain, 1 conflict,
// 2 error; a replication run counts kind 1 as a conflict and any other kind
// as an error. Database errors (EIBError) pass through unchanged.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace tandor {

class ETandorError : public std::runtime_error {
 public:
  ETandorError(const std::string& message, uint8_t kind)
      : std::runtime_error(message), ErrorKind(kind) {}
  const uint8_t ErrorKind;
};

// The one helper through which the engine raises its errors.
[[noreturn]] inline void TandorError(const std::string& message, uint8_t kind = 1) {
  throw ETandorError(message, kind);
}

}  // namespace tandor
