// SIGINT, SIGTERM and SIGHUP ask a running engine to stop at its next safe
// point (a change, a row or a package boundary) instead of killing the
// process. The signals never reach a handler (the database client's would
// shut the client down under the run): StopSignalThread, constructed first
// in main, blocks them in every thread and takes them on a thread of its
// own. A signal that arrives while a StopOnSignal guard is in place stops
// that guard's engine; outside a guarded run it ends the process as its
// default action would.
#pragma once

#include "StopSignals.h"
#include "core/Tandor.h"

namespace tandor::cli {

class StopSignalThread {
 public:
  StopSignalThread();

 private:
  TStopSignals signals_;
};

// One guard at a time.
class StopOnSignal {
 public:
  explicit StopOnSignal(TTandor& engine);
  ~StopOnSignal();
  StopOnSignal(const StopOnSignal&) = delete;
  StopOnSignal& operator=(const StopOnSignal&) = delete;
};

}  // namespace tandor::cli
