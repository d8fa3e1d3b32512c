#pragma once
// Which commands of the server window are enabled and which table pages are
// shown, from a snapshot of the window and the selected task. Pure, so the
// rules are tested without a display; the window applies the result every
// update tick.

namespace tandor {
class TTandorDataModule;
}

namespace tandor::ui {

// Pages of the window, in tab order.
enum class TPage { Tasks = 0, ReplLog, DBLog, ReplLogTable, ManLogTable, TransferTable, Monitor };

struct TWindowSnapshot {
  TPage Page = TPage::Tasks;
  int TaskCount = 0;
  int Selected = -1;  // index of the selected task, -1 none
  int SelectedType = 0;
  bool SelectedRunning = false;
  bool AnyRunning = false;
  bool DisableChecked = false;  // "Disable all timers && events"
};

struct TActionStates {
  bool Clear = false, NewTask = false, EditTask = false, DeleteTask = false;
  bool MoveUp = false, MoveDown = false, Replicate = false, Stop = false, Stat = false;
  bool ClearCache = false, StopAll = false, DisableINIChecking = false;
  bool ReplLogTablePage = false, ManLogTablePage = false, TransferTablePage = false;
};

TActionStates ComputeActionStates(const TWindowSnapshot& S);

// The snapshot of the module's tasks for a selection and page.
TWindowSnapshot Snapshot(const TTandorDataModule& Module, int Selected, TPage Page,
                         bool DisableChecked);

}  // namespace tandor::ui
