// Releasing applied changes in the online run: the LOG_DELETE call per
// target, and the two overlapping stages that let the target's commit and
// the release's commit run while the next change is read and applied.
#include <fmt/printf.h>

#include "apply/TargetDatabase.h"
#include "configuration/CachedSchema.h"
#include "logging/Stream.h"
#include "online/OnlineRun.h"

namespace tandor {

// The call and its commit are separate steps so the commit can run while
// the next change is applied.
int32_t TOnlineRun::ReleaseCall(int32_t schemaId, int32_t seqId, uint32_t bit, int32_t actionType,
                                const std::string& conflictText, const TMemoryStream& conflict) {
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
  if (conflict.Size() == 0)
    proc.ParamByName("CONFLICT").Clear();
  else
    proc.ParamByName("CONFLICT").SetString(conflict.Data());
  engine_.RunProc(proc);
  return proc.FieldByName("RESULT").AsInteger();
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

// The change is applied and its target commit is due: the commit starts on
// the writer's thread and the release is called meanwhile; its commit
// follows once the target's has finished (Advance).
void TOnlineRun::Defer(const TLogRow& row, TReplDatabaseSlot& slot, TReplTargetDatabase_IB& writer,
                       uint32_t bit, char replType, Clock::time_point started) {
  CollectRelease();
  writer.StartCommit();
  committing_ = TAppliedChange{&slot,
                               &writer,
                               row.Schema,
                               row.SchemaId,
                               row.GroupId,
                               row.RelationId,
                               row.SeqId,
                               replType,
                               logQuery_->FieldByName("RELATIONNAME").AsString(),
                               logQuery_->FieldByName("REPLTYPE").AsString(),
                               started};
  try {
    committing_->Result =
        ReleaseCall(row.SchemaId, row.SeqId, bit, 0, std::string(), TMemoryStream());
  } catch (...) {
    // Not released: the change is applied again next time.
    try {
      writer.FinishCommit();
    } catch (...) {
    }
    committing_.reset();
    engine_.RollbackTrans(*releaseTr_, true, true);
    throw;
  }
}

// Collects the release commit under way.
void TOnlineRun::CollectRelease() {
  if (!releasing_) return;
  const TAppliedChange c = std::move(*releasing_);
  releasing_.reset();
  try {
    try {
      releaseCommit_.Wait();
    } catch (const std::exception& e) {
      engine_.IsConnectionLost(e, database_);
      engine_.RollbackTrans(*releaseTr_, true, true);
      throw;
    }
    CountRelease(*c.Schema, c.Result);
    statistics_.Add(c.SchemaId, c.GroupId, c.RelationId, CountDone(*c.Slot, c.ReplType),
                    MsSince(c.Started));
  } catch (const std::exception& e) {
    SlotFailure(e, c.RelationName, c.ReplTypeText, c.SeqId);
  }
}

// Waits for the target commit under way and starts its release commit.
void TOnlineRun::Advance() {
  if (!committing_) return;
  TAppliedChange c = std::move(*committing_);
  committing_.reset();
  try {
    try {
      c.Writer->FinishCommit();
    } catch (const std::exception& e) {
      if (engine_.IsConnectionLost(e, c.Writer->Database()) && database_->Connected())
        c.Slot->State = 2;
      engine_.RollbackTrans(*releaseTr_, true, true);
      throw;
    }
  } catch (const std::exception& e) {
    SlotFailure(e, c.RelationName, c.ReplTypeText, c.SeqId);
    return;
  }
  releasing_ = std::move(c);
  TIBTransaction* tr = releaseTr_;
  releaseCommit_.Start([tr] { tr->CommitRetaining(); });
}

// Before a release outside the stages, and at the end.
void TOnlineRun::FlushStages() {
  Advance();
  CollectRelease();
}

// After a failed run the changes under way are not released: their commits
// are awaited and the next run applies them again.
void TOnlineRun::DropStages() {
  if (!committing_ && !releasing_) return;
  if (committing_) {
    try {
      committing_->Writer->FinishCommit();
    } catch (...) {
    }
    committing_.reset();
  }
  try {
    if (releasing_) releaseCommit_.Wait();
  } catch (...) {
  }
  releasing_.reset();
  try {
    engine_.RollbackTrans(*releaseTr_, true, true);
  } catch (...) {
  }
}

}  // namespace tandor
