#pragma once
// A timer of the server's event loop: the loop calls Poll with the current
// time, and Poll calls OnTimer once an interval has passed since the timer
// was enabled or last fired. Nothing runs by itself, so every handler runs
// on the thread that polls (the main thread), and tests can drive a timer
// with a clock of their own.
//
// One thread at a time.
#include <chrono>
#include <functional>

namespace tandor {

class TTimer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TTimer(std::chrono::milliseconds Interval) : interval_(Interval) {}
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  std::function<void()> OnTimer;

  std::chrono::milliseconds Interval() const { return interval_; }
  void SetInterval(std::chrono::milliseconds Interval) { interval_ = Interval; }
  bool Enabled() const { return enabled_; }
  // Enabling an enabled timer keeps its phase; enabling a disabled one
  // starts a fresh interval.
  void SetEnabled(bool Value, Clock::time_point Now = Clock::now());

  // Fires at most once per call (a loop that fell behind does not catch
  // up with a burst). Returns whether it fired.
  bool Poll(Clock::time_point Now = Clock::now());

 private:
  std::chrono::milliseconds interval_;
  bool enabled_ = false;
  Clock::time_point due_{};
};

}  // namespace tandor
