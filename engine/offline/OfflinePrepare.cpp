// Source side of offline replication: a data package of the pending changes
// of one target, with the second acknowledgements and reacknowledgements
// that are due.
#include <fmt/printf.h>

#include <chrono>
#include <set>
#include <utility>

#include "apply/ChangeReader.h"
#include "apply/ReplLogRecord.h"
#include "configuration/CachedSchema.h"
#include "core/Elapsed.h"
#include "encoding/Crc32.h"
#include "encoding/Magic.h"
#include "encoding/PackageBlocks.h"
#include "logging/Connect.h"
#include "logging/Stream.h"
#include "offline/OfflineFiles.h"
#include "offline/OfflineSteps.h"
#include "offline/PackageRecord.h"
#include "text/Trim.h"

namespace tandor {

namespace {

TDateTime StampOf(const TIBField& f) { return f.IsNull() ? TDateTime{} : f.AsDateTime(); }

// One data package being built. All its SQL runs in its one transaction,
// which commits at the end (Finish) or is rolled back when the package is
// given up.
class TPackagePreparation {
 public:
  TPackagePreparation(TTandor& engine, const TOfflineMember& member, TStream& stream)
      : engine_(engine),
        m_(member),
        database_(member.Database),
        transfer_(member.Object("TRANSFER")),
        t_(engine, member.Database),
        stream_(stream),
        start_(stream.Position()) {
    header_.SchemaId = member.SchemaId;
    header_.Kind = 'S';
    header_.SourceDBId = member.SourceDBId;
    header_.TargetDBId = member.TargetDBId;
    header_.GroupId = member.GroupId;
    header_.Stamp = engine.NowStamp();
  }

  int32_t Run(bool skipWhenEmpty, const TOfflineCommitHook& beforeCommit) {
    WriteChanges();
    if (!headerWritten_ && skipWhenEmpty) {
      if (engine_.ReplLog) engine_.ReplLog->Log(engine_.LogName, 0, "No data in REPL$LOG");
      t_.Commit(false);
      return 0;
    }
    WriteSecondAcks();
    WriteReacks();
    if (engine_.ReplLog)
      engine_.ReplLog->Log(engine_.LogName, 0,
                           fmt::sprintf("Processed: %d record(s) in %d relation(s), %d "
                                        "acknowledge(s), %d resend(s)",
                                        records_, relations_, acks_, reacks_));
    if (!headerWritten_) {
      t_.Commit(false);
      return 0;
    }
    return Finish(beforeCommit);
  }

 private:
  void WriteHeader() {
    if (headerWritten_) return;
    WritePackageHeader(stream_, header_);
    headerWritten_ = true;
  }

  // The pending changes of the target, each marked pending in the log once
  // it is in the package.
  void WriteChanges() {
    const int32_t mask = engine_.DbMask(m_.SchemaId, m_.GroupId, m_.TargetDBId);
    if (mask == -1)
      TandorError(
          fmt::sprintf("Target database does not exist, SchemaId: %d, GroupId: %d, DBId: %d",
                       m_.SchemaId, m_.GroupId, m_.TargetDBId),
          ekPlain);
    TIBTransaction& tr = t_.Tr();
    TChangeReader reader(engine_, database_, tr, m_.Properties);
    TIBSQL logQuery(database_, &tr);
    logQuery.SetSQL("SELECT * FROM " + m_.Object("LOG2") +
                    fmt::sprintf("(%d,%d) WHERE DBMASK<>0", m_.SchemaId, m_.GroupId));
    TIBStoredProc logDelete(database_, &tr);
    logDelete.SetStoredProcName(
        TTandor::NormalizeIdent(database_->SQLDialect, m_.Properties.ObjPrefix + "LOG_DELETE"));
    engine_.ResetCache(true);
    const Clock::time_point t0 = Clock::now();

    // The change leaves the log for this target: pending (1) while its
    // package travels, or done (0) when there is nothing to send.
    auto release = [&](int32_t seqId, int32_t actionType) {
      logDelete.ParamByName("SCHEMAID").SetInteger(m_.SchemaId);
      logDelete.ParamByName("SEQID").SetInteger(seqId);
      logDelete.ParamByName("DBMASK").SetInteger(mask);
      logDelete.ParamByName("ACTIONTYPE").SetInteger(actionType);
      logDelete.ParamByName("DESCRIPTION").Clear();
      logDelete.ParamByName("CONFLICT").Clear();
      engine_.RunProc(logDelete);
    };

    TReplLogRecord_Online record(&engine_);
    engine_.RunQuery(logQuery);
    while (!logQuery.Eof() && !engine_.StopRequested()) {
      const uint32_t dbMask = static_cast<uint32_t>(logQuery.FieldByName("DBMASK").AsInteger());
      if ((dbMask & static_cast<uint32_t>(mask)) &&
          !logQuery.FieldByName("RELATIONNAME").IsNull()) {
        record.LoadFromLog(logQuery);
        const std::string relationName =
            text::Trim(logQuery.FieldByName("RELATIONNAME").AsString());
        const std::string keyText =
            TTandor::JoinStrings(record.ReplType == 'D' ? record.OldKey : record.NewKey, "|");
        if (Held(record)) {
          engine_.LogError(fmt::sprintf(
              "Offline replication: change SeqId: %d of relation \"%s\", key \"%s\" waits for "
              "an earlier change of its row that could not be read",
              record.SeqId, relationName, keyText));
        } else if (reader.PrepareRecord(record, 3)) {
          WriteHeader();
          if (WriteChange(reader, record, relationName, keyText)) release(record.SeqId, 1);
        } else {
          // A relation without fields has nothing to carry: done for this
          // target, as in the online run.
          release(record.SeqId, 0);
        }
      }
      engine_.DoUpdateStatus(MsSince(t0), static_cast<uint32_t>(records_));
      engine_.NextQuery(logQuery);
    }
    engine_.CloseQuery(logQuery, true);
  }

  // Reads one change whole and appends it to the package; false when it
  // could not be read: it stays in the log and the later changes of its row
  // wait with it. A lost connection raises.
  bool WriteChange(TChangeReader& reader, TReplLogRecord_Online& record,
                   const std::string& relationName, const std::string& keyText) {
    TReplCachedRelationItem* relation = record.Relation;
    const bool defWritten = relation->PkgDefWritten;
    const int32_t relationsBefore = relations_, recordsBefore = records_;
    bool written = false;
    try {
      reader.Read(record, true, false);
      // The record goes into the package only once it was read whole.
      TMemoryStream one;
      WritePackageRecord(engine_, record, one, relations_, records_);
      stream_.Write(one.Data());
      written = true;
      reader.Close();
    } catch (const std::exception& e) {
      if (engine_.IsConnectionLost(e, database_)) {
        engine_.LogError(
            fmt::sprintf("Offline replication error: \"%s\", SeqId: %d", e.what(), record.SeqId));
        throw;
      }
      if (written) throw;
      try {
        reader.Close();
      } catch (...) {
      }
      relation->PkgDefWritten = defWritten;
      relations_ = relationsBefore;
      records_ = recordsBefore;
      for (const auto* k : {&record.OldKey, &record.NewKey})
        if (!k->empty()) heldRows_.insert({record.RelationId, TTandor::JoinStrings(*k, "|")});
      engine_.LogError(
          fmt::sprintf("Offline replication error: \"%s\", SeqId: %d, relation \"%s\", key "
                       "\"%s\"; the change stays in the log",
                       e.what(), record.SeqId, relationName, keyText));
    }
    return written;
  }

  bool Held(const TReplLogRecord& r) const {
    for (const auto* key : {&r.OldKey, &r.NewKey})
      if (!key->empty() && heldRows_.count({r.RelationId, TTandor::JoinStrings(*key, "|")}))
        return true;
    return false;
  }

  // Second acknowledgements: acknowledgement packages of the target whose
  // receipt the target has not yet learnt. Acknowledgement ids come from
  // each target's own generator, so the two rows must belong to the same
  // target. A processed package of the target that answers no data
  // package (a receipt) is confirmed without one (data package 0), so that
  // the target can close it too.
  void WriteSecondAcks() {
    TIBTransaction& tr = t_.Tr();
    std::vector<TPkgSecondAckBlock> second;
    {
      TIBSQL q(database_, &tr);
      q.SetSQL(fmt::sprintf(
          "SELECT T.TRANSFERID,T.STAMP_REC,T.STAMP_PROC,S.STAMP_SENT,S.TRANSFERID AS TRANSFERIDS "
          "FROM %s S INNER JOIN %s T ON S.STATUS='S' AND T.STATUS='T' AND "
          "S.TRANSFERID_ACK=T.TRANSFERID AND S.SCHEMAID=T.SCHEMAID AND S.GROUPID=T.GROUPID AND "
          "S.DBID=T.DBID AND T.TRANSFERID_ACK IS NULL "
          "WHERE S.SCHEMAID=%d AND S.GROUPID=%d AND S.DBID=%d "
          "UNION ALL "
          "SELECT T.TRANSFERID,T.STAMP_REC,T.STAMP_PROC,CAST(NULL AS TIMESTAMP),0 FROM %s T "
          "WHERE T.STATUS='T' AND T.SCHEMAID=%d AND T.GROUPID=%d AND T.DBID=%d AND "
          "T.TRANSFERID_ACK IS NULL AND T.STAMP_PROC IS NOT NULL AND NOT EXISTS (SELECT 1 FROM "
          "%s S WHERE S.STATUS='S' AND S.SCHEMAID=T.SCHEMAID AND S.GROUPID=T.GROUPID AND "
          "S.DBID=T.DBID AND S.TRANSFERID_ACK=T.TRANSFERID)",
          transfer_, transfer_, m_.SchemaId, m_.GroupId, m_.TargetDBId, transfer_, m_.SchemaId,
          m_.GroupId, m_.TargetDBId, transfer_));
      for (engine_.RunQuery(q); !q.Eof() && !engine_.StopRequested(); engine_.NextQuery(q)) {
        TPkgSecondAckBlock b;
        b.TransferId = q.Fields(4).AsInteger();
        b.TransferIdAck = q.Fields(0).AsInteger();
        b.StampSent = StampOf(q.Fields(3));
        b.StampRec = StampOf(q.Fields(1));
        b.StampProc = StampOf(q.Fields(2));
        second.push_back(b);
      }
      engine_.CloseQuery(q, true);
    }
    if (!second.empty()) {
      WriteHeader();
      m_.NextTransferId(engine_, transferId_, tr);
    }
    for (const TPkgSecondAckBlock& b : second) {
      WriteSecondAckBlock(stream_, b);
      engine_.ExecStatement(
          database_,
          fmt::sprintf("UPDATE %s SET TRANSFERID_ACK=%d WHERE SCHEMAID=%d AND STATUS='T' "
                       "AND TRANSFERID=%d AND GROUPID=%d AND DBID=%d",
                       transfer_, transferId_, m_.SchemaId, b.TransferIdAck, m_.GroupId,
                       m_.TargetDBId),
          &tr);
      ++acks_;
    }
  }

  // Reacknowledgements: acknowledgement packages that arrived twice.
  void WriteReacks() {
    TIBTransaction& tr = t_.Tr();
    const std::vector<TPkgReackBlock> reack = ReadReackRows(engine_, database_, tr, transfer_, 'T',
                                                            m_.SchemaId, m_.GroupId, m_.TargetDBId);
    for (const TPkgReackBlock& b : reack) {
      if (engine_.StopRequested()) break;  // the rest keep their flag for the next package
      WriteHeader();
      WriteReackBlock(stream_, b);
      engine_.ExecStatement(
          database_,
          fmt::sprintf("UPDATE %s SET RESEND_FLAG='N' WHERE SCHEMAID=%d AND STATUS='T' AND "
                       "TRANSFERID=%d AND GROUPID=%d AND DBID=%d",
                       transfer_, m_.SchemaId, b.TransferId, m_.GroupId, m_.TargetDBId),
          &tr);
      ++reacks_;
    }
  }

  // The final header with the package's number, its predecessor and CRC,
  // and its TRANSFER row; then the commit.
  int32_t Finish(const TOfflineCommitHook& beforeCommit) {
    TIBTransaction& tr = t_.Tr();
    m_.NextTransferId(engine_, transferId_, tr);
    header_.TransferId = transferId_;
    // The target applies this package only after the one before it, unless
    // that one is known to be processed there (acknowledged): then there is
    // nothing to wait for, also at a target set up again since, which no
    // longer knows it.
    const Variant previous = engine_.QueryValue(
        database_,
        fmt::sprintf("SELECT FIRST 1 TRANSFERID,IIF(STAMP_PROC IS NULL,0,1) FROM %s WHERE "
                     "STATUS='S' AND SCHEMAID=%d AND GROUPID=%d AND DBID=%d AND TRANSFERID<%d "
                     "ORDER BY TRANSFERID DESC",
                     transfer_, m_.SchemaId, m_.GroupId, m_.TargetDBId, transferId_),
        &tr);
    header_.PreviousId = 0;
    if (previous.IsArray() && previous.AsArray()[1].AsInteger() == 0)
      header_.PreviousId = previous.AsArray()[0].AsInteger();
    header_.Crc = PackageCrc(stream_, true, start_);
    const int64_t end = stream_.Position();
    stream_.SetPosition(start_);
    WritePackageHeader(stream_, header_);
    stream_.SetPosition(end);
    engine_.ExecStatement(
        database_,
        fmt::sprintf("INSERT INTO %s(TRANSFERID,STATUS,SCHEMAID,GROUPID,DBID,STAMP) VALUES "
                     "(%d,'S',%d,%d,%d,%s)",
                     transfer_, transferId_, m_.SchemaId, m_.GroupId, m_.TargetDBId,
                     TTandor::DateTimeToSQL(header_.Stamp)),
        &tr);
    if (beforeCommit) beforeCommit(tr, transferId_);
    t_.Commit(false);
    return transferId_;
  }

  TTandor& engine_;
  const TOfflineMember& m_;
  TIBDatabase* const database_;
  const std::string transfer_;
  TOfflineTransaction t_;
  TStream& stream_;
  TPackageHeader header_;
  const int64_t start_;
  bool headerWritten_ = false;
  int32_t transferId_ = 0;
  int32_t relations_ = 0, records_ = 0, acks_ = 0, reacks_ = 0;
  // Rows (relation id, key text) with a change that could not be read: their
  // later changes wait with it, in order, while every other row goes on.
  std::set<std::pair<int32_t, std::string>> heldRows_;
};

}  // namespace

int32_t PreparePackage(TTandor& engine, const TOfflineMember& member, bool skipWhenEmpty,
                       TStream& stream, const TOfflineCommitHook& beforeCommit) {
  return TPackagePreparation(engine, member, stream).Run(skipWhenEmpty, beforeCommit);
}

int32_t SaveDataPackage(TTandor& engine, const TOfflineMember& member, bool skipWhenEmpty) {
  const std::string dir = member.Dir();
  EnsureOfflineFolder(dir);
  TMemoryStream package;
  // Until the commit the changes are not pending: the file must not stay.
  TUncommittedFile saved;
  const int32_t result =
      PreparePackage(engine, member, skipWhenEmpty, package, [&](TIBTransaction&, int32_t id) {
        const std::string name = member.FileName('S', id);
        if (engine.DBLog)
          engine.DBLog->Log(engine.LogName, 0, fmt::sprintf("Prepared package: \"%s\"", name));
        SavePackageFile(dir + name, package.Data());
        saved.Set(dir + name);
      });
  saved.Keep();
  return result;
}

}  // namespace tandor
