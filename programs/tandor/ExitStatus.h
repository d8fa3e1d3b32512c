#pragma once
// Exit statuses of the run commands (replicate online, replicate offline,
// replicate offline-target, sync), so that a scheduler can tell a run that
// delivered everything from one that left work behind.
#include <string>

#include "core/Tandor.h"

namespace tandor::cli {

inline constexpr int kExitDelivered = 0;   // everything delivered
inline constexpr int kExitError = 1;       // could not start, or ended by an error
inline constexpr int kExitUsage = 2;       // bad command line
inline constexpr int kExitIncomplete = 3;  // a change, package or target failed or is pending
inline constexpr int kExitStopped = 4;     // stopped on request with work left undone

// The sentence every run command's help ends with.
inline const std::string kRunExitStatusHelp =
    "; exit status: 0 everything delivered, 1 could not start or ended by an error, 2 bad "
    "usage, 3 a change, package or target failed or is still pending (unreachable), 4 stopped "
    "on request with work left undone";

// A failure outweighs a stop: both leave work undone, but only a failure
// needs someone to look at it.
inline int RunExitStatus(bool failed, bool stopped) {
  if (failed) return kExitIncomplete;
  if (stopped) return kExitStopped;
  return kExitDelivered;
}

}  // namespace tandor::cli
