/*
 * Runs the synchronization of one replication schema. Synchronize builds a TSyncRun. Run checks
 * the schema type, opens the source connection and guards the whole run. SyncAll zeroes the
 * relation statistics, then handles each target in turn. SyncTarget parses every relation's
 * actions once, then makes passes: pass m runs action m of each relation through SyncTable, which
 * picks the database or text writer by the writer's dynamic type. Counters from each table go into
 * the engine's shared SyncResult and into the RELATIONS and SCHEMATA statistics, and the
 * configuration transaction is committed after each table.
 */
#include "sync/SyncRun.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <chrono>
#include <cstdio>

#include "apply/TargetDatabase.h"
#include "logging/Connect.h"
#include "sync/SyncTable.h"

namespace tandor {

namespace {

using Clock = std::chrono::steady_clock;

// This is the steady clock in milliseconds, cut to 32 bits. Elapsed times are taken by unsigned
// subtraction, which stays right across a wrap for spans under about 49 days.
uint32_t Ticks() {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
          .count());
}

// Two significant digits, exponent written as "E" and digits ("1.2E4").
std::string TwoDigits(double value) {
  // For example, 12345 gives "1.2e+04", then "1.2E4"; 350 gives "3.5E2"; 42 has no exponent and
  // stays "42".
  std::string s = fmt::sprintf("%.2g", value);
  const size_t e = s.find('e');
  if (e == std::string::npos) return s;
  const int exponent = std::stoi(s.substr(e + 1));
  return s.substr(0, e) + "E" + std::to_string(exponent);
}

}  // namespace

void TTandor::Synchronize(int32_t schemaId, const TIntegerOpenArray& groupIds,
                          const TIntegerOpenArray& tgtDBIds) {
  TSyncRun(*this, schemaId, groupIds, tgtDBIds).Run();
}

void TTandor::SyncTable(TReplTargetDatabase& target, const TSyncRecord& sync, TIBDatabase* source,
                        TSyncCounters& counters) {
  // Writer types other than the two handled here raise an error naming the database.
  if (auto* ib = dynamic_cast<TReplTargetDatabase_IB*>(&target))
    return SyncTableIB(*this, *ib, sync, source, counters);
  if (auto* text = dynamic_cast<TReplTargetDatabase_Logger*>(&target))
    return SyncTableText(*this, *text, sync, source, counters);
  TandorError(fmt::sprintf("Database %d cannot be synchronized", target.DBId), ekError);
}

// total_ is bound to the engine's SyncResult, so the counts stay readable after the run object is
// gone.
TSyncRun::TSyncRun(TTandor& engine, int32_t schemaId, const TIntegerOpenArray& groupIds,
                   const TIntegerOpenArray& tgtDBIds)
    : engine_(engine),
      schemaId_(schemaId),
      groupIds_(groupIds),
      tgtDBIds_(tgtDBIds),
      cfgTr_(engine.ConfigTransaction()),
      total_(engine.SyncResult()) {}

void TSyncRun::Run() {
  // The totals are cleared before any check, so a refused schema reports zeros.
  total_ = {};
  if (engine_.SchemaType(schemaId_) != 0)
    TandorError(fmt::sprintf("Schema %d is not replication type", schemaId_), ekConflict);
  if (!cfgTr_.InTransaction()) engine_.StartTrans(cfgTr_);
  runStart_ = Ticks();
  cond_ = fmt::sprintf("S.SCHEMAID=%d", schemaId_) +
          TTandor::IdCondition(groupIds_, "S.GROUPID", " AND ", "");
  sourceId_ = engine_.SourceDbId(schemaId_);
  source_ = engine_.ConnectRepl(schemaId_, false, sourceId_, 0);
  if (!source_)
    TandorError(fmt::sprintf("Source database %d of schema %d not defined", sourceId_, schemaId_),
                ekConflict);
  const std::string totalLine = "TOTAL: %d, D:%d, U:%d, I: %d";
  // On any failure, the TOTAL line is still logged with the counts so far. The configuration
  // transaction is rolled back, and an error from that rollback is dropped so the original
  // exception is the one rethrown. The source connection is released on both paths.
  try {
    SyncAll();
  } catch (...) {
    Log(fmt::sprintf(totalLine, total_.Rows, total_.Deleted, total_.Updated, total_.Inserted));
    try {
      engine_.RollbackTrans(cfgTr_, false, true);
    } catch (...) {
    }
    source_.reset();
    throw;
  }
  Log(fmt::sprintf(totalLine, total_.Rows, total_.Deleted, total_.Updated, total_.Inserted));
  source_.reset();
}

void TSyncRun::SyncAll() {
  // The target condition is added only after this statement, so the reset covers the selected
  // groups' relations whichever targets were chosen. Relations with S_KEEP other than 'N' keep
  // their figures.
  engine_.ExecStatement(engine_.ConfigDatabase(),
                        fmt::sprintf("UPDATE %s SET S_INSERT=0,S_DELETE=0,S_UPDATE=0,S_MSEC=0,"
                                     "S_ERROR=0,S_CONFLICT=0 WHERE S_KEEP='N'",
                                     engine_.ConfigTable("RELATIONS") + " S") +
                            " AND " + cond_);
  cond_ += TTandor::IdCondition(tgtDBIds_, "S.DBID", " AND ", "");
  engine_.CommitTrans(cfgTr_, true);
  engine_.ResetCache(true);
  // The target list is read whole before any target runs. A stop request is checked between
  // targets.
  for (const TTargetRow& t : ReadTargets()) {
    if (engine_.StopRequested()) break;
    SyncTarget(t);
  }
  WriteSchemaStatistics();
  engine_.CommitTrans(cfgTr_, false);
}

std::vector<TSyncRun::TTargetRow> TSyncRun::ReadTargets() {
  std::vector<TTargetRow> targets;
  TIBSQL q(engine_.ConfigDatabase(), &cfgTr_);
  // Each group and database pair is listed once, group 0 is excluded, and pairs come in group,
  // then database order.
  q.SetSQL("SELECT DISTINCT S.GROUPID,S.DBID FROM " + engine_.ConfigTable("RELATIONS") +
           " R INNER JOIN " + engine_.ConfigTable("SCHEMADB") +
           " S ON R.SCHEMAID=S.SCHEMAID AND R.GROUPID=S.GROUPID WHERE " + cond_ +
           " AND S.GROUPID<>0 ORDER BY S.GROUPID,S.DBID");
  for (engine_.RunQuery(q); !q.Eof(); engine_.NextQuery(q))
    targets.push_back({q.Fields(0).AsInteger(), q.Fields(1).AsInteger()});
  engine_.CloseQuery(q, true);
  return targets;
}

// The relation list is read whole: the configuration transaction is
// committed between tables.
std::vector<TSyncRun::TRelationRow> TSyncRun::ReadRelations(int32_t groupId) {
  std::vector<TRelationRow> relations;
  TIBSQL q(engine_.ConfigDatabase(), &cfgTr_);
  q.SetSQL("SELECT RELATIONID,SYNCACTIONS,RELATIONNAME FROM " + engine_.ConfigTable("RELATIONS") +
           fmt::sprintf(" WHERE SCHEMAID=%d AND GROUPID=%d AND SYNCACTIONS IS NOT NULL "
                        "ORDER BY SYNCORDER",
                        schemaId_, groupId));
  for (engine_.RunQuery(q); !q.Eof(); engine_.NextQuery(q))
    relations.push_back(
        {q.Fields(0).AsInteger(), q.Fields(1).AsString(), q.Fields(2).AsString(), false, {}});
  engine_.CloseQuery(q, true);
  return relations;
}

void TSyncRun::SyncTarget(const TTargetRow& row) {
  std::unique_ptr<TReplTargetDatabase> writer;
  TIBDatabase* targetDb = nullptr;
  try {
    writer = engine_.CreateTargetDatabase(schemaId_, row.GroupId, "DBID", row.DBId);
    if (!writer) return;
    if (auto* ib = dynamic_cast<TReplTargetDatabase_IB*>(writer.get())) targetDb = ib->Database();
    const TTarget target{row, *writer, targetDb};
    std::vector<TRelationRow> relations = ReadRelations(row.GroupId);
    // Each text is parsed once, with names resolved. A refused text is logged here and leaves
    // Valid false, so every pass skips that relation.
    for (TRelationRow& rel : relations) {
      try {
        TTandor::ParseSyncActions(rel.Text, true, rel.Actions);
        rel.Valid = true;
      } catch (const std::exception& e) {
        LogFailure(e, Where(target, rel));
      }
    }
    // This pass loop ends when no relation has an action after m. For example, if relation A has 2
    // actions and B has 1, pass 0 runs A0 and B0, with A setting more; pass 1 runs A1 while B
    // returns at once; then the loop stops.
    bool more = true;
    for (size_t m = 0; more && !engine_.StopRequested(); ++m) {
      more = false;
      for (const TRelationRow& rel : relations) {
        if (engine_.StopRequested()) break;
        if (!rel.Valid) continue;
        try {
          RunAction(target, rel, m, more);
        } catch (const std::exception& e) {
          // A lost connection ends the whole run, while any other error only skips this relation's
          // action.
          if (IsLost(e, targetDb)) throw;
          LogFailure(e, Where(target, rel));
        }
      }
    }
  } catch (const std::exception& e) {
    if (IsLost(e, targetDb)) throw;
    // Errors from creating the writer or reading relations are logged under the target's name, or
    // its id when no writer exists.
    LogFailure(e, writer ? fmt::sprintf("target \"%s\"", writer->Name)
                         : fmt::sprintf("target database %d", row.DBId));
  }
  writer.reset();
  engine_.PumpMessages();
}

void TSyncRun::RunAction(const TTarget& target, const TRelationRow& rel, size_t m, bool& more) {
  const TTargetRow& t = target.Row;
  // DBID receives the source id and DB2ID the target id.
  engine_.ResetBuiltins(
      {"SCHEMAID", "GROUPID", "DBID", "DB2ID", "RELATIONID"}, true,
      {std::to_string(schemaId_), std::to_string(t.GroupId), std::to_string(sourceId_),
       std::to_string(t.DBId), std::to_string(rel.Id)});
  const TSyncActions& actions = rel.Actions;
  if (m >= actions.Actions.size()) return;
  // A relation with fewer actions returns without touching more, so it cannot extend the passes.
  if (m + 1 < actions.Actions.size()) more = true;
  TIBDatabase* src = source_->db();
  const std::string& prefix = source_->Props.ObjPrefix;
  TSyncRecord sync;
  sync.SchemaId = schemaId_;
  sync.GroupId = t.GroupId;
  sync.SourceDBId = sourceId_;
  sync.TargetDBId = t.DBId;
  sync.RelationId = rel.Id;
  sync.RelationName = rel.Name;
  sync.Action = actions.Actions[m];
  sync.Action.SrcWhere = engine_.Expand(sync.Action.SrcWhere, src, prefix);
  sync.Action.TgtWhere = engine_.Expand(sync.Action.TgtWhere, src, prefix);
  Log(fmt::sprintf("GroupId: %d, DBId: %d, %d-\"%s\", act: %x/%s", t.GroupId, t.DBId,
                   static_cast<int>(m), rel.Name, sync.Action.Flags, sync.Action.SrcWhere));

  TSyncCounters counters;
  counters.StartTicks = Ticks();
  try {
    engine_.SyncTable(target.Writer, sync, src, counters);
  } catch (...) {
    // Partial counts reach the totals before the error is rethrown.
    AddTotals(counters, sync.Action.Flags);
    throw;
  }
  AddTotals(counters, sync.Action.Flags);
  const uint32_t ms = Ticks() - counters.StartTicks;
  // The average uses time since the run started, not this table's time, and the +1 ms keeps it
  // from dividing by zero. For example, 1200 rows after 2 minutes gives 600, shown as "6E2".
  const double minutes = (Ticks() - runStart_ + 1) / 60000.0;
  Log(fmt::sprintf("TBL: %d, D:%d, U:%d, I: %d, TIME: %d sec, AVRG: %s rec/min", counters.Rows,
                   counters.Deleted, counters.Updated, counters.Inserted,
                   static_cast<int>(ms / 1000), TwoDigits(counters.Rows / minutes)));
  WriteRelationStatistics(target, rel, counters, ms);
  // Committing after every table keeps its statistics even if a later failure rolls back the
  // configuration transaction.
  engine_.CommitTrans(cfgTr_, true);
  engine_.DoUpdateStatus(Ticks() - runStart_, static_cast<uint32_t>(walked_));
}

void TSyncRun::AddTotals(const TSyncCounters& counters, int32_t flags) {
  total_.Deleted += counters.Deleted;
  total_.Updated += counters.Updated;
  total_.Inserted += counters.Inserted;
  total_.Errors += counters.Errors;
  total_.DBErrors += counters.DBErrors;
  walked_ += counters.Rows;
  // These flags are never reset during the run, so the TOTAL rows are those of the run's first
  // source-looping action plus its first target-looping action (bit 4 set). Every other figure is
  // summed for all actions.
  bool& counted = (flags & 4) ? targetLoopCounted_ : sourceLoopCounted_;
  if (!counted) {
    counted = true;
    total_.Rows += counters.Rows;
  }
}

void TSyncRun::WriteRelationStatistics(const TTarget& target, const TRelationRow& rel,
                                       const TSyncCounters& counters, uint32_t ms) {
  try {
    engine_.ExecStatement(
        engine_.ConfigDatabase(),
        "UPDATE " + engine_.ConfigTable("RELATIONS") +
            fmt::sprintf(" SET S_MSEC=S_MSEC+%d,S_INSERT=S_INSERT+%d,S_UPDATE=S_UPDATE+%d,"
                         "S_DELETE=S_DELETE+%d,S_ERROR=S_ERROR+%d,S_CONFLICT=S_CONFLICT+%d",
                         static_cast<int>(ms), counters.Inserted, counters.Updated,
                         counters.Deleted, counters.Errors, counters.DBErrors) +
            fmt::sprintf(" WHERE SCHEMAID=%d AND GROUPID=%d AND RELATIONID=%d", schemaId_,
                         target.Row.GroupId, rel.Id));
  } catch (const std::exception& e) {
    if (IsLost(e, target.Database)) throw;
    // A statistics failure is only logged: it does not count as a failure and does not roll back.
    engine_.LogError(fmt::sprintf(
        "RELATIONS statistic update error (overflow ?) (SCHEMAID:%d, GROUPID%d, RELATIONID:%d)",
        schemaId_, target.Row.GroupId, rel.Id));
  }
}

void TSyncRun::WriteSchemaStatistics() {
  try {
    // Schema figures are set from the run totals, not added to the stored values.
    engine_.ExecStatement(
        engine_.ConfigDatabase(),
        "UPDATE " + engine_.ConfigTable("SCHEMATA") +
            fmt::sprintf(" SET S_MSEC=%d,S_INSERT=%d,S_UPDATE=%d,S_DELETE=%d,S_ERROR=%d,"
                         "S_CONFLICT=%d",
                         static_cast<int>(Ticks() - runStart_), total_.Inserted, total_.Updated,
                         total_.Deleted, total_.Errors, total_.DBErrors) +
            fmt::sprintf(" WHERE SCHEMAID=%d", schemaId_));
  } catch (const std::exception& e) {
    if (IsLost(e, nullptr)) throw;
    engine_.LogError(
        fmt::sprintf("SCHEMATA statistic update error (overflow ?) (SCHEMAID:%d)", schemaId_));
  }
}

bool TSyncRun::IsLost(const std::exception& e, TIBDatabase* target) {
  // The connection counts as lost if the source or target connection is lost, or if the
  // configuration database exists but is disconnected.
  if (engine_.IsConnectionLost(e, source_->db())) return true;
  if (target && engine_.IsConnectionLost(e, target)) return true;
  return engine_.ConfigDatabase() && !engine_.ConfigDatabase()->Connected();
}

void TSyncRun::LogFailure(const std::exception& e, const std::string& where) {
  try {
    // The rollback drops configuration changes not yet committed since the last table.
    engine_.RollbackTrans(cfgTr_, true, true);
  } catch (...) {
    // The failure itself is what gets reported.
  }
  ++total_.Failures;
  engine_.LogError(fmt::sprintf("%s [%s]", e.what(), where));
}

void TSyncRun::Log(const std::string& text) {
  if (engine_.ReplLog) engine_.ReplLog->Log(engine_.LogName, 0, text);
}

std::string TSyncRun::Where(const TTarget& target, const TRelationRow& rel) const {
  // This text is added in brackets after the error message in the log.
  return fmt::sprintf("relation %d \"%s\", source \"%s\", target \"%s\"", rel.Id, rel.Name,
                      source_->Props.Name, target.Writer.Name);
}

}  // namespace tandor
