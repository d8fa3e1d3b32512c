// tandor replicate online: one online run from a source database, connected
// with the replication login of its schema's source group as a server task
// would connect it.
#include <fmt/format.h>
#include <fmt/printf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "Cli.h"
#include "ExitStatus.h"
#include "IBError.h"
#include "StopOnSignal.h"

namespace tandor::cli {
namespace {

// The schema whose source group holds dbId: the first one listed in
// schemaIds, or the first one at all when the list is empty.
int32_t SourceSchemaOf(TTandor& engine, int32_t dbId, const TIntegerOpenArray& schemaIds) {
  // Unlike MemberOf, this reads every source row of dbId and filters in code; it starts and ends
  // the configuration transaction only when none was already open.
  TIBSQL q(engine.ConfigDatabase(), &engine.ConfigTransaction());
  const bool started = !engine.ConfigTransaction().InTransaction();
  if (started) engine.StartTrans(engine.ConfigTransaction());
  int32_t found = 0;
  try {
    q.SetSQL(fmt::sprintf(
        "SELECT SCHEMAID,GROUPID FROM %s WHERE DBID=%d AND GROUPID=0 ORDER BY SCHEMAID",
        engine.ConfigTable("SCHEMADB"), dbId));
    engine.RunQuery(q);
    // Rows come in schema order and the loop stops at the first accepted one, so the lowest
    // matching schema id wins; 0 means none matched, e.g. schemaIds {4} with only schema 3 rows
    // gives 0.
    for (; !q.Eof() && !found; engine.NextQuery(q)) {
      const int32_t s = q.Fields(0).AsInteger();
      if (schemaIds.empty() || std::find(schemaIds.begin(), schemaIds.end(), s) != schemaIds.end())
        found = s;
    }
    engine.CloseQuery(q, true);
    if (started) engine.CommitTrans(engine.ConfigTransaction(), false);
  } catch (...) {
    if (started) engine.RollbackTrans(engine.ConfigTransaction(), false, true);
    throw;
  }
  return found;
}

int ReplicateOnlineCommand(Context& ctx, const Args& args) {
  if (!args.positional.empty())
    throw UsageError("unexpected argument \"" + args.positional[0] + "\"");
  const int32_t dbId = args.IntOption("db", 0);
  // All options are checked before the configuration database is opened, so a usage error never
  // connects.
  if (dbId <= 0) throw UsageError("option --db is required");
  const TIntegerOpenArray schemaIds = args.IdList("schema");
  const TIntegerOpenArray groupIds = args.IdList("group");
  const TIntegerOpenArray targets = args.IdList("targets");
  const int options = args.IntOption("options", 0);
  // The range check guarantees the value fits the 16-bit options passed to the run.
  if (options < 0 || options > 0xFFFF)
    throw UsageError("option --options needs a value 0 to 65535");
  const int batch = args.IntOption("batch", kDefaultBatchSize);
  // The batch size and time limit are bounded by the engine's constants, both inclusive, with 1 as
  // the smallest value.
  if (batch < 1 || batch > kMaxBatchSize)
    throw UsageError(fmt::format("option --batch needs a value 1 to {}", kMaxBatchSize));
  const int batchMs = args.IntOption("batch-ms", kDefaultBatchMilliseconds);
  if (batchMs < 1 || batchMs > kMaxBatchMilliseconds)
    throw UsageError(fmt::format("option --batch-ms needs a value 1 to {}", kMaxBatchMilliseconds));

  ctx.OpenCheckedConfigDatabase();
  TTandor& engine = ctx.Engine();
  const int32_t schemaId = SourceSchemaOf(engine, dbId, schemaIds);
  if (!schemaId)
    throw std::runtime_error(fmt::format(
        "Database {} is not the source database of {}", dbId,
        schemaIds.empty()
            ? std::string("any schema")
            : "schema " + TTandor::JoinStrings(TTandor::IntsToStrings(schemaIds), ",")));
  auto conn = engine.ConnectRepl(schemaId, false, dbId, 0);
  if (!conn || !conn->db()->Connected())
    throw std::runtime_error("Cannot connect to replication database");

  // Progress is written only when standard error is a terminal; the carriage return rewrites one
  // line in place rather than filling a log.
  const bool tty = isatty(STDERR_FILENO) != 0;
  engine.OnUpdateStatus = [tty](TTandor*, uint32_t ticks, uint32_t count) {
    if (tty) std::fprintf(stderr, "\r%u changes, %u ms ", count, ticks);
  };
  // Installed after the connection is made and before the run, so a signal during the run is
  // handled through the engine.
  StopOnSignal guard(engine);
  // Bit 16 is cleared, e.g. --options 17 runs with 1.
  const uint16_t online = static_cast<uint16_t>(options & ~16);
  try {
    engine.ReplicateOnline(
        {conn->db(), conn->Props, online, targets, groupIds, schemaIds, batch, batchMs});
  } catch (const std::exception& e) {
    // The progress callback is cleared and the progress line ended before the error propagates, so
    // the error message starts on a fresh line.
    engine.OnUpdateStatus = nullptr;
    if (tty) std::fputs("\n", stderr);
    // A lost connection is rethrown with a clearer message; any other exception passes on
    // unchanged.
    if (engine.IsConnectionLost(e, conn->db()) || !conn->db()->Connected())
      throw std::runtime_error(fmt::format("Connection to the source database lost: {}", e.what()));
    throw;
  }
  // The same cleanup as on failure, so the summary lines below start on a fresh line.
  engine.OnUpdateStatus = nullptr;
  if (tty) std::fputs("\n", stderr);
  const TTandor::TRunOutcome& outcome = engine.LastRunOutcome();
  if (outcome.Stopped) std::cerr << "Replication stopped on request\n";
  if (outcome.Failed())
    std::cerr << fmt::format(
        "Replication incomplete: {} change(s) failed at a target (kept in MAN), {} change(s) "
        "pending for a target that failed or could not be reached\n",
        outcome.FailedChanges, outcome.PendingChanges);
  // A failure outweighs a stop: a run that both failed and stopped exits with status 3.
  return RunExitStatus(outcome.Failed(), outcome.Stopped);
}

const Registration registration({
    {"replicate online",
     "--db D [--schema S,...] [--group G,...] [--targets D,...] [--options N] [--batch N] "
     "[--batch-ms MS]",
     "apply the pending changes of source database D to the targets of their groups, or only "
     "to the targets listed with --targets (a 0 among them admits every target; options: 1 log "
     "mode, 2 report to source, 4 report to target, 8 extended conflict check); a target "
     "commits up to --batch changes at once (default " +
         std::to_string(kDefaultBatchSize) +
         ", 1 commits every change by itself) and at the latest " +
         std::to_string(kDefaultBatchMilliseconds) +
         " ms (--batch-ms) after the first of them; a change is applied exactly once, also "
         "when a run is killed" +
         kRunExitStatusHelp,
     {{"db", OptionKind::DbId},
      {"schema", OptionKind::SchemaIds},
      {"group", OptionKind::GroupIds},
      {"targets", OptionKind::TargetIds},
      {"options", OptionKind::Integer},
      {"batch", OptionKind::Integer},
      {"batch-ms", OptionKind::Integer}},
     ReplicateOnlineCommand},
});

}  // namespace
}  // namespace tandor::cli
