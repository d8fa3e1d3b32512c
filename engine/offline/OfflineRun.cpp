/*
 * Runs one offline replication pass for either the source side or the target side. Run resets the
 * outcome counters and reads the matching schema, group and database rows from the configuration
 * table. It fills in each member's source database id and hands the member to the side's Serve,
 * then reports the run if it failed. Serve calls the enabled steps in a fixed order: receive,
 * process, prepare (source side only) and send.
 */
#include "offline/OfflineRun.h"

#include <fmt/printf.h>

#include "core/TransactionScope.h"
#include "logging/Connect.h"
#include "offline/OfflineFiles.h"
#include "offline/OfflineSteps.h"

namespace tandor {

void TTandor::ReplicateOfflineSource(const TOfflineRunParams& params) {
  TOfflineSourceRun(*this, params).Run();
}

void TTandor::ReplicateOfflineTarget(const TOfflineRunParams& params) {
  TOfflineTargetRun(*this, params).Run();
}

TOfflineRun::TOfflineRun(TTandor& engine, const TOfflineRunParams& params, char side)
    : engine_(engine), params_(params), side_(side) {}

void TOfflineRun::Run() {
  // Counters are reset so the final summary covers only this run; ProcessReceived and the other
  // steps add to them.
  engine_.RunOutcome() = {};
  std::vector<TOfflineMember> members = ReadMembers();
  if (members.empty() && engine_.ReplLog)
    engine_.ReplLog->Log(engine_.LogName, 0,
                         "There is no valid offline replication schema to process");
  for (TOfflineMember& m : members) {
    // A stop request ends the run before the next member; members already served keep their
    // results.
    if (engine_.StopRequested()) {
      engine_.RunOutcome().Stopped = true;
      break;
    }
    // Set before Serve because receipt packages written during processing put this id in their
    // header.
    m.SourceDBId = engine_.SourceDbId(m.SchemaId);
    Serve(m);
  }
  LogOutcome();
}

std::vector<TOfflineMember> TOfflineRun::ReadMembers() {
  std::vector<TOfflineMember> members;
  InConfigTransaction(engine_, [&] {
    TIBSQL q(engine_.ConfigDatabase(), &engine_.ConfigTransaction());
    // Only rows with a nonzero group and an OFFTRANSFER value become members.
    q.SetSQL("SELECT SCHEMAID,GROUPID,DBID FROM " + engine_.ConfigTable("SCHEMADB") +
             " WHERE GROUPID<>0 AND " +
             TTandor::IdCondition(params_.SchemaIds, "SCHEMAID", "", " AND ") +
             TTandor::IdCondition(params_.GroupIds, "GROUPID", "", " AND ") +
             TTandor::IdCondition(params_.TgtDBIds, "DBID", "", " AND ") +
             "OFFTRANSFER IS NOT NULL");
    for (engine_.RunQuery(q); !q.Eof(); engine_.NextQuery(q)) {
      TOfflineMember m;
      m.Database = params_.Database;
      m.Properties = params_.Properties;
      m.SchemaId = q.Fields(0).AsInteger();
      m.GroupId = q.Fields(1).AsInteger();
      m.TargetDBId = q.Fields(2).AsInteger();
      members.push_back(std::move(m));
    }
    engine_.CloseQuery(q, true);
  });
  return members;
}

// Modifies and returns the same member, so every step sees the variables and folder set for this
// run's side.
TOfflineMember& TOfflineRun::WithFolder(TOfflineMember& member) {
  member.SetVariables(engine_, side_);
  member.Folder = OfflineFolder(
      engine_.Expand(params_.OfflineDir, params_.Database, params_.Properties.ObjPrefix));
  return member;
}

void TOfflineRun::LogOutcome() {
  const TTandor::TRunOutcome& o = engine_.RunOutcome();
  // Only a failed run is reported, and only when a replication log exists.
  if (!o.Failed() || !engine_.ReplLog) return;
  engine_.ReplLog->Log(engine_.LogName, 3,
                       fmt::sprintf("Offline run incomplete: %d change(s) failed, %d package(s) or "
                                    "step(s) failed, %d package(s) waiting",
                                    o.FailedChanges, o.FailedSteps, o.WaitingPackages));
}

void TOfflineSourceRun::Serve(TOfflineMember& m) {
  const TOfflineSteps& steps = params_.Steps;
  if (steps.Receive) ReceivePackages(engine_, WithFolder(m), 'T');
  if (steps.Process)
    ProcessReceived(engine_, WithFolder(m), 'T', params_.Options & roReportToSource);
  if (steps.Prepare) SaveDataPackage(engine_, WithFolder(m), true);
  // The source sends data packages ('S') and receives acknowledgements ('T'). The target does the
  // reverse, and its 'T' packages come from processing.
  if (steps.Send) SendPackages(engine_, WithFolder(m), 'S', steps.Resend);
}

void TOfflineTargetRun::Serve(TOfflineMember& m) {
  const TOfflineSteps& steps = params_.Steps;
  if (steps.Receive) ReceivePackages(engine_, WithFolder(m), 'S');
  if (steps.Process) ProcessReceived(engine_, WithFolder(m), 'S', params_.Options);
  if (steps.Send) SendPackages(engine_, WithFolder(m), 'T', steps.Resend);
}

}  // namespace tandor
