#pragma once
// The server's status file: after every run, per task, when it last ran,
// how the run ended and, for runs on a source database, the figures of
// every target it serves (pending changes, age of the oldest, unresolved
// manual-log rows, last successful delivery). JSON, replaced as a whole
// through a temporary file and a rename, so a reader never sees half of it.
// "tandor status" reads the last successful deliveries back from it.
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "monitor/ReplStatus.h"

namespace tandor {

// (schema, group, target database).
using TTargetKey = std::tuple<int32_t, int32_t, int32_t>;
inline TTargetKey KeyOf(const TTargetStatus& t) { return {t.SchemaId, t.GroupId, t.DBId}; }

struct TTaskStatus {
  std::string Task;
  int ReplType = 0;
  int32_t DBId = 0;
  std::string DBName;
  double LastStart = 0, LastEnd = 0;  // date-time values; 0 = never
  // End of the last run that delivered everything it found.
  double LastSuccess = 0;
  // "delivered", "incomplete" (a change, step or target failed or is still
  // pending), "stopped" (on request, work left), "error"; empty: never ran.
  std::string Result;
  std::string Error;  // the run's error message
  // Figures of the source after the run, or why there are none.
  std::optional<TSourceStatus> Figures;
  std::string FiguresError;
  // Per target: end of the last run after which nothing that had waited for
  // it at the start of the run was still waiting, and no change had failed.
  std::map<TTargetKey, double> TargetSuccess;
};

// "yyyy-mm-dd hh:nn:ss", or null for 0.
nlohmann::json StampJson(double value);
// One target's figures; lastSuccess may be absent.
nlohmann::json TargetJson(const TTargetStatus& t, std::optional<double> lastSuccess);
nlohmann::json TaskJson(const TTaskStatus& s);

// The whole file: {"written": ..., "tasks": [...]}.
std::string StatusFileText(const std::vector<TTaskStatus>& tasks, double written);

// Writes text to path through path + ".tmp" (flushed to disk) and a rename.
// Raises std::runtime_error naming the file.
void WriteFileAtomically(const std::string& path, const std::string& text);

// The records of a status file (figures included); none when the file is
// missing. A file that does not parse raises std::runtime_error naming it.
std::vector<TTaskStatus> ReadStatusFile(const std::string& path);

// The newest last successful delivery of each target over every task of a
// status file. A missing file gives none; a file that does not parse
// raises std::runtime_error naming it.
std::map<TTargetKey, double> ReadTargetSuccesses(const std::string& path);

}  // namespace tandor
