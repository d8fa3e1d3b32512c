// SIGINT and SIGTERM ask a running engine to stop at its next safe point
// (a change, a row or a package boundary) instead of killing the process.
// One guard at a time; the previous handlers come back when it goes.
#pragma once

#include <csignal>

#include "Tandor.h"

namespace tandor::cli {

class StopOnSignal {
 public:
  explicit StopOnSignal(TTandor& engine);
  ~StopOnSignal();
  StopOnSignal(const StopOnSignal&) = delete;
  StopOnSignal& operator=(const StopOnSignal&) = delete;

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

}  // namespace tandor::cli
