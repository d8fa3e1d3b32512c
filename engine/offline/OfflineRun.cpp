// The two sides of an offline run: which schema groups and targets are
// served, and the steps each side takes for one of them.
#include <fmt/printf.h>

#include "apply/TargetDatabase.h"
#include "core/TransactionScope.h"
#include "encoding/Crc32.h"
#include "encoding/Magic.h"
#include "encoding/PackageBlocks.h"
#include "logging/Connect.h"
#include "logging/Stream.h"
#include "offline/OfflineFiles.h"

namespace tandor {

namespace {

struct OfflineMember {
  int32_t SchemaId, GroupId, DBId;
};

std::vector<OfflineMember> OfflineMembers(TTandor& engine, const TIntegerOpenArray& tgtDBIds,
                                          const TIntegerOpenArray& groupIds,
                                          const TIntegerOpenArray& schemaIds) {
  std::vector<OfflineMember> members;
  InConfigTransaction(engine, [&] {
    TIBSQL q(engine.ConfigDatabase(), &engine.ConfigTransaction());
    q.SetSQL("SELECT SCHEMAID,GROUPID,DBID FROM " + engine.ConfigTable("SCHEMADB") +
             " WHERE GROUPID<>0 AND " + TTandor::IdCondition(schemaIds, "SCHEMAID", "", " AND ") +
             TTandor::IdCondition(groupIds, "GROUPID", "", " AND ") +
             TTandor::IdCondition(tgtDBIds, "DBID", "", " AND ") + "OFFTRANSFER IS NOT NULL");
    for (engine.RunQuery(q); !q.Eof(); engine.NextQuery(q))
      members.push_back(
          {q.Fields(0).AsInteger(), q.Fields(1).AsInteger(), q.Fields(2).AsInteger()});
    engine.CloseQuery(q, true);
  });
  return members;
}

// The end of a run names what it left undone.
void LogOutcome(TTandor& engine, const TTandor::TRunOutcome& o) {
  if (!o.Failed() || !engine.ReplLog) return;
  engine.ReplLog->Log(engine.LogName, 3,
                      fmt::sprintf("Offline run incomplete: %d change(s) failed, %d package(s) or "
                                   "step(s) failed, %d package(s) waiting",
                                   o.FailedChanges, o.FailedSteps, o.WaitingPackages));
}

}  // namespace

void TTandor::ReplicateOfflineSource(TIBDatabase* database,
                                     const TReplDatabaseProperties& properties, bool reportToSource,
                                     bool resend, bool send, bool prepare, bool processAcks,
                                     bool receive, const std::string& offlineDir,
                                     const TIntegerOpenArray& tgtDBIds,
                                     const TIntegerOpenArray& groupIds,
                                     const TIntegerOpenArray& schemaIds) {
  runOutcome_ = {};
  const std::vector<OfflineMember> members = OfflineMembers(*this, tgtDBIds, groupIds, schemaIds);
  if (members.empty() && ReplLog)
    ReplLog->Log(LogName, 0, "There is no valid offline replication schema to process");
  for (const OfflineMember& m : members) {
    if (StopRequested()) {
      runOutcome_.Stopped = true;
      break;
    }
    const int32_t source = SourceDbId(m.SchemaId);
    auto folder = [&] {
      SetOfflineVariables(m.SchemaId, m.GroupId, source, m.DBId, 'S');
      return OfflineFolder(Expand(offlineDir, database, properties.ObjPrefix));
    };
    if (receive)
      ReceivePackages(database, properties, folder(), m.DBId, source, m.GroupId, 'T', m.SchemaId);
    if (processAcks)
      ProcessReceived(database, properties, reportToSource ? roReportToSource : 0, folder(), m.DBId,
                      source, m.GroupId, 'T', m.SchemaId);
    if (prepare)
      SaveDataPackage(database, properties, true, m.DBId, source, m.GroupId, m.SchemaId, folder());
    if (send)
      SendPackages(database, properties, resend, folder(), m.DBId, source, m.GroupId, 'S',
                   m.SchemaId);
  }
  LogOutcome(*this, runOutcome_);
}

void TTandor::ReplicateOfflineTarget(TIBDatabase* database,
                                     const TReplDatabaseProperties& properties, uint16_t options,
                                     bool resend, bool send, bool process, bool receive,
                                     const std::string& offlineDir,
                                     const TIntegerOpenArray& tgtDBIds,
                                     const TIntegerOpenArray& groupIds,
                                     const TIntegerOpenArray& schemaIds) {
  runOutcome_ = {};
  const std::vector<OfflineMember> members = OfflineMembers(*this, tgtDBIds, groupIds, schemaIds);
  if (members.empty() && ReplLog)
    ReplLog->Log(LogName, 0, "There is no valid offline replication schema to process");
  for (const OfflineMember& m : members) {
    if (StopRequested()) {
      runOutcome_.Stopped = true;
      break;
    }
    const int32_t source = SourceDbId(m.SchemaId);
    auto folder = [&] {
      SetOfflineVariables(m.SchemaId, m.GroupId, source, m.DBId, 'T');
      return OfflineFolder(Expand(offlineDir, database, properties.ObjPrefix));
    };
    if (receive)
      ReceivePackages(database, properties, folder(), m.DBId, source, m.GroupId, 'S', m.SchemaId);
    if (process)
      ProcessReceived(database, properties, options, folder(), m.DBId, source, m.GroupId, 'S',
                      m.SchemaId);
    if (send)
      SendPackages(database, properties, resend, folder(), m.DBId, source, m.GroupId, 'T',
                   m.SchemaId);
  }
  LogOutcome(*this, runOutcome_);
}

void TTandor::ProcessReceived(TIBDatabase* database, const TReplDatabaseProperties& properties,
                              uint16_t options, const std::string& folder, int32_t targetDBId,
                              int32_t sourceDBId, int32_t groupId, char kind, int32_t schemaId) {
  const std::string dir = OfflineFolder(folder);
  const std::string transfer = OfflineObject(database, properties, "TRANSFER");
  const std::string k(1, kind);
  struct Received {
    int32_t id;
    TDateTime stampRec;
  };
  std::vector<Received> rows;
  {
    TOfflineTransaction t(*this, database);
    TIBSQL q(database, &t.Tr());
    q.SetSQL(
        fmt::sprintf("SELECT * FROM %s WHERE SCHEMAID=%d AND STATUS='%s' AND GROUPID=%d AND "
                     "DBID=%d AND STAMP_PROC IS NULL AND STAMP_REC IS NOT NULL ORDER BY "
                     "TRANSFERID /*STAMP..not GMT*/",
                     transfer, schemaId, k, groupId, targetDBId));
    for (RunQuery(q); !q.Eof(); NextQuery(q))
      rows.push_back(
          {q.FieldByName("TRANSFERID").AsInteger(), q.FieldByName("STAMP_REC").AsDateTime()});
    CloseQuery(q, true);
    t.Commit(false);
  }

  int32_t processed = 0;
  std::vector<int32_t> waiting;
  int32_t missing = 0;  // a predecessor this side has no record of
  for (size_t i = 0; i < rows.size(); ++i) {
    const Received& r = rows[i];
    if (StopRequested()) {
      runOutcome_.Stopped = true;
      break;
    }
    const std::string name = PackageFileName(schemaId, kind, r.id, targetDBId, sourceDBId, groupId);
    try {
      TMemoryStream package(LoadPackageFile(dir + name));
      // Data packages are applied in the order the source made them: one
      // whose predecessor is not processed yet waits for it, and so do
      // all after it, so nothing older is ever applied over newer.
      if (kind == 'S') {
        const int32_t previous = ReadPackageHeader(package).PreviousId;
        if (previous &&
            !PackageProcessed(database, transfer, previous, schemaId, groupId, targetDBId)) {
          for (size_t j = i; j < rows.size(); ++j) waiting.push_back(rows[j].id);
          LogInfo(
              fmt::sprintf("Package \"%s\" waits for package %d, not received or not "
                           "processed yet; %d package(s) kept",
                           name, previous, waiting.size()));
          // Never received here (lost on the way, or this database was set
          // up again since): the receipt asks the source to send it again.
          if (!PackageKnown(database, transfer, previous, schemaId, groupId, targetDBId))
            missing = previous;
          break;
        }
        package.SetPosition(0);
      }
      LogInfo(fmt::sprintf("Processing package: \"%s\"", name));
      // The package's own row is marked processed in the transaction that
      // did the processing, so a package is never processed twice.
      if (kind == 'T') {
        ProcessAcknowledgementCore(
            database, properties, (options & roReportToSource) != 0, dir, package, r.id, targetDBId,
            sourceDBId, groupId, schemaId, [&](TIBTransaction& tr, int32_t) {
              ExecStatement(database,
                            fmt::sprintf("UPDATE %s SET TRANSFERID_ACK=NULL,STAMP_PROC= %s WHERE "
                                         "SCHEMAID=%d AND STATUS='%s' AND TRANSFERID=%d AND "
                                         "GROUPID=%d AND DBID=%d",
                                         transfer, DateTimeToSQL(NowStamp()), schemaId, k, r.id,
                                         groupId, targetDBId),
                            &tr);
            });
      } else {
        TDateTime procStamp;
        SaveAckPackage(database, properties, procStamp, options, r.stampRec, dir, package,
                       targetDBId, sourceDBId, groupId, schemaId);
      }
      ++processed;
      DeletePackageFile(dir + name);
    } catch (const std::exception& e) {
      if (IsConnectionLost(e, database)) throw;
      // A stop on request leaves the package for the next run; no failure.
      if (StopRequested()) {
        LogInfo(e.what());
        runOutcome_.Stopped = true;
        break;
      }
      ++runOutcome_.FailedSteps;
      LogError(e.what());
    }
  }
  if (ReplLog) ReplLog->Log(LogName, 0, fmt::sprintf("Processed %d package(s)", processed));
  runOutcome_.WaitingPackages += static_cast<int32_t>(waiting.size());
  if (!waiting.empty()) {
    try {
      SaveReceiptPackage(database, properties, dir, waiting, missing, targetDBId, sourceDBId,
                         groupId, schemaId);
    } catch (const std::exception& e) {
      if (IsConnectionLost(e, database)) throw;
      ++runOutcome_.FailedSteps;
      LogError(e.what());
    }
  }
}

bool TTandor::PackageProcessed(TIBDatabase* database, const std::string& transfer,
                               int32_t transferId, int32_t schemaId, int32_t groupId,
                               int32_t targetDBId) {
  return QueryValue(database,
                    fmt::sprintf("SELECT COUNT(*) FROM %s WHERE STATUS='S' AND TRANSFERID=%d AND "
                                 "SCHEMAID=%d AND GROUPID=%d AND DBID=%d AND STAMP_PROC IS NOT "
                                 "NULL",
                                 transfer, transferId, schemaId, groupId, targetDBId))
             .AsInteger() != 0;
}

bool TTandor::PackageKnown(TIBDatabase* database, const std::string& transfer, int32_t transferId,
                           int32_t schemaId, int32_t groupId, int32_t targetDBId) {
  return QueryValue(database,
                    fmt::sprintf("SELECT COUNT(*) FROM %s WHERE STATUS='S' AND TRANSFERID=%d AND "
                                 "SCHEMAID=%d AND GROUPID=%d AND DBID=%d",
                                 transfer, transferId, schemaId, groupId, targetDBId))
             .AsInteger() != 0;
}

int32_t TTandor::SaveReceiptPackage(TIBDatabase* database,
                                    const TReplDatabaseProperties& properties,
                                    const std::string& folder, const std::vector<int32_t>& waiting,
                                    int32_t missing, int32_t targetDBId, int32_t sourceDBId,
                                    int32_t groupId, int32_t schemaId) {
  const std::string dir = OfflineFolder(folder);
  const std::string transfer = OfflineObject(database, properties, "TRANSFER");
  TOfflineTransaction t(*this, database);
  TIBTransaction& tr = t.Tr();
  // Receipts go once per package: a package answered by a receipt has its
  // TRANSFERID_ACK set until its acknowledgement replaces it.
  std::vector<TPkgReackBlock> receipts;
  {
    TIBSQL q(database, &tr);
    q.SetSQL(fmt::sprintf(
        "SELECT TRANSFERID,STAMP_REC FROM %s WHERE STATUS='S' AND SCHEMAID=%d "
        "AND GROUPID=%d AND DBID=%d AND STAMP_PROC IS NULL AND STAMP_REC IS NOT "
        "NULL AND TRANSFERID_ACK IS NULL AND TRANSFERID IN (%s)",
        transfer, schemaId, groupId, targetDBId, JoinStrings(IntsToStrings(waiting), ",")));
    for (RunQuery(q); !q.Eof(); NextQuery(q)) {
      TPkgReackBlock b;
      b.TransferId = q.FieldByName("TRANSFERID").AsInteger();
      b.StampRec = q.FieldByName("STAMP_REC").AsDateTime();
      receipts.push_back(b);
    }
    CloseQuery(q, true);
  }
  if (receipts.empty()) {
    t.Commit(false);
    return 0;
  }
  TPackageHeader header;
  header.SchemaId = schemaId;
  header.Kind = 'T';
  header.SourceDBId = sourceDBId;
  header.TargetDBId = targetDBId;
  header.GroupId = groupId;
  header.Stamp = NowStamp();
  TMemoryStream stream;
  WritePackageHeader(stream, header);
  for (const auto& b : receipts) WriteReackBlock(stream, b);
  // A block without stamps: the package was not received at all.
  if (missing) {
    TPkgReackBlock request;
    request.TransferId = missing;
    WriteReackBlock(stream, request);
  }
  int32_t id = 0;
  NextTransferId(database, id, tr, properties);
  header.TransferId = id;
  header.Crc = PackageCrc(stream, true, 0);
  stream.SetPosition(0);
  WritePackageHeader(stream, header);
  ExecStatement(
      database,
      fmt::sprintf("INSERT INTO %s(TRANSFERID,STATUS,SCHEMAID,GROUPID,DBID,STAMP) "
                   "VALUES (%d,'T',%d,%d,%d,%s)",
                   transfer, id, schemaId, groupId, targetDBId, DateTimeToSQL(header.Stamp)),
      &tr);
  for (const auto& b : receipts)
    ExecStatement(database,
                  fmt::sprintf("UPDATE %s SET TRANSFERID_ACK=%d WHERE STATUS='S' AND "
                               "TRANSFERID=%d AND SCHEMAID=%d AND GROUPID=%d AND DBID=%d",
                               transfer, id, b.TransferId, schemaId, groupId, targetDBId),
                  &tr);
  EnsureOfflineFolder(dir);
  const std::string name = PackageFileName(schemaId, 'T', id, targetDBId, sourceDBId, groupId);
  TUncommittedFile saved;
  SavePackageFile(dir + name, stream.Data());
  saved.Set(dir + name);
  t.Commit(false);
  saved.Keep();
  if (DBLog)
    DBLog->Log(LogName, 0,
               missing ? fmt::sprintf("Prepared package: \"%s\" (receipt of %d waiting "
                                      "package(s), asking for package %d again)",
                                      name, receipts.size(), missing)
                       : fmt::sprintf("Prepared package: \"%s\" (receipt of %d waiting package(s))",
                                      name, receipts.size()));
  return id;
}

}  // namespace tandor
