#pragma once
// The message of the exception that f throws, or "no error".
#include <exception>
#include <string>

namespace tandor::test {

template <class F>
std::string ErrorOf(F f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace tandor::test
