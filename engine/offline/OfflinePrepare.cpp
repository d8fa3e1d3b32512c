// Source side of offline replication: a data package of the pending changes
// of one target, with the second acknowledgements and reacknowledgements
// that are due.
#include <fmt/printf.h>

#include <chrono>
#include <set>
#include <utility>

#include "apply/ReplLogRecord.h"
#include "configuration/CachedSchema.h"
#include "core/Elapsed.h"
#include "encoding/Crc32.h"
#include "encoding/Magic.h"
#include "encoding/PackageBlocks.h"
#include "logging/Connect.h"
#include "logging/Stream.h"
#include "offline/OfflineFiles.h"
#include "text/Trim.h"

namespace tandor {

std::string TTandor::OfflineObject(TIBDatabase* database, const TReplDatabaseProperties& properties,
                                   const std::string& name) {
  return QuoteIdent(database->SQLDialect, properties.ObjPrefix + name);
}

void TTandor::SetOfflineVariables(int32_t schemaId, int32_t groupId, int32_t sourceDBId,
                                  int32_t targetDBId, char offDir) {
  ResetBuiltins({"SCHEMAID", "GROUPID", "DBID", "DB2ID", "OFFDIR"}, true,
                {std::to_string(schemaId), std::to_string(groupId), std::to_string(sourceDBId),
                 std::to_string(targetDBId), std::string(1, offDir)});
}

void TTandor::NextTransferId(TIBDatabase* database, int32_t& id, TIBTransaction& transaction,
                             const TReplDatabaseProperties& properties) {
  if (id != 0) return;
  id = QueryValue(database,
                  "SELECT GEN_ID(" + OfflineObject(database, properties, "GEN_TRANSFERID") +
                      ",1) FROM RDB$DATABASE",
                  &transaction)
           .AsInteger();
}

int32_t TTandor::PreparePackage(TIBDatabase* database, const TReplDatabaseProperties& properties,
                                bool skipWhenEmpty, TStream& stream, int32_t targetDBId,
                                int32_t sourceDBId, int32_t groupId, int32_t schemaId) {
  return PreparePackageCore(database, properties, skipWhenEmpty, stream, targetDBId, sourceDBId,
                            groupId, schemaId, {});
}

int32_t TTandor::SaveDataPackage(TIBDatabase* database, const TReplDatabaseProperties& properties,
                                 bool skipWhenEmpty, int32_t targetDBId, int32_t sourceDBId,
                                 int32_t groupId, int32_t schemaId, const std::string& folder) {
  const std::string dir = OfflineFolder(folder);
  EnsureOfflineFolder(dir);
  TMemoryStream package;
  // Until the commit the changes are not pending: the file must not stay.
  TUncommittedFile saved;
  const int32_t result =
      PreparePackageCore(database, properties, skipWhenEmpty, package, targetDBId, sourceDBId,
                         groupId, schemaId, [&](TIBTransaction&, int32_t transferId) {
                           const std::string name = PackageFileName(
                               schemaId, 'S', transferId, targetDBId, sourceDBId, groupId);
                           if (DBLog)
                             DBLog->Log(LogName, 0, fmt::sprintf("Prepared package: \"%s\"", name));
                           SavePackageFile(dir + name, package.Data());
                           saved.Set(dir + name);
                         });
  saved.Keep();
  return result;
}

int32_t TTandor::PreparePackageCore(TIBDatabase* database,
                                    const TReplDatabaseProperties& properties, bool skipWhenEmpty,
                                    TStream& stream, int32_t targetDBId, int32_t sourceDBId,
                                    int32_t groupId, int32_t schemaId,
                                    const TOfflineCommitHook& beforeCommit) {
  const int dialect = database->SQLDialect;
  const std::string transfer = OfflineObject(database, properties, "TRANSFER");
  TOfflineTransaction t(*this, database);
  TIBTransaction& tr = t.Tr();

  TIBSQL fieldQuery(database, &tr);
  fieldQuery.SetSQL("SELECT * FROM " + OfflineObject(database, properties, "FIELD2") +
                    "(:SCHEMAID,:SEQID,'',0)");
  TIBSQL sourceQuery(database, &tr);
  TPackageHeader header;
  header.SchemaId = schemaId;
  header.Kind = 'S';
  header.SourceDBId = sourceDBId;
  header.TargetDBId = targetDBId;
  header.GroupId = groupId;
  header.Stamp = NowStamp();
  const int64_t start = stream.Position();
  bool headerWritten = false;
  auto writeHeader = [&] {
    if (headerWritten) return;
    WritePackageHeader(stream, header);
    headerWritten = true;
  };

  const int32_t mask = DbMask(schemaId, groupId, targetDBId);
  if (mask == -1)
    TandorError(fmt::sprintf("Target database does not exist, SchemaId: %d, GroupId: %d, DBId: %d",
                             schemaId, groupId, targetDBId),
                0);
  TIBSQL logQuery(database, &tr);
  logQuery.SetSQL("SELECT * FROM " + OfflineObject(database, properties, "LOG2") +
                  fmt::sprintf("(%d,%d) WHERE DBMASK<>0", schemaId, groupId));
  TIBStoredProc logDelete(database, &tr);
  logDelete.SetStoredProcName(NormalizeIdent(dialect, properties.ObjPrefix + "LOG_DELETE"));
  ResetCache(true);
  const Clock::time_point t0 = Clock::now();

  // The change leaves the log for this target: pending (1) while its
  // package travels, or done (0) when there is nothing to send.
  auto release = [&](int32_t seqId, int32_t actionType) {
    logDelete.ParamByName("SCHEMAID").SetInteger(schemaId);
    logDelete.ParamByName("SEQID").SetInteger(seqId);
    logDelete.ParamByName("DBMASK").SetInteger(mask);
    logDelete.ParamByName("ACTIONTYPE").SetInteger(actionType);
    logDelete.ParamByName("DESCRIPTION").Clear();
    logDelete.ParamByName("CONFLICT").Clear();
    RunProc(logDelete);
  };

  int32_t relations = 0, records = 0, acks = 0, reacks = 0;
  // Rows (relation id, key text) with a change that could not be read: their
  // later changes wait with it, in order, while every other row goes on.
  std::set<std::pair<int32_t, std::string>> heldRows;
  auto held = [&](const TReplLogRecord& r) {
    for (const auto* key : {&r.OldKey, &r.NewKey})
      if (!key->empty() && heldRows.count({r.RelationId, JoinStrings(*key, "|")})) return true;
    return false;
  };
  RunQuery(logQuery);
  while (!logQuery.Eof() && !StopRequested()) {
    const uint32_t dbMask = static_cast<uint32_t>(logQuery.FieldByName("DBMASK").AsInteger());
    if ((dbMask & static_cast<uint32_t>(mask)) && !logQuery.FieldByName("RELATIONNAME").IsNull()) {
      TReplLogRecord_Online record(this);
      record.LoadFromLog(logQuery);
      TReplCachedRelationItem* relation = nullptr;
      const std::string relationName = text::Trim(logQuery.FieldByName("RELATIONNAME").AsString());
      const std::string keyText =
          JoinStrings(record.ReplType == 'D' ? record.OldKey : record.NewKey, "|");
      if (held(record)) {
        LogError(fmt::sprintf(
            "Offline replication: change SeqId: %d of relation \"%s\", key \"%s\" waits for an "
            "earlier change of its row that could not be read",
            record.SeqId, relationName, keyText));
      } else if (FindCachedRelation(schemaId, groupId, relation, true, record.RelationId)) {
        TReplFieldDefs& defs = record.FieldDefs;
        record.Relation = relation;
        defs.Build(*relation, dialect, 3);
        defs.BuildKeyConds(dialect, 3, record.NewKey, record.OldKey, record.ReplType);
        if (defs.SourceKeyCond.empty())
          TandorError(fmt::sprintf("No primary key for \"%s\"", defs.RelationName), 2);
        writeHeader();
        const bool defWritten = relation->PkgDefWritten;
        const int32_t relationsBefore = relations, recordsBefore = records;
        bool written = false;
        try {
          fieldQuery.ParamByName("SCHEMAID").SetInteger(schemaId);
          fieldQuery.ParamByName("SEQID").SetInteger(record.SeqId);
          RunQuery(fieldQuery);
          record.BindLoggedFields(&fieldQuery);
          // Key values travel as parameters: the database reads a key text
          // in a statement less exactly than the client does (doubles).
          const auto& keys = defs.Keys();
          const auto& key = record.ReplType == 'D' ? record.OldKey : record.NewKey;
          std::string where;
          for (size_t k = 0; k < keys.size(); ++k)
            where += fmt::sprintf("%s(%s=:\"#K%d\")", k ? " AND " : "",
                                  QuoteIdent(dialect, keys[k].FieldName), k + 1);
          sourceQuery.SetSQL(fmt::sprintf("SELECT * FROM %s WHERE %s",
                                          QuoteIdent(dialect, defs.RelationName), where));
          for (size_t k = 0; k < keys.size(); ++k)
            sourceQuery.ParamByName(fmt::format("#K{}", k + 1))
                .SetString(k < key.size() ? key[k] : std::string());
          RunQuery(sourceQuery);
          record.BindSourceRow(sourceQuery);
          record.LoadExternalFiles(properties);
          // The record goes into the package only once it was read whole.
          TMemoryStream one;
          WritePackageRecord(record, one, relations, records);
          stream.Write(one.Data());
          written = true;
          CloseQuery(fieldQuery, true);
          CloseQuery(sourceQuery, true);
        } catch (const std::exception& e) {
          if (IsConnectionLost(e, database)) {
            LogError(fmt::sprintf("Offline replication error: \"%s\", SeqId: %d", e.what(),
                                  record.SeqId));
            throw;
          }
          if (written) throw;
          try {
            CloseQuery(fieldQuery, true);
            CloseQuery(sourceQuery, true);
          } catch (...) {
          }
          relation->PkgDefWritten = defWritten;
          relations = relationsBefore;
          records = recordsBefore;
          for (const auto* k : {&record.OldKey, &record.NewKey})
            if (!k->empty()) heldRows.insert({record.RelationId, JoinStrings(*k, "|")});
          LogError(fmt::sprintf(
              "Offline replication error: \"%s\", SeqId: %d, relation \"%s\", key \"%s\"; the "
              "change stays in the log",
              e.what(), record.SeqId, relationName, keyText));
        }
        if (written) release(record.SeqId, 1);
      } else {
        // A relation without fields has nothing to carry: done for this
        // target, as in the online run.
        release(record.SeqId, 0);
      }
    }
    DoUpdateStatus(MsSince(t0), static_cast<uint32_t>(records));
    NextQuery(logQuery);
  }
  CloseQuery(logQuery, true);

  int32_t transferId = 0;
  if (!headerWritten && skipWhenEmpty) {
    if (ReplLog) ReplLog->Log(LogName, 0, "No data in REPL$LOG");
    t.Commit(false);
    return 0;
  }

  // Second acknowledgements: acknowledgement packages of the target whose
  // receipt the target has not yet learnt. Acknowledgement ids come from
  // each target's own generator, so the two rows must belong to the same
  // target. A processed package of the target that answers no data
  // package (a receipt) is confirmed without one (data package 0), so that
  // the target can close it too.
  struct SecondAck {
    TPkgSecondAckBlock block;
  };
  std::vector<SecondAck> second;
  const auto stamp = [](const TIBField& f) { return f.IsNull() ? TDateTime{} : f.AsDateTime(); };
  {
    TIBSQL q(database, &tr);
    q.SetSQL(fmt::sprintf(
        "SELECT T.TRANSFERID,T.STAMP_REC,T.STAMP_PROC,S.STAMP_SENT,S.TRANSFERID AS TRANSFERIDS "
        "FROM %s S INNER JOIN %s T ON S.STATUS='S' AND T.STATUS='T' AND "
        "S.TRANSFERID_ACK=T.TRANSFERID AND S.SCHEMAID=T.SCHEMAID AND S.GROUPID=T.GROUPID AND "
        "S.DBID=T.DBID AND T.TRANSFERID_ACK IS NULL "
        "WHERE S.SCHEMAID=%d AND S.GROUPID=%d AND S.DBID=%d "
        "UNION ALL "
        "SELECT T.TRANSFERID,T.STAMP_REC,T.STAMP_PROC,CAST(NULL AS TIMESTAMP),0 FROM %s T "
        "WHERE T.STATUS='T' AND T.SCHEMAID=%d AND T.GROUPID=%d AND T.DBID=%d AND "
        "T.TRANSFERID_ACK IS NULL AND T.STAMP_PROC IS NOT NULL AND NOT EXISTS (SELECT 1 FROM %s "
        "S WHERE S.STATUS='S' AND S.SCHEMAID=T.SCHEMAID AND S.GROUPID=T.GROUPID AND "
        "S.DBID=T.DBID AND S.TRANSFERID_ACK=T.TRANSFERID)",
        transfer, transfer, schemaId, groupId, targetDBId, transfer, schemaId, groupId, targetDBId,
        transfer));
    for (RunQuery(q); !q.Eof() && !StopRequested(); NextQuery(q)) {
      SecondAck a;
      a.block.TransferId = q.Fields(4).AsInteger();
      a.block.TransferIdAck = q.Fields(0).AsInteger();
      a.block.StampSent = stamp(q.Fields(3));
      a.block.StampRec = stamp(q.Fields(1));
      a.block.StampProc = stamp(q.Fields(2));
      second.push_back(a);
    }
    CloseQuery(q, true);
  }
  if (!second.empty()) {
    writeHeader();
    NextTransferId(database, transferId, tr, properties);
  }
  for (const SecondAck& a : second) {
    WriteSecondAckBlock(stream, a.block);
    ExecStatement(
        database,
        fmt::sprintf("UPDATE %s SET TRANSFERID_ACK=%d WHERE SCHEMAID=%d AND STATUS='T' "
                     "AND TRANSFERID=%d AND GROUPID=%d AND DBID=%d",
                     transfer, transferId, schemaId, a.block.TransferIdAck, groupId, targetDBId),
        &tr);
    ++acks;
  }

  // Reacknowledgements: acknowledgement packages that arrived twice.
  const std::vector<TPkgReackBlock> reack =
      ReadReackRows(*this, database, tr, transfer, 'T', schemaId, groupId, targetDBId);
  for (const TPkgReackBlock& b : reack) {
    if (StopRequested()) break;  // the rest keep their flag for the next package
    writeHeader();
    WriteReackBlock(stream, b);
    ExecStatement(database,
                  fmt::sprintf("UPDATE %s SET RESEND_FLAG='N' WHERE SCHEMAID=%d AND STATUS='T' AND "
                               "TRANSFERID=%d AND GROUPID=%d AND DBID=%d",
                               transfer, schemaId, b.TransferId, groupId, targetDBId),
                  &tr);
    ++reacks;
  }
  if (ReplLog)
    ReplLog->Log(LogName, 0,
                 fmt::sprintf("Processed: %d record(s) in %d relation(s), %d acknowledge(s), %d "
                              "resend(s)",
                              records, relations, acks, reacks));

  if (!headerWritten) {
    t.Commit(false);
    return 0;
  }
  NextTransferId(database, transferId, tr, properties);
  header.TransferId = transferId;
  // The target applies this package only after the one before it, unless
  // that one is known to be processed there (acknowledged): then there is
  // nothing to wait for, also at a target set up again since, which no
  // longer knows it.
  const Variant previous = QueryValue(
      database,
      fmt::sprintf("SELECT FIRST 1 TRANSFERID,IIF(STAMP_PROC IS NULL,0,1) FROM %s WHERE "
                   "STATUS='S' AND SCHEMAID=%d AND GROUPID=%d AND DBID=%d AND TRANSFERID<%d "
                   "ORDER BY TRANSFERID DESC",
                   transfer, schemaId, groupId, targetDBId, transferId),
      &tr);
  header.PreviousId = 0;
  if (previous.IsArray() && previous.AsArray()[1].AsInteger() == 0)
    header.PreviousId = previous.AsArray()[0].AsInteger();
  header.Crc = PackageCrc(stream, true, start);
  const int64_t end = stream.Position();
  stream.SetPosition(start);
  WritePackageHeader(stream, header);
  stream.SetPosition(end);
  ExecStatement(database,
                fmt::sprintf("INSERT INTO %s(TRANSFERID,STATUS,SCHEMAID,GROUPID,DBID,STAMP) VALUES "
                             "(%d,'S',%d,%d,%d,%s)",
                             transfer, transferId, schemaId, groupId, targetDBId,
                             DateTimeToSQL(header.Stamp)),
                &tr);
  if (beforeCommit) beforeCommit(tr, transferId);
  t.Commit(false);
  return transferId;
}

}  // namespace tandor
