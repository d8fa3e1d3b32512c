#include "StopOnSignal.h"

#include <atomic>

namespace tandor::cli {
namespace {

std::atomic<TTandor*> runningEngine{nullptr};

extern "C" void RequestStopOfRunningEngine(int) {
  if (TTandor* e = runningEngine.load()) e->RequestStop();
}

}  // namespace

StopOnSignal::StopOnSignal(TTandor& engine) {
  runningEngine = &engine;
  struct sigaction sa {};
  sa.sa_handler = RequestStopOfRunningEngine;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &oldInt_);
  sigaction(SIGTERM, &sa, &oldTerm_);
}

StopOnSignal::~StopOnSignal() {
  sigaction(SIGINT, &oldInt_, nullptr);
  sigaction(SIGTERM, &oldTerm_, nullptr);
  runningEngine = nullptr;
}

}  // namespace tandor::cli
