// Target side of offline replication: a received data package is applied
// with the target writers and answered by an acknowledgement package.
#include <fmt/printf.h>

#include <chrono>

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
#include "offline/PackageMap.h"
#include "offline/PackageRecord.h"
#include "offline/ReplLogRecordOffline.h"

namespace tandor {

namespace {

TDateTime StampOf(const TIBField& f) { return f.IsNull() ? TDateTime{} : f.AsDateTime(); }

// Per-change statistics of the relation and the schema; errors never stop
// the processing.
void AddStatistics(TTandor& engine, int32_t schemaId, int32_t groupId, int32_t relationId,
                   const std::string& column, uint32_t ms) {
  const std::string set = column.empty() ? std::string() : column + "=" + column + "+1,";
  try {
    engine.ExecStatement(
        engine.ConfigDatabase(),
        fmt::sprintf(
            "UPDATE %s SET %sS_MSEC=S_MSEC+%d WHERE SCHEMAID=%d AND RELATIONID=%d AND GROUPID=%d",
            engine.ConfigTable("RELATIONS"), set, ms, schemaId, relationId, groupId));
  } catch (const std::exception&) {
    engine.LogError(fmt::sprintf(
        "RELATIONS statistic update error (overflow ?) (SCHEMAID:%d, GROUPID%d, RELATIONID:%d)",
        schemaId, groupId, relationId));
  }
  try {
    engine.ExecStatement(engine.ConfigDatabase(),
                         fmt::sprintf("UPDATE %s SET %sS_MSEC=S_MSEC+%d WHERE SCHEMAID=%d",
                                      engine.ConfigTable("SCHEMATA"), set, ms, schemaId));
  } catch (const std::exception&) {
    engine.LogError(
        fmt::sprintf("SCHEMATA statistic update error (overflow ?) (SCHEMAID:%d)", schemaId));
  }
}

}  // namespace

int32_t TTandor::ProcessPackage(TIBDatabase* database, const TReplDatabaseProperties& properties,
                                TDateTime& procStamp, uint16_t options, TDateTime recStamp,
                                const std::string& folder, TStream& ackStream,
                                TStream& packageStream, int32_t targetDBId, int32_t sourceDBId,
                                int32_t groupId, int32_t schemaId) {
  return ProcessPackageCore(database, properties, procStamp, options, recStamp, folder, ackStream,
                            packageStream, targetDBId, sourceDBId, groupId, schemaId, {});
}

int32_t TTandor::SaveAckPackage(TIBDatabase* database, const TReplDatabaseProperties& properties,
                                TDateTime& procStamp, uint16_t options, TDateTime recStamp,
                                const std::string& folder, TStream& packageStream,
                                int32_t targetDBId, int32_t sourceDBId, int32_t groupId,
                                int32_t schemaId) {
  const std::string dir = OfflineFolder(folder);
  EnsureOfflineFolder(dir);
  packageStream.SetPosition(0);
  const int32_t dataId = ReadPackageHeader(packageStream).TransferId;
  TMemoryStream ack;
  TUncommittedFile saved;
  const int32_t result = ProcessPackageCore(
      database, properties, procStamp, options, recStamp, dir, ack, packageStream, targetDBId,
      sourceDBId, groupId, schemaId, [&](TIBTransaction& tr, int32_t ackId) {
        const std::string name =
            PackageFileName(schemaId, 'T', ackId, targetDBId, sourceDBId, groupId);
        if (DBLog) DBLog->Log(LogName, 0, fmt::sprintf("Prepared package: \"%s\"", name));
        SavePackageFile(dir + name, ack.Data());
        saved.Set(dir + name);
        // The data package counts as processed in the same commit, so it
        // is never answered twice.
        ExecStatement(
            database,
            fmt::sprintf("UPDATE %s SET STAMP_PROC=%s, TRANSFERID_ACK=%d WHERE "
                         "SCHEMAID=%d AND STATUS='%s' AND TRANSFERID=%d AND "
                         "GROUPID=%d AND DBID=%d",
                         OfflineObject(database, properties, "TRANSFER"), DateTimeToSQL(procStamp),
                         ackId, schemaId, "S", dataId, groupId, targetDBId),
            &tr);
      });
  saved.Keep();
  return result;
}

int32_t TTandor::ProcessPackageCore(TIBDatabase* database,
                                    const TReplDatabaseProperties& properties, TDateTime& procStamp,
                                    uint16_t options, TDateTime recStamp, const std::string& folder,
                                    TStream& ackStream, TStream& packageStream, int32_t targetDBId,
                                    int32_t sourceDBId, int32_t groupId, int32_t schemaId,
                                    const TOfflineCommitHook& beforeCommit) {
  const std::string dir = OfflineFolder(folder);
  const std::string transfer = OfflineObject(database, properties, "TRANSFER");
  TStream& pkg = packageStream;
  procStamp = NowStamp();
  pkg.SetPosition(0);
  const TPackageHeader header = ReadPackageHeader(pkg);
  if (header.SchemaId != schemaId || header.GroupId != groupId || header.SourceDBId != sourceDBId ||
      header.TargetDBId != targetDBId || header.Kind != 'S')
    BadPackage();
  CheckCrc(header, pkg);
  pkg.SetPosition(static_cast<int64_t>(kPackageHeaderSize));

  TPackageHeader ackHeader;
  ackHeader.SchemaId = schemaId;
  ackHeader.Kind = 'T';
  ackHeader.SourceDBId = sourceDBId;
  ackHeader.TargetDBId = targetDBId;
  ackHeader.GroupId = groupId;
  ackHeader.Stamp = procStamp;
  const int64_t ackStart = ackStream.Position();
  WritePackageHeader(ackStream, ackHeader);
  TPkgAckBlock ackBlock;
  ackBlock.TransferId = header.TransferId;
  ackBlock.StampRec = recStamp;
  ackBlock.StampProc = procStamp;
  const int64_t ackBlockPos = WriteAckBlock(ackStream, ackBlock);

  TOfflineTransaction t(*this, database);
  TIBTransaction& tr = t.Tr();
  ResetCache(true);
  const std::string reset =
      "UPDATE %s SET S_INSERT=0,S_DELETE=0,S_UPDATE=0,S_MSEC=0,S_ERROR=0,S_CONFLICT=0 WHERE "
      "S_KEEP='N'";
  ExecStatement(ConfigDatabase(), fmt::sprintf(reset, ConfigTable("RELATIONS")) +
                                      " AND SCHEMAID=" + std::to_string(schemaId));
  ExecStatement(ConfigDatabase(), fmt::sprintf(reset, ConfigTable("SCHEMATA")) +
                                      " AND SCHEMAID=" + std::to_string(schemaId));

  std::unique_ptr<TReplTargetDatabase> writer;
  bool writerTried = false;
  int32_t insTotal = 0, insDone = 0, updTotal = 0, updDone = 0, delTotal = 0, delDone = 0;
  int32_t applied = 0;
  auto writerLine = [&] {
    if (!writerTried) return;
    writerTried = false;
    if (ReplLog)
      ReplLog->Log(LogName, 0,
                   fmt::sprintf("DB: \"%s\" I: %d/%d  U: %d/%d  D: %d/%d",
                                writer ? writer->Name : fmt::sprintf("#%d", targetDBId), insDone,
                                insTotal, updDone, updTotal, delDone, delTotal));
    writer.reset();
  };

  int32_t total = 0, logRecords = 0, manRecords = 0, secondAcks = 0, reacks = 0, entries = 0;
  std::vector<int32_t> acknowledged;
  TDeferredDeletes deletes;
  TReplLogRecord_Offline record(this);
  TReplCachedRelationItem* builtFor = nullptr;
  int builtDialect = 0;
  const Clock::time_point t0 = Clock::now();

  auto failedEntry = [&](int32_t seqId) {
    TPkgAckEntry entry;
    entry.Flags = kAckFailed;
    entry.SeqId = seqId;
    WriteAckEntry(ackStream, entry);
    ++entries;
    ++manRecords;
  };

  // A stop request is honoured between packages only: the writer commits
  // each change at once, and a package broken off halfway would have its
  // first changes applied a second time by the next run.
  bool stopNoted = false;
  try {
    while (pkg.Position() < pkg.Size()) {
      if (!stopNoted && StopRequested()) {
        stopNoted = true;
        LogInfo(fmt::sprintf("Stop requested: package %d is processed to its end first",
                             header.TransferId));
      }
      DoUpdateStatus(MsSince(t0), static_cast<uint32_t>(total));
      const uint8_t type = ReadByte(pkg);
      switch (type) {
        case pbRelation: {
          const TPkgRelationBlock block = ReadRelationBlock(pkg);
          TReplCachedRelationItem* relation = nullptr;
          if (FindCachedRelation(schemaId, groupId, relation, true, block.RelationId))
            MapPackageRelation(*this, *relation, block.Name, block.RelationId, block.Fields);
          break;
        }
        case pbRecord: {
          const TPkgRecordHeader rh = ReadRecordHeader(pkg);
          TReplCachedRelationItem* relation = nullptr;
          const bool known = FindCachedRelation(schemaId, groupId, relation, true, rh.RelationId);
          const bool mapped =
              ReadPackageRecord(pkg, header, rh, known ? relation : nullptr, record);
          ++total;
          if (!known) {
            LogError(fmt::sprintf("Relation %d not defined in database", rh.RelationId));
            failedEntry(rh.SeqId);
            break;
          }
          if (!mapped) {
            LogError(fmt::sprintf("Relation %d not defined in package", rh.RelationId));
            failedEntry(rh.SeqId);
            break;
          }
          if (!writerTried) {
            writerTried = true;
            writer = CreateTargetDatabase(schemaId, groupId, "DBID", targetDBId);
          }
          // Without a writer no change of this package can be answered:
          // the package stays unprocessed rather than losing its changes.
          if (!writer)
            TandorError(fmt::sprintf("Target database %d of schema %d, group %d is not available",
                                     targetDBId, schemaId, groupId),
                        2);
          const int targetDialect = std::clamp(writer->SQLDialect(), 1, 3);
          TReplFieldDefs& defs = record.FieldDefs;
          if (builtFor != relation || builtDialect != targetDialect) {
            defs.Build(*relation, 3, targetDialect);
            builtFor = relation;
            builtDialect = targetDialect;
          }
          defs.BuildKeyConds(3, targetDialect, record.NewKey, record.OldKey, record.ReplType);
          switch (record.ReplType) {
            case 'I':
              ++insTotal;
              break;
            case 'U':
              ++updTotal;
              break;
            case 'D':
              ++delTotal;
              break;
            default:
              break;
          }
          const Clock::time_point c0 = Clock::now();
          TPkgAckEntry entry;
          entry.SeqId = record.SeqId;
          std::string column;
          TMemoryStream conflict;
          try {
            if (defs.SourceKeyCond.empty())
              TandorError(fmt::sprintf("No primary key for \"%s\"", defs.RelationName), 2);
            writer->ApplyRecord(record, options, applied, conflict);
            switch (record.ReplType) {
              case 'D':
                ++delDone;
                column = "S_DELETE";
                break;
              case 'I':
                ++insDone;
                column = "S_INSERT";
                break;
              default:
                ++updDone;
                column = "S_UPDATE";
                break;
            }
            ++logRecords;
          } catch (const ETandorError& e) {
            // Answered as failed whatever its kind: the source keeps it.
            column = e.ErrorKind == 1 ? "S_CONFLICT" : "S_ERROR";
            LogError(e.what());
            entry.Flags |= kAckFailed;
            entry.Message = e.what();
            ++manRecords;
          }
          if (conflict.Size() > 0) entry.Conflict = conflict.Data();
          WriteAckEntry(ackStream, entry);
          ++entries;
          AddStatistics(*this, schemaId, groupId, rh.RelationId, column, MsSince(c0));
          break;
        }
        case pbSecondAck: {
          const TPkgSecondAckBlock b = ReadSecondAckBlock(pkg);
          // Only a package this side knows is closed: after this database
          // was set up again a number may name a newer package's file.
          const int64_t known = ExecStatement(
              database,
              fmt::sprintf(
                  "UPDATE %s SET TRANSFERID_ACK=%d,STAMP_REC=%s,STAMP_PROC=%s WHERE "
                  "SCHEMAID=%d AND STATUS='T' AND TRANSFERID=%d AND GROUPID=%d AND DBID=%d",
                  transfer, header.TransferId, DateTimeToSQL(b.StampRec),
                  DateTimeToSQL(b.StampProc), schemaId, b.TransferIdAck, groupId, targetDBId),
              &tr);
          acknowledged.push_back(b.TransferIdAck);
          if (known)
            deletes.Add(dir + PackageFileName(schemaId, 'T', b.TransferIdAck, targetDBId,
                                              sourceDBId, groupId));
          ExecStatement(database,
                        fmt::sprintf("UPDATE %s SET STAMP_SENT=%s WHERE SCHEMAID=%d AND "
                                     "STATUS='S' AND TRANSFERID=%d AND GROUPID=%d AND DBID=%d",
                                     transfer, DateTimeToSQL(b.StampSent), schemaId, b.TransferId,
                                     groupId, targetDBId),
                        &tr);
          ++secondAcks;
          break;
        }
        case pbReack: {
          const TPkgReackBlock b = ReadReackBlock(pkg);
          const int64_t known = ExecStatement(
              database,
              fmt::sprintf(
                  "UPDATE %s SET STAMP_REC=%s,STAMP_PROC=%s,TRANSFERID_ACK=%s WHERE "
                  "SCHEMAID=%d AND STATUS='T' AND TRANSFERID=%d AND GROUPID=%d AND DBID=%d",
                  transfer, DateTimeToSQL(b.StampRec), DateTimeToSQL(b.StampProc),
                  IntOrNull(b.TransferIdAck), schemaId, b.TransferId, groupId, targetDBId),
              &tr);
          if (known && b.StampRec.Value != 0)
            deletes.Add(dir + PackageFileName(schemaId, 'T', b.TransferId, targetDBId, sourceDBId,
                                              groupId));
          ++reacks;
          break;
        }
        default:
          BadPackage();
      }
      PumpMessages();
    }
    if (entries) SetAckCount(ackStream, ackBlockPos, entries);
    if (ReplLog)
      ReplLog->Log(LogName, 0,
                   fmt::sprintf("Processed: total: %d, %d REPL$LOG, %d REPL$MAN record(s), "
                                "received %d acknowledge(s), %d resend(s)",
                                total, logRecords, manRecords, secondAcks, reacks));

    // Acknowledgement status of this side's acknowledgement packages.
    std::string ids = "0";
    if (!acknowledged.empty()) ids = JoinStrings(IntsToStrings(acknowledged), ",");
    std::vector<TPkgAckStatusBlock> status;
    {
      TIBSQL q(database, &tr);
      q.SetSQL(
          fmt::sprintf("SELECT TRANSFERID,STAMP_SENT FROM %s WHERE STATUS='T' AND "
                       "(TRANSFERID_ACK IS NULL OR TRANSFERID IN (%s)) AND SCHEMAID=%d AND "
                       "GROUPID=%d AND DBID=%d",
                       transfer, ids, schemaId, groupId, targetDBId));
      for (RunQuery(q); !q.Eof(); NextQuery(q))
        status.push_back(
            {q.FieldByName("TRANSFERID").AsInteger(), StampOf(q.FieldByName("STAMP_SENT"))});
      CloseQuery(q, true);
    }
    for (const auto& b : status) WriteAckStatusBlock(ackStream, b);
    if (ReplLog)
      ReplLog->Log(LogName, 0, fmt::sprintf("Prepared: %d acknowledge(s)", status.size()));

    // Reacknowledgements of data packages received twice.
    const std::vector<TPkgReackBlock> reack =
        ReadReackRows(*this, database, tr, transfer, 'S', schemaId, groupId, targetDBId);
    for (const auto& b : reack) {
      WriteReackBlock(ackStream, b);
      ExecStatement(database,
                    fmt::sprintf("UPDATE %s SET RESEND_FLAG='N' WHERE SCHEMAID=%d AND STATUS='S' "
                                 "AND TRANSFERID=%d AND GROUPID=%d AND DBID=%d",
                                 transfer, schemaId, b.TransferId, groupId, targetDBId),
                    &tr);
    }
    if (ReplLog)
      ReplLog->Log(LogName, 0, fmt::sprintf("Prepared: %d reacknowledge(s)", reack.size()));

    int32_t ackId = 0;
    NextTransferId(database, ackId, tr, properties);
    ackHeader.TransferId = ackId;
    ackHeader.Crc = PackageCrc(ackStream, true, ackStart);
    const int64_t end = ackStream.Position();
    ackStream.SetPosition(ackStart);
    WritePackageHeader(ackStream, ackHeader);
    ackStream.SetPosition(end);
    ExecStatement(
        database,
        fmt::sprintf("INSERT INTO %s(TRANSFERID,STATUS,SCHEMAID,GROUPID,DBID,STAMP) "
                     "VALUES (%d,'T',%d,%d,%d,%s)",
                     transfer, ackId, schemaId, groupId, targetDBId, DateTimeToSQL(procStamp)),
        &tr);
    if (beforeCommit) beforeCommit(tr, ackId);
    t.Commit(false);
    runOutcome_.FailedChanges += manRecords;
    writerLine();
    deletes.Run(*this);
    return ackId;
  } catch (...) {
    try {
      writerLine();
    } catch (...) {
    }
    throw;
  }
}

}  // namespace tandor
