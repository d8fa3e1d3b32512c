// The synchronization run: for every target of a schema and every relation
// with sync actions, one SyncTable per action, in passes over the action
// numbers, with statistics in the configuration and a log line per table.
#include <fmt/format.h>
#include <fmt/printf.h>

#include <chrono>
#include <cstdio>

#include "apply/TargetDatabase.h"
#include "logging/Connect.h"

namespace tandor {

namespace {

using Clock = std::chrono::steady_clock;

uint32_t Ticks() {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
          .count());
}

// Two significant digits, exponent written as "E" and digits ("1.2E4").
std::string TwoDigits(double value) {
  std::string s = fmt::sprintf("%.2g", value);
  const size_t e = s.find('e');
  if (e == std::string::npos) return s;
  const int exponent = std::stoi(s.substr(e + 1));
  return s.substr(0, e) + "E" + std::to_string(exponent);
}

struct RelationRow {
  int32_t Id = 0;
  std::string Text;  // SYNCACTIONS
  std::string Name;
  bool Valid = false;  // false: the text was refused (logged once)
  TSyncActions Actions;
};

struct TargetRow {
  int32_t GroupId = 0;
  int32_t DBId = 0;
};

}  // namespace

void TTandor::Synchronize(int32_t schemaId, const TIntegerOpenArray& groupIds,
                          const TIntegerOpenArray& tgtDBIds) {
  lastSync_ = {};
  if (SchemaType(schemaId) != 0)
    TandorError(fmt::sprintf("Schema %d is not replication type", schemaId), ekConflict);
  TIBTransaction& cfgTr = ConfigTransaction();
  if (!cfgTr.InTransaction()) StartTrans(cfgTr);
  const uint32_t runStart = Ticks();
  auto replLog = [&](uint8_t channel, const std::string& text) {
    if (ReplLog) ReplLog->Log(LogName, channel, text);
  };

  std::string cond =
      fmt::sprintf("S.SCHEMAID=%d", schemaId) + IdCondition(groupIds, "S.GROUPID", " AND ", "");
  const int32_t sourceId = SourceDbId(schemaId);
  std::unique_ptr<TReplConnection> source = ConnectRepl(schemaId, false, sourceId, 0);
  if (!source)
    TandorError(fmt::sprintf("Source database %d of schema %d not defined", sourceId, schemaId),
                ekConflict);
  TIBDatabase* src = source->db();

  TSyncRunResult& total = lastSync_;
  // The TOTAL line's first figure: rows of the first action that loops the
  // source and of the first one that loops the target.
  bool sourceLoopCounted = false, targetLoopCounted = false;
  int32_t walked = 0;  // all rows, for the progress callback

  auto isLost = [&](const std::exception& e, TIBDatabase* target) {
    if (IsConnectionLost(e, src)) return true;
    if (target && IsConnectionLost(e, target)) return true;
    return ConfigDatabase() && !ConfigDatabase()->Connected();
  };
  // The error, then where it happened.
  auto logFailure = [&](const std::exception& e, const std::string& where) {
    try {
      RollbackTrans(cfgTr, true, true);
    } catch (...) {
      // The failure itself is what gets reported.
    }
    ++total.Failures;
    LogError(fmt::sprintf("%s [%s]", e.what(), where));
  };

  try {
    ExecStatement(ConfigDatabase(),
                  fmt::sprintf("UPDATE %s SET S_INSERT=0,S_DELETE=0,S_UPDATE=0,S_MSEC=0,S_ERROR=0,"
                               "S_CONFLICT=0 WHERE S_KEEP='N'",
                               ConfigTable("RELATIONS") + " S") +
                      " AND " + cond);
    cond += IdCondition(tgtDBIds, "S.DBID", " AND ", "");
    CommitTrans(cfgTr, true);
    ResetCache(true);

    std::vector<TargetRow> targets;
    {
      TIBSQL q(ConfigDatabase(), &cfgTr);
      q.SetSQL("SELECT DISTINCT S.GROUPID,S.DBID FROM " + ConfigTable("RELATIONS") +
               " R INNER JOIN " + ConfigTable("SCHEMADB") +
               " S ON R.SCHEMAID=S.SCHEMAID AND R.GROUPID=S.GROUPID WHERE " + cond +
               " AND S.GROUPID<>0 ORDER BY S.GROUPID,S.DBID");
      for (RunQuery(q); !q.Eof(); NextQuery(q))
        targets.push_back({q.Fields(0).AsInteger(), q.Fields(1).AsInteger()});
      CloseQuery(q, true);
    }

    for (const TargetRow& t : targets) {
      if (StopRequested()) break;
      std::unique_ptr<TReplTargetDatabase> writer;
      TIBDatabase* targetDb = nullptr;
      try {
        writer = CreateTargetDatabase(schemaId, t.GroupId, "DBID", t.DBId);
        if (!writer) continue;
        if (auto* ib = dynamic_cast<TReplTargetDatabase_IB*>(writer.get()))
          targetDb = ib->Database();
        // The relation list is read whole: the configuration transaction
        // is committed between tables.
        std::vector<RelationRow> relations;
        {
          TIBSQL q(ConfigDatabase(), &cfgTr);
          q.SetSQL("SELECT RELATIONID,SYNCACTIONS,RELATIONNAME FROM " + ConfigTable("RELATIONS") +
                   fmt::sprintf(" WHERE SCHEMAID=%d AND GROUPID=%d AND SYNCACTIONS IS NOT NULL "
                                "ORDER BY SYNCORDER",
                                schemaId, t.GroupId));
          for (RunQuery(q); !q.Eof(); NextQuery(q))
            relations.push_back({q.Fields(0).AsInteger(),
                                 q.Fields(1).AsString(),
                                 q.Fields(2).AsString(),
                                 false,
                                 {}});
          CloseQuery(q, true);
        }
        const std::string targetName = writer->Name;
        auto where = [&](const RelationRow& rel) {
          return fmt::sprintf("relation %d \"%s\", source \"%s\", target \"%s\"", rel.Id, rel.Name,
                              source->Props.Name, targetName);
        };
        for (RelationRow& rel : relations) {
          try {
            ParseSyncActions(rel.Text, true, rel.Actions);
            rel.Valid = true;
          } catch (const std::exception& e) {
            logFailure(e, where(rel));
          }
        }
        bool more = true;
        for (size_t m = 0; more && !StopRequested(); ++m) {
          more = false;
          for (const RelationRow& rel : relations) {
            if (StopRequested()) break;
            if (!rel.Valid) continue;
            try {
              ResetBuiltins(
                  {"SCHEMAID", "GROUPID", "DBID", "DB2ID", "RELATIONID"}, true,
                  {std::to_string(schemaId), std::to_string(t.GroupId), std::to_string(sourceId),
                   std::to_string(t.DBId), std::to_string(rel.Id)});
              const TSyncActions& actions = rel.Actions;
              if (m >= actions.Actions.size()) continue;
              if (m + 1 < actions.Actions.size()) more = true;
              TSyncRecord sync;
              sync.SchemaId = schemaId;
              sync.GroupId = t.GroupId;
              sync.SourceDBId = sourceId;
              sync.TargetDBId = t.DBId;
              sync.RelationId = rel.Id;
              sync.RelationName = rel.Name;
              sync.Action = actions.Actions[m];
              sync.Action.SrcWhere = Expand(sync.Action.SrcWhere, src, source->Props.ObjPrefix);
              sync.Action.TgtWhere = Expand(sync.Action.TgtWhere, src, source->Props.ObjPrefix);
              replLog(0, fmt::sprintf("GroupId: %d, DBId: %d, %d-\"%s\", act: %x/%s", t.GroupId,
                                      t.DBId, static_cast<int>(m), rel.Name, sync.Action.Flags,
                                      sync.Action.SrcWhere));

              TSyncCounters counters;
              counters.StartTicks = Ticks();
              auto addTotals = [&] {
                total.Deleted += counters.Deleted;
                total.Updated += counters.Updated;
                total.Inserted += counters.Inserted;
                total.Errors += counters.Errors;
                total.DBErrors += counters.DBErrors;
                walked += counters.Rows;
                bool& counted = (sync.Action.Flags & 4) ? targetLoopCounted : sourceLoopCounted;
                if (!counted) {
                  counted = true;
                  total.Rows += counters.Rows;
                }
              };
              try {
                SyncTable(*writer, sync, src, counters);
              } catch (...) {
                addTotals();
                throw;
              }
              addTotals();
              const uint32_t ms = Ticks() - counters.StartTicks;
              const double minutes = (Ticks() - runStart + 1) / 60000.0;
              replLog(0, fmt::sprintf("TBL: %d, D:%d, U:%d, I: %d, TIME: %d sec, AVRG: %s rec/min",
                                      counters.Rows, counters.Deleted, counters.Updated,
                                      counters.Inserted, static_cast<int>(ms / 1000),
                                      TwoDigits(counters.Rows / minutes)));
              try {
                ExecStatement(
                    ConfigDatabase(),
                    "UPDATE " + ConfigTable("RELATIONS") +
                        fmt::sprintf(" SET S_MSEC=S_MSEC+%d,S_INSERT=S_INSERT+%d,S_UPDATE=S_UPDATE+"
                                     "%d,S_DELETE=S_DELETE+%d,S_ERROR=S_ERROR+%d,S_CONFLICT=S_"
                                     "CONFLICT+%d",
                                     static_cast<int>(ms), counters.Inserted, counters.Updated,
                                     counters.Deleted, counters.Errors, counters.DBErrors) +
                        fmt::sprintf(" WHERE SCHEMAID=%d AND GROUPID=%d AND RELATIONID=%d",
                                     schemaId, t.GroupId, rel.Id));
              } catch (const std::exception& e) {
                if (isLost(e, targetDb)) throw;
                LogError(fmt::sprintf(
                    "RELATIONS statistic update error (overflow ?) (SCHEMAID:%d, GROUPID%d, "
                    "RELATIONID:%d)",
                    schemaId, t.GroupId, rel.Id));
              }
              CommitTrans(cfgTr, true);
              DoUpdateStatus(Ticks() - runStart, static_cast<uint32_t>(walked));
            } catch (const std::exception& e) {
              if (isLost(e, targetDb)) throw;
              logFailure(e, where(rel));
            }
          }
        }
      } catch (const std::exception& e) {
        if (isLost(e, targetDb)) throw;
        logFailure(e, writer ? fmt::sprintf("target \"%s\"", writer->Name)
                             : fmt::sprintf("target database %d", t.DBId));
      }
      writer.reset();
      PumpMessages();
    }

    try {
      ExecStatement(ConfigDatabase(),
                    "UPDATE " + ConfigTable("SCHEMATA") +
                        fmt::sprintf(" SET S_MSEC=%d,S_INSERT=%d,S_UPDATE=%d,S_DELETE=%d,S_ERROR=%"
                                     "d,S_CONFLICT=%d",
                                     static_cast<int>(Ticks() - runStart), total.Inserted,
                                     total.Updated, total.Deleted, total.Errors, total.DBErrors) +
                        fmt::sprintf(" WHERE SCHEMAID=%d", schemaId));
    } catch (const std::exception& e) {
      if (isLost(e, nullptr)) throw;
      LogError(
          fmt::sprintf("SCHEMATA statistic update error (overflow ?) (SCHEMAID:%d)", schemaId));
    }
    CommitTrans(cfgTr, false);
  } catch (...) {
    replLog(0, fmt::sprintf("TOTAL: %d, D:%d, U:%d, I: %d", total.Rows, total.Deleted,
                            total.Updated, total.Inserted));
    try {
      RollbackTrans(cfgTr, false, true);
    } catch (...) {
    }
    source.reset();
    throw;
  }
  replLog(0, fmt::sprintf("TOTAL: %d, D:%d, U:%d, I: %d", total.Rows, total.Deleted, total.Updated,
                          total.Inserted));
  source.reset();
}

void TTandor::SyncTable(TReplTargetDatabase& target, const TSyncRecord& sync, TIBDatabase* source,
                        TSyncCounters& counters) {
  if (auto* ib = dynamic_cast<TReplTargetDatabase_IB*>(&target))
    return SyncTableIB(*ib, sync, source, counters);
  if (auto* text = dynamic_cast<TReplTargetDatabase_Logger*>(&target))
    return SyncTableText(*text, sync, source, counters);
  TandorError(fmt::sprintf("Database %d cannot be synchronized", target.DBId), ekError);
}

}  // namespace tandor
