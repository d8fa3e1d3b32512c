#pragma once
// Target writers: apply one log record to one target database. The database
// writer changes rows (or calls a procedure, or copies the change into the
// target's own log) and detects conflicts; the SQL text writer appends the
// equivalent statements to a script file. A writer is created per target and
// run and reused for every record of that target; it is used by the thread
// that runs its engine.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/BackgroundCall.h"
#include "core/Tandor.h"

class TMemoryStream;
class TFileLogger;

namespace tandor {

class TReplLogRecord;
class TReplCachedRelationItem;

class TReplTargetDatabase {
 public:
  explicit TReplTargetDatabase(TTandor* replicator) : Replicator(replicator) {}
  virtual ~TReplTargetDatabase();
  TReplTargetDatabase(const TReplTargetDatabase&) = delete;
  TReplTargetDatabase& operator=(const TReplTargetDatabase&) = delete;

  TTandor* Replicator;
  int32_t DBId = 0;
  std::string Name;
  std::string ObjPrefix;
  std::string ExtFilePath;
  int32_t DBMask = 0;

  virtual int SQLDialect() const = 0;
  // Applies one record whose field definitions were built for this target's
  // dialect. Raises on failure (ETandorError ekConflict for conflicts,
  // ekError for converted database errors; lost connections unchanged);
  // adds one to applied on success.
  // conflict receives the conflict report, empty when there is none.
  virtual void ApplyRecord(TReplLogRecord& record, uint16_t options, int32_t& applied,
                           TMemoryStream& conflict) = 0;

  // Writes the external files of the field at fieldPosition into the
  // target's folder; value is the field's value (path and file name).
  void CopyExternalFiles(TReplLogRecord& record, int fieldPosition, const std::string& value);

 protected:
  // Key values joined by "|": the new ones, or the old ones.
  static std::string KeyText(const TReplLogRecord& record, bool newKey);
};

// DESCRIPTION of a failed change: the time, ": ", the text and CR LF.
std::string ConflictDescription(TDateTime now, const std::string& text);

class TReplTargetDatabase_IB : public TReplTargetDatabase {
 public:
  // connection: open, with its default transaction.
  TReplTargetDatabase_IB(TTandor* replicator, std::unique_ptr<TTandor::TReplConnection> connection);
  ~TReplTargetDatabase_IB() override;

  TIBDatabase* Database() const { return connection_->db(); }
  TIBTransaction& Transaction() const { return *connection_->Transaction; }
  int SQLDialect() const override { return Database()->SQLDialect; }
  void ApplyRecord(TReplLogRecord& record, uint16_t options, int32_t& applied,
                   TMemoryStream& conflict) override;

  // The record as a row of the target's LOG (LOG_INSERT); with report also
  // moved to its MAN table (LOG_DELETE, action 2). Returns the last RESULT.
  int32_t LogInsert(TReplLogRecord& record, bool report, const std::string& description,
                    const std::string& conflict);
  // The record's new and old values as rows of the target's FIELD table.
  void FieldInsert(TReplLogRecord& record);
  // The record's external files as rows of the target's EXT_FILE table.
  void ExtFileInsert(TReplLogRecord& record);

  std::unique_ptr<TIBSQL> SnapshotQuery;

  // Batches. With Batching set, ApplyRecord leaves the transaction open and
  // the caller commits many changes at once: StartCommit writes the
  // snapshot row of the highest sequence number applied and starts the
  // commit on a second thread, FinishCommit waits for it (on failure it
  // rolls back and rethrows the database's error). A change the writer
  // refuses (an ETandorError) is undone alone and the batch goes on; any
  // other error leaves no trace of the change either, unless the batch is
  // lost with the connection (BatchLost): then none of its changes may be
  // released. No change may be released before FinishCommit returned.
  // Nothing else touches the connection while its commit runs: every
  // statement, the connection check of a failure (which may force-close
  // it) and RollbackBatch first collect the commit.
  bool Batching = false;
  void StartCommit();
  void FinishCommit();
  bool BatchLost() const { return batchLost_; }
  // Drops the open batch; a lost connection is ignored.
  void RollbackBatch();

 private:
  struct RelationStatements;
  RelationStatements& StatementsFor(TReplLogRecord& record);
  void ApplyRecords(TReplLogRecord& record, uint16_t options, class TConflictReport& report,
                    std::string& fieldConflict);
  void ApplyTable(TReplLogRecord& record, RelationStatements& st, uint16_t options,
                  TConflictReport& report, std::string& fieldConflict,
                  std::map<int, std::string>& externalValues);
  void ApplyProcedure(TReplLogRecord& record, RelationStatements& st,
                      std::map<int, std::string>& externalValues);
  // The steps of ApplyTable (TargetTable.cpp).
  struct TableApply;
  void WriteRow(TableApply& a, char op, const TIBSQL* current);
  void FindRow(TableApply& a, TConflictReport& report);
  void CompareFields(TableApply& a, TConflictReport& report);
  void UpdateSnapshot(int32_t seqId);
  void ApplyInBatch(TReplLogRecord& record, uint16_t options, int32_t& applied,
                    TMemoryStream& conflict);
  // The refusal of a change stored in the target's own log; best effort.
  void ReportToTarget(TReplLogRecord& record, const std::string& message,
                      const std::string& conflict);
  // Savepoints of the open batch, by name.
  void Savepoint(TIBSQL& statement, const char* name);
  void UndoTo(TIBSQL& statement, const char* name);
  TIBStoredProc& Proc(std::unique_ptr<TIBStoredProc>& proc, const std::string& name);

  std::unique_ptr<TTandor::TReplConnection> connection_;
  std::map<const TReplCachedRelationItem*, std::unique_ptr<RelationStatements>> statements_;
  std::unique_ptr<TIBStoredProc> logInsertProc_, logDeleteProc_, fieldInsertProc_;
  std::unique_ptr<TIBSQL> extFileInsert_;
  std::unique_ptr<TBackgroundCall> commit_;
  // Savepoint statements of the batch: before a change, before a report.
  std::unique_ptr<TIBSQL> markChange_, undoChange_, markReport_, undoReport_;
  int32_t highestSeqId_ = 0;  // applied in the open batch
  bool batchLost_ = false;
};

class TReplTargetDatabase_Logger : public TReplTargetDatabase {
 public:
  explicit TReplTargetDatabase_Logger(TTandor* replicator);
  ~TReplTargetDatabase_Logger() override;

  int Dialect = 3;
  std::unique_ptr<TFileLogger> Logger;

  int SQLDialect() const override { return Dialect; }
  void ApplyRecord(TReplLogRecord& record, uint16_t options, int32_t& applied,
                   TMemoryStream& conflict) override;

 private:
  bool preambleWritten_ = false;
};

}  // namespace tandor
