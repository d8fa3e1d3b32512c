#include "StopOnSignal.h"

#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

namespace tandor::cli {
namespace {

// The guard's engine; the mutex keeps it from going away while the signal
// thread asks it to stop.
std::mutex engineLock;
TTandor* runningEngine = nullptr;

void OnStopSignal(int signal) {
  std::lock_guard lock(engineLock);
  if (!runningEngine) TStopSignals::DieOf(signal);
  runningEngine->RequestStop();
  const std::string note =
      "tandor: " + std::string(strsignal(signal)) + ", stopping at the next safe point\n";
  [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, note.data(), note.size());
}

}  // namespace

StopSignalThread::StopSignalThread() : signals_(OnStopSignal) {}

StopOnSignal::StopOnSignal(TTandor& engine) {
  std::lock_guard lock(engineLock);
  runningEngine = &engine;
}

StopOnSignal::~StopOnSignal() {
  std::lock_guard lock(engineLock);
  runningEngine = nullptr;
}

}  // namespace tandor::cli
