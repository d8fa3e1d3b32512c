// tandor replicate offline / offline-target: the two sides of offline
// replication. The source packs pending changes and sends them, receives
// and processes acknowledgements; the target receives and applies data
// packages and sends acknowledgements back. Both connect their database
// with the replication login of its schema group, as a server task would.
#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <set>

#include "Cli.h"
#include "ExitStatus.h"
#include "StopOnSignal.h"
#include "logging/Connect.h"
#include "offline/PluginLibrary.h"

namespace tandor::cli {
namespace {

// Counts the errors the engine logs while it is alive: the offline steps
// log their failures and go on, and the program's exit code must tell.
class ErrorCounter {
 public:
  // Chains a counting handler onto the AcceptChannel event of the database log and the replication
  // log, skipping a null log and a log already hooked, so one logger shared by both is counted
  // once.
  explicit ErrorCounter(TTandor& engine) {
    for (TLogger* log : {engine.DBLog, engine.ReplLog}) {
      if (!log || std::find(hooked_.begin(), hooked_.end(), log) != hooked_.end()) continue;
      hooked_.push_back(log);
      saved_.push_back(log->AcceptChannel);
      auto previous = log->AcceptChannel;
      // The previous handler runs first, so its accept decision stands; the capture of this is why
      // the counter must not be copied and must outlive the hook.
      log->AcceptChannel = [this, previous](TConnection& sender, const std::string& name,
                                            uint8_t channel, bool& accept) {
        if (previous) previous(sender, name, channel, accept);
        // Each message on channel 3 adds one, whether or not it is accepted.
        if (channel == 3) ++errors_;
      };
    }
  }
  // Puts back every saved handler, so the logs return to their prior behaviour when RunSide
  // returns or throws.
  ~ErrorCounter() {
    for (size_t i = 0; i < hooked_.size(); ++i) hooked_[i]->AcceptChannel = saved_[i];
  }
  ErrorCounter(const ErrorCounter&) = delete;
  ErrorCounter& operator=(const ErrorCounter&) = delete;
  int Errors() const { return errors_.load(); }

 private:
  std::vector<TLogger*> hooked_;
  std::vector<TAcceptChannelEvent> saved_;
  // Atomic so that increments from the log callbacks and the read in Errors need no lock.
  std::atomic<int> errors_{0};
};

struct Member {
  // Both zero means no matching SCHEMADB row was found; callers test schemaId for that.
  int32_t schemaId = 0, groupId = 0;
};

// The first SCHEMADB row of dbId in a source group (source) or a target
// group (target) among schemaIds (all when empty).
Member MemberOf(TTandor& engine, int32_t dbId, bool source, const TIntegerOpenArray& schemaIds,
                const TIntegerOpenArray& groupIds) {
  // Starts a configuration transaction only when none is open, and commits or rolls back only the
  // one it started, so a caller's open transaction is left alone.
  TIBSQL q(engine.ConfigDatabase(), &engine.ConfigTransaction());
  const bool started = !engine.ConfigTransaction().InTransaction();
  if (started) engine.StartTrans(engine.ConfigTransaction());
  Member found;
  try {
    // The source side looks for GROUPID=0 rows, the target side for any other group and also
    // filters on groupIds; e.g. dbId 7 as source selects rows with DBID=7 AND GROUPID=0,
    // restricted to schemaIds when given.
    q.SetSQL(
        fmt::sprintf("SELECT SCHEMAID,GROUPID FROM %s WHERE DBID=%d AND GROUPID%s0%s%s "
                     "ORDER BY SCHEMAID,GROUPID",
                     engine.ConfigTable("SCHEMADB"), dbId, source ? "=" : "<>",
                     TTandor::IdCondition(schemaIds, "SCHEMAID", " AND ", ""),
                     source ? "" : TTandor::IdCondition(groupIds, "GROUPID", " AND ", "")));
    engine.RunQuery(q);
    // Only the first row is read; the ordering makes it the lowest schema id and then the lowest
    // group id.
    if (!q.Eof()) found = {q.Fields(0).AsInteger(), q.Fields(1).AsInteger()};
    engine.CloseQuery(q, true);
    if (started) engine.CommitTrans(engine.ConfigTransaction(), false);
  } catch (...) {
    if (started) engine.RollbackTrans(engine.ConfigTransaction(), false, true);
    throw;
  }
  return found;
}

std::set<std::string> Steps(const Args& args, const std::set<std::string>& allowed) {
  const auto text = args.Get("steps");
  // Without --steps every allowed step runs.
  if (!text) return allowed;
  std::set<std::string> steps;
  // Each name must be one of the allowed ones; repeats collapse in the set, and a list that yields
  // no names is a usage error.
  for (const std::string& s : TTandor::SplitString(*text, ',')) {
    if (!allowed.count(s))
      throw UsageError("unknown step \"" + s + "\" in --steps (allowed: " +
                       TTandor::JoinStrings({allowed.begin(), allowed.end()}, ",") + ")");
    steps.insert(s);
  }
  if (steps.empty()) throw UsageError("option --steps names no step");
  return steps;
}

std::string Folder(const Args& args) {
  const auto dir = args.Get("dir");
  // An empty --dir is rejected like a missing one.
  if (!dir || dir->empty()) throw UsageError("option --dir is required");
  return *dir;
}

void CheckNoPositional(const Args& args) {
  if (!args.positional.empty())
    throw UsageError("unexpected argument \"" + args.positional[0] + "\"");
}

int32_t DbOption(const Args& args) {
  const int32_t dbId = args.IntOption("db", 0);
  if (dbId <= 0) throw UsageError("option --db is required");
  return dbId;
}

void UsePluginFolder(const Args& args) {
  // The plugin folder is changed only when --plugins is given.
  if (const auto plugins = args.Get("plugins")) SetPluginFolder(*plugins);
}

// Runs one side and turns logged failures into the exit code.
template <class F>
int RunSide(TTandor& engine, F run) {
  // The signal guard and the error counter are in place before the run and removed by their
  // destructors when RunSide returns.
  StopOnSignal stop(engine);
  ErrorCounter counter(engine);
  run();
  const TTandor::TRunOutcome& outcome = engine.LastRunOutcome();
  if (outcome.Stopped) std::cerr << "Offline run stopped on request with work left undone\n";
  // Logged errors count as failure even when the outcome shows none, since the offline steps log
  // and go on; e.g. a clean outcome with 2 logged errors exits with status 3.
  const bool failed = outcome.Failed() || counter.Errors() > 0;
  if (failed)
    std::cerr << fmt::format(
        "Offline run finished with {} error(s): {} change(s) failed, {} package(s) or step(s) "
        "failed, {} package(s) waiting\n",
        counter.Errors(), outcome.FailedChanges, outcome.FailedSteps, outcome.WaitingPackages);
  return RunExitStatus(failed, outcome.Stopped);
}

int OfflineSourceCommand(Context& ctx, const Args& args) {
  CheckNoPositional(args);
  const int32_t dbId = DbOption(args);
  const std::string dir = Folder(args);
  const TIntegerOpenArray schemaIds = args.IdList("schema");
  const TIntegerOpenArray groupIds = args.IdList("group");
  const TIntegerOpenArray targets = args.IdList("targets");
  const auto steps = Steps(args, {"receive", "process", "prepare", "send"});
  UsePluginFolder(args);

  ctx.OpenCheckedConfigDatabase();
  TTandor& engine = ctx.Engine();
  // No group ids are passed for the source side, because a source membership is the row with group
  // 0.
  const Member m = MemberOf(engine, dbId, true, schemaIds, {});
  // The message quotes the raw --schema text as given on the command line.
  if (!m.schemaId)
    throw std::runtime_error(fmt::format(
        "Database {} is not the source database of {}", dbId,
        schemaIds.empty() ? std::string("any schema") : "schema " + *args.Get("schema")));
  // Connects with the schema found above and group 0, the source group of the membership.
  auto conn = engine.ConnectRepl(m.schemaId, false, dbId, 0);
  if (!conn || !conn->db()->Connected())
    throw std::runtime_error(fmt::format("Cannot connect to source database {}", dbId));
  return RunSide(engine, [&] {
    TOfflineRunParams params;
    params.Database = conn->db();
    params.Properties = conn->Props;
    // Only report-to-source can be set on this side; otherwise no options.
    params.Options = args.Has("report-to-source") ? roReportToSource : 0;
    // The five flags are receive, process, prepare, send and resend, in that order.
    params.Steps = {steps.count("receive") != 0, steps.count("process") != 0,
                    steps.count("prepare") != 0, steps.count("send") != 0, args.Has("resend")};
    params.OfflineDir = dir;
    params.TgtDBIds = targets;
    params.GroupIds = groupIds;
    params.SchemaIds = schemaIds;
    engine.ReplicateOfflineSource(params);
  });
}

int OfflineTargetCommand(Context& ctx, const Args& args) {
  CheckNoPositional(args);
  const int32_t dbId = DbOption(args);
  const std::string dir = Folder(args);
  const TIntegerOpenArray schemaIds = args.IdList("schema");
  const TIntegerOpenArray groupIds = args.IdList("group");
  const auto steps = Steps(args, {"receive", "process", "send"});
  const int options = args.IntOption("options", 0);
  // The range check guarantees the value fits the 16-bit options below.
  if (options < 0 || options > 0xFFFF)
    throw UsageError("option --options needs a value 0 to 65535");
  UsePluginFolder(args);

  ctx.OpenCheckedConfigDatabase();
  TTandor& engine = ctx.Engine();
  const Member m = MemberOf(engine, dbId, false, schemaIds, groupIds);
  if (!m.schemaId)
    throw std::runtime_error(fmt::format(
        "Database {} is not a target database of {}", dbId,
        schemaIds.empty() ? std::string("any schema") : "schema " + *args.Get("schema")));
  // The group of the found membership selects the replication login of that target group.
  auto conn = engine.ConnectRepl(m.schemaId, true, dbId, m.groupId);
  if (!conn || !conn->db()->Connected())
    throw std::runtime_error(fmt::format("Cannot connect to target database {}", dbId));
  // Packages are applied, never fed back into a log: no target mode here.
  const uint16_t offline = static_cast<uint16_t>(options & ~16);
  return RunSide(engine, [&] {
    TOfflineRunParams params;
    params.Database = conn->db();
    params.Properties = conn->Props;
    params.Options = offline;
    // The prepare step is always off on the target side; only receive, process and send can run.
    params.Steps = {steps.count("receive") != 0, steps.count("process") != 0, false,
                    steps.count("send") != 0, args.Has("resend")};
    params.OfflineDir = dir;
    // The target side works for its own database only.
    params.TgtDBIds = {dbId};
    params.GroupIds = groupIds;
    params.SchemaIds = schemaIds;
    engine.ReplicateOfflineTarget(params);
  });
}

const Registration registration({
    {"replicate offline",
     "--db D --dir FOLDER [--schema S,...] [--group G,...] [--targets D,...] "
     "[--steps receive,process,prepare,send] [--resend] [--report-to-source] [--plugins FOLDER]",
     "source side of offline replication from source database D: receive and process "
     "acknowledgements, pack pending changes into packages kept in FOLDER (macros allowed) and "
     "send them with each target's transfer library; --resend sends lost packages again" +
         kRunExitStatusHelp,
     {{"db", OptionKind::DbId},
      {"dir", OptionKind::Text},
      {"schema", OptionKind::SchemaIds},
      {"group", OptionKind::GroupIds},
      {"targets", OptionKind::DbIds},
      {"steps", OptionKind::Text},
      {"resend", OptionKind::Flag},
      {"report-to-source", OptionKind::Flag},
      {"plugins", OptionKind::Text}},
     OfflineSourceCommand},
    {"replicate offline-target",
     "--db D --dir FOLDER [--schema S,...] [--group G,...] [--steps receive,process,send] "
     "[--resend] [--options N] [--plugins FOLDER]",
     "target side of offline replication into target database D: receive data packages, apply "
     "them (options: 1 log mode, 2 report to source, 4 report to target, 8 extended conflict "
     "check) and send the acknowledgements back" +
         kRunExitStatusHelp,
     {{"db", OptionKind::DbId},
      {"dir", OptionKind::Text},
      {"schema", OptionKind::SchemaIds},
      {"group", OptionKind::GroupIds},
      {"steps", OptionKind::Text},
      {"resend", OptionKind::Flag},
      {"options", OptionKind::Integer},
      {"plugins", OptionKind::Text}},
     OfflineTargetCommand},
});

}  // namespace
}  // namespace tandor::cli
