/*
 * Decides which window actions are available. Snapshot gathers the page, the task count, the
 * selected task's type and running state, and whether any task runs; ComputeActionStates turns
 * that into one flag per action.
 */
#include "ActionRules.h"

#include "DataModule.h"
#include "Task.h"

namespace tandor::ui {

TActionStates ComputeActionStates(const TWindowSnapshot& S) {
  TActionStates a;
  const bool tasks = S.Page == TPage::Tasks;
  const bool selected = S.Selected >= 0 && S.Selected < S.TaskCount;
  a.Clear = S.Page == TPage::ReplLog || S.Page == TPage::DBLog;
  a.NewTask = tasks;
  a.EditTask = tasks && selected;
  a.DeleteTask = tasks && selected && !S.SelectedRunning;
  // Moving needs at least two tasks and none running. Example: with 3 tasks and task 0 selected,
  // MoveUp is false and MoveDown is true.
  const bool movable = tasks && selected && S.TaskCount >= 2 && !S.AnyRunning;
  a.MoveUp = movable && S.Selected > 0;
  a.MoveDown = movable && S.Selected < S.TaskCount - 1;
  a.Replicate = selected && !S.SelectedRunning;
  a.Stop = selected && S.SelectedRunning;
  a.Stat = selected && S.SelectedType < 4;
  a.ClearCache = selected && (S.SelectedType == 0 || S.SelectedType == 3) && !S.SelectedRunning;
  a.StopAll = S.AnyRunning;
  a.DisableINIChecking = !S.DisableChecked;
  a.ReplLogTablePage = a.ManLogTablePage = selected && S.SelectedType < 4;
  a.TransferTablePage = selected && (S.SelectedType == 1 || S.SelectedType == 2);
  return a;
}

TWindowSnapshot Snapshot(const TTandorDataModule& Module, int Selected, TPage Page,
                         bool DisableChecked) {
  TWindowSnapshot s;
  s.Page = Page;
  s.TaskCount = static_cast<int>(Module.Tasks().size());
  // An out-of-range selection becomes -1, so the selected type and running state keep the
  // snapshot's defaults.
  s.Selected = Selected >= 0 && Selected < s.TaskCount ? Selected : -1;
  if (s.Selected >= 0) {
    const TTandorTask& t = *Module.Tasks()[s.Selected];
    s.SelectedType = t.ReplType;
    s.SelectedRunning = t.IsRunning();
  }
  s.AnyRunning = Module.RunningTaskCount() > 0;
  s.DisableChecked = DisableChecked;
  return s;
}

}  // namespace tandor::ui
