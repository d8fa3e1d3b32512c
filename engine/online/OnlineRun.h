#pragma once
// One online run: reads the pending changes of a database's log, applies
// each to every target of its group that still waits for it, releases it
// per target through LOG_DELETE and keeps statistics. The run owns its
// statements, record objects and target writers and frees them on every
// exit; the engine's cached schema keeps only the counters of the run.
// Used by the thread that runs the engine, for the length of Run.
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "apply/ChangeReader.h"
#include "apply/ReplLogRecord.h"
#include "apply/RunStatistics.h"
#include "core/BackgroundCall.h"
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
  // A change applied to a target whose commit or release is under way.
  struct TAppliedChange {
    TReplDatabaseSlot* Slot;
    TReplTargetDatabase_IB* Writer;
    TReplCachedSchemaItem* Schema;
    int32_t SchemaId, GroupId, RelationId, SeqId;
    char ReplType;
    std::string RelationName, ReplTypeText;
    Clock::time_point Started;
    int32_t Result = 0;  // of the release call
  };
  // The outcome of applying one change to one target.
  struct TApplyOutcome {
    bool Deferred = false;  // applied, commit and release under way
    TStatColumn Column = TStatColumn::Update;
    bool Failed = false;  // an engine error refused the change
    int32_t ActionType = 0;
    std::string ConflictText;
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
  TApplyOutcome Apply(const TLogRow& row, TReplDatabaseSlot& slot, uint32_t bit,
                      TReplLogRecord_Online& record, Clock::time_point started,
                      TMemoryStream& conflict);
  TReplLogRecord_Online& RecordFor(const TLogRow& row, int targetDialect);
  // A change that failed for one target: a lost source ends the run, any
  // other failure is logged and the change stays pending for that target.
  void SlotFailure(const std::exception& e, const std::string& relationName,
                   const std::string& replType, int32_t seqId,
                   const std::string& key = std::string());
  void Finish();
  void LogSummary();

  // Releasing a change for a target (OnlineRelease.cpp).
  int32_t ReleaseCall(int32_t schemaId, int32_t seqId, uint32_t bit, int32_t actionType,
                      const std::string& conflictText, const TMemoryStream& conflict);
  static void CountRelease(TReplCachedSchemaItem& schema, int32_t result);
  static TStatColumn CountDone(TReplDatabaseSlot& slot, char replType);
  void Defer(const TLogRow& row, TReplDatabaseSlot& slot, TReplTargetDatabase_IB& writer,
             uint32_t bit, char replType, Clock::time_point started);
  void CollectRelease();
  void Advance();
  void FlushStages();
  void DropStages();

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

  // Applied changes go through two overlapping stages. While the target
  // commits change k, its release is called and change k+1 is read from the
  // source; while the source commits the release of k, change k+1 is
  // applied to its target. The commits themselves stay in order (target k,
  // release k, target k+1, ...), so at most one change per run is applied
  // and not yet released, as after a kill between a commit and a release:
  // a restart applies it once more.
  std::optional<TAppliedChange> committing_;  // target commit under way
  std::optional<TAppliedChange> releasing_;   // release commit under way
  TBackgroundCall releaseCommit_;
};

}  // namespace tandor
