// tandor status: how far behind its targets a source database is, for a
// person (a table) or a monitoring check (--json, and the exit status by
// --max-lag).
#include <fmt/format.h>

#include <iostream>
#include <nlohmann/json.hpp>

#include "Cli.h"
#include "IniFile.h"
#include "StatusFile.h"
#include "monitor/ReplStatus.h"

namespace tandor::cli {
namespace {

// Turns an optional timestamp into table text: StampJson's string when it gives one, otherwise
// "-". A missing value and a non-string stamp print alike.
std::string Stamp(std::optional<double> value) {
  const nlohmann::json j = value ? StampJson(*value) : nlohmann::json(nullptr);
  return j.is_string() ? j.get<std::string>() : "-";
}

// Checks options, collects the matching targets, reads their figures over one replication
// connection, adds last-success times from the status file, then prints a table or JSON. The
// --max-lag check sets the exit status.
int StatusCommand(Context& ctx, const Args& args) {
  if (!args.positional.empty())
    throw UsageError("unexpected argument \"" + args.positional[0] + "\"");
  const int32_t dbId = args.IntOption("db", 0);
  if (dbId <= 0) throw UsageError("option --db is required");
  // Presence is kept apart from the value, so --max-lag 0 makes any lag above zero late, while
  // leaving the option out turns the check off.
  const bool hasMaxLag = args.Has("max-lag");
  const int maxLag = args.IntOption("max-lag", 0);
  if (hasMaxLag && maxLag < 0) throw UsageError("option --max-lag needs seconds, 0 or more");

  ctx.OpenCheckedConfigDatabase();
  TTandor& engine = ctx.Engine();
  std::vector<TTargetStatus> targets = SourceTargets(engine, dbId, args.IdList("schema"),
                                                     args.IdList("group"), args.IdList("targets"));

  // The replication login of a schema the database is the source of, as a
  // run connects; without targets there is nothing to look at.
  TSourceStatus status;
  status.DBId = dbId;
  status.DBName = engine.DatabaseName(dbId);
  // With no targets no connection is opened, and status keeps only DBId, DBName and default
  // figures.
  if (!targets.empty()) {
    // The first target's schema supplies the login; ReadSourceStatus then reads the figures of
    // every target through this one connection.
    auto conn = engine.ConnectRepl(targets.front().SchemaId, false, dbId, 0);
    if (!conn || !conn->db()->Connected())
      throw std::runtime_error(
          fmt::format("Cannot connect to source database {} \"{}\"", dbId, status.DBName));
    // The targets vector is moved in here and must not be used afterwards; status.Targets holds
    // the results.
    status = ReadSourceStatus(engine, conn->db(), conn->Props, std::move(targets));
  }

  // --status-file overrides the [Tandor] StatusFile setting. An empty path means no last-success
  // data, so that column shows "-" and the JSON gets no time.
  const std::string statusFile =
      args.Get("status-file")
          ? *args.Get("status-file")
          : engine.Expand(ctx.Settings().ReadString("Tandor", "StatusFile", ""));
  const std::map<TTargetKey, double> successes =
      statusFile.empty() ? std::map<TTargetKey, double>{} : ReadTargetSuccesses(statusFile);
  const auto lastSuccess = [&](const TTargetStatus& t) -> std::optional<double> {
    const auto it = successes.find(KeyOf(t));
    return it == successes.end() ? std::nullopt : std::optional<double>(it->second);
  };

  // A target is late only when --max-lag is given, the target is enabled, and its lag is strictly
  // greater. With --max-lag 60, a lag of 61 is late but 60 is not.
  std::vector<const TTargetStatus*> late;
  for (const TTargetStatus& t : status.Targets)
    if (hasMaxLag && !t.Disabled && t.LagSeconds > maxLag) late.push_back(&t);

  if (args.Has("json")) {
    nlohmann::json j = {
        {"db", status.DBId},
        {"dbName", status.DBName},
        {"taken", StampJson(status.Taken)},
        {"maxLagSeconds", MaxLagSeconds(status)},
        {"withinLag", hasMaxLag ? nlohmann::json(late.empty()) : nlohmann::json(nullptr)}};
    nlohmann::json list = nlohmann::json::array();
    for (const TTargetStatus& t : status.Targets) list.push_back(TargetJson(t, lastSuccess(t)));
    j["targets"] = std::move(list);
    // The replace error handler swaps invalid UTF-8 in names for a replacement character instead
    // of letting dump throw.
    std::cout << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  } else {
    std::cout << fmt::format("Source database {} \"{}\", figures of {}\n", status.DBId,
                             status.DBName, Stamp(status.Taken));
    // The column header is still printed after "No targets".
    if (status.Targets.empty()) std::cout << "No targets\n";
    std::cout << fmt::format("{:<20} {:>5}  {:<20} {:>8} {:>8}  {:<19} {:>8} {:>6}  {}\n", "SCHEMA",
                             "GROUP", "TARGET", "PENDING", "SENT", "OLDEST PENDING", "LAG (S)",
                             "MAN", "LAST SUCCESSFUL RUN");
    for (const TTargetStatus& t : status.Targets) {
      std::cout << fmt::format("{:<20} {:>5}  {:<20} {:>8} {:>8}  {:<19} {:>8} {:>6}  {}{}\n",
                               fmt::format("{} \"{}\"", t.SchemaId, t.SchemaName), t.GroupId,
                               fmt::format("{} \"{}\"", t.DBId, t.DBName), t.Pending, t.AwaitingAck,
                               Stamp(t.OldestPending), t.LagSeconds, t.Unresolved,
                               Stamp(lastSuccess(t)), t.Disabled ? " (disabled)" : "");
    }
  }
  // Late targets are reported on standard error after the normal output, in either format, and
  // give exit status 1.
  if (!late.empty()) {
    for (const TTargetStatus* t : late)
      std::cerr << fmt::format(
          "Schema {} group {} target {} \"{}\" is {} s behind (more than {} s): {} change(s) "
          "pending\n",
          t->SchemaId, t->GroupId, t->DBId, t->DBName, t->LagSeconds, maxLag, t->Pending);
    return 1;
  }
  return 0;
}

const Registration registration({
    {"status",
     "--db D [--schema S,...] [--group G,...] [--targets D,...] [--json] [--max-lag SECONDS] "
     "[--status-file FILE]",
     "show, per schema, group and target of source database D, the pending changes (SENT: in "
     "an offline package not yet acknowledged), the age of the oldest, the unresolved MAN "
     "rows and the last successful run (from the server's status file, [Tandor] StatusFile); "
     "exit status 0, or 1 when an enabled target is more than --max-lag seconds behind or "
     "the figures cannot be read",
     {{"db", OptionKind::DbId},
      {"schema", OptionKind::SchemaIds},
      {"group", OptionKind::GroupIds},
      {"targets", OptionKind::DbIds},
      {"json", OptionKind::Flag},
      {"max-lag", OptionKind::Integer},
      {"status-file", OptionKind::Text}},
     StatusCommand},
});

}  // namespace
}  // namespace tandor::cli
