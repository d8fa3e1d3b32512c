/*
 * Sorts each handled change into a statistics column and sums its counts and milliseconds in
 * memory, keyed by (schema, group, relation) and by schema. Add triggers Flush once a second has
 * passed since the last flush. Flush turns each sum into an additive UPDATE of RELATIONS or
 * SCHEMATA, then empties both maps.
 */
#include "apply/RunStatistics.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <chrono>

#include "core/Tandor.h"

namespace tandor {

// Any other letter counts as an update, including 'U' and an empty ' '.
TStatColumn DoneColumn(char replType) {
  switch (replType) {
    case 'D':
      return TStatColumn::Delete;
    case 'I':
      return TStatColumn::Insert;
    default:
      return TStatColumn::Update;
  }
}

TStatColumn FailedColumn(TErrorKind kind) {
  return kind == ekConflict ? TStatColumn::Conflict : TStatColumn::Error;
}

// condition is appended after S_KEEP='N', for example " AND SCHEMAID=3", and applies to both
// tables alike.
void TRunStatistics::Reset(TTandor& engine, const std::string& condition) {
  const std::string reset =
      "UPDATE %s SET S_INSERT=0,S_DELETE=0,S_UPDATE=0,S_MSEC=0,S_ERROR=0,S_CONFLICT=0 WHERE "
      "S_KEEP='N'";
  for (const char* table : {"RELATIONS", "SCHEMATA"})
    engine.ExecStatement(engine.ConfigDatabase(),
                         fmt::sprintf(reset, engine.ConfigTable(table)) + condition);
}

void TRunStatistics::Add(int32_t schemaId, int32_t groupId, int32_t relationId, TStatColumn column,
                         uint32_t ms) {
  relations_[{schemaId, groupId, relationId}].Add(column, ms);
  schemas_[schemaId].Add(column, ms);
  // The time is checked after adding, so the change just added goes out in this flush.
  if (Clock::now() - lastFlush_ >= std::chrono::seconds(1)) Flush();
}

void TRunStatistics::Flush() {
  // The time is taken before writing, so a slow flush does not shorten the next interval.
  lastFlush_ = Clock::now();
  for (const auto& [key, c] : relations_) {
    // The key order is schema, group, relation, while the WHERE clause names relation before
    // group.
    const auto [schemaId, groupId, relationId] = key;
    try {
      engine_.ExecStatement(
          engine_.ConfigDatabase(),
          fmt::sprintf(
              "UPDATE %s SET %sS_MSEC=S_MSEC+%d WHERE SCHEMAID=%d AND RELATIONID=%d AND GROUPID=%d",
              engine_.ConfigTable("RELATIONS"), c.Columns(), c.ms, schemaId, relationId, groupId));
    } catch (const std::exception&) {
      engine_.LogError(fmt::sprintf(
          "RELATIONS statistic update error (overflow ?) (SCHEMAID:%d, GROUPID%d, RELATIONID:%d)",
          schemaId, groupId, relationId));
    }
  }
  for (const auto& [schemaId, c] : schemas_) {
    try {
      engine_.ExecStatement(
          engine_.ConfigDatabase(),
          fmt::sprintf("UPDATE %s SET %sS_MSEC=S_MSEC+%d WHERE SCHEMAID=%d",
                       engine_.ConfigTable("SCHEMATA"), c.Columns(), c.ms, schemaId));
    } catch (const std::exception&) {
      engine_.LogError(
          fmt::sprintf("SCHEMATA statistic update error (overflow ?) (SCHEMAID:%d)", schemaId));
    }
  }
  // The maps are cleared whether or not statements failed, so failed sums are not retried.
  relations_.clear();
  schemas_.clear();
}

void TRunStatistics::Counts::Add(TStatColumn column, uint32_t t) {
  switch (column) {
    case TStatColumn::Insert:
      ++ins;
      break;
    case TStatColumn::Update:
      ++upd;
      break;
    case TStatColumn::Delete:
      ++del;
      break;
    case TStatColumn::Conflict:
      ++conflict;
      break;
    case TStatColumn::Error:
      ++error;
      break;
  }
  // Milliseconds accumulate whichever column is counted.
  ms += t;
}

std::string TRunStatistics::Counts::Columns() const {
  std::string s;
  auto add = [&](const char* name, int64_t n) {
    // {0} repeats the name: ins 3 gives "S_INSERT=S_INSERT+3,". The trailing comma joins the text
    // to the S_MSEC assignment that follows.
    if (n) s += fmt::format("{0}={0}+{1},", name, n);
  };
  add("S_INSERT", ins);
  add("S_UPDATE", upd);
  add("S_DELETE", del);
  add("S_CONFLICT", conflict);
  add("S_ERROR", error);
  return s;
}

}  // namespace tandor
