#pragma once
// What the replication runs are asked to do: the replicated database they
// work on, their option bits, steps and the ids they serve. The runs themselves
// live in engine/online and engine/offline; TTandor's entry points take
// these structs.
#include <cstdint>
#include <string>
#include <vector>

namespace tandor {

class TIBDatabase;
using TIntegerOpenArray = std::vector<int32_t>;

// Filled whenever a replicated database is connected.
struct TReplDatabaseProperties {
  int32_t DBId = 0;         // database actually connected (after OFFDBID)
  std::string Name;         // DATABASES.NAME, for messages
  std::string ObjPrefix;    // prefix of the replication objects
  std::string ExtFilePath;  // folder of external files
};

// Replication option bits of a run.
enum TReplOption : uint16_t {
  roLogMode = 1,         // write into the target's log instead of its tables
  roReportToSource = 2,  // keep failed changes in the source's MAN table
  roReportToTarget = 4,  // store failed changes in the target's own log
  roExtendedCheck = 8,   // read the target row and compare fields
  roTargetMode = 16,     // the record comes from a target's own log
};

// Batches of a run: at most this many changes of one target are applied in
// one transaction of the target, which then commits once; their release at
// the source follows in one transaction of its own. A batch also closes once
// its first change is this many milliseconds old, so a trickle of changes
// is not held back. A batch of 1 commits and releases every change by
// itself.
inline constexpr int32_t kDefaultBatchSize = 500;
inline constexpr int32_t kDefaultBatchMilliseconds = 1000;
inline constexpr int32_t kMaxBatchSize = 100000;
inline constexpr int32_t kMaxBatchMilliseconds = 3600000;

// An online run (TTandor::ReplicateOnline). Empty id lists restrict
// nothing; a 0 among the target ids admits every target.
struct TOnlineRunParams {
  TIBDatabase* Database = nullptr;     // connected; its log is read
  TReplDatabaseProperties Properties;  // its object prefix and external-file folder
  uint16_t Options = 0;                // TReplOption bits
  TIntegerOpenArray TgtDBIds;          // targets served; exactly one in target mode
  TIntegerOpenArray GroupIds;          // log rows read
  TIntegerOpenArray SchemaIds;
  int32_t BatchSize = kDefaultBatchSize;                  // 1 to kMaxBatchSize
  int32_t BatchMilliseconds = kDefaultBatchMilliseconds;  // 1 to kMaxBatchMilliseconds
};

// The steps of an offline run; each is taken when set, in this order.
struct TOfflineSteps {
  bool Receive = true;  // fetch the packages the other side sent
  bool Process = true;  // apply them: data packages on the target side, acknowledgements on
                        // the source side
  bool Prepare = true;  // source side only: pack the pending changes
  bool Send = true;     // send the packages not sent yet
  bool Resend = false;  // with Send: also those that were sent before one the other side has
                        // received, and are still not received
};

// An offline run on either side (TTandor::ReplicateOfflineSource and
// ReplicateOfflineTarget). The id lists restrict the SCHEMADB rows served.
struct TOfflineRunParams {
  TIBDatabase* Database = nullptr;     // this side's replicated database, connected
  TReplDatabaseProperties Properties;  // its object prefix and external-file folder
  uint16_t Options = 0;  // TReplOption bits; the source side uses roReportToSource only
  TOfflineSteps Steps;
  // The offline folder; may hold macros, expanded with the variables
  // SCHEMAID, GROUPID, DBID (source), DB2ID (target) and OFFDIR ('S' on the
  // source side, 'T' on the target side) of each member served.
  std::string OfflineDir;
  TIntegerOpenArray TgtDBIds;
  TIntegerOpenArray GroupIds;
  TIntegerOpenArray SchemaIds;
};

}  // namespace tandor
