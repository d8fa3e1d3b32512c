// The database writer: its statements and commits, procedure targets and
// the copy of records into the target's replication log (table targets in
// TargetTable.cpp).
#include <fmt/printf.h>

#include "SqlParams.h"
#include "apply/ConflictReport.h"
#include "apply/ReplLogRecord.h"
#include "apply/TargetDatabase.h"
#include "apply/TargetStatements.h"
#include "apply/TargetValues.h"
#include "configuration/CachedSchema.h"
#include "core/TransactionScope.h"
#include "deployment/ReplObjectText.h"
#include "logging/Connect.h"
#include "logging/Stream.h"

namespace tandor {

namespace {

// Builds the parameter name by running ":" plus the dialect-quoted name through ParseNamedParams,
// so a field is bound under the same name that statement text written with that quoting yields. If
// the parser finds no name, the raw name is used.
std::string ParamName(int dialect, const std::string& name) {
  const ParsedSql parsed = ParseNamedParams(":" + TTandor::QuoteIdent(dialect, name));
  return parsed.Names.empty() ? name : parsed.Names[0];
}

// Any error code that means the connection or the database is gone, whether
// or not the connection test still gets an answer.
bool IsLostCode(const std::exception& e) {
  // Only an EIBError carries server codes; any other exception counts as not lost here. The test
  // is true if any one of its codes is a lost-connection code.
  const auto* ib = dynamic_cast<const EIBError*>(&e);
  if (!ib) return false;
  for (int64_t c : ib->Codes())
    if (TTandor::IsLostConnectionCode(c)) return true;
  return false;
}

}  // namespace

TReplTargetDatabase_IB::TReplTargetDatabase_IB(TTandor* replicator,
                                               std::unique_ptr<TTandor::TReplConnection> connection)
    : TReplTargetDatabase(replicator), connection_(std::move(connection)) {}

TReplTargetDatabase_IB::~TReplTargetDatabase_IB() {
  // A commit under way finishes before anything it uses goes; one that is
  // due and not started is rolled back below.
  commit_.reset();
  // Statements go before the connection they live on.
  statements_.clear();
  // The cached log procedures, the EXT_FILE insert and the snapshot query are released before the
  // connection, like the per-relation statements.
  logInsertProc_.reset();
  logDeleteProc_.reset();
  fieldInsertProc_.reset();
  extFileInsert_.reset();
  SnapshotQuery.reset();
  // A transaction still open here holds changes that were never committed. It is rolled back, and
  // the rollback's error is swallowed so the destructor never throws.
  if (connection_ && connection_->Transaction && connection_->Transaction->InTransaction()) {
    try {
      connection_->Transaction->Rollback();
    } catch (...) {
    }
  }
}

// Creates the procedure on first use on the default transaction, named ObjPrefix plus name
// normalised for the dialect. Later calls reuse the same object, so its parameters keep earlier
// values unless cleared.
TIBStoredProc& TReplTargetDatabase_IB::Proc(std::unique_ptr<TIBStoredProc>& proc,
                                            const std::string& name) {
  if (!proc) {
    proc = std::make_unique<TIBStoredProc>(Database(), &Transaction());
    proc->SetStoredProcName(TTandor::NormalizeIdent(SQLDialect(), ObjPrefix + name));
  }
  return *proc;
}

// One statement set per relation item, keyed by the record's Relation pointer. It is built from
// the FieldDefs of the first record seen for that relation and reused for every later record of
// it.
TReplTargetDatabase_IB::RelationStatements& TReplTargetDatabase_IB::StatementsFor(
    TReplLogRecord& record) {
  auto& slot = statements_[record.Relation];
  if (slot) return *slot;
  const TReplFieldDefs& defs = record.FieldDefs;
  const int dialect = SQLDialect();
  auto st = std::make_unique<RelationStatements>(Database(), &Transaction());
  // fieldParams holds, by position in defs.Order, the parameter name each field is bound under.
  for (size_t i = 0; i < defs.Order.size(); ++i)
    st->fieldParams.push_back(ParamName(dialect, defs.ItemAt(i).TargetName));
  if (defs.TargetType == 'P') {
    st->proc = std::make_unique<TIBStoredProc>(Database(), &Transaction());
    st->proc->SetStoredProcName(TTandor::NormalizeIdent(dialect, defs.TargetName));
  } else {
    const std::string table = TTandor::QuoteIdent(dialect, defs.TargetName);
    std::string where;
    const auto& keys = defs.Keys();
    // Keys are bound as "#K1", "#K2", … so they never clash with field parameters. For example,
    // keys ID and LINE give (ID=:"#K1") AND (LINE=:"#K2"), with the names as QuoteIdent writes
    // them.
    for (size_t k = 0; k < keys.size(); ++k) {
      const std::string name = "#K" + std::to_string(k + 1);
      st->keyParams.push_back(name);
      if (k) where += " AND ";
      where += fmt::sprintf("(%s=:\"%s\")", TTandor::QuoteIdent(dialect, keys[k].TargetName), name);
    }
    st->select.SetSQL("SELECT * FROM " + table + "\r\nWHERE " + where);
    st->insert.SetSQL("INSERT INTO " + table + "(\r\n" + defs.InsertFields + "\r\n) VALUES (\r\n" +
                      defs.InsertParams + "\r\n)");
    // An UPDATE is prepared only when UpdateSet has text; hasUpdate records whether there is one.
    st->hasUpdate = !defs.UpdateSet.empty();
    if (st->hasUpdate)
      st->update.SetSQL("UPDATE " + table + " SET\r\n" + defs.UpdateSet + "\r\nWHERE " + where);
    st->del.SetSQL(fmt::sprintf("DELETE FROM %s WHERE %s", table, where));
  }
  slot = std::move(st);
  return *slot;
}

// ------------------------------------------------------------ ApplyRecord

void TReplTargetDatabase_IB::ApplyRecord(TReplLogRecord& record, uint16_t options, int32_t& applied,
                                         TMemoryStream& conflict) {
  // With Batching the batch path takes the record and leaves the transaction open. Below, each
  // record is committed or rolled back on its own.
  if (Batching) {
    ApplyInBatch(record, options, applied, conflict);
    return;
  }
  conflict.Clear();
  TConflictReport report;
  report.Begin(Replicator->NowStamp(), DBId, record.FieldDefs.TargetName);
  TIBTransaction& tr = Transaction();
  // Collects a background commit before this transaction is used. If that commit failed, its error
  // is raised here and this record is not applied.
  FinishCommit();
  try {
    if (!tr.InTransaction()) Replicator->StartTrans(tr);
    // Records mode (no log mode, or log mode together with target mode) changes the target itself.
    // Otherwise the record is only copied into the target's log.
    if (!(options & roLogMode) || (options & roTargetMode)) {
      std::string fieldConflict;
      try {
        ApplyRecords(record, options, report, fieldConflict);
      } catch (const ETandorError& e) {
        // The report goes to the caller only when it names a conflict or has entries; otherwise
        // conflict stays empty.
        if (report.Kind() != kConflictNone || report.EntryCount() > 0) {
          conflict.Clear();
          conflict.Write(report.Bytes());
        }
        // The refused change is rolled back first, so the report written next into the target's
        // log commits without it.
        Replicator->RollbackTrans(tr, true, true);
        if ((options & roReportToTarget) && !(options & roTargetMode)) {
          try {
            LogInsert(record, true, e.what(), conflict.Data());
            FieldInsert(record);
            ExtFileInsert(record);
            Replicator->CommitTrans(tr, true);
          } catch (...) {
            // Reporting into the target is best effort; the error stands.
            try {
              Replicator->RollbackTrans(tr, true, true);
            } catch (...) {
            }
          }
        }
        // The original ETandorError reaches the caller whatever became of the report.
        throw;
      }
      // The change was already committed by ApplyRecords, so it counts as applied even though the
      // field conflict is raised below.
      ++applied;
      if (!fieldConflict.empty()) {
        // The update is done and kept; the field conflict is reported after it.
        conflict.Clear();
        conflict.Write(report.Bytes());
        if ((options & roReportToTarget) && !(options & roTargetMode)) {
          try {
            LogInsert(record, true, fieldConflict, conflict.Data());
            FieldInsert(record);
            ExtFileInsert(record);
            Replicator->CommitTrans(tr, true);
          } catch (...) {
            try {
              Replicator->RollbackTrans(tr, true, true);
            } catch (...) {
            }
          }
        }
        // Raised only after the kept update and its report are committed, so the caller sees
        // ekConflict while the row stays changed.
        TandorError(fieldConflict, ekConflict);
      }
    } else {
      // Log mode: the log row (no report), the field rows and the external files go into the
      // target's tables and commit together in one transaction.
      LogInsert(record, false, std::string(), std::string());
      FieldInsert(record);
      ExtFileInsert(record);
      Replicator->CommitTrans(tr, true);
      ++applied;
    }
  } catch (...) {
    try {
      // The rollback's own error is dropped so that the error that caused it reaches the caller.
      Replicator->RollbackTrans(tr, true, true);
    } catch (...) {
    }
    throw;
  }
}

// Records mode: steps that change the target, the snapshot and the commit.
void TReplTargetDatabase_IB::ApplyRecords(TReplLogRecord& record, uint16_t options,
                                          TConflictReport& report, std::string& fieldConflict) {
  const TReplFieldDefs& defs = record.FieldDefs;
  std::map<int, std::string> externalValues;
  try {
    RelationStatements& st = StatementsFor(record);
    if (defs.TargetType != 'P')
      ApplyTable(record, st, options, report, fieldConflict, externalValues);
    else
      ApplyProcedure(record, st, externalValues);
    // External files are copied only after the row change or procedure call succeeded, and only
    // for non-empty values gathered by ApplyTable or ApplyProcedure.
    for (const auto& [position, value] : externalValues)
      if (!value.empty()) CopyExternalFiles(record, position, value);
  } catch (const ETandorError&) {
    // Conflicts and refusals pass through unchanged.
    throw;
  } catch (const EIBError& e) {
    // A connection or database that is gone leaves the change pending.
    if (Replicator->IsConnectionLost(e, Database()) || IsLostCode(e)) throw;
    // Any other database error becomes ekError naming the sequence id and the key: the new key for
    // 'I', the old key otherwise. For example: … (#42) on target table "T". PK: 7|A.
    TandorError(
        fmt::sprintf("Database error \"%s\" (#%d) on target table \"%s\". PK: %s", e.what(),
                     record.SeqId, defs.TargetName, KeyText(record, record.ReplType == 'I')),
        ekError);
  }
  // In a batch the snapshot row and the commit come once for all changes.
  if (Batching) return;
  // The snapshot row is written in the same transaction as the change, so both are committed by
  // the same commit.
  UpdateSnapshot(record.SeqId);
  Replicator->CommitTrans(Transaction(), true);
}

// ------------------------------------------------------------ batches

namespace {

// A change runs one statement on the target unless it is written into the
// target's log, checked against the target's row first or carries external
// files; a single statement that fails undoes itself (the server runs every
// statement in a savepoint of its own), other changes get a savepoint.
bool NeedsSavepoint(const TReplFieldDefs& defs, uint16_t options) {
  // Log mode without target mode writes several rows (log, fields, files) for one change.
  if ((options & roLogMode) && !(options & roTargetMode)) return true;
  if (options & roExtendedCheck) return true;
  for (size_t i = 0; i < defs.Order.size(); ++i)
    if (defs.ItemAt(i).Options & 512) return true;
  return false;
}

// Each change reuses one fixed name, and each report another, so one mark per kind is in use at a
// time.
constexpr const char* kChangeSavepoint = "TANDOR_CHANGE";
constexpr const char* kReportSavepoint = "TANDOR_REPORT";

}  // namespace

void TReplTargetDatabase_IB::Savepoint(TIBSQL& statement, const char* name) {
  // The SQL text is set on first use; after that the same statement object is rerun for every
  // mark.
  if (statement.SQL().empty()) statement.SetSQL(std::string("SAVEPOINT ") + name);
  Replicator->RunQuery(statement);
}

void TReplTargetDatabase_IB::UndoTo(TIBSQL& statement, const char* name) {
  if (statement.SQL().empty()) statement.SetSQL(std::string("ROLLBACK TO SAVEPOINT ") + name);
  Replicator->RunQuery(statement);
}

void TReplTargetDatabase_IB::ReportToTarget(TReplLogRecord& record, const std::string& message,
                                            const std::string& conflict) {
  // The report statements are created only once some change needs a report.
  if (!markReport_) {
    markReport_ = std::make_unique<TIBSQL>(Database(), &Transaction());
    undoReport_ = std::make_unique<TIBSQL>(Database(), &Transaction());
  }
  try {
    // The report rows get their own savepoint, so a failing report is undone without touching the
    // changes already in the batch. If even that undo fails, the batch's state is unknown and it
    // is marked lost.
    Savepoint(*markReport_, kReportSavepoint);
    LogInsert(record, true, message, conflict);
    FieldInsert(record);
    ExtFileInsert(record);
  } catch (...) {
    // Reporting into the target is best effort; the change's error stands.
    try {
      UndoTo(*undoReport_, kReportSavepoint);
    } catch (...) {
      batchLost_ = true;
    }
  }
}

void TReplTargetDatabase_IB::ApplyInBatch(TReplLogRecord& record, uint16_t options,
                                          int32_t& applied, TMemoryStream& conflict) {
  conflict.Clear();
  TConflictReport report;
  report.Begin(Replicator->NowStamp(), DBId, record.FieldDefs.TargetName);
  TIBTransaction& tr = Transaction();
  FinishCommit();
  // The first change of a batch opens the transaction. CommitRetaining keeps it open afterwards,
  // so later batches go on in it.
  if (!tr.InTransaction()) Replicator->StartTrans(tr);
  if (!markChange_) {
    markChange_ = std::make_unique<TIBSQL>(Database(), &tr);
    undoChange_ = std::make_unique<TIBSQL>(Database(), &tr);
  }
  // Only changes that may run more than one statement pay for a savepoint. A change with a single
  // statement undoes itself on failure.
  const bool marked = NeedsSavepoint(record.FieldDefs, options);
  const bool reportToTarget = (options & roReportToTarget) && !(options & roTargetMode);
  try {
    if (marked) Savepoint(*markChange_, kChangeSavepoint);
    if (!(options & roLogMode) || (options & roTargetMode)) {
      std::string fieldConflict;
      try {
        ApplyRecords(record, options, report, fieldConflict);
      } catch (const ETandorError& e) {
        if (report.Kind() != kConflictNone || report.EntryCount() > 0) {
          conflict.Clear();
          conflict.Write(report.Bytes());
        }
        // The refused change is undone before its report is written, so the report's rows stay in
        // the batch and the change's rows do not.
        if (marked) UndoTo(*undoChange_, kChangeSavepoint);
        if (reportToTarget) ReportToTarget(record, e.what(), conflict.Data());
        throw;
      }
      ++applied;
      // The maximum keeps the highest applied sequence id even if records arrive out of order. For
      // example, 10, 12, 11 leaves 12 for StartCommit.
      highestSeqId_ = std::max(highestSeqId_, record.SeqId);
      if (!fieldConflict.empty()) {
        // The update is done and kept; the field conflict is reported after it.
        conflict.Clear();
        conflict.Write(report.Bytes());
        if (reportToTarget) ReportToTarget(record, fieldConflict, conflict.Data());
        TandorError(fieldConflict, ekConflict);
      }
    } else {
      LogInsert(record, false, std::string(), std::string());
      FieldInsert(record);
      ExtFileInsert(record);
      ++applied;
      highestSeqId_ = std::max(highestSeqId_, record.SeqId);
    }
  } catch (const ETandorError&) {
    // Refusals were undone above, and field conflicts keep their update. Neither makes the batch
    // lost.
    throw;
  } catch (const std::exception& e) {
    // With the connection gone, every uncommitted change of the batch is gone too. batchLost_
    // tells the caller that none of them may be released.
    if (Replicator->IsConnectionLost(e, Database()) || IsLostCode(e) || !Database()->Connected()) {
      batchLost_ = true;
      throw;
    }
    // Any other error undoes a marked change to its savepoint; an unmarked single statement
    // already undid itself. An undo that fails leaves the batch's state unknown, so it counts as
    // lost.
    if (marked) {
      try {
        UndoTo(*undoChange_, kChangeSavepoint);
      } catch (...) {
        batchLost_ = true;
      }
    }
    throw;
  }
}

void TReplTargetDatabase_IB::StartCommit() {
  TIBTransaction& tr = Transaction();
  // Does nothing when no transaction is open or the previous commit still runs; the open changes
  // then wait for a later call.
  if (!tr.InTransaction() || (commit_ && commit_->Busy())) return;
  // The snapshot row is written on the calling thread, inside the batch, so it commits together
  // with the changes it covers.
  if (highestSeqId_) UpdateSnapshot(highestSeqId_);
  // Reset so the next batch records only its own highest sequence id.
  highestSeqId_ = 0;
  if (!commit_) commit_ = std::make_unique<TBackgroundCall>();
  TIBTransaction* t = &tr;
  // Only the transaction pointer is captured. The commit must be collected (FinishCommit,
  // RollbackBatch or the destructor) before the transaction goes away.
  commit_->Start([t] { t->CommitRetaining(); });
}

void TReplTargetDatabase_IB::RollbackBatch() {
  try {
    // Waits for a running commit and ignores its failure; the rollback below drops whatever that
    // commit left open.
    if (commit_ && commit_->Busy()) commit_->Wait();
  } catch (...) {
    // Its failure is the reason the batch goes.
  }
  highestSeqId_ = 0;
  // The lost flag is cleared because the batch it described is dropped here.
  batchLost_ = false;
  try {
    if (Transaction().InTransaction()) Replicator->RollbackTrans(Transaction(), true, true);
  } catch (...) {
  }
}

void TReplTargetDatabase_IB::FinishCommit() {
  // Returns at once when no commit was started or it has already been collected. Wait rethrows the
  // commit's exception.
  if (!commit_ || !commit_->Busy()) return;
  try {
    commit_->Wait();
  } catch (const std::exception& e) {
    // Called for its check of the connection only; its result is not used.
    Replicator->IsConnectionLost(e, Database());
    try {
      Replicator->RollbackTrans(Transaction(), true, true);
    } catch (...) {
      // The commit's own error is the one to report.
    }
    throw;
  }
}

void TReplTargetDatabase_IB::UpdateSnapshot(int32_t seqId) {
  // Without a snapshot query, no snapshot row is kept.
  if (!SnapshotQuery) return;
  try {
    // The same sequence id is bound under both SEQID and SEQID2.
    SnapshotQuery->ParamByName("SEQID").SetInteger(seqId);
    SnapshotQuery->ParamByName("SEQID2").SetInteger(seqId);
    Replicator->RunQuery(*SnapshotQuery);
  } catch (const std::exception& e) {
    // A lost connection propagates so the change stays pending. Any other snapshot error is only
    // logged, and the change goes on.
    if (Replicator->IsConnectionLost(e, Database()) || IsLostCode(e)) throw;
    Replicator->LogError(fmt::sprintf("Error writing to snapshot table \"%s\"", e.what()));
  }
}

void TReplTargetDatabase_IB::ApplyProcedure(TReplLogRecord& record, RelationStatements& st,
                                            std::map<int, std::string>& externalValues) {
  const TReplFieldDefs& defs = record.FieldDefs;
  TIBStoredProc& proc = *st.proc;
  // The procedure is prepared for every call, and its call text is stored on the relation item.
  proc.Prepare();
  record.Relation->ProcCallText = proc.SQL();
  // All input parameters are cleared first, so a parameter not set below does not keep the
  // previous record's value.
  for (const auto& p : proc.ParamList())
    if (p.ParamType == TParamType::ptInput) proc.ParamByName(p.Name).Clear();
  proc.ParamByName("VAR$OPER").SetString(std::string(1, record.ReplType));
  for (size_t i = 0; i < defs.Order.size(); ++i) {
    const auto [type, pos] = defs.Order[i];
    const TReplFieldItem& f = defs.ItemAt(i);
    TIBParam& p = proc.ParamByName(st.fieldParams[i]);
    // Order type 1 marks a key field, whose text comes from the key arrays: the old key for a
    // delete, the new key otherwise. A position past the array's end gives empty text.
    if (type == 1) {
      const auto k = static_cast<size_t>(pos);
      const std::string text = record.ReplType == 'D' && k < record.OldKey.size()
                                   ? record.OldKey[k]
                                   : (k < record.NewKey.size() ? record.NewKey[k] : std::string());
      SetKeyValue(p, text);
      continue;
    }
    TReplLogField* v = record.NewValue(static_cast<int>(i));
    SetFieldValue(p, v);
    // An external value is gathered only when the field has a value.
    if ((f.Options & 512) && v) externalValues[static_cast<int>(i)] = v->GetAsString();
  }
  Replicator->RunProc(proc);
}

// ------------------------------------------------------------ log mode

int32_t TReplTargetDatabase_IB::LogInsert(TReplLogRecord& record, bool report,
                                          const std::string& description,
                                          const std::string& conflict) {
  int32_t result = 0;
  InTransaction(*Replicator, Transaction(), [&] {
    TIBStoredProc& ins = Proc(logInsertProc_, "LOG_INSERT");
    ins.ParamByName("SCHEMAID").SetInteger(record.SchemaId);
    ins.ParamByName("GROUPID").SetInteger(record.GroupId);
    ins.ParamByName("SEQID").SetInteger(record.SeqId);
    ins.ParamByName("RELATIONID").SetInteger(record.RelationId);
    ins.ParamByName("DBMASK").SetInteger(DBMask);
    ins.ParamByName("REPLTYPE").SetString(std::string(1, record.ReplType));
    ins.ParamByName("STAMP").SetDateTime(record.Stamp);
    // Keys are joined with the record's own separator; keys "7" and "A" with '|' give "7|A".
    const std::string sep(1, record.Separator);
    ins.ParamByName("OLDPKEY").SetString(TTandor::JoinStrings(record.OldKey, sep));
    ins.ParamByName("NEWPKEY").SetString(TTandor::JoinStrings(record.NewKey, sep));
    Replicator->RunProc(ins);
    result = ins.FieldByName("RESULT").AsInteger();
    // With report, the log row just inserted is passed to LOG_DELETE with action 2. An empty
    // description or conflict is sent as a cleared parameter, and the result then comes from
    // LOG_DELETE.
    if (report) {
      TIBStoredProc& del = Proc(logDeleteProc_, "LOG_DELETE");
      del.ParamByName("SCHEMAID").SetInteger(record.SchemaId);
      del.ParamByName("SEQID").SetInteger(record.SeqId);
      del.ParamByName("DBMASK").SetInteger(DBMask);
      del.ParamByName("ACTIONTYPE").SetInteger(2);
      if (description.empty())
        del.ParamByName("DESCRIPTION").Clear();
      else
        del.ParamByName("DESCRIPTION")
            .SetString(ConflictDescription(Replicator->NowStamp(), description));
      if (conflict.empty())
        del.ParamByName("CONFLICT").Clear();
      else
        del.ParamByName("CONFLICT").SetString(conflict);
      Replicator->RunProc(del);
      result = del.FieldByName("RESULT").AsInteger();
    }
  });
  return result;
}

void TReplTargetDatabase_IB::FieldInsert(TReplLogRecord& record) {
  TIBStoredProc& proc = Proc(fieldInsertProc_, "FIELD_INSERT");
  auto insert = [&](char mode, int position, TReplLogField& value) {
    // All inputs are cleared for each row, so a DATA_ parameter set for the previous field does
    // not carry over.
    for (const auto& p : proc.ParamList())
      if (p.ParamType == TParamType::ptInput) proc.ParamByName(p.Name).Clear();
    const char type = LogDataType(value);
    proc.ParamByName("SCHEMAID").SetInteger(record.SchemaId);
    proc.ParamByName("SEQID").SetInteger(record.SeqId);
    proc.ParamByName("MODE").SetString(std::string(1, mode));
    proc.ParamByName("FIELDID").SetInteger(
        record.FieldDefs.ItemAt(static_cast<size_t>(position)).FieldId);
    proc.ParamByName("DATATYPE").SetString(std::string(1, type));
    if (type == 'S') {
      // Bytes as they are; what exceeds the string parameter goes as a BLOB.
      const std::string text = value.GetAsString();
      // For example, a string of kMaxOctetString bytes goes in DATA_S; one byte more and it goes
      // in DATA_B.
      proc.ParamByName(text.size() <= static_cast<size_t>(kMaxOctetString) ? "DATA_S" : "DATA_B")
          .SetString(text);
    } else if (type != 'N') {
      // Type 'N' writes no data parameter; any other type fills the parameter named DATA_ followed
      // by the type letter.
      TIBParam& data = proc.ParamByName(std::string("DATA_") + type);
      if (value.IsBlob())
        data.SetString(value.GetAsString());
      else
        data.SetValue(value.GetAsVariant());
    }
    Replicator->RunProc(proc);
  };
  // All new values go first (mode 'N'), then all old values (mode 'O'); positions without a value
  // are skipped.
  const int n = static_cast<int>(record.FieldDefs.Order.size());
  for (int i = 0; i < n; ++i)
    if (TReplLogField* v = record.NewValue(i)) insert('N', i, *v);
  for (int i = 0; i < n; ++i)
    if (TReplLogField* v = record.GetLogField('O', i)) insert('O', i, *v);
}

void TReplTargetDatabase_IB::ExtFileInsert(TReplLogRecord& record) {
  // With no external files nothing runs, and the insert statement is not even created.
  if (record.Externals.empty()) return;
  if (!extFileInsert_) {
    extFileInsert_ = std::make_unique<TIBSQL>(Database(), &Transaction());
    extFileInsert_->SetSQL(
        fmt::sprintf("INSERT INTO %s(SCHEMAID,SEQID,FIELDID,NAME,STAMP,DATA) "
                     "VALUES(:SchemaId,:SeqId,:FieldId,:Name,:Stamp,:Data)",
                     TTandor::QuoteIdent(SQLDialect(), ObjPrefix + "EXT_FILE")));
  }
  TIBSQL& q = *extFileInsert_;
  for (const TReplLogExternal& ext : record.Externals) {
    q.ParamByName("SCHEMAID").SetInteger(record.SchemaId);
    q.ParamByName("SEQID").SetInteger(record.SeqId);
    q.ParamByName("FIELDID").SetInteger(
        ext.FieldIndex >= 0 ? record.FieldDefs.ItemAt(static_cast<size_t>(ext.FieldIndex)).FieldId
                            : 0);
    q.ParamByName("NAME").SetString(ext.Name);
    q.ParamByName("STAMP").SetDateTime(ext.Stamp);
    if (ext.Stream) {
      // The file's bytes are read from its stream at Offset, Size bytes long. Without a stream,
      // DATA is stored cleared.
      ext.Stream->SetPosition(ext.Offset);
      q.ParamByName("DATA").SetString(StreamToString(*ext.Stream, static_cast<size_t>(ext.Size)));
    } else {
      q.ParamByName("DATA").Clear();
    }
    Replicator->RunQuery(q);
  }
}

}  // namespace tandor
