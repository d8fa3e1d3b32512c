#pragma once
// One online run: reads the pending changes of a database's log, applies
// each to every target of its group that still waits for it, releases it
// per target through LOG_DELETE and keeps statistics. Changes are applied in
// batches: a target commits once per batch, with the record of the batch's
// changes in its APPLIED table, and the batch is then released at the
// source in one transaction. The run owns its
// statements, record objects and target writers and frees them on every
// exit; the engine's cached schema keeps only the counters of the run.
// Used by the thread that runs the engine, for the length of Run.
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "apply/AppliedRecord.h"
#include "apply/ChangeReader.h"
#include "apply/ReplLogRecord.h"
#include "apply/RunStatistics.h"
#include "core/Elapsed.h"
#include "core/Tandor.h"

class TMemoryStream;

namespace tandor {

class TReplCachedGroupItem;
class TReplCachedSchemaItem;
class TReplTargetDatabase;
class TReplTargetDatabase_IB;
struct TReplDatabaseSlot;

// The target writers of one run. The cached group slots point at them;
// the run owns them, so a writer never outlives the run that opened it.
class TRunWriters {
 public:
  TRunWriters() = default;
  TRunWriters(const TRunWriters&) = delete;
  TRunWriters& operator=(const TRunWriters&) = delete;
  ~TRunWriters();

  void Open(TReplDatabaseSlot& slot, std::unique_ptr<TReplTargetDatabase> writer);
  void Close(TReplDatabaseSlot& slot);

 private:
  std::map<TReplDatabaseSlot*, std::unique_ptr<TReplTargetDatabase>> owned_;
};

class TOnlineRun {
 public:
  TOnlineRun(TTandor& engine, const TOnlineRunParams& params);
  ~TOnlineRun();
  TOnlineRun(const TOnlineRun&) = delete;
  TOnlineRun& operator=(const TOnlineRun&) = delete;

  // Raises "Bad %s value" for wrong id lists before anything is read, and
  // a lost connection to the database after the end-of-run messages.
  void Run();

 private:
  // The log row being handled, as read once for all its targets.
  struct TLogRow {
    int32_t SchemaId = 0, GroupId = 0, SeqId = 0, RelationId = 0;
    uint32_t DBMask = 0;
    TReplCachedSchemaItem* Schema = nullptr;
    TReplCachedGroupItem* Group = nullptr;
  };
  // The outcome of applying one change to one target.
  struct TApplyOutcome {
    bool Done = false;  // applied (or passed over: a relation without fields)
    TStatColumn Column = TStatColumn::Update;
    bool Failed = false;  // an engine error refused the change
    int32_t ActionType = 0;
    std::string ConflictText;
  };
  // A change of the open batch: applied to its target, or refused there,
  // and released once the target has committed.
  struct TBatchEntry {
    TReplDatabaseSlot* Slot;
    TReplCachedSchemaItem* Schema;
    int32_t SchemaId, GroupId, RelationId, SeqId;
    uint32_t Bit;
    char ReplType;  // as applied (a writer may have mangled it)
    TApplyOutcome Outcome;
    std::string Conflict;  // the conflict report
    std::string RelationName, ReplTypeText;
    Clock::time_point Started;
  };
  // What the run knows of a target that batches: its record of applied
  // changes, the changes it had recorded when the run opened it (released
  // then, and passed over when the log shows them again), and its share of
  // the open batch.
  struct TSlotBatch {
    std::unique_ptr<TAppliedRecord> Applied;
    std::set<int32_t> Recorded;
    size_t Count = 0;    // changes in the open batch
    bool Prune = false;  // its record holds released changes only
  };

  // The LOG2 arguments and condition of the id lists; raises on bad lists.
  void CheckArguments();
  void FilterSlots(TReplCachedGroupItem& group) const;
  void LoadGroupSlots(int32_t schemaId, int32_t groupId, TReplCachedGroupItem& group);
  void OpenStatements();
  void ReadLog();
  void HandleRow();
  void HandleTarget(const TLogRow& row, TReplDatabaseSlot& slot, uint32_t bit);
  // The key texts (old and new) of the current log row.
  std::vector<std::string> RowKeys() const;
  bool Held(const TLogRow& row, uint32_t bit) const;
  void OpenTarget(const TLogRow& row, TReplDatabaseSlot& slot, uint32_t bit);
  TApplyOutcome Apply(TReplDatabaseSlot& slot, TReplLogRecord_Online& record,
                      TMemoryStream& conflict);
  TReplLogRecord_Online& RecordFor(const TLogRow& row, int targetDialect);
  // A change that failed for one target: a lost source ends the run, any
  // other failure is logged and the change stays pending for that target.
  void SlotFailure(const std::exception& e, const std::string& relationName,
                   const std::string& replType, int32_t seqId,
                   const std::string& key = std::string());
  void Finish();
  void LogSummary();

  // Releasing changes and batches (OnlineRelease.cpp).
  int32_t ReleaseCall(int32_t schemaId, int32_t seqId, uint32_t bit, int32_t actionType,
                      const std::string& conflictText, const std::string& conflict);
  // The release of committed changes, in the current release transaction;
  // each one's LOG_DELETE result, in their order.
  std::vector<int32_t> ReleaseMany(const std::vector<TBatchEntry>& entries);
  static void CountRelease(TReplCachedSchemaItem& schema, int32_t result);
  static TStatColumn CountDone(TReplDatabaseSlot& slot, char replType);
  // A change of a target that does not batch, released at once.
  void ReleaseNow(const TLogRow& row, TReplDatabaseSlot& slot, uint32_t bit, char replType,
                  const TApplyOutcome& outcome, const std::string& conflict,
                  Clock::time_point started);
  // The changes a target had recorded when the run broke off before their
  // release: released now with their recorded outcome, never applied again.
  void ReleaseRecorded(const TLogRow& row, TReplDatabaseSlot& slot, uint32_t bit,
                       TSlotBatch& batch);
  void AddToBatch(TBatchEntry entry);
  // Commits the open batch at its targets, then releases it at the source.
  // A target that refuses the commit gets the batch's changes again one at
  // a time (unless single already).
  void CloseBatch(bool single = false);
  bool BatchDue() const;
  // The open batch of one target is lost (its connection went, or it could
  // not commit): its changes stay pending, and so do the target's later
  // changes for the rest of the run.
  void DropBatch(TReplDatabaseSlot& slot, const std::string& reason);
  void RetrySingly(TReplDatabaseSlot& slot, const std::vector<TBatchEntry>& entries);
  // At the end: the record of every target holds released changes only.
  void PruneRecords();
  void AbandonBatch();

  TTandor& engine_;
  const TOnlineRunParams params_;
  TIBDatabase* const database_;
  const bool targetMode_;
  int32_t schemaArg_ = 0, groupArg_ = 0;
  std::string condition_;
  Clock::time_point start_;

  // Statements on the database, opened by OpenStatements. The reader sees
  // committed log rows only and never waits for the application
  // transactions that are still writing theirs.
  std::unique_ptr<TIBTransaction> readTr_;
  std::unique_ptr<TIBSQL> logQuery_;
  std::unique_ptr<TChangeReader> reader_;
  std::unique_ptr<TIBStoredProc> logDelete_;
  TIBTransaction* releaseTr_ = nullptr;  // the log-delete procedure's transaction
  // One record object per target dialect: a row is loaded once for all the
  // targets of one dialect.
  std::array<std::unique_ptr<TReplLogRecord_Online>, 3> records_;
  TRunStatistics statistics_;
  TRunWriters writers_;
  // Rows with a change that failed at a reachable target, other than by a
  // conflict or a refusal kept in MAN (a change that could not be read,
  // say), by schema, group, target bit, relation and key text: their later
  // changes for that target wait with it, in order, while every other row
  // goes on.
  using THeldRow = std::tuple<int32_t, int32_t, uint32_t, int32_t, std::string>;
  std::set<THeldRow> heldRows_;

  // The statement that holds the log row being handled: the log query, or
  // the query of one change while a refused batch is tried again.
  TIBSQL* current_ = nullptr;
  std::unique_ptr<TIBSQL> oneChange_;
  std::map<TReplDatabaseSlot*, TSlotBatch> slotBatches_;
  std::vector<TBatchEntry> batch_;
  Clock::time_point batchStarted_;
};

}  // namespace tandor
