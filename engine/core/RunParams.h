#pragma once
// What the replication runs are asked to do: the replicated database they
// work on, their option bits and the ids they serve. The runs themselves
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

// An online run (TTandor::ReplicateOnline). Empty id lists restrict
// nothing; a 0 among the target ids admits every target.
struct TOnlineRunParams {
  TIBDatabase* Database = nullptr;     // connected; its log is read
  TReplDatabaseProperties Properties;  // its object prefix and external-file folder
  uint16_t Options = 0;                // TReplOption bits
  TIntegerOpenArray TgtDBIds;          // targets served; exactly one in target mode
  TIntegerOpenArray GroupIds;          // log rows read
  TIntegerOpenArray SchemaIds;
};

}  // namespace tandor
