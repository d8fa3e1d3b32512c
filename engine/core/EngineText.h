#pragma once
// Calls into the text helpers (macros, passwords, connection strings) with
// their errors raised as the engine's own, keeping the error kind.
#include <cstdint>
#include <utility>

#include "core/TandorError.h"
#include "text/TextError.h"

namespace tandor {

template <class F>
decltype(auto) TextCall(F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (const text::TextError& e) {
    TandorError(e.what(), static_cast<TErrorKind>(e.Kind()));
  }
}

}  // namespace tandor
