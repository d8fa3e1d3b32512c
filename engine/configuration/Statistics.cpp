// Resetting the replication statistics kept in the configuration: the
// counters of relations and of schema rows.
#include <fmt/printf.h>

#include "core/Tandor.h"

namespace tandor {

namespace {

// Runs one statement in the engine's configuration transaction and commits
// it afterwards, also when the statement fails: a transaction that was
// already running keeps its context (commit retaining).
void RunStatisticsStatement(TTandor& t, const std::string& sql) {
  TIBDatabase* db = t.ConfigDatabase();
  if (!db) TandorError("No configuration database", ekError);
  TIBTransaction& tr = t.ConfigTransaction();
  const bool wasActive = tr.InTransaction();
  if (!wasActive) t.StartTrans(tr);
  TIBSQL q(db, &tr);
  q.ParamCheck = false;
  q.SetSQL(sql);
  try {
    t.RunQuery(q);
  } catch (...) {
    try {
      t.CommitTrans(tr, wasActive);
    } catch (...) {
      // the statement's own error tells more
    }
    throw;
  }
  q.Close();
  t.CommitTrans(tr, wasActive);
}

}  // namespace

void TTandor::ClearStatistics(int32_t schemaId, int32_t groupId, int32_t relationId) {
  RunStatisticsStatement(
      *this, fmt::sprintf("UPDATE %s SET S_INSERT=0,S_DELETE=0,S_UPDATE=0,S_ERROR=0,S_CONFLICT=0,"
                          "S_MSEC=0 WHERE (SCHEMAID=%d OR %d=0) AND (GROUPID=%d OR %d=0) AND "
                          "(RELATIONID=%d OR %d=0)",
                          ConfigTable("RELATIONS"), schemaId, schemaId, groupId, groupId,
                          relationId, relationId));
}

void TTandor::ClearSchemaStatistics(int32_t schemaId) {
  RunStatisticsStatement(
      *this, fmt::sprintf("UPDATE %s SET S_INSERT=0,S_DELETE=0,S_UPDATE=0,S_ERROR=0,S_CONFLICT=0,"
                          "S_MSEC=0 WHERE SCHEMAID=%d OR %d=0",
                          ConfigTable("SCHEMATA"), schemaId, schemaId));
}

}  // namespace tandor
