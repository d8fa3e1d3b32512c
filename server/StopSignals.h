#pragma once
// SIGINT, SIGTERM and SIGHUP taken as stop requests by one thread of their
// own, never by a handler.
//
// The database client installs handlers of its own for SIGINT and SIGTERM
// that shut the whole client down from another thread, under the feet of a
// run that is in the middle of a fetch. Blocking the three signals in every
// thread keeps any handler from ever running: constructed first in main,
// before any other thread exists, the blocked mask is inherited by every
// thread started later (the client's and the engine's included), and the
// signals stay pending until the thread of this class takes them with
// sigtimedwait and hands them to OnSignal.
#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

namespace tandor {

class TStopSignals {
 public:
  // OnSignal runs on the signal thread with the signal number.
  explicit TStopSignals(std::function<void(int)> OnSignal);
  // Ends the thread; the signals stay blocked, so one that arrives later
  // stays pending and harmless until the process ends.
  ~TStopSignals();
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

  // The three signals.
  static sigset_t Set();

  // Ends the process as the default action of Signal would (for a signal
  // that arrives when there is nothing to stop). Call on the signal thread.
  [[noreturn]] static void DieOf(int Signal);

 private:
  std::function<void(int)> onSignal_;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

}  // namespace tandor
