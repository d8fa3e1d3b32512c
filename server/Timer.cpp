/*
 * Enabling sets the due time one interval ahead; each Poll that reaches it re-arms the timer from
 * Now and then calls OnTimer.
 */
#include "Timer.h"

namespace tandor {

void TTimer::SetEnabled(bool Value, Clock::time_point Now) {
  if (Value && !enabled_) due_ = Now + interval_;
  enabled_ = Value;
}

bool TTimer::Poll(Clock::time_point Now) {
  if (!enabled_ || Now < due_) return false;
  due_ = Now + interval_;
  if (OnTimer) OnTimer();
  return true;
}

}  // namespace tandor
