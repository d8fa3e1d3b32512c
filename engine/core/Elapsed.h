#pragma once
// Elapsed milliseconds on the steady clock, for run statistics and progress.
#include <chrono>
#include <cstdint>

namespace tandor {

using Clock = std::chrono::steady_clock;

inline uint32_t MsSince(Clock::time_point t) {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

}  // namespace tandor
