#pragma once
// Statistics of a replication run in the configuration: per relation and
// per schema the changes inserted, updated, deleted, refused as conflicts
// or failed, and the milliseconds spent (RELATIONS and SCHEMATA, columns
// S_INSERT, S_UPDATE, S_DELETE, S_CONFLICT, S_ERROR, S_MSEC). The counts are
// summed in memory and written at most once a second and by Flush: a
// configuration commit per change would cost more than the change itself.
// Used by the thread that runs its engine.
#include <cstdint>
#include <map>
#include <string>
#include <tuple>

#include "core/Elapsed.h"
#include "core/TandorError.h"

namespace tandor {

class TTandor;

// The statistics column that a handled change counts in.
enum class TStatColumn : uint8_t { Insert, Update, Delete, Conflict, Error };

// A change applied without error: its operation ('D', 'I', else an update).
TStatColumn DoneColumn(char replType);
// A change that an engine error refused: conflicts apart from the rest.
TStatColumn FailedColumn(TErrorKind kind);

class TRunStatistics {
 public:
  explicit TRunStatistics(TTandor& engine) : engine_(engine) {}
  TRunStatistics(const TRunStatistics&) = delete;
  TRunStatistics& operator=(const TRunStatistics&) = delete;

  // Zeroes the statistics of the relations and schemas that do not keep
  // theirs (S_KEEP='N'); condition (" AND ...", or empty) restricts the rows.
  static void Reset(TTandor& engine, const std::string& condition);

  void Add(int32_t schemaId, int32_t groupId, int32_t relationId, TStatColumn column, uint32_t ms);
  // Writes what was added since the last write. A failed statement is
  // logged on DBLog and its counts are dropped; nothing is raised.
  void Flush();

 private:
  struct Counts {
    int64_t ins = 0, upd = 0, del = 0, conflict = 0, error = 0, ms = 0;
    void Add(TStatColumn column, uint32_t t);
    // "S_INSERT=S_INSERT+n," for every column with a count.
    std::string Columns() const;
  };
  TTandor& engine_;
  std::map<std::tuple<int32_t, int32_t, int32_t>, Counts> relations_;
  std::map<int32_t, Counts> schemas_;
  Clock::time_point lastFlush_ = Clock::now();
};

}  // namespace tandor
