/*
 * Runs one online replication pass over a source database's change log. Run checks the id lists,
 * resets the engine's outcome and cache, and clears the cached target slots that this run's target
 * filter excludes. It then opens its statements and reads the log row by row. HandleRow sends each
 * row to every admitted target bit in its DBMASK, and HandleTarget opens a target on first use,
 * applies the change and releases it at once or adds it to that target's open batch. TRunWriters
 * owns the writers while the cached slots point at them, and once reading has started, Finish runs
 * whether ReadLog returns or throws.
 */
#include "online/OnlineRun.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>

#include "apply/TargetDatabase.h"
#include "configuration/CachedSchema.h"
#include "logging/Connect.h"
#include "logging/Stream.h"

namespace tandor {

namespace {

// An empty REPLTYPE becomes a space, which matches none of the 'U', 'I' and 'D' cases, so such a
// change is counted in no total.
char FirstChar(const std::string& s) { return s.empty() ? ' ' : s[0]; }

// An empty list admits every target, and so does a 0 anywhere in the list. For example, {5} admits
// only id 5, while {5, 0} admits 5, 9 and any other id.
bool Admits(const TIntegerOpenArray& tgtDBIds, int32_t dbId) {
  if (tgtDBIds.empty()) return true;
  for (int32_t id : tgtDBIds)
    if (id == dbId || id == 0) return true;
  return false;
}

}  // namespace

// The run lives only for this call, so its statements, records and writers are freed when it
// returns or throws.
void TTandor::ReplicateOnline(const TOnlineRunParams& params) { TOnlineRun(*this, params).Run(); }

// ------------------------------------------------------------ TRunWriters

TRunWriters::~TRunWriters() {
  // The cached slots outlive the run, so their pointers are cleared before the map destroys the
  // writers.
  for (auto& [slot, writer] : owned_) slot->Target = nullptr;
}

// A null writer leaves the slot's Target null and is not stored; OpenTarget reads that as a target
// that could not be opened.
void TRunWriters::Open(TReplDatabaseSlot& slot, std::unique_ptr<TReplTargetDatabase> writer) {
  slot.Target = writer.get();
  if (writer) owned_[&slot] = std::move(writer);
}

// Target is cleared before the erase destroys the writer. Closing a slot that this set never
// opened only clears the pointer.
void TRunWriters::Close(TReplDatabaseSlot& slot) {
  slot.Target = nullptr;
  owned_.erase(&slot);
}

// ------------------------------------------------------------- TOnlineRun

TOnlineRun::TOnlineRun(TTandor& engine, const TOnlineRunParams& params)
    : engine_(engine),
      params_(params),
      database_(params.Database),
      targetMode_((params.Options & roTargetMode) != 0),
      statistics_(engine) {}

// Members are destroyed in reverse order of declaration. The batches' applied records go before
// the writers whose databases they use, the writers before logQuery_, reader_ and logDelete_, and
// every statement before readTr_.
TOnlineRun::~TOnlineRun() = default;

// One schema id goes to LOG2 as an argument, several go into a WHERE condition, and none leaves
// the argument at 0 with no condition; group ids are handled the same way and joined with AND. For
// example, SchemaIds {3} and GroupIds {1, 2} give schemaArg_ 3, groupArg_ 0 and a condition on
// GROUPID only. A single schema id of 0 is refused, but a single group id of 0 is not.
void TOnlineRun::CheckArguments() {
  const TIntegerOpenArray& schemaIds = params_.SchemaIds;
  const TIntegerOpenArray& groupIds = params_.GroupIds;
  // Target mode needs exactly one target id, so an empty list or a list of two is refused.
  if (targetMode_ && params_.TgtDBIds.size() != 1)
    TandorError(fmt::sprintf("Bad %s value", "TgtDBIds"), ekConflict);
  if (schemaIds.size() == 1) {
    if (schemaIds[0] == 0) TandorError(fmt::sprintf("Bad %s value", "SchemaIds"), ekConflict);
    schemaArg_ = schemaIds[0];
  } else if (schemaIds.size() > 1) {
    condition_ = TTandor::IdCondition(schemaIds, "SCHEMAID", "", "");
  }
  if (groupIds.size() == 1) {
    groupArg_ = groupIds[0];
  } else if (groupIds.size() > 1) {
    condition_ += TTandor::IdCondition(groupIds, "GROUPID", condition_.empty() ? "" : " AND ", "");
  }
  // The WHERE keyword is added once, and only when some list had more than one id.
  if (!condition_.empty()) condition_ = " WHERE " + condition_;
  if (!database_ || !database_->Connected() || !database_->DefaultTransaction)
    TandorError("Replication database is not connected or has no default transaction", ekConflict);
}

void TOnlineRun::Run() {
  CheckArguments();
  engine_.RunOutcome() = {};
  start_ = Clock::now();
  // Groups cached here are filtered now; groups loaded later are filtered in HandleRow, so every
  // slot the run sees follows TgtDBIds.
  engine_.ResetCache(true);
  // Slot ids follow this run's target filter.
  TSortedClassList& schemas = engine_.CachedSchemas();
  for (int s = 0; s < schemas.Count(); ++s) {
    auto* schema = schemas.At<TReplCachedSchemaItem>(s);
    for (int g = 0; g < schema->Groups.Count(); ++g)
      FilterSlots(*schema->Groups.At<TReplCachedGroupItem>(g));
  }
  OpenStatements();
  // An error in CheckArguments or OpenStatements leaves before this point, before the read
  // transaction has started, and Finish is not called.
  try {
    ReadLog();
  } catch (...) {
    try {
      Finish();
    } catch (...) {
      // The run's own error is the one to report.
    }
    throw;
  }
  Finish();
}

// A DBId of 0 marks a slot the run passes over. With TgtDBIds {7}, a slot configured for 7 keeps 7
// and one configured for 9 gets 0.
void TOnlineRun::FilterSlots(TReplCachedGroupItem& group) const {
  for (auto& slot : group.Databases)
    slot.DBId = Admits(params_.TgtDBIds, slot.ConfigDBId) ? slot.ConfigDBId : 0;
}

// Slot n holds the database configured with DBMASK 1 << n for this schema and group, using one
// configuration query per bit; when no row is found, ConfigDBId stays 0.
void TOnlineRun::LoadGroupSlots(int32_t schemaId, int32_t groupId, TReplCachedGroupItem& group) {
  for (int n = 0; n < 32; ++n) {
    // For n = 31 the cast gives -2147483648, the signed form of the top bit.
    const int32_t mask = static_cast<int32_t>(1u << n);
    const Variant v = engine_.QueryValue(
        engine_.ConfigDatabase(),
        fmt::sprintf("SELECT D.DBID FROM %s D INNER JOIN %s S ON S.DBID=D.DBID WHERE "
                     "S.SCHEMAID=%d AND S.GROUPID=%d AND S.DBMASK=%d",
                     engine_.ConfigTable("DATABASES"), engine_.ConfigTable("SCHEMADB"), schemaId,
                     groupId, mask));
    group.Databases[static_cast<size_t>(n)].ConfigDBId = v.IsEmpty() ? 0 : v.AsInteger();
  }
  // Set so that HandleRow loads each group only once while it stays cached.
  group.SlotsLoaded = true;
}

void TOnlineRun::OpenStatements() {
  const int dialect = database_->SQLDialect;
  const std::string& prefix = params_.Properties.ObjPrefix;
  // The log query, oneChange_ and the reader all run on readTr_, which ReadLog starts.
  readTr_ = std::make_unique<TIBTransaction>(
      database_, std::vector<std::string>{"read", "read_committed", "rec_version", "nowait"});
  logQuery_ = std::make_unique<TIBSQL>(database_, readTr_.get());
  // The log is read from the LOG2 procedure with the two single-id arguments, followed by the
  // condition of the longer lists; only target mode orders the rows.
  logQuery_->SetSQL("SELECT * FROM " + TTandor::QuoteIdent(dialect, prefix + "LOG2") +
                    fmt::sprintf("(%d,%d) %s", schemaArg_, groupArg_, condition_) +
                    // Changes of one time stamp keep their captured order.
                    (targetMode_ ? " ORDER BY STAMP, SCHEMAID, GROUPID, SEQID" : ""));
  // current_ starts on the log query; RowKeys, RecordFor and HandleTarget read the row's fields
  // through it.
  current_ = logQuery_.get();
  // One change as the log query gives it, for a batch that is tried again.
  oneChange_ = std::make_unique<TIBSQL>(database_, readTr_.get());
  // Its column list covers the fields read by name through current_, such as REPLTYPE,
  // RELATIONNAME, OLDPKEY and NEWPKEY, so it can stand in for the log query.
  oneChange_->SetSQL(fmt::sprintf(
      "SELECT L.SCHEMAID,L.GROUPID,L.DBMASK,L.DBMASK_PENDING,L.SEQID,L.RELATIONID,L.REPLTYPE,"
      "L.STAMP,L.OLDPKEY,L.NEWPKEY,C.SEPARATOR,C.RELATIONNAME FROM %s L LEFT JOIN %s C ON "
      "C.SCHEMAID=L.SCHEMAID AND C.GROUPID=L.GROUPID AND C.RELATIONID=L.RELATIONID WHERE "
      "L.SCHEMAID=:SCHEMAID AND L.SEQID=:SEQID",
      TTandor::QuoteIdent(dialect, prefix + "LOG"),
      TTandor::QuoteIdent(dialect, prefix + "CONFIG")));
  reader_ = std::make_unique<TChangeReader>(engine_, database_, *readTr_, params_.Properties);
  // Runs on the default transaction that CheckArguments required to exist.
  logDelete_ = std::make_unique<TIBStoredProc>(database_, database_->DefaultTransaction);
  logDelete_->SetStoredProcName(TTandor::NormalizeIdent(dialect, prefix + "LOG_DELETE"));
  // A change is released for a target through LOG_DELETE on the source's
  // default transaction.
  releaseTr_ = logDelete_->Query().Transaction();
}

void TOnlineRun::ReadLog() {
  engine_.StartTrans(*readTr_);
  engine_.RunQuery(*logQuery_);
  // The statistics reset carries the SCHEMAID condition of the whole schema list, even when the
  // list has a single id.
  TRunStatistics::Reset(engine_, TTandor::IdCondition(params_.SchemaIds, "SCHEMAID", " AND ", ""));
  engine_.DoUpdateStatus(0, 0);
  uint32_t count = 0;
  while (!logQuery_->Eof() && !engine_.StopRequested()) {
    HandleRow();
    // A due batch is closed after the row is handled and before NextQuery moves the cursor off it.
    if (BatchDue()) CloseBatch();
    engine_.NextQuery(*logQuery_);
    ++count;
    engine_.DoUpdateStatus(MsSince(start_), count);
  }
  // Stopped is set only when a stop left rows unread, so a stop at the last row counts as a full
  // run.
  if (engine_.StopRequested() && !logQuery_->Eof()) engine_.RunOutcome().Stopped = true;
  // The last open batch is committed and released before the records are pruned.
  CloseBatch();
  PruneRecords();
}

void TOnlineRun::HandleRow() {
  TIBSQL& log = *logQuery_;
  // Messages are pumped before each row and again after each target, so a stop request is seen
  // between targets.
  engine_.PumpMessages();
  TLogRow row;
  row.SchemaId = log.FieldByName("SCHEMAID").AsInteger();
  row.SeqId = log.FieldByName("SEQID").AsInteger();
  row.Schema = engine_.CachedSchema(row.SchemaId);
  // Marks the schema so that LogSummary reports it.
  row.Schema->Used = true;
  row.GroupId = log.FieldByName("GROUPID").AsInteger();
  row.Group = engine_.CachedGroup(row.Schema, row.GroupId);
  // A group that was not cached when Run filtered the slots is loaded and filtered here, on its
  // first row.
  if (!row.Group->SlotsLoaded) {
    LoadGroupSlots(row.SchemaId, row.GroupId, *row.Group);
    FilterSlots(*row.Group);
  }
  row.DBMask = static_cast<uint32_t>(log.FieldByName("DBMASK").AsInteger());
  row.RelationId = log.FieldByName("RELATIONID").AsInteger();

  // n is kept outside the loop so a stop before the last bit can be told apart. For DBMask 5
  // (binary 101), only slots 0 and 2 are tried, and only if their DBId is not 0.
  int n = 0;
  for (; n < 32 && !engine_.StopRequested(); ++n) {
    TReplDatabaseSlot& slot = row.Group->Databases[static_cast<size_t>(n)];
    const uint32_t bit = 1u << n;
    if (slot.DBId == 0 || !(row.DBMask & bit)) continue;
    // A target dropped for this run keeps its changes pending.
    if (slot.State == 2) {
      ++engine_.RunOutcome().PendingChanges;
      continue;
    }
    // A change whose old or new key belongs to a held row waits, so later changes of that row
    // cannot overtake the failed one.
    if (Held(row, bit)) {
      ++engine_.RunOutcome().PendingChanges;
      engine_.LogError(fmt::sprintf(
          "Online replication: change SeqId: %d of relation \"%s\", key \"%s\" waits for an "
          "earlier change of its row that could not be replicated",
          row.SeqId, log.FieldByName("RELATIONNAME").AsString(),
          LogKeyText(log, FirstChar(log.FieldByName("REPLTYPE").AsString()))));
      continue;
    }
    try {
      HandleTarget(row, slot, bit);
    } catch (const std::exception& e) {
      const std::string replType = log.FieldByName("REPLTYPE").AsString();
      // SlotFailure rethrows when the source connection is lost, which ends the row and the run.
      // Any other failure counts the change as pending for this target only.
      SlotFailure(e, log.FieldByName("RELATIONNAME").AsString(), replType, row.SeqId,
                  LogKeyText(log, FirstChar(replType)));
      // A target that cannot be reached keeps every change anyway.
      if (slot.State == 1)
        for (const std::string& key : RowKeys())
          heldRows_.insert({row.SchemaId, row.GroupId, bit, row.RelationId, key});
    }
    engine_.PumpMessages();
  }
  if (n < 32) engine_.RunOutcome().Stopped = true;
}

// Reads through current_, so while a batch is retried it gives the keys of the oneChange_ row.
// Null and empty keys are left out, so the result holds zero, one or two keys.
std::vector<std::string> TOnlineRun::RowKeys() const {
  std::vector<std::string> keys;
  for (const char* column : {"OLDPKEY", "NEWPKEY"})
    if (!current_->FieldByName(column).IsNull() &&
        !current_->FieldByName(column).AsString().empty())
      keys.push_back(current_->FieldByName(column).AsString());
  return keys;
}

// A row with no key is never held.
bool TOnlineRun::Held(const TLogRow& row, uint32_t bit) const {
  for (const std::string& key : RowKeys())
    if (heldRows_.count({row.SchemaId, row.GroupId, bit, row.RelationId, key})) return true;
  return false;
}

// Callers clamp the dialect to 1..3, so the index is 0..2, and each record is created on first
// use.
TReplLogRecord_Online& TOnlineRun::RecordFor(const TLogRow& row, int targetDialect) {
  auto& record = records_[static_cast<size_t>(targetDialect - 1)];
  if (!record) record = std::make_unique<TReplLogRecord_Online>(&engine_);
  // A record that holds this row for an earlier target only takes the
  // operation again (a writer may have mangled it).
  if (record->RowLoaded && record->SeqId == row.SeqId && record->SchemaId == row.SchemaId)
    record->ReplType = FirstChar(current_->FieldByName("REPLTYPE").AsString());
  else
    record->LoadFromLog(*current_);
  return *record;
}

void TOnlineRun::OpenTarget(const TLogRow& row, TReplDatabaseSlot& slot, uint32_t bit) {
  // CreateTargetDatabase may return no writer; the slot then gets State 2 and its changes stay
  // pending for the rest of the run.
  writers_.Open(slot, engine_.CreateTargetDatabase(row.SchemaId, row.GroupId, "DBMASK",
                                                   static_cast<int32_t>(bit)));
  slot.State = slot.Target ? 1 : 2;
  auto* ib = dynamic_cast<TReplTargetDatabase_IB*>(slot.Target);
  // An SQL text file is written change by change, each released at once.
  if (!ib) return;
  // Only IB writers get an entry here. The entry is made before the APPLIED check, so a target
  // without that table has an entry with no Applied, which HandleTarget treats as not batching.
  TSlotBatch& batch = slotBatches_[&slot];
  if (!TAppliedRecord::Exists(engine_, ib->Database(), ib->ObjPrefix)) {
    engine_.LogError(fmt::sprintf(
        "Target \"%s\" has no table %s, its replication objects predate it: its changes are "
        "applied one at a time, and one applied when a run breaks off is applied again by the "
        "next run; upgrade the database's replication objects",
        ib->Name, ib->ObjPrefix + "APPLIED"));
    return;
  }
  // Batching is switched on only for a target that has an APPLIED table to record its batch.
  ib->Batching = true;
  batch.Applied = std::make_unique<TAppliedRecord>(
      engine_, ib->Database(), ib->Transaction(), ib->ObjPrefix,
      TAppliedKey{row.SchemaId, row.GroupId, params_.Properties.DBId, ib->DBId, 0});
  try {
    // A failure here reaches HandleRow with State already 2, so SlotFailure logs it and no row is
    // held.
    ReleaseRecorded(row, slot, bit, batch);
  } catch (...) {
    // Changes it may have applied before are not known: it gets nothing.
    slot.State = 2;
    throw;
  }
}

void TOnlineRun::HandleTarget(const TLogRow& row, TReplDatabaseSlot& slot, uint32_t bit) {
  // A target opened as State 2 counts this change as pending without raising an error.
  if (slot.State == 0) {
    OpenTarget(row, slot, bit);
    if (slot.State == 2) {
      ++engine_.RunOutcome().PendingChanges;
      return;
    }
  }
  TSlotBatch* batch = nullptr;
  // A batch exists only for an IB writer with an APPLIED table, so ib is not null wherever batch
  // is used below.
  if (auto it = slotBatches_.find(&slot); it != slotBatches_.end() && it->second.Applied)
    batch = &it->second;
  // Released when the run opened the target: it had applied it before.
  if (batch && batch->Recorded.count(row.SeqId)) return;
  TReplTargetDatabase& writer = *slot.Target;
  auto* ib = dynamic_cast<TReplTargetDatabase_IB*>(&writer);
  const int targetDialect = std::clamp(writer.SQLDialect(), 1, 3);
  TReplLogRecord_Online& record = RecordFor(row, targetDialect);
  // Totals count every change tried, before it is applied; done counts are kept separately, so
  // LogSummary shows done/total per type.
  switch (record.ReplType) {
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
  const Clock::time_point started = Clock::now();
  TMemoryStream conflict;
  // Only the first change of a batch prunes, and only when Prune has been set.
  if (batch && batch->Count == 0 && batch->Prune) {
    // The batch's transaction starts by dropping the record of changes the
    // source has released since; its commit waits for that release.
    if (!ib->Transaction().InTransaction()) engine_.StartTrans(ib->Transaction());
    batch->Applied->Prune();
    batch->Prune = false;
  }
  TApplyOutcome outcome;
  try {
    outcome = Apply(slot, record, conflict);
  } catch (const std::exception& e) {
    // If the writer reports its batch lost, the batch is dropped before the exception goes on to
    // HandleRow.
    if (batch && ib->BatchLost()) DropBatch(slot, e.what());
    throw;
  }
  // A target that does not batch, such as an SQL text file or an IB target without APPLIED, is
  // released change by change.
  if (!batch) {
    ReleaseNow(row, slot, bit, record.ReplType, outcome, conflict.Data(), started);
    return;
  }
  TAppliedChange applied;
  applied.SeqId = row.SeqId;
  applied.Failed = outcome.Failed;
  applied.ActionType = outcome.ActionType;
  applied.Message = outcome.ConflictText;
  applied.Conflict = conflict.Data();
  try {
    // The outcome, action type and conflict are recorded at the target together with the change.
    batch->Applied->Add(applied);
  } catch (const std::exception& e) {
    // The change is applied but cannot be recorded: the batch goes.
    DropBatch(slot, e.what());
    throw;
  }
  AddToBatch(TBatchEntry{&slot, row.Schema, row.SchemaId, row.GroupId, row.RelationId, row.SeqId,
                         bit, record.ReplType, outcome, conflict.Data(),
                         current_->FieldByName("RELATIONNAME").AsString(),
                         current_->FieldByName("REPLTYPE").AsString(), started});
  ++batch->Count;
}

TOnlineRun::TApplyOutcome TOnlineRun::Apply(TReplDatabaseSlot& slot, TReplLogRecord_Online& record,
                                            TMemoryStream& conflict) {
  TReplTargetDatabase& writer = *slot.Target;
  auto* ib = dynamic_cast<TReplTargetDatabase_IB*>(&writer);
  const uint16_t options = params_.Options;
  TApplyOutcome outcome;
  try {
    // When PrepareRecord returns false, nothing is read or applied, yet the change still counts as
    // done.
    if (reader_->PrepareRecord(record, std::clamp(writer.SQLDialect(), 1, 3))) {
      const TReplFieldDefs& defs = record.FieldDefs;
      // A delete reads the source row only for a target type 'P' or an extended check; every other
      // type always reads it.
      reader_->Read(record,
                    record.ReplType != 'D' || defs.TargetType == 'P' || (options & roExtendedCheck),
                    targetMode_);
      writer.ApplyRecord(record, options, slot.Applied, conflict);
      reader_->Close();
    }
    outcome.Done = true;
    outcome.Column = DoneColumn(record.ReplType);
  } catch (const ETandorError& e) {
    reader_->Close();
    outcome.Column = FailedColumn(e.ErrorKind);
    // A refused change is released only when the target keeps it in its
    // own log; otherwise the source's MAN table keeps it with its error,
    // whatever the report options say.
    const bool keptAtTarget = (options & roReportToTarget) && !(options & roTargetMode);
    // For example, with roReportToTarget set and no target mode, a plain error keeps no text and
    // action type 0, while a non-plain error with roReportToSource gets its text and action type
    // 2. Without roReportToTarget, every refusal gets both.
    if ((e.ErrorKind != ekPlain && (options & roReportToSource)) || !keptAtTarget) {
      outcome.ConflictText = e.what();
      outcome.ActionType = 2;
    }
    // A refused change is returned as an outcome rather than an exception, so HandleTarget
    // releases or batches it like an applied one.
    outcome.Failed = true;
    engine_.LogError(e.what());
  } catch (const std::exception& e) {
    // A failure to close the reader is dropped so that the apply error is the one rethrown.
    try {
      reader_->Close();
    } catch (...) {
    }
    // A lost target connection while the source is still up drops only this target for the rest of
    // the run.
    if (ib && engine_.IsConnectionLost(e, ib->Database()) && database_->Connected()) slot.State = 2;
    throw;
  }
  return outcome;
}

void TOnlineRun::SlotFailure(const std::exception& e, const std::string& relationName,
                             const std::string& replType, int32_t seqId, const std::string& key) {
  // A change that fails stays in the log; the message names it by sequence
  // number, relation and key so that it can be found.
  if (engine_.IsConnectionLost(e, database_)) throw;
  ++engine_.RunOutcome().PendingChanges;
  // Engine errors go to the replication log only. Other exceptions are logged with the change's
  // relation, type, sequence number and, when there is one, its key.
  if (dynamic_cast<const ETandorError*>(&e)) {
    if (engine_.ReplLog) engine_.ReplLog->Log(engine_.LogName, 3, e.what());
  } else if (key.empty()) {
    engine_.LogError(fmt::sprintf("%s %s #%d: %s", relationName, replType, seqId, e.what()));
  } else {
    engine_.LogError(
        fmt::sprintf("%s %s #%d, key \"%s\": %s", relationName, replType, seqId, key, e.what()));
  }
}

void TOnlineRun::Finish() {
  // AbandonBatch runs before the records and writers that the batch refers to are freed.
  AbandonBatch();
  for (auto& r : records_) r.reset();
  statistics_.Flush();
  LogSummary();
  const TTandor::TRunOutcome& outcome = engine_.RunOutcome();
  if ((outcome.FailedChanges || outcome.PendingChanges) && engine_.ReplLog)
    engine_.ReplLog->Log(engine_.LogName, 3,
                         fmt::sprintf("%d change(s) failed at a target and kept in MAN, %d "
                                      "change(s) left pending for a target",
                                      outcome.FailedChanges, outcome.PendingChanges));
  // The reader was built on readTr_ and is freed before that transaction is committed.
  reader_.reset();
  engine_.CommitTrans(*readTr_, false);
}

void TOnlineRun::LogSummary() {
  TSortedClassList& schemas = engine_.CachedSchemas();
  TLogger* log = engine_.ReplLog;
  for (int s = 0; s < schemas.Count(); ++s) {
    auto* schema = schemas.At<TReplCachedSchemaItem>(s);
    // Only schemas that had a row this run are reported, with the LOG and MAN counts gathered from
    // the releases.
    if (schema->Used && log)
      log->Log(engine_.LogName, 0,
               fmt::sprintf("SchemaId #%d: LOG: D:%d, U:%d  MAN: I:%d, U:%d", schema->Id,
                            schema->LogDeleted, schema->LogUpdated, schema->ManInserted,
                            schema->ManUpdated));
    for (int g = 0; g < schema->Groups.Count(); ++g) {
      for (auto& slot : schema->Groups.At<TReplCachedGroupItem>(g)->Databases) {
        // A slot is reported only if the run tried to open it; one opened without a writer is
        // named by its DBId.
        if (schema->Used && slot.State != 0 && log) {
          const std::string name = slot.Target ? slot.Target->Name : fmt::format("#{}", slot.DBId);
          log->Log(engine_.LogName, 0,
                   fmt::sprintf("DB: \"%s\" I: %d/%d  U: %d/%d  D: %d/%d", name, slot.InsDone,
                                slot.InsTotal, slot.UpdDone, slot.UpdTotal, slot.DelDone,
                                slot.DelTotal));
        }
        // Every cached slot is closed, whether reported or not, so no slot keeps a writer pointer
        // after the run.
        writers_.Close(slot);
      }
    }
  }
}

}  // namespace tandor
