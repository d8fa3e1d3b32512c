#pragma once
// Work inside a transaction that is started and committed here when it was
// idle, rolled back on error; a transaction already active is left to its
// owner.
#include <utility>

#include "core/Tandor.h"

namespace tandor {

template <class F>
void InTransaction(TTandor& e, TIBTransaction& tr, F&& work) {
  const bool started = !tr.InTransaction();
  if (started) e.StartTrans(tr);
  try {
    std::forward<F>(work)();
    if (started) e.CommitTrans(tr, false);
  } catch (...) {
    if (started) e.RollbackTrans(tr, false, true);
    throw;
  }
}

// The engine's configuration transaction around one operation.
template <class F>
void InConfigTransaction(TTandor& e, F&& work) {
  InTransaction(e, e.ConfigTransaction(), std::forward<F>(work));
}

}  // namespace tandor
