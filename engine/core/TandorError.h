#pragma once
// Errors the engine raises by itself, each with its kind; database errors
// (EIBError) pass through unchanged. The replication runs count a conflict
// in S_CONFLICT and every other kind in S_ERROR; a change refused with a
// kind other than plain is kept in the source's MAN table when the run
// reports to the source.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace tandor {

enum TErrorKind : uint8_t {
  ekPlain = 0,     // a failure of the operation itself (settings, arguments, files)
  ekConflict = 1,  // the target refused the change, or the data is not what was expected
  ekError = 2,     // the change could not be applied (database error, missing definition)
};

class ETandorError : public std::runtime_error {
 public:
  ETandorError(const std::string& message, TErrorKind kind)
      : std::runtime_error(message), ErrorKind(kind) {}
  const TErrorKind ErrorKind;
};

// The one helper through which the engine raises its errors; every caller
// names the kind.
[[noreturn]] inline void TandorError(const std::string& message, TErrorKind kind) {
  throw ETandorError(message, kind);
}

}  // namespace tandor
