#pragma once

#include <stdexcept>
#include <string>

namespace tandor::text {

// Error raised by the text helpers (macros, passwords, connection strings,
// environment lines). Kind() is the engine's error kind (0 plain, 1 conflict,
// 2 error); the engine re-raises the message as its own error with that kind.
class TextError : public std::runtime_error {
 public:
  explicit TextError(const std::string& message, int kind = 1)
      : std::runtime_error(message), kind_(kind) {}

  int Kind() const noexcept { return kind_; }

 private:
  int kind_;
};

}  // namespace tandor::text
