// tandor user create|drop: replication users on the servers of the
// replicated databases, through the services API.
#include <iostream>

#include "Cli.h"

namespace tandor::cli {
namespace {

// --schema S [--group G] [--db D]: one member (group 0, the default, finds
// the schema's source database itself); --db D alone: every member of D.
int RunUsers(Context& ctx, const Args& args, bool create) {
  if (!args.positional.empty())
    throw UsageError("unexpected argument \"" + args.positional[0] + "\"");
  ctx.OpenCheckedConfigDatabase();
  TTandor& engine = ctx.Engine();
  if (!args.Has("schema")) {
    if (!args.Has("db")) throw UsageError("give --schema (with --group and --db) or --db");
    const int dbId = args.IntOption("db", 0);
    engine.DatabaseName(dbId);  // raises "Database %d not defined"
    if (create)
      engine.CreateReplUsersOfDatabase(dbId);
    else
      engine.DropReplUsersOfDatabase(dbId);
    std::cerr << "Replication users of database " << dbId << (create ? " created" : " dropped")
              << "\n";
    return 0;
  }
  const int schemaId = args.IntOption("schema", 0);
  const int groupId = args.IntOption("group", 0);
  if (groupId != 0 && !args.Has("db"))
    throw UsageError("option --db is required for a target group");
  const int dbId = args.IntOption("db", 0);
  if (create)
    engine.CreateReplUser(schemaId, groupId, dbId);
  else
    engine.DropReplUser(schemaId, groupId, dbId);
  std::cerr << "Replication user of schema " << schemaId << ", group " << groupId
            << (create ? " created or updated" : " dropped") << "\n";
  return 0;
}

const Registration registration({
    {"user create",
     "--schema S [--group G] [--db D] | --db D",
     "create the replication user of a schema group member on its server, or set its password; "
     "with --db alone, for every enabled member of that database",
     {{"schema", OptionKind::SchemaId}, {"group", OptionKind::GroupId}, {"db", OptionKind::DbId}},
     [](Context& ctx, const Args& args) { return RunUsers(ctx, args, true); }},
    {"user drop",
     "--schema S [--group G] [--db D] | --db D",
     "drop the replication user of a schema group member from its server; with --db alone, of "
     "every member of that database",
     {{"schema", OptionKind::SchemaId}, {"group", OptionKind::GroupId}, {"db", OptionKind::DbId}},
     [](Context& ctx, const Args& args) { return RunUsers(ctx, args, false); }},
});

}  // namespace
}  // namespace tandor::cli
