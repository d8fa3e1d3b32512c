// The online run: reads the pending changes of a database's log, applies
// each to every target of its group that still waits for it, releases it per
// target through LOG_DELETE and keeps statistics.
#include <fmt/format.h>
#include <fmt/printf.h>

#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "apply/ReplLogRecord.h"
#include "apply/TargetDatabase.h"
#include "configuration/CachedSchema.h"
#include "core/BackgroundCall.h"
#include "core/Elapsed.h"
#include "logging/Connect.h"
#include "logging/Stream.h"

namespace tandor {

namespace {

char FirstChar(const std::string& s) { return s.empty() ? ' ' : s[0]; }

// Statistics of the run, summed in memory and written to RELATIONS and
// SCHEMATA at most once a second and at the end: one configuration commit
// per change and target would cost more than the change itself.
class RunStatistics {
 public:
  explicit RunStatistics(TTandor& engine) : engine_(engine) {}

  void Add(int32_t schemaId, int32_t groupId, int32_t relationId, const std::string& column,
           uint32_t ms) {
    Counts& r = relations_[{schemaId, groupId, relationId}];
    Counts& s = schemas_[schemaId];
    r.Add(column, ms);
    s.Add(column, ms);
    if (Clock::now() - lastFlush_ >= std::chrono::seconds(1)) Flush();
  }

  void Flush() {
    lastFlush_ = Clock::now();
    for (const auto& [key, c] : relations_) {
      const auto [schemaId, groupId, relationId] = key;
      try {
        engine_.ExecStatement(
            engine_.ConfigDatabase(),
            fmt::sprintf("UPDATE %s SET %sS_MSEC=S_MSEC+%d WHERE SCHEMAID=%d AND RELATIONID=%d AND "
                         "GROUPID=%d",
                         engine_.ConfigTable("RELATIONS"), c.Columns(), c.ms, schemaId, relationId,
                         groupId));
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
    relations_.clear();
    schemas_.clear();
  }

 private:
  struct Counts {
    int64_t ins = 0, upd = 0, del = 0, conflict = 0, error = 0, ms = 0;
    void Add(const std::string& column, uint32_t t) {
      if (column == "S_INSERT")
        ++ins;
      else if (column == "S_UPDATE")
        ++upd;
      else if (column == "S_DELETE")
        ++del;
      else if (column == "S_CONFLICT")
        ++conflict;
      else if (column == "S_ERROR")
        ++error;
      ms += t;
    }
    std::string Columns() const {
      std::string s;
      auto add = [&](const char* name, int64_t n) {
        if (n) s += fmt::format("{0}={0}+{1},", name, n);
      };
      add("S_INSERT", ins);
      add("S_UPDATE", upd);
      add("S_DELETE", del);
      add("S_CONFLICT", conflict);
      add("S_ERROR", error);
      return s;
    }
  };
  TTandor& engine_;
  std::map<std::tuple<int32_t, int32_t, int32_t>, Counts> relations_;
  std::map<int32_t, Counts> schemas_;
  Clock::time_point lastFlush_ = Clock::now();
};

// The target writers of one run. The cached group slots point at them;
// the run owns them, so a writer never outlives the run that opened it.
class RunWriters {
 public:
  RunWriters() = default;
  RunWriters(const RunWriters&) = delete;
  RunWriters& operator=(const RunWriters&) = delete;
  ~RunWriters() {
    for (auto& [slot, writer] : owned_) slot->Target = nullptr;
  }

  void Open(TReplDatabaseSlot& slot, std::unique_ptr<TReplTargetDatabase> writer) {
    slot.Target = writer.get();
    if (writer) owned_[&slot] = std::move(writer);
  }
  void Close(TReplDatabaseSlot& slot) {
    slot.Target = nullptr;
    owned_.erase(&slot);
  }

 private:
  std::map<TReplDatabaseSlot*, std::unique_ptr<TReplTargetDatabase>> owned_;
};

bool Admits(const TIntegerOpenArray& tgtDBIds, int32_t dbId) {
  if (tgtDBIds.empty()) return true;
  for (int32_t id : tgtDBIds)
    if (id == dbId || id == 0) return true;
  return false;
}

}  // namespace

void TTandor::LoadGroupSlots(int32_t schemaId, int32_t groupId, TReplCachedGroupItem& group) {
  for (int n = 0; n < 32; ++n) {
    const int32_t mask = static_cast<int32_t>(1u << n);
    const Variant v = QueryValue(
        ConfigDatabase(),
        fmt::sprintf("SELECT D.DBID FROM %s D INNER JOIN %s S ON S.DBID=D.DBID WHERE "
                     "S.SCHEMAID=%d AND S.GROUPID=%d AND S.DBMASK=%d",
                     ConfigTable("DATABASES"), ConfigTable("SCHEMADB"), schemaId, groupId, mask));
    group.Databases[static_cast<size_t>(n)].ConfigDBId = v.IsEmpty() ? 0 : v.AsInteger();
  }
  group.SlotsLoaded = true;
}

void TTandor::ReplicateOnline(TIBDatabase* database, const TReplDatabaseProperties& properties,
                              uint16_t options, const TIntegerOpenArray& tgtDBIds,
                              const TIntegerOpenArray& groupIds,
                              const TIntegerOpenArray& schemaIds) {
  const bool targetMode = (options & roTargetMode) != 0;
  if (targetMode && tgtDBIds.size() != 1) TandorError(fmt::sprintf("Bad %s value", "TgtDBIds"));
  int32_t schemaArg = 0, groupArg = 0;
  std::string condition;
  if (schemaIds.size() == 1) {
    if (schemaIds[0] == 0) TandorError(fmt::sprintf("Bad %s value", "SchemaIds"));
    schemaArg = schemaIds[0];
  } else if (schemaIds.size() > 1) {
    condition = IdCondition(schemaIds, "SCHEMAID", "", "");
  }
  if (groupIds.size() == 1) {
    groupArg = groupIds[0];
  } else if (groupIds.size() > 1) {
    condition += IdCondition(groupIds, "GROUPID", condition.empty() ? "" : " AND ", "");
  }
  if (!condition.empty()) condition = " WHERE " + condition;

  if (!database || !database->Connected() || !database->DefaultTransaction)
    TandorError("Replication database is not connected or has no default transaction");
  runOutcome_ = {};
  const Clock::time_point start = Clock::now();
  ResetCache(true);
  // Slot ids follow this run's target filter.
  TSortedClassList& schemas = CachedSchemas();
  for (int s = 0; s < schemas.Count(); ++s) {
    auto* schema = schemas.At<TReplCachedSchemaItem>(s);
    for (int g = 0; g < schema->Groups.Count(); ++g)
      for (auto& slot : schema->Groups.At<TReplCachedGroupItem>(g)->Databases)
        slot.DBId = Admits(tgtDBIds, slot.ConfigDBId) ? slot.ConfigDBId : 0;
  }

  const int dialect = database->SQLDialect;
  const std::string& prefix = properties.ObjPrefix;
  // The reader sees committed log rows only and never waits for the
  // application transactions that are still writing theirs.
  TIBTransaction readTr(database, {"read", "read_committed", "rec_version", "nowait"});
  TIBSQL logQuery(database, &readTr);
  TIBSQL fieldQuery(database, &readTr);
  TIBSQL extQuery(database, &readTr);
  logQuery.SetSQL("SELECT * FROM " + QuoteIdent(dialect, prefix + "LOG2") +
                  fmt::sprintf("(%d,%d) %s", schemaArg, groupArg, condition) +
                  // Changes of one time stamp keep their captured order.
                  (targetMode ? " ORDER BY STAMP, SCHEMAID, GROUPID, SEQID" : ""));
  fieldQuery.SetSQL("SELECT * FROM " + QuoteIdent(dialect, prefix + "FIELD2") +
                    "(:SCHEMAID,:SEQID,'',0)");
  extQuery.SetSQL("SELECT * FROM " + QuoteIdent(dialect, prefix + "EXT_FILE") +
                  " WHERE SCHEMAID=:SCHEMAID AND SEQID=:SEQID");
  // Source rows: one prepared statement per relation, keys as parameters.
  std::map<const TReplCachedRelationItem*, std::unique_ptr<TIBSQL>> sourceQueries;
  TIBStoredProc logDelete(database, database->DefaultTransaction);
  logDelete.SetStoredProcName(NormalizeIdent(dialect, prefix + "LOG_DELETE"));
  std::array<std::unique_ptr<TReplLogRecord_Online>, 3> records;
  RunStatistics statistics(*this);
  RunWriters writers;

  // A change is released for a target through LOG_DELETE on the source's
  // default transaction. The call and its commit are separate steps so the
  // commit can run while the next change is applied.
  TIBTransaction& releaseTr = *logDelete.Query().Transaction();
  auto releaseCall = [&](int32_t schemaId, int32_t seqId, uint32_t bit, int32_t actionType,
                         const std::string& conflictText, const TMemoryStream& conflict) {
    if (!releaseTr.InTransaction()) StartTrans(releaseTr);
    logDelete.ParamByName("SCHEMAID").SetInteger(schemaId);
    logDelete.ParamByName("SEQID").SetInteger(seqId);
    logDelete.ParamByName("DBMASK").SetInteger(static_cast<int32_t>(bit));
    logDelete.ParamByName("ACTIONTYPE").SetInteger(actionType);
    if (conflictText.empty())
      logDelete.ParamByName("DESCRIPTION").Clear();
    else
      logDelete.ParamByName("DESCRIPTION").SetString(ConflictDescription(NowStamp(), conflictText));
    if (conflict.Size() == 0)
      logDelete.ParamByName("CONFLICT").Clear();
    else
      logDelete.ParamByName("CONFLICT").SetString(conflict.Data());
    RunProc(logDelete);
    return logDelete.FieldByName("RESULT").AsInteger();
  };
  auto countRelease = [](TReplCachedSchemaItem& schema, int32_t result) {
    if (result & 1) ++schema.LogUpdated;
    if (result & 2) ++schema.LogDeleted;
    if ((result >> 4) & 1) ++schema.ManUpdated;
    if ((result >> 4) & 2) ++schema.ManInserted;
  };
  // The statistics column of an applied change, counted as done.
  auto countDone = [](TReplDatabaseSlot& slot, char replType) -> std::string {
    switch (replType) {
      case 'D':
        ++slot.DelDone;
        return "S_DELETE";
      case 'I':
        ++slot.InsDone;
        return "S_INSERT";
      default:
        ++slot.UpdDone;
        return "S_UPDATE";
    }
  };
  // A change that failed for one target: a lost source ends the run, any
  // other failure is logged and the change stays pending for that target.
  // A change that fails stays in the log; the message names it by sequence
  // number, relation and key so that it can be found.
  auto slotFailure = [&](const std::exception& e, const std::string& relationName,
                         const std::string& replType, int32_t seqId,
                         const std::string& key = std::string()) {
    if (IsConnectionLost(e, database)) throw;
    ++runOutcome_.PendingChanges;
    if (dynamic_cast<const ETandorError*>(&e)) {
      if (ReplLog) ReplLog->Log(LogName, 3, e.what());
    } else if (key.empty()) {
      LogError(fmt::sprintf("%s %s #%d: %s", relationName, replType, seqId, e.what()));
    } else {
      LogError(
          fmt::sprintf("%s %s #%d, key \"%s\": %s", relationName, replType, seqId, key, e.what()));
    }
  };

  // Applied changes go through two overlapping stages. While the target
  // commits change k, its release is called and change k+1 is read from the
  // source; while the source commits the release of k, change k+1 is applied
  // to its target. The commits themselves stay in order (target k, release
  // k, target k+1, ...), so at most one change per run is applied and not
  // yet released, as after a kill between a commit and a release: a restart
  // applies it once more.
  struct AppliedChange {
    TReplDatabaseSlot* slot;
    TReplTargetDatabase_IB* writer;
    TReplCachedSchemaItem* schema;
    int32_t schemaId, groupId, relationId, seqId;
    char replType;
    std::string relationName, replTypeText;
    Clock::time_point t0;
    int32_t result = 0;  // of the release call
  };
  std::optional<AppliedChange> committing;  // target commit under way
  std::optional<AppliedChange> releasing;   // release commit under way
  TBackgroundCall releaseCommit;

  // Collects the release commit under way.
  auto collectRelease = [&] {
    if (!releasing) return;
    const AppliedChange c = std::move(*releasing);
    releasing.reset();
    try {
      try {
        releaseCommit.Wait();
      } catch (const std::exception& e) {
        IsConnectionLost(e, database);
        RollbackTrans(releaseTr, true, true);
        throw;
      }
      countRelease(*c.schema, c.result);
      statistics.Add(c.schemaId, c.groupId, c.relationId, countDone(*c.slot, c.replType),
                     MsSince(c.t0));
    } catch (const std::exception& e) {
      slotFailure(e, c.relationName, c.replTypeText, c.seqId);
    }
  };
  // Waits for the target commit under way and starts its release commit.
  auto advance = [&] {
    if (!committing) return;
    AppliedChange c = std::move(*committing);
    committing.reset();
    try {
      try {
        c.writer->FinishCommit();
      } catch (const std::exception& e) {
        if (IsConnectionLost(e, c.writer->Database()) && database->Connected()) c.slot->State = 2;
        RollbackTrans(releaseTr, true, true);
        throw;
      }
    } catch (const std::exception& e) {
      slotFailure(e, c.relationName, c.replTypeText, c.seqId);
      return;
    }
    releasing = std::move(c);
    releaseCommit.Start([&releaseTr] { releaseTr.CommitRetaining(); });
  };
  // Before a release outside the stages, and at the end.
  auto flushStages = [&] {
    advance();
    collectRelease();
  };
  // After a failed run the changes under way are not released: their
  // commits are awaited and the next run applies them again.
  auto dropStages = [&] {
    if (!committing && !releasing) return;
    if (committing) {
      try {
        committing->writer->FinishCommit();
      } catch (...) {
      }
      committing.reset();
    }
    try {
      if (releasing) releaseCommit.Wait();
    } catch (...) {
    }
    releasing.reset();
    try {
      RollbackTrans(releaseTr, true, true);
    } catch (...) {
    }
  };

  auto finish = [&] {
    dropStages();
    for (auto& r : records) r.reset();
    statistics.Flush();
    for (int s = 0; s < schemas.Count(); ++s) {
      auto* schema = schemas.At<TReplCachedSchemaItem>(s);
      if (schema->Used && ReplLog)
        ReplLog->Log(LogName, 0,
                     fmt::sprintf("SchemaId #%d: LOG: D:%d, U:%d  MAN: I:%d, U:%d", schema->Id,
                                  schema->LogDeleted, schema->LogUpdated, schema->ManInserted,
                                  schema->ManUpdated));
      for (int g = 0; g < schema->Groups.Count(); ++g) {
        for (auto& slot : schema->Groups.At<TReplCachedGroupItem>(g)->Databases) {
          if (schema->Used && slot.State != 0 && ReplLog) {
            const std::string name =
                slot.Target ? slot.Target->Name : fmt::format("#{}", slot.DBId);
            ReplLog->Log(LogName, 0,
                         fmt::sprintf("DB: \"%s\" I: %d/%d  U: %d/%d  D: %d/%d", name, slot.InsDone,
                                      slot.InsTotal, slot.UpdDone, slot.UpdTotal, slot.DelDone,
                                      slot.DelTotal));
          }
          writers.Close(slot);
        }
      }
    }
    if ((runOutcome_.FailedChanges || runOutcome_.PendingChanges) && ReplLog)
      ReplLog->Log(LogName, 3,
                   fmt::sprintf("%d change(s) failed at a target and kept in MAN, %d change(s) "
                                "left pending for a target",
                                runOutcome_.FailedChanges, runOutcome_.PendingChanges));
    sourceQueries.clear();
    CommitTrans(readTr, false);
  };

  // Rows with a change that failed at a reachable target, other than by a
  // conflict or a refusal kept in MAN (a change that could not be read, say),
  // by schema, group, target bit, relation and key text: their later changes
  // for that target wait with it, in order, while every other row goes on.
  using HeldRow = std::tuple<int32_t, int32_t, uint32_t, int32_t, std::string>;
  std::set<HeldRow> heldRows;
  auto rowKeys = [&] {
    std::vector<std::string> keys;
    for (const char* column : {"OLDPKEY", "NEWPKEY"})
      if (!logQuery.FieldByName(column).IsNull() &&
          !logQuery.FieldByName(column).AsString().empty())
        keys.push_back(logQuery.FieldByName(column).AsString());
    return keys;
  };

  uint32_t count = 0;
  try {
    StartTrans(readTr);
    RunQuery(logQuery);
    const std::string reset =
        "UPDATE %s SET S_INSERT=0,S_DELETE=0,S_UPDATE=0,S_MSEC=0,S_ERROR=0,"
        "S_CONFLICT=0 WHERE S_KEEP='N'";
    ExecStatement(ConfigDatabase(), fmt::sprintf(reset, ConfigTable("RELATIONS")) +
                                        IdCondition(schemaIds, "SCHEMAID", " AND ", ""));
    ExecStatement(ConfigDatabase(), fmt::sprintf(reset, ConfigTable("SCHEMATA")) +
                                        IdCondition(schemaIds, "SCHEMAID", " AND ", ""));
    DoUpdateStatus(0, 0);

    while (!logQuery.Eof() && !StopRequested()) {
      PumpMessages();
      const int32_t schemaId = logQuery.FieldByName("SCHEMAID").AsInteger();
      const int32_t seqId = logQuery.FieldByName("SEQID").AsInteger();
      TReplCachedSchemaItem* schema = CachedSchema(schemaId);
      schema->Used = true;
      const int32_t groupId = logQuery.FieldByName("GROUPID").AsInteger();
      TReplCachedGroupItem* group = CachedGroup(schema, groupId);
      if (!group->SlotsLoaded) {
        LoadGroupSlots(schemaId, groupId, *group);
        for (auto& slot : group->Databases)
          slot.DBId = Admits(tgtDBIds, slot.ConfigDBId) ? slot.ConfigDBId : 0;
      }
      const uint32_t dbMask = static_cast<uint32_t>(logQuery.FieldByName("DBMASK").AsInteger());
      const int32_t relationId = logQuery.FieldByName("RELATIONID").AsInteger();

      int n = 0;
      for (; n < 32 && !StopRequested(); ++n) {
        TReplDatabaseSlot& slot = group->Databases[static_cast<size_t>(n)];
        const uint32_t bit = 1u << n;
        if (slot.DBId == 0 || !(dbMask & bit)) continue;
        // A target dropped for this run keeps its changes pending.
        if (slot.State == 2) {
          ++runOutcome_.PendingChanges;
          continue;
        }
        bool held = false;
        for (const std::string& key : rowKeys())
          held = held || heldRows.count({schemaId, groupId, bit, relationId, key}) != 0;
        if (held) {
          ++runOutcome_.PendingChanges;
          const std::string replType = logQuery.FieldByName("REPLTYPE").AsString();
          LogError(fmt::sprintf(
              "Online replication: change SeqId: %d of relation \"%s\", key \"%s\" waits for an "
              "earlier change of its row that could not be replicated",
              seqId, logQuery.FieldByName("RELATIONNAME").AsString(),
              LogKeyText(logQuery, FirstChar(replType))));
          continue;
        }
        try {
          if (slot.State == 0) {
            writers.Open(
                slot, CreateTargetDatabase(schemaId, groupId, "DBMASK", static_cast<int32_t>(bit)));
            slot.State = slot.Target ? 1 : 2;
            if (slot.State == 2) {
              ++runOutcome_.PendingChanges;
              continue;
            }
            if (auto* target = dynamic_cast<TReplTargetDatabase_IB*>(slot.Target))
              target->DeferCommit = true;
          }
          TReplTargetDatabase& writer = *slot.Target;
          const int targetDialect = std::clamp(writer.SQLDialect(), 1, 3);
          auto& record = records[static_cast<size_t>(targetDialect - 1)];
          if (!record) record = std::make_unique<TReplLogRecord_Online>(this);
          // A record that holds this row for an earlier target only takes
          // the operation again (a writer may have mangled it).
          if (record->RowLoaded && record->SeqId == seqId && record->SchemaId == schemaId)
            record->ReplType = FirstChar(logQuery.FieldByName("REPLTYPE").AsString());
          else
            record->LoadFromLog(logQuery);

          switch (record->ReplType) {
            case 'U':
              ++slot.UpdTotal;
              break;
            case 'I':
              ++slot.InsTotal;
              break;
            case 'D':
              ++slot.DelTotal;
              break;
            default:
              break;
          }
          const Clock::time_point t0 = Clock::now();
          std::string column, conflictText;
          int32_t actionType = 0;
          bool failedChange = false;
          TMemoryStream conflict;
          TIBSQL* sourceQuery = nullptr;
          auto closeAll = [&] {
            CloseQuery(fieldQuery, true);
            if (sourceQuery) CloseQuery(*sourceQuery, true);
            CloseQuery(extQuery, true);
          };
          auto* ib = dynamic_cast<TReplTargetDatabase_IB*>(&writer);

          try {
            TReplCachedRelationItem* relation = nullptr;
            if (FindCachedRelation(schemaId, groupId, relation, true, relationId)) {
              TReplFieldDefs& defs = record->FieldDefs;
              if (record->Relation != relation) {
                record->Relation = relation;
                defs.Build(*relation, dialect, targetDialect);
              }
              defs.BuildKeyConds(dialect, targetDialect, record->NewKey, record->OldKey,
                                 record->ReplType);
              if (defs.SourceKeyCond.empty())
                TandorError(fmt::sprintf("No primary key for \"%s\"", defs.RelationName), 2);
              fieldQuery.ParamByName("SCHEMAID").SetInteger(schemaId);
              fieldQuery.ParamByName("SEQID").SetInteger(seqId);
              RunQuery(fieldQuery);
              record->BindLoggedFields(&fieldQuery);

              auto& sq = sourceQueries[relation];
              if (!sq) {
                sq = std::make_unique<TIBSQL>(database, &readTr);
                std::string where;
                const auto& keys = defs.Keys();
                for (size_t k = 0; k < keys.size(); ++k)
                  where += fmt::sprintf("%s(%s=:\"#K%d\")", k ? " AND " : "",
                                        QuoteIdent(dialect, keys[k].FieldName), k + 1);
                sq->SetSQL(fmt::sprintf("SELECT * FROM %s WHERE %s",
                                        QuoteIdent(dialect, defs.RelationName), where));
              }
              sourceQuery = sq.get();
              if (record->ReplType != 'D' || defs.TargetType == 'P' ||
                  (options & roExtendedCheck)) {
                const auto& key = record->ReplType == 'D' ? record->OldKey : record->NewKey;
                for (size_t k = 0; k < defs.Keys().size(); ++k)
                  sq->ParamByName(fmt::format("#K{}", k + 1))
                      .SetString(k < key.size() ? key[k] : std::string());
                RunQuery(*sq);
              } else {
                CloseQuery(*sq, true);
              }
              record->BindSourceRow(*sq);

              if (targetMode) {
                extQuery.ParamByName("SCHEMAID").SetInteger(schemaId);
                extQuery.ParamByName("SEQID").SetInteger(seqId);
                RunQuery(extQuery);
                record->LoadExternalRows(extQuery);
              } else {
                record->LoadExternalFiles(properties);
              }
              // The previous change's target commit has had these reads to
              // finish in; its release commit runs during this apply.
              advance();
              writer.ApplyRecord(*record, options, slot.Applied, conflict);
              closeAll();
              if (ib && ib->CommitDue()) {
                collectRelease();
                ib->StartCommit();
                committing = AppliedChange{&slot,
                                           ib,
                                           schema,
                                           schemaId,
                                           groupId,
                                           relationId,
                                           seqId,
                                           record->ReplType,
                                           logQuery.FieldByName("RELATIONNAME").AsString(),
                                           logQuery.FieldByName("REPLTYPE").AsString(),
                                           t0};
                try {
                  committing->result =
                      releaseCall(schemaId, seqId, bit, 0, std::string(), TMemoryStream());
                } catch (...) {
                  // Not released: the change is applied again next time.
                  try {
                    ib->FinishCommit();
                  } catch (...) {
                  }
                  committing.reset();
                  RollbackTrans(releaseTr, true, true);
                  throw;
                }
                continue;
              }
            }
            column = countDone(slot, record->ReplType);
          } catch (const ETandorError& e) {
            closeAll();
            column = e.ErrorKind == 1 ? "S_CONFLICT" : "S_ERROR";
            // A refused change is released only when the target keeps it
            // in its own log; otherwise the source's MAN table keeps it
            // with its error, whatever the report options say.
            const bool keptAtTarget = (options & roReportToTarget) && !(options & roTargetMode);
            if ((e.ErrorKind != 0 && (options & roReportToSource)) || !keptAtTarget) {
              conflictText = e.what();
              actionType = 2;
            }
            failedChange = true;
            LogError(e.what());
          } catch (const std::exception& e) {
            try {
              closeAll();
            } catch (...) {
            }
            if (ib && IsConnectionLost(e, ib->Database()) && database->Connected()) slot.State = 2;
            throw;
          }

          // Release the change for this target, after the ones under way.
          flushStages();
          countRelease(*schema,
                       releaseCall(schemaId, seqId, bit, actionType, conflictText, conflict));
          CommitTrans(releaseTr, true);
          if (failedChange) ++runOutcome_.FailedChanges;
          statistics.Add(schemaId, groupId, relationId, column, MsSince(t0));
        } catch (const std::exception& e) {
          const std::string replType = logQuery.FieldByName("REPLTYPE").AsString();
          slotFailure(e, logQuery.FieldByName("RELATIONNAME").AsString(), replType, seqId,
                      LogKeyText(logQuery, FirstChar(replType)));
          // A target that cannot be reached keeps every change anyway.
          if (slot.State == 1)
            for (const std::string& key : rowKeys())
              heldRows.insert({schemaId, groupId, bit, relationId, key});
        }
        PumpMessages();
      }
      if (n < 32) runOutcome_.Stopped = true;
      NextQuery(logQuery);
      ++count;
      DoUpdateStatus(MsSince(start), count);
    }
    if (StopRequested() && !logQuery.Eof()) runOutcome_.Stopped = true;
    flushStages();
  } catch (...) {
    try {
      finish();
    } catch (...) {
      // The run's own error is the one to report.
    }
    throw;
  }
  finish();
}

}  // namespace tandor
