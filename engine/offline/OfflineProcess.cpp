// Target side of offline replication: a received data package is applied
// with the target writers and answered by an acknowledgement package.
#include <fmt/printf.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "apply/AppliedRecord.h"
#include "apply/RunStatistics.h"
#include "apply/TargetDatabase.h"
#include "configuration/CachedSchema.h"
#include "core/Elapsed.h"
#include "encoding/Crc32.h"
#include "encoding/Magic.h"
#include "encoding/PackageBlocks.h"
#include "encoding/PackageIO.h"
#include "logging/Connect.h"
#include "logging/Stream.h"
#include "offline/OfflineFiles.h"
#include "offline/OfflineSteps.h"
#include "offline/PackageMap.h"
#include "offline/PackageRecord.h"
#include "offline/ReplLogRecordOffline.h"

namespace tandor {

namespace {

TDateTime StampOf(const TIBField& f) { return f.IsNull() ? TDateTime{} : f.AsDateTime(); }

// One data package applied to the target and answered in an
// acknowledgement package. The TRANSFER work runs in one transaction that
// commits at the end (Finish). A database writer applies the changes in
// batches on its own connection, each batch committed with the record of
// its changes' outcomes in the target's APPLIED table; a package processed
// again after a crash answers its recorded changes from that record and
// applies only the rest. Once the package counts as processed its record
// goes. A writer of SQL text (or a database whose replication objects
// predate the record) commits each change by itself.
class TPackageProcessing {
 public:
  TPackageProcessing(TTandor& engine, const TOfflineMember& member, uint16_t options,
                     TDateTime recStamp, TStream& ackStream, TStream& package)
      : engine_(engine),
        m_(member),
        database_(member.Database),
        dir_(member.Dir()),
        transfer_(member.Object("TRANSFER")),
        options_(options),
        recStamp_(recStamp),
        ack_(ackStream),
        pkg_(package),
        procStamp_(engine.NowStamp()),
        statistics_(engine),
        record_(&engine) {}

  TDateTime ProcStamp() const { return procStamp_; }

  // Returns the acknowledgement's TRANSFERID.
  int32_t Run(const TOfflineCommitHook& beforeCommit) {
    ReadHeader();
    StartAck();
    TOfflineTransaction t(engine_, database_);
    engine_.ResetCache(true);
    TRunStatistics::Reset(engine_, " AND SCHEMAID=" + std::to_string(m_.SchemaId));
    try {
      ApplyBlocks(t.Tr());
      CommitBatch();
      const int32_t ackId = Finish(t, beforeCommit);
      PruneRecord();
      EndOfPackage();
      deletes_.Run(engine_);
      return ackId;
    } catch (...) {
      try {
        EndOfPackage();
      } catch (...) {
      }
      throw;
    }
  }

 private:
  void ReadHeader() {
    pkg_.SetPosition(0);
    header_ = ReadPackageHeader(pkg_);
    if (header_.SchemaId != m_.SchemaId || header_.GroupId != m_.GroupId ||
        header_.SourceDBId != m_.SourceDBId || header_.TargetDBId != m_.TargetDBId ||
        header_.Kind != 'S')
      BadPackage();
    CheckCrc(header_, pkg_);
    pkg_.SetPosition(static_cast<int64_t>(kPackageHeaderSize));
  }

  // The acknowledgement's provisional header and its acknowledgement block,
  // whose entry count is set once the changes are applied.
  void StartAck() {
    ackHeader_.SchemaId = m_.SchemaId;
    ackHeader_.Kind = 'T';
    ackHeader_.SourceDBId = m_.SourceDBId;
    ackHeader_.TargetDBId = m_.TargetDBId;
    ackHeader_.GroupId = m_.GroupId;
    ackHeader_.Stamp = procStamp_;
    ackStart_ = ack_.Position();
    WritePackageHeader(ack_, ackHeader_);
    TPkgAckBlock ackBlock;
    ackBlock.TransferId = header_.TransferId;
    ackBlock.StampRec = recStamp_;
    ackBlock.StampProc = procStamp_;
    ackBlockPos_ = WriteAckBlock(ack_, ackBlock);
  }

  void ApplyBlocks(TIBTransaction& tr) {
    const Clock::time_point t0 = Clock::now();
    // A stop request is honoured between packages only: the writer commits
    // each change at once, and a package broken off halfway would have its
    // first changes applied a second time by the next run.
    bool stopNoted = false;
    while (pkg_.Position() < pkg_.Size()) {
      if (!stopNoted && engine_.StopRequested()) {
        stopNoted = true;
        engine_.LogInfo(fmt::sprintf("Stop requested: package %d is processed to its end first",
                                     header_.TransferId));
      }
      engine_.DoUpdateStatus(MsSince(t0), static_cast<uint32_t>(total_));
      const uint8_t type = ReadByte(pkg_);
      switch (type) {
        case pbRelation: {
          const TPkgRelationBlock block = ReadRelationBlock(pkg_);
          TReplCachedRelationItem* relation = nullptr;
          if (engine_.FindCachedRelation(m_.SchemaId, m_.GroupId, relation, true, block.RelationId))
            MapPackageRelation(engine_, *relation, block.Name, block.RelationId, block.Fields);
          break;
        }
        case pbRecord:
          RecordBlock();
          break;
        case pbSecondAck:
          SecondAckBlock(tr);
          break;
        case pbReack:
          ReackBlock(tr);
          break;
        default:
          BadPackage();
      }
      engine_.PumpMessages();
    }
    if (entries_) SetAckCount(ack_, ackBlockPos_, entries_);
    if (engine_.ReplLog)
      engine_.ReplLog->Log(engine_.LogName, 0,
                           fmt::sprintf("Processed: total: %d, %d REPL$LOG, %d REPL$MAN "
                                        "record(s), received %d acknowledge(s), %d resend(s)",
                                        total_, logRecords_, manRecords_, secondAcks_, reacks_));
  }

  void RecordBlock() {
    const TPkgRecordHeader rh = ReadRecordHeader(pkg_);
    TReplCachedRelationItem* relation = nullptr;
    const bool known =
        engine_.FindCachedRelation(m_.SchemaId, m_.GroupId, relation, true, rh.RelationId);
    const bool mapped = ReadPackageRecord(pkg_, header_, rh, known ? relation : nullptr, record_);
    ++total_;
    if (!known) {
      engine_.LogError(fmt::sprintf("Relation %d not defined in database", rh.RelationId));
      FailedEntry(rh.SeqId);
      return;
    }
    if (!mapped) {
      engine_.LogError(fmt::sprintf("Relation %d not defined in package", rh.RelationId));
      FailedEntry(rh.SeqId);
      return;
    }
    if (!writerTried_) {
      writerTried_ = true;
      writer_ = engine_.CreateTargetDatabase(m_.SchemaId, m_.GroupId, "DBID", m_.TargetDBId);
      if (writer_) OpenRecord();
    }
    // Without a writer no change of this package can be answered: the
    // package stays unprocessed rather than losing its changes.
    if (!writer_)
      TandorError(fmt::sprintf("Target database %d of schema %d, group %d is not available",
                               m_.TargetDBId, m_.SchemaId, m_.GroupId),
                  ekError);
    ApplyChange(*relation, rh.RelationId);
  }

  // The record of applied changes on the writer's connection: what an
  // earlier, broken-off processing of this package has committed, and the
  // rows of packages processed since, which are dropped.
  void OpenRecord() {
    auto* ib = dynamic_cast<TReplTargetDatabase_IB*>(writer_.get());
    if (!ib) return;
    if (!TAppliedRecord::Exists(engine_, ib->Database(), ib->ObjPrefix)) {
      engine_.LogError(fmt::sprintf(
          "Target \"%s\" has no table %s, its replication objects predate it: each change is "
          "committed by itself, and a package processed again after a crash applies its first "
          "changes again; upgrade the database's replication objects",
          ib->Name, ib->ObjPrefix + "APPLIED"));
      return;
    }
    applied_ = std::make_unique<TAppliedRecord>(
        engine_, ib->Database(), ib->Transaction(), ib->ObjPrefix,
        TAppliedKey{m_.SchemaId, m_.GroupId, m_.SourceDBId, m_.TargetDBId, header_.TransferId});
    for (TAppliedChange& c : applied_->Load()) recorded_[c.SeqId] = std::move(c);
    const int dialect = ib->SQLDialect();
    engine_.ExecStatement(
        ib->Database(),
        fmt::sprintf("DELETE FROM %s WHERE SCHEMAID=%d AND GROUPID=%d AND SRCDBID=%d AND "
                     "DBID=%d AND TRANSFERID<>%d AND TRANSFERID IN (SELECT TRANSFERID FROM %s "
                     "WHERE SCHEMAID=%d AND STATUS='S' AND GROUPID=%d AND DBID=%d AND "
                     "STAMP_PROC IS NOT NULL)",
                     TTandor::QuoteIdent(dialect, ib->ObjPrefix + "APPLIED"), m_.SchemaId,
                     m_.GroupId, m_.SourceDBId, m_.TargetDBId, header_.TransferId,
                     TTandor::QuoteIdent(dialect, ib->ObjPrefix + "TRANSFER"), m_.SchemaId,
                     m_.GroupId, m_.TargetDBId),
        &ib->Transaction());
    if (!recorded_.empty())
      engine_.LogInfo(fmt::sprintf(
          "Package %d: %d change(s) applied before its processing broke off are answered from "
          "the target's record, without applying them again",
          header_.TransferId, recorded_.size()));
    ib->Batching = true;
  }

  // Commits the open batch of changes with their record.
  void CommitBatch() {
    if (!applied_ || !batchCount_) return;
    auto& ib = static_cast<TReplTargetDatabase_IB&>(*writer_);
    applied_->Flush();
    ib.StartCommit();
    ib.FinishCommit();
    batchCount_ = 0;
  }

  // The package counts as processed: its record goes. Left behind by a
  // crash, it is dropped with the next package.
  void PruneRecord() {
    if (!applied_) return;
    auto& ib = static_cast<TReplTargetDatabase_IB&>(*writer_);
    try {
      if (!ib.Transaction().InTransaction()) engine_.StartTrans(ib.Transaction());
      applied_->Prune();
      engine_.CommitTrans(ib.Transaction(), true);
    } catch (const std::exception& e) {
      engine_.LogError(fmt::sprintf("Target \"%s\": the record of package %d stays: %s", ib.Name,
                                    header_.TransferId, e.what()));
    }
  }

  // A change answered from the record of an earlier processing.
  bool AnswerRecorded() {
    const auto it = recorded_.find(record_.SeqId);
    if (it == recorded_.end()) return false;
    const TAppliedChange& c = it->second;
    TPkgAckEntry entry;
    entry.SeqId = c.SeqId;
    if (c.Failed) {
      entry.Flags |= kAckFailed;
      entry.Message = c.Message;
      ++manRecords_;
    } else {
      CountDone();
      ++logRecords_;
    }
    entry.Conflict = c.Conflict;
    WriteAckEntry(ack_, entry);
    ++entries_;
    return true;
  }

  void CountDone() {
    switch (record_.ReplType) {
      case 'D':
        ++counts_.DelDone;
        break;
      case 'I':
        ++counts_.InsDone;
        break;
      default:
        ++counts_.UpdDone;
        break;
    }
  }

  // One change of the package; the acknowledgement answers it either way.
  void ApplyChange(TReplCachedRelationItem& relation, int32_t relationId) {
    const int targetDialect = std::clamp(writer_->SQLDialect(), 1, 3);
    TReplFieldDefs& defs = record_.FieldDefs;
    if (builtFor_ != &relation || builtDialect_ != targetDialect) {
      defs.Build(relation, 3, targetDialect);
      builtFor_ = &relation;
      builtDialect_ = targetDialect;
    }
    switch (record_.ReplType) {
      case 'I':
        ++counts_.InsTotal;
        break;
      case 'U':
        ++counts_.UpdTotal;
        break;
      case 'D':
        ++counts_.DelTotal;
        break;
      default:
        break;
    }
    if (AnswerRecorded()) return;
    const Clock::time_point c0 = Clock::now();
    TPkgAckEntry entry;
    entry.SeqId = record_.SeqId;
    TStatColumn column = TStatColumn::Update;
    TMemoryStream conflict;
    try {
      if (defs.Keys().empty())
        TandorError(fmt::sprintf("No primary key for \"%s\"", defs.RelationName), ekError);
      writer_->ApplyRecord(record_, options_, counts_.Applied, conflict);
      CountDone();
      column = DoneColumn(record_.ReplType);
      ++logRecords_;
    } catch (const ETandorError& e) {
      // Answered as failed whatever its kind: the source keeps it.
      column = FailedColumn(e.ErrorKind);
      engine_.LogError(e.what());
      entry.Flags |= kAckFailed;
      entry.Message = e.what();
      ++manRecords_;
    }
    if (conflict.Size() > 0) entry.Conflict = conflict.Data();
    if (applied_) {
      TAppliedChange c;
      c.SeqId = entry.SeqId;
      c.Failed = (entry.Flags & kAckFailed) != 0;
      c.Message = entry.Message;
      c.Conflict = entry.Conflict;
      applied_->Add(c);
      if (++batchCount_ >= static_cast<size_t>(kDefaultBatchSize)) CommitBatch();
    }
    WriteAckEntry(ack_, entry);
    ++entries_;
    statistics_.Add(m_.SchemaId, m_.GroupId, relationId, column, MsSince(c0));
  }

  void FailedEntry(int32_t seqId) {
    TPkgAckEntry entry;
    entry.Flags = kAckFailed;
    entry.SeqId = seqId;
    WriteAckEntry(ack_, entry);
    ++entries_;
    ++manRecords_;
  }

  void SecondAckBlock(TIBTransaction& tr) {
    const TPkgSecondAckBlock b = ReadSecondAckBlock(pkg_);
    // Only a package this side knows is closed: after this database was set
    // up again a number may name a newer package's file.
    const int64_t known = engine_.ExecStatement(
        database_,
        fmt::sprintf("UPDATE %s SET TRANSFERID_ACK=%d,STAMP_REC=%s,STAMP_PROC=%s WHERE "
                     "SCHEMAID=%d AND STATUS='T' AND TRANSFERID=%d AND GROUPID=%d AND DBID=%d",
                     transfer_, header_.TransferId, TTandor::DateTimeToSQL(b.StampRec),
                     TTandor::DateTimeToSQL(b.StampProc), m_.SchemaId, b.TransferIdAck, m_.GroupId,
                     m_.TargetDBId),
        &tr);
    acknowledged_.push_back(b.TransferIdAck);
    if (known) deletes_.Add(dir_ + m_.FileName('T', b.TransferIdAck));
    engine_.ExecStatement(database_,
                          fmt::sprintf("UPDATE %s SET STAMP_SENT=%s WHERE SCHEMAID=%d AND "
                                       "STATUS='S' AND TRANSFERID=%d AND GROUPID=%d AND DBID=%d",
                                       transfer_, TTandor::DateTimeToSQL(b.StampSent), m_.SchemaId,
                                       b.TransferId, m_.GroupId, m_.TargetDBId),
                          &tr);
    ++secondAcks_;
  }

  void ReackBlock(TIBTransaction& tr) {
    const TPkgReackBlock b = ReadReackBlock(pkg_);
    const int64_t known = engine_.ExecStatement(
        database_,
        fmt::sprintf("UPDATE %s SET STAMP_REC=%s,STAMP_PROC=%s,TRANSFERID_ACK=%s WHERE "
                     "SCHEMAID=%d AND STATUS='T' AND TRANSFERID=%d AND GROUPID=%d AND DBID=%d",
                     transfer_, TTandor::DateTimeToSQL(b.StampRec),
                     TTandor::DateTimeToSQL(b.StampProc), TTandor::IntOrNull(b.TransferIdAck),
                     m_.SchemaId, b.TransferId, m_.GroupId, m_.TargetDBId),
        &tr);
    if (known && b.StampRec.Value != 0) deletes_.Add(dir_ + m_.FileName('T', b.TransferId));
    ++reacks_;
  }

  // Acknowledgement status of this side's acknowledgement packages.
  void WriteAckStatus(TIBTransaction& tr) {
    std::string ids = "0";
    if (!acknowledged_.empty())
      ids = TTandor::JoinStrings(TTandor::IntsToStrings(acknowledged_), ",");
    std::vector<TPkgAckStatusBlock> status;
    {
      TIBSQL q(database_, &tr);
      q.SetSQL(
          fmt::sprintf("SELECT TRANSFERID,STAMP_SENT FROM %s WHERE STATUS='T' AND "
                       "(TRANSFERID_ACK IS NULL OR TRANSFERID IN (%s)) AND SCHEMAID=%d AND "
                       "GROUPID=%d AND DBID=%d",
                       transfer_, ids, m_.SchemaId, m_.GroupId, m_.TargetDBId));
      for (engine_.RunQuery(q); !q.Eof(); engine_.NextQuery(q))
        status.push_back(
            {q.FieldByName("TRANSFERID").AsInteger(), StampOf(q.FieldByName("STAMP_SENT"))});
      engine_.CloseQuery(q, true);
    }
    for (const auto& b : status) WriteAckStatusBlock(ack_, b);
    if (engine_.ReplLog)
      engine_.ReplLog->Log(engine_.LogName, 0,
                           fmt::sprintf("Prepared: %d acknowledge(s)", status.size()));
  }

  // Reacknowledgements of data packages received twice.
  void WriteReacks(TIBTransaction& tr) {
    const std::vector<TPkgReackBlock> reack = ReadReackRows(engine_, database_, tr, transfer_, 'S',
                                                            m_.SchemaId, m_.GroupId, m_.TargetDBId);
    for (const auto& b : reack) {
      WriteReackBlock(ack_, b);
      engine_.ExecStatement(
          database_,
          fmt::sprintf("UPDATE %s SET RESEND_FLAG='N' WHERE SCHEMAID=%d AND STATUS='S' "
                       "AND TRANSFERID=%d AND GROUPID=%d AND DBID=%d",
                       transfer_, m_.SchemaId, b.TransferId, m_.GroupId, m_.TargetDBId),
          &tr);
    }
    if (engine_.ReplLog)
      engine_.ReplLog->Log(engine_.LogName, 0,
                           fmt::sprintf("Prepared: %d reacknowledge(s)", reack.size()));
  }

  // The rest of the acknowledgement, its final header and TRANSFER row;
  // then the commit.
  int32_t Finish(TOfflineTransaction& t, const TOfflineCommitHook& beforeCommit) {
    TIBTransaction& tr = t.Tr();
    WriteAckStatus(tr);
    WriteReacks(tr);
    int32_t ackId = 0;
    m_.NextTransferId(engine_, ackId, tr);
    ackHeader_.TransferId = ackId;
    ackHeader_.Crc = PackageCrc(ack_, true, ackStart_);
    const int64_t end = ack_.Position();
    ack_.SetPosition(ackStart_);
    WritePackageHeader(ack_, ackHeader_);
    ack_.SetPosition(end);
    engine_.ExecStatement(
        database_,
        fmt::sprintf("INSERT INTO %s(TRANSFERID,STATUS,SCHEMAID,GROUPID,DBID,STAMP) "
                     "VALUES (%d,'T',%d,%d,%d,%s)",
                     transfer_, ackId, m_.SchemaId, m_.GroupId, m_.TargetDBId,
                     TTandor::DateTimeToSQL(procStamp_)),
        &tr);
    if (beforeCommit) beforeCommit(tr, ackId);
    t.Commit(false);
    engine_.RunOutcome().FailedChanges += manRecords_;
    return ackId;
  }

  // The writer's line and the statistics, also when the package failed.
  void EndOfPackage() {
    statistics_.Flush();
    if (!writerTried_) return;
    writerTried_ = false;
    // An open batch is rolled back with the writer: its changes were never
    // committed, and the next processing applies them.
    applied_.reset();
    recorded_.clear();
    batchCount_ = 0;
    if (engine_.ReplLog)
      engine_.ReplLog->Log(
          engine_.LogName, 0,
          fmt::sprintf("DB: \"%s\" I: %d/%d  U: %d/%d  D: %d/%d",
                       writer_ ? writer_->Name : fmt::sprintf("#%d", m_.TargetDBId),
                       counts_.InsDone, counts_.InsTotal, counts_.UpdDone, counts_.UpdTotal,
                       counts_.DelDone, counts_.DelTotal));
    writer_.reset();
  }

  struct Counts {
    int32_t InsTotal = 0, InsDone = 0, UpdTotal = 0, UpdDone = 0, DelTotal = 0, DelDone = 0;
    int32_t Applied = 0;
  };

  TTandor& engine_;
  const TOfflineMember& m_;
  TIBDatabase* const database_;
  const std::string dir_, transfer_;
  const uint16_t options_;
  const TDateTime recStamp_;
  TStream& ack_;
  TStream& pkg_;
  const TDateTime procStamp_;
  TPackageHeader header_, ackHeader_;
  int64_t ackStart_ = 0, ackBlockPos_ = 0;
  TRunStatistics statistics_;
  std::unique_ptr<TReplTargetDatabase> writer_;
  std::unique_ptr<TAppliedRecord> applied_;  // on writer_'s connection
  std::map<int32_t, TAppliedChange> recorded_;
  size_t batchCount_ = 0;  // changes applied since the last commit
  bool writerTried_ = false;
  Counts counts_;
  TReplLogRecord_Offline record_;
  TReplCachedRelationItem* builtFor_ = nullptr;
  int builtDialect_ = 0;
  int32_t total_ = 0, logRecords_ = 0, manRecords_ = 0, secondAcks_ = 0, reacks_ = 0;
  int32_t entries_ = 0;
  std::vector<int32_t> acknowledged_;
  TDeferredDeletes deletes_;
};

}  // namespace

int32_t SaveAckPackage(TTandor& engine, const TOfflineMember& member, uint16_t options,
                       TDateTime recStamp, TStream& packageStream) {
  const std::string dir = member.Dir();
  EnsureOfflineFolder(dir);
  packageStream.SetPosition(0);
  const int32_t dataId = ReadPackageHeader(packageStream).TransferId;
  TMemoryStream ack;
  TUncommittedFile saved;
  TPackageProcessing processing(engine, member, options, recStamp, ack, packageStream);
  const int32_t result = processing.Run([&](TIBTransaction& tr, int32_t ackId) {
    const std::string name = member.FileName('T', ackId);
    if (engine.DBLog)
      engine.DBLog->Log(engine.LogName, 0, fmt::sprintf("Prepared package: \"%s\"", name));
    SavePackageFile(dir + name, ack.Data());
    saved.Set(dir + name);
    // The data package counts as processed in the same commit, so it is
    // never answered twice.
    engine.ExecStatement(
        member.Database,
        fmt::sprintf("UPDATE %s SET STAMP_PROC=%s, TRANSFERID_ACK=%d WHERE "
                     "SCHEMAID=%d AND STATUS='%s' AND TRANSFERID=%d AND "
                     "GROUPID=%d AND DBID=%d",
                     member.Object("TRANSFER"), TTandor::DateTimeToSQL(processing.ProcStamp()),
                     ackId, member.SchemaId, "S", dataId, member.GroupId, member.TargetDBId),
        &tr);
  });
  saved.Keep();
  return result;
}

}  // namespace tandor
