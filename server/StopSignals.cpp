#include "StopSignals.h"

#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <system_error>

namespace tandor {

sigset_t TStopSignals::Set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

TStopSignals::TStopSignals(std::function<void(int)> OnSignal) : onSignal_(std::move(OnSignal)) {
  const sigset_t set = Set();
  if (const int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr))
    throw std::system_error(rc, std::generic_category(), "Blocking the stop signals");
  thread_ = std::thread([this, set] {
    // Woken every few tenths of a second to notice the end of the object.
    const timespec wait{0, 200'000'000};
    while (!quit_) {
      const int sig = sigtimedwait(&set, nullptr, &wait);
      if (sig > 0 && onSignal_) onSignal_(sig);
    }
  });
}

TStopSignals::~TStopSignals() {
  quit_ = true;
  if (thread_.joinable()) thread_.join();
}

void TStopSignals::DieOf(int Signal) {
  std::signal(Signal, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, Signal);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(Signal);
  std::_Exit(128 + Signal);  // not reached: the default action ends the process
}

}  // namespace tandor
