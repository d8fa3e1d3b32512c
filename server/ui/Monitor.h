#pragma once
// The monitor page without its charts: per task, the changes applied in
// each minute (from the task's counters) and the changes still pending in
// its log (read now and then), over the last hour.
//
// Pending counts are read on the task's own connection, which the sampler
// keeps open between reads, in a short read-only transaction that never
// waits for a lock. They are not read while the task runs, while it is
// being edited, while the module is busy or while the window is inside
// other work (a run on the main thread), so reading never holds up a run.
// Main thread only.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tandor {
class TIBTransaction;
class TTandorDataModule;
class TTandorTask;
}  // namespace tandor

namespace tandor::ui {

using TMonitorClock = std::chrono::system_clock;

struct TMonitorSeries {
  std::string TaskName;
  // (start of the minute, changes applied in it), every minute since the
  // first sample, oldest first.
  std::vector<std::pair<TMonitorClock::time_point, uint64_t>> Applied;
  // (time of the reading, changes in the task's log), oldest first.
  std::vector<std::pair<TMonitorClock::time_point, int64_t>> Pending;
  std::string PendingError;  // why the last reading failed; empty when it worked
};

class TMonitorSampler {
 public:
  static constexpr std::chrono::minutes kWindow{60};

  // PendingEvery: the shortest time between two readings of one task's log.
  explicit TMonitorSampler(std::chrono::seconds PendingEvery = std::chrono::seconds(15));
  ~TMonitorSampler();
  TMonitorSampler(const TMonitorSampler&) = delete;
  TMonitorSampler& operator=(const TMonitorSampler&) = delete;

  // Takes one sample of every task of Module at Now. Busy: the caller is
  // inside other work; only the counters are read then.
  void Sample(TTandorDataModule& Module, TMonitorClock::time_point Now, bool Busy);
  // Lets go of every task connection the sampler holds (before the module
  // goes).
  void Release(TTandorDataModule& Module);

  // One series per task, in the module's order at the last sample.
  std::vector<TMonitorSeries> Series() const;

  // The changes in the log of Task's database that Task serves (its
  // schemas and groups); throws database errors.
  static int64_t ReadPending(TTandorTask& Task, TIBTransaction& Transaction);

 private:
  struct TState {
    uint64_t Serial = 0;                      // of the task object
    uint64_t Seen = 0;                        // TotalCount at the last sample
    std::map<int64_t, uint64_t> Minutes;      // minute number -> changes applied
    int64_t FirstMinute = 0, LastMinute = 0;  // of the samples kept
    std::vector<std::pair<TMonitorClock::time_point, int64_t>> Pending;
    std::optional<TMonitorClock::time_point> LastRead;
    std::string Error;
    // While set, the sampler holds one use of the task's connection; the
    // transaction forgets the connection when it goes (a reload).
    std::unique_ptr<TIBTransaction> Hold;
  };
  void ReadPendingOf(TTandorTask& Task, TState& State, TMonitorClock::time_point Now);
  void LetGo(TTandorTask* Task, TState& State);

  std::chrono::seconds pendingEvery_;
  std::vector<std::pair<std::string, TState>> states_;  // by task name, in task order
};

}  // namespace tandor::ui
