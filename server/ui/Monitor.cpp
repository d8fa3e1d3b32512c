#include "Monitor.h"

#include <fmt/format.h>

#include <algorithm>

#include "DataModule.h"
#include "IBSQL.h"
#include "IBTransaction.h"
#include "Task.h"

namespace tandor::ui {

namespace {

int64_t MinuteOf(TMonitorClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::minutes>(t.time_since_epoch()).count();
}

// The log rows of the task's schemas (and groups), as the log page shows them.
std::string PendingSql(const TTandorTask& Task, int Dialect) {
  std::string where = TTandor::IdCondition(Task.SchemaIds, "SCHEMAID", "", "");
  if (Task.GroupId > 0 || !Task.GroupIds.empty()) {
    const std::string groups = TTandor::IdCondition(
        Task.GroupIds.empty() ? TIntegerOpenArray{Task.GroupId} : Task.GroupIds, "GROUPID", "", "");
    where += (where.empty() ? "" : " AND ") + groups;
  }
  return "SELECT COUNT(*) FROM " + TTandor::QuoteIdent(Dialect, Task.DBProps.ObjPrefix + "LOG") +
         (where.empty() ? "" : " WHERE " + where);
}

// The module's task object with that serial number, if it is still there.
TTandorTask* Alive(TTandorDataModule& Module, uint64_t Serial) {
  for (const auto& t : Module.Tasks())
    if (t->Serial == Serial) return t.get();
  return nullptr;
}

}  // namespace

TMonitorSampler::TMonitorSampler(std::chrono::seconds PendingEvery) : pendingEvery_(PendingEvery) {}

TMonitorSampler::~TMonitorSampler() = default;

int64_t TMonitorSampler::ReadPending(TTandorTask& Task, TIBTransaction& Transaction) {
  TIBDatabase* db = Transaction.DefaultDatabase();
  TIBSQL q(db, &Transaction);
  q.SetSQL(PendingSql(Task, db->SQLDialect));
  Task.StartTrans(Transaction);
  try {
    Task.RunQuery(q);
    const int64_t n = q.Eof() ? 0 : q.Fields(0).AsInt64();
    Task.CloseQuery(q, true);
    Task.RollbackTrans(Transaction, false, true);
    return n;
  } catch (...) {
    if (Transaction.InTransaction()) Task.RollbackTrans(Transaction, false, true);
    throw;
  }
}

void TMonitorSampler::LetGo(TTandorTask* Task, TState& State) {
  if (!State.Hold) return;
  TIBDatabase* db = State.Hold->DefaultDatabase();
  State.Hold.reset();
  // Gone with a reload of the task, which forgot every use: nothing to give back.
  if (Task && db && Task->TaskDatabase() && Task->TaskDatabase()->db() == db) {
    try {
      Task->DisconnectSource();
    } catch (const std::exception& e) {
      Task->LogError(Task->TaskMessage(e.what()));
    }
  }
}

void TMonitorSampler::ReadPendingOf(TTandorTask& Task, TState& State,
                                    TMonitorClock::time_point Now) {
  State.LastRead = Now;
  std::string error;
  try {
    if (State.Hold && !State.Hold->DefaultDatabase()) State.Hold.reset();  // the task reloaded
    if (!State.Hold) {
      Task.ConnectSource();
      try {
        State.Hold = std::make_unique<TIBTransaction>(
            Task.TaskDatabase()->db(),
            std::vector<std::string>{"read", "read_committed", "rec_version", "nowait"});
      } catch (...) {
        Task.DisconnectSource();
        throw;
      }
    }
    State.Pending.emplace_back(Now, ReadPending(Task, *State.Hold));
  } catch (const std::exception& e) {
    error = e.what();
    // A broken connection is not kept: the next reading connects afresh.
    LetGo(&Task, State);
  }
  if (!error.empty() && error != State.Error) Task.LogError(Task.TaskMessage("Monitor: " + error));
  State.Error = error;
}

void TMonitorSampler::Sample(TTandorDataModule& Module, TMonitorClock::time_point Now, bool Busy) {
  std::vector<std::pair<std::string, TState>> next;
  for (const auto& task : Module.Tasks()) {
    // The state of the same task object, if it is still there.
    auto it = std::find_if(states_.begin(), states_.end(), [&](const auto& s) {
      return s.first == task->TaskName && s.second.Serial == task->Serial;
    });
    TState state;
    if (it != states_.end()) {
      state = std::move(it->second);
      states_.erase(it);
    } else {
      state.Serial = task->Serial;
      state.FirstMinute = MinuteOf(Now);
    }
    state.LastMinute = MinuteOf(Now);
    const uint64_t total = task->TotalCount.load();
    if (total > state.Seen) state.Minutes[MinuteOf(Now)] += total - state.Seen;
    state.Seen = total;

    const bool due = !state.LastRead || Now - *state.LastRead >= pendingEvery_;
    if (due && !Busy && task->ReplType < 4 && !task->IsRunning() && task->EditLock == 0 &&
        Module.BusyCount == 0)
      ReadPendingOf(*task, state, Now);

    // The last hour only.
    const int64_t oldest = MinuteOf(Now - kWindow);
    state.Minutes.erase(state.Minutes.begin(), state.Minutes.lower_bound(oldest));
    state.FirstMinute = std::max(state.FirstMinute, oldest);
    std::erase_if(state.Pending, [&](const auto& p) { return p.first < Now - kWindow; });
    next.emplace_back(task->TaskName, std::move(state));
  }
  // Tasks that went: their connections went with them, or were given back
  // by a reload. The states of task objects still alive give back theirs.
  for (auto& [name, state] : states_) LetGo(Alive(Module, state.Serial), state);
  states_ = std::move(next);
}

void TMonitorSampler::Release(TTandorDataModule& Module) {
  for (auto& [name, state] : states_) LetGo(Alive(Module, state.Serial), state);
  states_.clear();
}

std::vector<TMonitorSeries> TMonitorSampler::Series() const {
  std::vector<TMonitorSeries> out;
  for (const auto& [name, state] : states_) {
    TMonitorSeries s;
    s.TaskName = name;
    // Minutes without changes are zero, so a line drops back between runs.
    for (int64_t m = state.FirstMinute; m <= state.LastMinute; ++m) {
      const auto it = state.Minutes.find(m);
      s.Applied.emplace_back(TMonitorClock::time_point(std::chrono::minutes(m)),
                             it == state.Minutes.end() ? 0 : it->second);
    }
    s.Pending = state.Pending;
    s.PendingError = state.Error;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace tandor::ui
