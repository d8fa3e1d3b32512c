#pragma once
// One synchronization run: for every target of a schema and every relation
// with sync actions, one SyncTable per action, in passes over the action
// numbers, with statistics in the configuration and a log line per table.
// Per-relation and per-target errors are logged and the run goes on; a
// lost connection ends it. Owns the connection to the schema's source for
// the length of Run; used by the thread that runs the engine.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Tandor.h"

namespace tandor {

class TReplTargetDatabase;

class TSyncRun {
 public:
  TSyncRun(TTandor& engine, int32_t schemaId, const TIntegerOpenArray& groupIds,
           const TIntegerOpenArray& tgtDBIds);
  void Run();

 private:
  struct TRelationRow {
    int32_t Id = 0;
    std::string Text;  // SYNCACTIONS
    std::string Name;
    bool Valid = false;  // false: the text was refused (logged once)
    TSyncActions Actions;
  };
  struct TTargetRow {
    int32_t GroupId = 0;
    int32_t DBId = 0;
  };
  // The writer of one target with what its relations need.
  struct TTarget {
    const TTargetRow& Row;
    TReplTargetDatabase& Writer;
    TIBDatabase* Database;  // the writer's database; null for a script
  };

  void SyncAll();
  std::vector<TTargetRow> ReadTargets();
  std::vector<TRelationRow> ReadRelations(int32_t groupId);
  void SyncTarget(const TTargetRow& row);
  // Action m of a relation; more is set when the relation has actions
  // after m.
  void RunAction(const TTarget& target, const TRelationRow& relation, size_t m, bool& more);
  void AddTotals(const TSyncCounters& counters, int32_t flags);
  void WriteRelationStatistics(const TTarget& target, const TRelationRow& relation,
                               const TSyncCounters& counters, uint32_t ms);
  void WriteSchemaStatistics();
  bool IsLost(const std::exception& e, TIBDatabase* target);
  // The error, then where it happened.
  void LogFailure(const std::exception& e, const std::string& where);
  void Log(const std::string& text);
  std::string Where(const TTarget& target, const TRelationRow& relation) const;

  TTandor& engine_;
  const int32_t schemaId_;
  const TIntegerOpenArray groupIds_, tgtDBIds_;
  TIBTransaction& cfgTr_;
  uint32_t runStart_ = 0;
  std::string cond_;
  int32_t sourceId_ = 0;
  std::unique_ptr<TTandor::TReplConnection> source_;
  TTandor::TSyncRunResult& total_;
  // The TOTAL line's first figure: rows of the first action that loops the
  // source and of the first one that loops the target.
  bool sourceLoopCounted_ = false, targetLoopCounted_ = false;
  int32_t walked_ = 0;  // all rows, for the progress callback
};

}  // namespace tandor
