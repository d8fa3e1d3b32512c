// Received packages of one member: processed in order, data packages
// only after their predecessor, and a receipt for those that wait.
#include <fmt/printf.h>

#include "encoding/Crc32.h"
#include "encoding/Magic.h"
#include "encoding/PackageBlocks.h"
#include "logging/Connect.h"
#include "logging/Stream.h"
#include "offline/OfflineFiles.h"
#include "offline/OfflineSteps.h"

namespace tandor {

namespace {

// Target side: whether the data package transferId was processed.
bool PackageProcessed(TTandor& engine, const TOfflineMember& m, int32_t transferId) {
  return engine
             .QueryValue(m.Database,
                         fmt::sprintf(
                             "SELECT COUNT(*) FROM %s WHERE STATUS='S' AND TRANSFERID=%d AND "
                             "SCHEMAID=%d AND GROUPID=%d AND DBID=%d AND STAMP_PROC IS NOT "
                             "NULL",
                             m.Object("TRANSFER"), transferId, m.SchemaId, m.GroupId, m.TargetDBId))
             .AsInteger() != 0;
}

// Target side: whether this side has any record of data package transferId.
bool PackageKnown(TTandor& engine, const TOfflineMember& m, int32_t transferId) {
  return engine
             .QueryValue(m.Database,
                         fmt::sprintf(
                             "SELECT COUNT(*) FROM %s WHERE STATUS='S' AND TRANSFERID=%d AND "
                             "SCHEMAID=%d AND GROUPID=%d AND DBID=%d",
                             m.Object("TRANSFER"), transferId, m.SchemaId, m.GroupId, m.TargetDBId))
             .AsInteger() != 0;
}

}  // namespace

void ProcessReceived(TTandor& engine, const TOfflineMember& member, char kind, uint16_t options) {
  TIBDatabase* database = member.Database;
  const int32_t schemaId = member.SchemaId, groupId = member.GroupId;
  const int32_t targetDBId = member.TargetDBId;
  const std::string dir = member.Dir();
  const std::string transfer = member.Object("TRANSFER");
  const std::string k(1, kind);
  struct Received {
    int32_t id;
    TDateTime stampRec;
  };
  std::vector<Received> rows;
  {
    TOfflineTransaction t(engine, database);
    TIBSQL q(database, &t.Tr());
    q.SetSQL(
        fmt::sprintf("SELECT * FROM %s WHERE SCHEMAID=%d AND STATUS='%s' AND GROUPID=%d AND "
                     "DBID=%d AND STAMP_PROC IS NULL AND STAMP_REC IS NOT NULL ORDER BY "
                     "TRANSFERID /*STAMP..not GMT*/",
                     transfer, schemaId, k, groupId, targetDBId));
    for (engine.RunQuery(q); !q.Eof(); engine.NextQuery(q))
      rows.push_back(
          {q.FieldByName("TRANSFERID").AsInteger(), q.FieldByName("STAMP_REC").AsDateTime()});
    engine.CloseQuery(q, true);
    t.Commit(false);
  }

  int32_t processed = 0;
  std::vector<int32_t> waiting;
  int32_t missing = 0;  // a predecessor this side has no record of
  for (size_t i = 0; i < rows.size(); ++i) {
    const Received& r = rows[i];
    if (engine.StopRequested()) {
      engine.RunOutcome().Stopped = true;
      break;
    }
    const std::string name = member.FileName(kind, r.id);
    try {
      TMemoryStream package(LoadPackageFile(dir + name));
      // Data packages are applied in the order the source made them: one
      // whose predecessor is not processed yet waits for it, and so do
      // all after it, so nothing older is ever applied over newer.
      if (kind == 'S') {
        const int32_t previous = ReadPackageHeader(package).PreviousId;
        if (previous && !PackageProcessed(engine, member, previous)) {
          for (size_t j = i; j < rows.size(); ++j) waiting.push_back(rows[j].id);
          engine.LogInfo(
              fmt::sprintf("Package \"%s\" waits for package %d, not received or not "
                           "processed yet; %d package(s) kept",
                           name, previous, waiting.size()));
          // Never received here (lost on the way, or this database was set
          // up again since): the receipt asks the source to send it again.
          if (!PackageKnown(engine, member, previous)) missing = previous;
          break;
        }
        package.SetPosition(0);
      }
      engine.LogInfo(fmt::sprintf("Processing package: \"%s\"", name));
      // The package's own row is marked processed in the transaction that
      // did the processing, so a package is never processed twice.
      if (kind == 'T') {
        // Refused changes are kept in MAN whether or not the source asked
        // for reports (options bit roReportToSource).
        ProcessAcknowledgement(engine, member, package, r.id, [&](TIBTransaction& tr, int32_t) {
          engine.ExecStatement(
              database,
              fmt::sprintf("UPDATE %s SET TRANSFERID_ACK=NULL,STAMP_PROC= %s WHERE "
                           "SCHEMAID=%d AND STATUS='%s' AND TRANSFERID=%d AND "
                           "GROUPID=%d AND DBID=%d",
                           transfer, TTandor::DateTimeToSQL(engine.NowStamp()), schemaId, k, r.id,
                           groupId, targetDBId),
              &tr);
        });
      } else {
        SaveAckPackage(engine, member, options, r.stampRec, package);
      }
      ++processed;
      DeletePackageFile(dir + name);
    } catch (const std::exception& e) {
      if (engine.IsConnectionLost(e, database)) throw;
      // A stop on request leaves the package for the next run; no failure.
      if (engine.StopRequested()) {
        engine.LogInfo(e.what());
        engine.RunOutcome().Stopped = true;
        break;
      }
      ++engine.RunOutcome().FailedSteps;
      engine.LogError(e.what());
    }
  }
  if (engine.ReplLog)
    engine.ReplLog->Log(engine.LogName, 0, fmt::sprintf("Processed %d package(s)", processed));
  engine.RunOutcome().WaitingPackages += static_cast<int32_t>(waiting.size());
  if (!waiting.empty()) {
    try {
      SaveReceiptPackage(engine, member, waiting, missing);
    } catch (const std::exception& e) {
      if (engine.IsConnectionLost(e, database)) throw;
      ++engine.RunOutcome().FailedSteps;
      engine.LogError(e.what());
    }
  }
}

int32_t SaveReceiptPackage(TTandor& engine, const TOfflineMember& member,
                           const std::vector<int32_t>& waiting, int32_t missing) {
  TIBDatabase* database = member.Database;
  const int32_t schemaId = member.SchemaId, groupId = member.GroupId;
  const int32_t targetDBId = member.TargetDBId, sourceDBId = member.SourceDBId;
  const std::string dir = member.Dir();
  const std::string transfer = member.Object("TRANSFER");
  TOfflineTransaction t(engine, database);
  TIBTransaction& tr = t.Tr();
  // Receipts go once per package: a package answered by a receipt has its
  // TRANSFERID_ACK set until its acknowledgement replaces it.
  std::vector<TPkgReackBlock> receipts;
  {
    TIBSQL q(database, &tr);
    q.SetSQL(
        fmt::sprintf("SELECT TRANSFERID,STAMP_REC FROM %s WHERE STATUS='S' AND SCHEMAID=%d "
                     "AND GROUPID=%d AND DBID=%d AND STAMP_PROC IS NULL AND STAMP_REC IS NOT "
                     "NULL AND TRANSFERID_ACK IS NULL AND TRANSFERID IN (%s)",
                     transfer, schemaId, groupId, targetDBId,
                     TTandor::JoinStrings(TTandor::IntsToStrings(waiting), ",")));
    for (engine.RunQuery(q); !q.Eof(); engine.NextQuery(q)) {
      TPkgReackBlock b;
      b.TransferId = q.FieldByName("TRANSFERID").AsInteger();
      b.StampRec = q.FieldByName("STAMP_REC").AsDateTime();
      receipts.push_back(b);
    }
    engine.CloseQuery(q, true);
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
  header.Stamp = engine.NowStamp();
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
  member.NextTransferId(engine, id, tr);
  header.TransferId = id;
  header.Crc = PackageCrc(stream, true, 0);
  stream.SetPosition(0);
  WritePackageHeader(stream, header);
  engine.ExecStatement(database,
                       fmt::sprintf("INSERT INTO %s(TRANSFERID,STATUS,SCHEMAID,GROUPID,DBID,STAMP) "
                                    "VALUES (%d,'T',%d,%d,%d,%s)",
                                    transfer, id, schemaId, groupId, targetDBId,
                                    TTandor::DateTimeToSQL(header.Stamp)),
                       &tr);
  for (const auto& b : receipts)
    engine.ExecStatement(database,
                         fmt::sprintf("UPDATE %s SET TRANSFERID_ACK=%d WHERE STATUS='S' AND "
                                      "TRANSFERID=%d AND SCHEMAID=%d AND GROUPID=%d AND DBID=%d",
                                      transfer, id, b.TransferId, schemaId, groupId, targetDBId),
                         &tr);
  EnsureOfflineFolder(dir);
  const std::string name = member.FileName('T', id);
  TUncommittedFile saved;
  SavePackageFile(dir + name, stream.Data());
  saved.Set(dir + name);
  t.Commit(false);
  saved.Keep();
  if (engine.DBLog)
    engine.DBLog->Log(
        engine.LogName, 0,
        missing ? fmt::sprintf("Prepared package: \"%s\" (receipt of %d waiting "
                               "package(s), asking for package %d again)",
                               name, receipts.size(), missing)
                : fmt::sprintf("Prepared package: \"%s\" (receipt of %d waiting package(s))", name,
                               receipts.size()));
  return id;
}

}  // namespace tandor
