// Source side of offline replication: an acknowledgement package releases
// the changes of the data package it answers.
#include <fmt/printf.h>

#include "apply/TargetDatabase.h"
#include "encoding/Crc32.h"
#include "encoding/Magic.h"
#include "encoding/PackageBlocks.h"
#include "encoding/PackageIO.h"
#include "logging/Connect.h"
#include "logging/Stream.h"
#include "offline/OfflineFiles.h"
#include "offline/OfflineSteps.h"

namespace tandor {

void ProcessAcknowledgement(TTandor& engine, const TOfflineMember& member, TStream& stream,
                            int32_t transferId, const TOfflineCommitHook& beforeCommit) {
  TIBDatabase* database = member.Database;
  const int32_t schemaId = member.SchemaId, groupId = member.GroupId;
  const int32_t targetDBId = member.TargetDBId, sourceDBId = member.SourceDBId;
  const std::string dir = member.Dir();
  const std::string transfer = member.Object("TRANSFER");
  stream.SetPosition(0);
  const TPackageHeader header = ReadPackageHeader(stream);
  // The package must answer exactly this member and transfer and be of kind T; any mismatch is
  // refused before its checksum or content is used.
  if (header.SchemaId != schemaId || header.GroupId != groupId || header.SourceDBId != sourceDBId ||
      header.TargetDBId != targetDBId || header.TransferId != transferId || header.Kind != 'T')
    BadPackage();
  // The checksum is verified before any block is applied.
  CheckCrc(header, stream);
  const int32_t mask = engine.DbMask(schemaId, groupId, targetDBId);
  // A mask of -1 means the target has no bit in this schema and group.
  if (mask == -1) BadPackage();
  stream.SetPosition(static_cast<int64_t>(kPackageHeaderSize));

  // All updates of the package share one transaction, committed only after every block has been
  // read; a bad block raises before the commit.
  TOfflineTransaction t(engine, database);
  TIBTransaction& tr = t.Tr();
  TIBStoredProc logDelete(database, &tr);
  logDelete.SetStoredProcName(
      TTandor::NormalizeIdent(database->SQLDialect, member.Properties.ObjPrefix + "LOG_DELETE"));
  // Files are collected here and deleted only after the commit, so a package that fails leaves
  // them in place.
  TDeferredDeletes deletes;
  int32_t acks = 0, records = 0, status = 0, reacks = 0, failed = 0;

  while (stream.Position() < stream.Size()) {
    const uint8_t type = ReadByte(stream);
    switch (type) {
      case pbAck: {
        const TPkgAckBlock b = ReadAckBlock(stream);
        // The acknowledged sent transfer records the acknowledging transfer and the target's
        // receive and processing stamps.
        engine.ExecStatement(
            database,
            fmt::sprintf("UPDATE %s SET TRANSFERID_ACK=%d,STAMP_REC=%s,STAMP_PROC=%s "
                         "WHERE SCHEMAID=%d AND STATUS='S' AND TRANSFERID=%d",
                         transfer, transferId, TTandor::DateTimeToSQL(b.StampRec),
                         TTandor::DateTimeToSQL(b.StampProc), schemaId, b.TransferId),
            &tr);
        deletes.Add(dir + member.FileName('S', b.TransferId));
        if (b.Count < 0) BadPackage();
        for (int32_t i = 0; i < b.Count; ++i) {
          const TPkgAckEntry e = ReadAckEntry(stream);
          // A change the target refused stays in MAN with the target's
          // message, also when the source did not ask for reports: it
          // must never be released without a trace.
          const bool report = (e.Flags & kAckFailed) != 0;
          if (report) ++failed;
          // The procedure object is reused for every entry, so each parameter is set or cleared
          // every time; otherwise a value from the entry before would carry over.
          logDelete.ParamByName("SCHEMAID").SetInteger(schemaId);
          logDelete.ParamByName("SEQID").SetInteger(e.SeqId);
          logDelete.ParamByName("DBMASK").SetInteger(mask);
          // Action 2 keeps the change in MAN as refused; action 0 releases it.
          logDelete.ParamByName("ACTIONTYPE").SetInteger(report ? 2 : 0);
          if (report && !e.Message.empty())
            logDelete.ParamByName("DESCRIPTION")
                .SetString(ConflictDescription(engine.NowStamp(), e.Message));
          else
            logDelete.ParamByName("DESCRIPTION").Clear();
          if (e.Conflict.empty())
            logDelete.ParamByName("CONFLICT").Clear();
          else
            logDelete.ParamByName("CONFLICT").SetString(e.Conflict);
          engine.RunProc(logDelete);
          ++records;
        }
        ++acks;
        break;
      }
      case pbAckStatus: {
        const TPkgAckStatusBlock b = ReadAckStatusBlock(stream);
        // A second acknowledgement stores the target's sent stamp on the matching transfer with
        // status T.
        engine.ExecStatement(
            database,
            fmt::sprintf("UPDATE %s SET STAMP_SENT=%s WHERE SCHEMAID=%d AND STATUS='T' "
                         "AND TRANSFERID=%d AND GROUPID=%d AND DBID=%d",
                         transfer, TTandor::DateTimeToSQL(b.StampSent), schemaId, b.TransferId,
                         groupId, targetDBId),
            &tr);
        ++status;
        break;
      }
      case pbReack: {
        const TPkgReackBlock b = ReadReackBlock(stream);
        // Without a processing stamp the block is a receipt: the package
        // arrived (or, without any stamp, never did and is asked for
        // again) but waits for an earlier one. Its changes stay pending and
        // its file stays until it is acknowledged.
        if (b.StampProc.Value == 0) {
          engine.ExecStatement(
              database,
              fmt::sprintf("UPDATE %s SET STAMP_REC=%s WHERE SCHEMAID=%d AND STATUS='S' "
                           "AND TRANSFERID=%d AND GROUPID=%d AND DBID=%d AND STAMP_PROC "
                           "IS NULL",
                           transfer, TTandor::DateTimeToSQL(b.StampRec), schemaId, b.TransferId,
                           groupId, targetDBId),
              &tr);
          ++reacks;
          break;
        }
        // A processing stamp means the package was processed; TRANSFERID_ACK becomes NULL through
        // IntOrNull when the block carries no acknowledging transfer.
        engine.ExecStatement(
            database,
            fmt::sprintf("UPDATE %s SET STAMP_REC=%s,STAMP_PROC=%s,TRANSFERID_ACK=%s WHERE "
                         "SCHEMAID=%d AND STATUS='S' AND TRANSFERID=%d AND GROUPID=%d AND DBID=%d",
                         transfer, TTandor::DateTimeToSQL(b.StampRec),
                         TTandor::DateTimeToSQL(b.StampProc), TTandor::IntOrNull(b.TransferIdAck),
                         schemaId, b.TransferId, groupId, targetDBId),
            &tr);
        // The sent file is deleted only when a receive stamp is present.
        if (b.StampRec.Value != 0) deletes.Add(dir + member.FileName('S', b.TransferId));
        ++reacks;
        break;
      }
      default:
        BadPackage();
    }
  }
  // The summary is logged at level 0; "2nd acknowledge(s)" counts the status blocks and
  // "resend(s)" the reack blocks.
  if (engine.ReplLog)
    engine.ReplLog->Log(engine.LogName, 0,
                        fmt::sprintf("Processed: %d acknowledge(s) (%d REPL$LOG record(s)), %d 2nd "
                                     "acknowledge(s), %d resend(s)",
                                     acks, records, status, reacks));
  if (failed && engine.ReplLog)
    engine.ReplLog->Log(
        engine.LogName, 3,
        fmt::sprintf("%d change(s) refused by target %d kept in MAN", failed, targetDBId));
  // The hook writes in the same transaction, so its work and the acknowledgement commit together.
  if (beforeCommit) beforeCommit(tr, transferId);
  t.Commit(false);
  // The count is added after the commit, so only a committed acknowledgement adds to the run's
  // outcome.
  engine.RunOutcome().FailedChanges += failed;
  // Files go last, once the database already records the release.
  deletes.Run(engine);
}

}  // namespace tandor
