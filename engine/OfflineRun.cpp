// The two sides of an offline run: which schema groups and targets are
// served, and the steps each side takes for one of them.
#include <fmt/printf.h>

#include "TargetDatabase.h"
#include "TransactionScope.h"
#include "logging/Connect.h"
#include "logging/Stream.h"
#include "offline/OfflineFiles.h"

namespace tandor {

namespace {

// One SCHEMADB row: the schema, its group and the member database id.
struct OfflineMember {
  int32_t SchemaId, GroupId, DBId;
};

// Reads, inside the configuration transaction, the rows that have a nonzero group and a set
// OFFTRANSFER and that match the three id lists. Each IdCondition gets " AND " as trailing text,
// so the OFFTRANSFER test closes the clause.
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

}  // namespace

// For each member, the source side runs up to four steps in this order: receive target packages,
// process them as acknowledgements, prepare a data package, then send. A stop request is checked
// only between members.
void TTandor::ReplicateOfflineSource(TIBDatabase* database,
                                     const TReplDatabaseProperties& properties, bool reportToSource,
                                     bool resend, bool send, bool prepare, bool processAcks,
                                     bool receive, const std::string& offlineDir,
                                     const TIntegerOpenArray& tgtDBIds,
                                     const TIntegerOpenArray& groupIds,
                                     const TIntegerOpenArray& schemaIds) {
  const std::vector<OfflineMember> members = OfflineMembers(*this, tgtDBIds, groupIds, schemaIds);
  if (members.empty() && ReplLog)
    ReplLog->Log(LogName, 0, "There is no valid offline replication schema to process");
  for (const OfflineMember& m : members) {
    if (StopRequested()) break;
    const int32_t source = SourceDbId(m.SchemaId);
    // Each call sets the offline variables for this member on side 'S' before the directory text
    // is expanded, so every step expands it from this member's values.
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
}

// Mirror of the source side with side 'T': it receives and processes packages of kind 'S', sends
// kind 'T', and has no prepare step. Options are passed through unchanged.
void TTandor::ReplicateOfflineTarget(TIBDatabase* database,
                                     const TReplDatabaseProperties& properties, uint16_t options,
                                     bool resend, bool send, bool process, bool receive,
                                     const std::string& offlineDir,
                                     const TIntegerOpenArray& tgtDBIds,
                                     const TIntegerOpenArray& groupIds,
                                     const TIntegerOpenArray& schemaIds) {
  const std::vector<OfflineMember> members = OfflineMembers(*this, tgtDBIds, groupIds, schemaIds);
  if (members.empty() && ReplLog)
    ReplLog->Log(LogName, 0, "There is no valid offline replication schema to process");
  for (const OfflineMember& m : members) {
    if (StopRequested()) break;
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
}

// Works in two phases. It first lists the received but unprocessed transfer rows of this kind in
// TRANSFERID order, then handles each package file. Kind 'T' packages are processed as
// acknowledgements; the others produce an acknowledgement package through SaveAckPackage.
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
    // The list is read into memory and the reading transaction ends before any package is handled.
    t.Commit(false);
  }

  int32_t processed = 0;
  for (const Received& r : rows) {
    if (StopRequested()) break;
    // The file name is built from the same ids as the transfer row, so row and file are matched
    // without a stored path.
    const std::string name = PackageFileName(schemaId, kind, r.id, targetDBId, sourceDBId, groupId);
    try {
      LogInfo(fmt::sprintf("Processing package: \"%s\"", name));
      TMemoryStream package(LoadPackageFile(dir + name));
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
      // An exception skips both lines, so a failed package is not counted and its file stays in
      // the folder.
      ++processed;
      DeletePackageFile(dir + name);
    } catch (const std::exception& e) {
      // A lost connection ends the whole run. Other errors are logged and the loop moves on to the
      // next package.
      if (IsConnectionLost(e, database)) throw;
      // A stop on request leaves the package for the next run; no failure.
      if (StopRequested()) {
        LogInfo(e.what());
        break;
      }
      LogError(e.what());
    }
  }
  // The count covers only the packages that completed.
  if (ReplLog) ReplLog->Log(LogName, 0, fmt::sprintf("Processed %d package(s)", processed));
}

}  // namespace tandor
