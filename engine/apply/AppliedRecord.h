#pragma once
// The record a target keeps of the changes it has applied (or refused) whose
// release at their source may not have happened yet: rows of its APPLIED
// table for one schema, group, source database, target database and
// transfer (0 for online runs, the data package's number offline). The rows
// are written in the transaction of the changes they record, so after a
// crash a change is either applied and recorded or neither; a run that
// finds a change recorded releases it with the recorded outcome instead of
// applying it again. Rows whose changes have been released are pruned.
// Works on the writer's connection and transaction, which the caller owns;
// used by the thread that runs the engine.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "IBSQL.h"

namespace tandor {

class TTandor;

// One recorded change.
struct TAppliedChange {
  int32_t SeqId = 0;
  bool Failed = false;     // refused by the target (a conflict or an error)
  int32_t ActionType = 0;  // for the release: 0 done, 2 kept in the source's MAN table
  std::string Message;     // the refusal's message, empty for an applied change
  std::string Conflict;    // the conflict report, empty when there is none
};

struct TAppliedKey {
  int32_t SchemaId = 0, GroupId = 0, SrcDBId = 0, DBId = 0, TransferId = 0;
};

class TAppliedRecord {
 public:
  TAppliedRecord(TTandor& engine, TIBDatabase* db, TIBTransaction& tr, const std::string& prefix,
                 const TAppliedKey& key);
  TAppliedRecord(const TAppliedRecord&) = delete;
  TAppliedRecord& operator=(const TAppliedRecord&) = delete;

  // Whether the database has the table: a database deployed by an older
  // version lacks it until its replication objects are upgraded.
  static bool Exists(TTandor& engine, TIBDatabase* db, const std::string& prefix);

  // The key's rows committed so far, by sequence number (starts the
  // transaction when it is not active).
  std::vector<TAppliedChange> Load();
  // Records a change in the current transaction. Applied changes are
  // collected and written together by Flush; a refused one is written at
  // once with its message and conflict report.
  void Add(const TAppliedChange& change);
  // Writes the collected rows; called before their transaction commits.
  void Flush();
  // Drops the collected rows that Flush has not written (their transaction
  // was rolled back).
  void Discard() { pending_.clear(); }
  // Deletes the key's committed rows in the current transaction.
  void Prune();

  const TAppliedKey& Key() const { return key_; }

 private:
  std::string KeyCondition() const;

  TTandor& engine_;
  TIBDatabase* db_;
  TIBTransaction& tr_;
  const std::string table_;  // quoted name
  const TAppliedKey key_;
  std::vector<int32_t> pending_;  // applied changes not written yet
  std::unique_ptr<TIBSQL> refused_;
  std::unique_ptr<TIBSQL> prune_;
};

}  // namespace tandor
