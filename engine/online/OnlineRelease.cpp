// Releasing applied changes in the online run: the LOG_DELETE call per
// target, and the batches. A batch commits at every target it touched, with
// the record of its changes in the target's APPLIED table, and is then
// released at the source in one transaction; a run that breaks off between
// the two leaves the record, and the next run releases those changes
// without applying them again. The record is pruned in the target's next
// transaction, which commits only after the release has.
#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>

#include "apply/TargetDatabase.h"
#include "configuration/CachedSchema.h"
#include "logging/Stream.h"
#include "online/OnlineRun.h"

namespace tandor {

namespace {

// Releases in one EXECUTE BLOCK: its text stays well below the server's
// statement limit of 64 KB.
constexpr size_t kReleasesPerBlock = 200;

}  // namespace

int32_t TOnlineRun::ReleaseCall(int32_t schemaId, int32_t seqId, uint32_t bit, int32_t actionType,
                                const std::string& conflictText, const std::string& conflict) {
  TIBStoredProc& proc = *logDelete_;
  if (!releaseTr_->InTransaction()) engine_.StartTrans(*releaseTr_);
  proc.ParamByName("SCHEMAID").SetInteger(schemaId);
  proc.ParamByName("SEQID").SetInteger(seqId);
  proc.ParamByName("DBMASK").SetInteger(static_cast<int32_t>(bit));
  proc.ParamByName("ACTIONTYPE").SetInteger(actionType);
  if (conflictText.empty())
    proc.ParamByName("DESCRIPTION").Clear();
  else
    proc.ParamByName("DESCRIPTION")
        .SetString(ConflictDescription(engine_.NowStamp(), conflictText));
  if (conflict.empty())
    proc.ParamByName("CONFLICT").Clear();
  else
    proc.ParamByName("CONFLICT").SetString(conflict);
  engine_.RunProc(proc);
  return proc.FieldByName("RESULT").AsInteger();
}

std::vector<int32_t> TOnlineRun::ReleaseMany(const std::vector<TBatchEntry>& entries) {
  std::vector<int32_t> results(entries.size(), 0);
  // A change without a message or report is released with the others in
  // one EXECUTE BLOCK per few hundred: the same LOG_DELETE call for each,
  // one round trip for all. The rest carry texts and go one by one, and so
  // does a batch of one.
  std::vector<size_t> plain;
  for (size_t i = 0; i < entries.size(); ++i) {
    const TBatchEntry& e = entries[i];
    if (entries.size() > 1 && e.Outcome.ConflictText.empty() && e.Conflict.empty())
      plain.push_back(i);
    else
      results[i] = ReleaseCall(e.SchemaId, e.SeqId, e.Bit, e.Outcome.ActionType,
                               e.Outcome.ConflictText, e.Conflict);
  }
  if (plain.empty()) return results;
  if (!releaseTr_->InTransaction()) engine_.StartTrans(*releaseTr_);
  const std::string proc =
      TTandor::QuoteIdent(database_->SQLDialect, params_.Properties.ObjPrefix + "LOG_DELETE");
  for (size_t from = 0; from < plain.size(); from += kReleasesPerBlock) {
    const size_t to = std::min(plain.size(), from + kReleasesPerBlock);
    std::string sql = "EXECUTE BLOCK RETURNS (R INTEGER) AS BEGIN\r\n";
    for (size_t i = from; i < to; ++i) {
      const TBatchEntry& e = entries[plain[i]];
      sql += fmt::format(
          "EXECUTE PROCEDURE {}({},{},{},{},NULL,NULL) RETURNING_VALUES :R; SUSPEND;\r\n", proc,
          e.SchemaId, e.SeqId, static_cast<int32_t>(e.Bit), e.Outcome.ActionType);
    }
    sql += "END";
    TIBSQL q(database_, releaseTr_);
    q.ParamCheck = false;
    q.SetSQL(sql);
    size_t i = from;
    for (engine_.RunQuery(q); !q.Eof() && i < to; engine_.NextQuery(q))
      results[plain[i++]] = q.Fields(0).AsInteger();
    engine_.CloseQuery(q, false);
    if (i != to)
      TandorError(
          fmt::sprintf("Releasing changes at the source: %d of %d released", i - from, to - from),
          ekError);
  }
  return results;
}

void TOnlineRun::CountRelease(TReplCachedSchemaItem& schema, int32_t result) {
  if (result & 1) ++schema.LogUpdated;
  if (result & 2) ++schema.LogDeleted;
  if ((result >> 4) & 1) ++schema.ManUpdated;
  if ((result >> 4) & 2) ++schema.ManInserted;
}

TStatColumn TOnlineRun::CountDone(TReplDatabaseSlot& slot, char replType) {
  switch (replType) {
    case 'D':
      ++slot.DelDone;
      break;
    case 'I':
      ++slot.InsDone;
      break;
    default:
      ++slot.UpdDone;
      break;
  }
  return DoneColumn(replType);
}

void TOnlineRun::ReleaseNow(const TLogRow& row, TReplDatabaseSlot& slot, uint32_t bit,
                            char replType, const TApplyOutcome& outcome,
                            const std::string& conflict, Clock::time_point started) {
  CountRelease(*row.Schema, ReleaseCall(row.SchemaId, row.SeqId, bit, outcome.ActionType,
                                        outcome.ConflictText, conflict));
  engine_.CommitTrans(*releaseTr_, true);
  if (outcome.Done) CountDone(slot, replType);
  if (outcome.Failed) ++engine_.RunOutcome().FailedChanges;
  statistics_.Add(row.SchemaId, row.GroupId, row.RelationId, outcome.Column, MsSince(started));
}

void TOnlineRun::ReleaseRecorded(const TLogRow& row, TReplDatabaseSlot& slot, uint32_t bit,
                                 TSlotBatch& batch) {
  auto& writer = static_cast<TReplTargetDatabase_IB&>(*slot.Target);
  const std::vector<TAppliedChange> recorded = batch.Applied->Load();
  if (recorded.empty()) return;
  const std::string log =
      TTandor::QuoteIdent(database_->SQLDialect, params_.Properties.ObjPrefix + "LOG");
  for (const TAppliedChange& c : recorded) batch.Recorded.insert(c.SeqId);
  int released = 0;
  try {
    if (!releaseTr_->InTransaction()) engine_.StartTrans(*releaseTr_);
    for (const TAppliedChange& c : recorded) {
      // Released already when only the record's pruning was left undone.
      const Variant v = engine_.QueryValue(
          database_,
          fmt::sprintf("SELECT DBMASK,DBMASK_PENDING FROM %s WHERE SCHEMAID=%d AND SEQID=%d", log,
                       row.SchemaId, c.SeqId),
          releaseTr_);
      if (v.IsNull()) continue;
      const uint32_t bits = static_cast<uint32_t>(v.AsArray()[0].AsInteger()) |
                            static_cast<uint32_t>(v.AsArray()[1].AsInteger());
      if (!(bits & bit)) continue;
      CountRelease(*row.Schema,
                   ReleaseCall(row.SchemaId, c.SeqId, bit, c.ActionType,
                               c.ActionType == 2 ? c.Message : std::string(), c.Conflict));
      if (c.Failed) ++engine_.RunOutcome().FailedChanges;
      ++released;
    }
    engine_.CommitTrans(*releaseTr_, true);
  } catch (...) {
    try {
      engine_.RollbackTrans(*releaseTr_, true, true);
    } catch (...) {
    }
    throw;
  }
  // Released: the record goes.
  batch.Applied->Prune();
  engine_.CommitTrans(writer.Transaction(), true);
  if (released)
    engine_.LogInfo(fmt::sprintf(
        "Target \"%s\": %d change(s) applied before a run broke off released now, without "
        "applying them again",
        writer.Name, released));
}

void TOnlineRun::AddToBatch(TBatchEntry entry) {
  if (batch_.empty()) batchStarted_ = Clock::now();
  batch_.push_back(std::move(entry));
}

bool TOnlineRun::BatchDue() const {
  if (batch_.empty()) return false;
  for (const auto& [slot, b] : slotBatches_)
    if (b.Count >= static_cast<size_t>(std::max(1, params_.BatchSize))) return true;
  return MsSince(batchStarted_) >= static_cast<uint32_t>(std::max(1, params_.BatchMilliseconds));
}

void TOnlineRun::DropBatch(TReplDatabaseSlot& slot, const std::string& reason) {
  auto& writer = static_cast<TReplTargetDatabase_IB&>(*slot.Target);
  writer.RollbackBatch();
  TSlotBatch& b = slotBatches_[&slot];
  if (b.Applied) b.Applied->Discard();
  int dropped = 0;
  std::vector<TBatchEntry> kept;
  for (TBatchEntry& e : batch_) {
    if (e.Slot == &slot)
      ++dropped;
    else
      kept.push_back(std::move(e));
  }
  batch_ = std::move(kept);
  b.Count = 0;
  slot.State = 2;
  engine_.RunOutcome().PendingChanges += dropped;
  engine_.LogError(fmt::sprintf(
      "Target \"%s\": a batch of %d change(s) was not committed, they and the target's later "
      "changes stay pending: %s",
      writer.Name, dropped, reason));
}

void TOnlineRun::CloseBatch(bool single) {
  if (batch_.empty()) return;
  std::vector<TReplDatabaseSlot*> slots;
  for (auto& [slot, b] : slotBatches_)
    if (b.Count) slots.push_back(slot);
  // The record of the batch's changes and the commit at every target; the
  // commits run side by side, each on its own target's connection. The
  // release at the source commits on this thread, after every target's
  // commit is collected, so a failure's check of the source connection
  // (which may force-close it) never meets a commit still running on it.
  std::map<TReplDatabaseSlot*, std::string> refused;
  auto failed = [&](TReplDatabaseSlot* slot, const std::exception& e) {
    auto& writer = static_cast<TReplTargetDatabase_IB&>(*slot->Target);
    slotBatches_[slot].Applied->Discard();
    if (engine_.IsConnectionLost(e, writer.Database()) || !writer.Database()->Connected())
      DropBatch(*slot, e.what());
    else
      refused[slot] = e.what();
  };
  for (TReplDatabaseSlot* slot : slots) {
    auto& writer = static_cast<TReplTargetDatabase_IB&>(*slot->Target);
    try {
      slotBatches_[slot].Applied->Flush();
      writer.StartCommit();
    } catch (const std::exception& e) {
      writer.RollbackBatch();
      failed(slot, e);
    }
  }
  for (TReplDatabaseSlot* slot : slots) {
    if (slot->State != 1 || refused.count(slot)) continue;
    try {
      static_cast<TReplTargetDatabase_IB&>(*slot->Target).FinishCommit();
    } catch (const std::exception& e) {
      failed(slot, e);
    }
  }
  // What the targets refused to commit is tried again change by change.
  std::map<TReplDatabaseSlot*, std::vector<TBatchEntry>> retry;
  std::vector<TBatchEntry> committed;
  for (TBatchEntry& e : batch_) {
    if (refused.count(e.Slot))
      retry[e.Slot].push_back(std::move(e));
    else
      committed.push_back(std::move(e));
  }
  batch_.clear();
  for (auto& [slot, b] : slotBatches_) b.Count = 0;

  // The release of what the targets hold now, in one transaction.
  std::vector<int32_t> results;
  try {
    results = ReleaseMany(committed);
    if (!committed.empty()) engine_.CommitTrans(*releaseTr_, true);
  } catch (const std::exception& e) {
    try {
      engine_.RollbackTrans(*releaseTr_, true, true);
    } catch (...) {
    }
    // The targets keep the changes with their record; the next run
    // releases them. Until then these targets get nothing more.
    std::set<TReplDatabaseSlot*> held;
    for (const TBatchEntry& c : committed) held.insert(c.Slot);
    for (TReplDatabaseSlot* slot : held) slot->State = 2;
    engine_.RunOutcome().PendingChanges += static_cast<int32_t>(committed.size());
    if (engine_.IsConnectionLost(e, database_)) throw;
    engine_.LogError(
        fmt::sprintf("Releasing %d applied change(s) at the source failed; the targets keep "
                     "their record and the next run releases them: %s",
                     committed.size(), e.what()));
    return;
  }
  for (size_t i = 0; i < committed.size(); ++i) {
    TBatchEntry& e = committed[i];
    CountRelease(*e.Schema, results[i]);
    if (e.Outcome.Done) CountDone(*e.Slot, e.ReplType);
    if (e.Outcome.Failed) ++engine_.RunOutcome().FailedChanges;
    statistics_.Add(e.SchemaId, e.GroupId, e.RelationId, e.Outcome.Column, MsSince(e.Started));
    slotBatches_[e.Slot].Prune = true;
  }

  for (auto& [slot, entries] : retry) {
    if (single) {
      // One change, refused by the target's commit: it stays pending, and
      // so do the later changes of its row.
      const TBatchEntry& e = entries.front();
      ++engine_.RunOutcome().PendingChanges;
      engine_.LogError(
          fmt::sprintf("%s %s #%d: %s", e.RelationName, e.ReplTypeText, e.SeqId, refused[slot]));
      current_ = oneChange_.get();
      for (const std::string& key : RowKeys())
        heldRows_.insert({e.SchemaId, e.GroupId, e.Bit, e.RelationId, key});
      continue;
    }
    engine_.LogError(fmt::sprintf(
        "Target \"%s\" refused to commit a batch of %d change(s), they are applied again one "
        "at a time: %s",
        slot->Target->Name, entries.size(), refused[slot]));
    RetrySingly(*slot, entries);
  }
}

void TOnlineRun::RetrySingly(TReplDatabaseSlot& slot, const std::vector<TBatchEntry>& entries) {
  TIBSQL& q = *oneChange_;
  for (const TBatchEntry& e : entries) {
    // Counted again below.
    switch (e.ReplType) {
      case 'U':
        --slot.UpdTotal;
        break;
      case 'I':
        --slot.InsTotal;
        break;
      case 'D':
        --slot.DelTotal;
        break;
      default:
        break;
    }
  }
  for (const TBatchEntry& e : entries) {
    if (slot.State != 1) {
      ++engine_.RunOutcome().PendingChanges;
      continue;
    }
    q.ParamByName("SCHEMAID").SetInteger(e.SchemaId);
    q.ParamByName("SEQID").SetInteger(e.SeqId);
    engine_.RunQuery(q);
    current_ = &q;
    // The record objects hold the batch's last rows: this one is loaded again.
    for (auto& r : records_)
      if (r) r->RowLoaded = false;
    TLogRow row;
    row.SchemaId = e.SchemaId;
    row.GroupId = e.GroupId;
    row.SeqId = e.SeqId;
    row.RelationId = e.RelationId;
    row.DBMask = e.Bit;
    row.Schema = e.Schema;
    try {
      if (q.Eof()) {
        engine_.CloseQuery(q, true);
        current_ = logQuery_.get();
        continue;
      }
      if (Held(row, e.Bit)) {
        ++engine_.RunOutcome().PendingChanges;
      } else {
        try {
          HandleTarget(row, slot, e.Bit);
        } catch (const std::exception& ex) {
          SlotFailure(ex, e.RelationName, e.ReplTypeText, e.SeqId,
                      LogKeyText(q, e.ReplTypeText.empty() ? ' ' : e.ReplTypeText[0]));
          if (slot.State == 1)
            for (const std::string& key : RowKeys())
              heldRows_.insert({e.SchemaId, e.GroupId, e.Bit, e.RelationId, key});
        }
        CloseBatch(true);
      }
      current_ = &q;
      engine_.CloseQuery(q, true);
    } catch (...) {
      current_ = logQuery_.get();
      throw;
    }
    current_ = logQuery_.get();
  }
  for (auto& r : records_)
    if (r) r->RowLoaded = false;
}

void TOnlineRun::PruneRecords() {
  for (auto& [slot, b] : slotBatches_) {
    if (!b.Prune || slot->State != 1 || !slot->Target) continue;
    auto& writer = static_cast<TReplTargetDatabase_IB&>(*slot->Target);
    try {
      if (!writer.Transaction().InTransaction()) engine_.StartTrans(writer.Transaction());
      b.Applied->Prune();
      engine_.CommitTrans(writer.Transaction(), true);
      b.Prune = false;
    } catch (const std::exception& e) {
      // The next run finds the changes released and drops their record then.
      engine_.LogError(fmt::sprintf("Target \"%s\": the record of released changes stays: %s",
                                    writer.Name, e.what()));
    }
  }
}

// After a failed run the open batch is neither committed nor released: the
// next run applies its changes again.
void TOnlineRun::AbandonBatch() {
  for (auto& [slot, b] : slotBatches_) {
    if (b.Count && slot->Target)
      static_cast<TReplTargetDatabase_IB&>(*slot->Target).RollbackBatch();
    if (b.Applied) b.Applied->Discard();
    b.Count = 0;
  }
  engine_.RunOutcome().PendingChanges += static_cast<int32_t>(batch_.size());
  batch_.clear();
  try {
    if (releaseTr_ && releaseTr_->InTransaction()) engine_.RollbackTrans(*releaseTr_, true, true);
  } catch (...) {
  }
}

}  // namespace tandor
