#pragma once
// How far behind its targets a source database is: per schema, group and
// target the changes still waiting in the source's log, the age of the
// oldest of them, and the changes kept in the manual log (MAN) because they
// failed. Read-only queries on the configuration and the source database;
// used by "tandor status" and by the server's status file.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Tandor.h"

namespace tandor {

struct TTargetStatus {
  int32_t SchemaId = 0, GroupId = 0, DBId = 0;
  std::string SchemaName, DBName;
  uint32_t DBMask = 0;
  bool Disabled = false;
  // Changes the target still has to receive, those sent offline but not yet
  // acknowledged included.
  int64_t Pending = 0;
  // Of those, the ones sent in an offline package that is not acknowledged.
  int64_t AwaitingAck = 0;
  // Time stamp of the oldest pending change (date-time value), if any.
  std::optional<double> OldestPending;
  // Seconds between that change and the status's time; 0 when none waits.
  int64_t LagSeconds = 0;
  // Unresolved changes for the target in the manual log.
  int64_t Unresolved = 0;
  // Pending changes with a sequence number up to the limit given to
  // ReadSourceStatus (those that were already waiting at some moment).
  int64_t PendingUpToLimit = 0;
};

struct TSourceStatus {
  int32_t DBId = 0;
  std::string DBName;
  // When the figures were taken, in the clock of the log's time stamps.
  double Taken = 0;
  std::vector<TTargetStatus> Targets;  // ordered by schema, group, database
};

// The members (schema, group > 0, database) of every schema whose source is
// dbId, restricted by the id lists (empty: all), from the configuration.
// Raises ETandorError when dbId is the source of no schema.
std::vector<TTargetStatus> SourceTargets(TTandor& Engine, int32_t DBId,
                                         const TIntegerOpenArray& SchemaIds = {},
                                         const TIntegerOpenArray& GroupIds = {},
                                         const TIntegerOpenArray& TgtDBIds = {});

// Fills the figures of Targets (all of them members of schemas whose
// source is Source, reached with the prefix of its replication objects).
// SeqLimit above 0 also counts PendingUpToLimit. One pass over the log and
// one over the manual log per schema and group.
TSourceStatus ReadSourceStatus(TTandor& Engine, TIBDatabase* Source,
                               const TTandor::TReplDatabaseProperties& Props,
                               std::vector<TTargetStatus> Targets, int64_t SeqLimit = 0);

// The last sequence number the source's generator handed out.
int64_t CurrentSeqId(TTandor& Engine, TIBDatabase* Source,
                     const TTandor::TReplDatabaseProperties& Props);

// The largest lag among enabled targets, in seconds.
int64_t MaxLagSeconds(const TSourceStatus& Status);

}  // namespace tandor
