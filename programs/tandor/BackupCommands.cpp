// tandor backup|restore|clone: backup files of configured databases and
// target databases made as copies of a schema's source.
#include <iostream>

#include "Cli.h"
#include "backup/GbakArguments.h"

namespace tandor::cli {
namespace {

// Refuses any positional word, and the message names the first one.
void NoPositional(const Args& args) {
  if (!args.positional.empty())
    throw UsageError("unexpected argument \"" + args.positional[0] + "\"");
}

// An absent option defaults to min - 1, so it fails the same check as a value below min. For
// example, --group has min 0: a missing --group is refused, while --group 0 passes.
int RequiredId(const Args& args, const std::string& name, int min = 1) {
  const int id = args.IntOption(name, min - 1);
  if (id < min) throw UsageError("option --" + name + " is required");
  return id;
}

// Seven option bits, 0 to 127, as listed in the command summaries below.
int Options(const Args& args, int def) {
  const int n = args.IntOption("options", def);
  if (n < 0 || n > 127) throw UsageError("option --options needs option bits of 0 to 127");
  return n;
}

int Backup(Context& ctx, const Args& args) {
  NoPositional(args);
  const int db = RequiredId(args, "db");
  const std::string file = args.Required("file");
  const int options = Options(args, 0);
  // All arguments are checked before connecting, so a usage error never opens the database. The
  // checked open also makes sure database D is defined.
  ctx.OpenCheckedConfigDatabase();
  ctx.Engine().BackupDatabaseById(db, file, options);
  std::cout << "Database " << db << " backed up\n";
  return 0;
}

int Restore(Context& ctx, const Args& args) {
  NoPositional(args);
  const int db = RequiredId(args, "db");
  const std::string file = args.Required("file");
  // The page size defaults to 4096 and must lie between 1024 and 32768.
  const int pageSize = args.IntOption("page-size", 4096);
  if (pageSize < 1024 || pageSize > 32768)
    throw UsageError("option --page-size needs a page size of 1024 to 32768");
  // With no --options, the restore creates a new database.
  const int options = Options(args, roCreateNewDB);
  ctx.OpenCheckedConfigDatabase();
  ctx.Engine().RestoreDatabaseById(db, file, pageSize, options);
  std::cout << "Database " << db << " restored\n";
  return 0;
}

int Clone(Context& ctx, const Args& args) {
  NoPositional(args);
  const int schema = RequiredId(args, "schema");
  // A group id of 0 is allowed, unlike the schema and target ids.
  const int group = RequiredId(args, "group", 0);
  const int target = RequiredId(args, "target");
  const bool empty = args.Has("empty");
  ctx.OpenCheckedConfigDatabase();
  ctx.Engine().CloneDatabase(schema, group, empty, target);
  std::cout << "Database " << target << " is now " << (empty ? "an empty copy" : "a copy")
            << " of the source of schema " << schema << "\n";
  return 0;
}

// Registered during static initialisation. The option kinds decide both how values are parsed in
// CheckValue and which ids are looked up once the database is open.
const Registration registration({
    {"backup",
     "--db D --file F [--options N]",
     "back up database D into file F (macros allowed); N: backup option bits 1 ignore "
     "checksums, 2 ignore limbo, 4 metadata only, 8 no garbage collection, 16 old "
     "descriptions, 32 non-transportable, 64 convert external tables",
     {{"db", OptionKind::DbId}, {"file", OptionKind::Text}, {"options", OptionKind::Integer}},
     Backup},
    {"restore",
     "--db D --file F [--page-size N] [--options N]",
     "restore database D from file F (page size 4096 by default); N: restore option bits 32 "
     "create (default), 16 replace, 1 indexes inactive, 2 no shadows, 4 no validity checks, 8 "
     "one relation at a time, 64 use all space",
     {{"db", OptionKind::DbId},
      {"file", OptionKind::Text},
      {"page-size", OptionKind::Integer},
      {"options", OptionKind::Integer}},
     Restore},
    {"clone",
     "--schema S --group G --target D [--empty]",
     "replace database D by a copy of the source of schema S without its replication objects "
     "(metadata only with --empty)",
     {{"schema", OptionKind::SchemaId},
      {"group", OptionKind::GroupId},
      {"target", OptionKind::DbId},
      {"empty", OptionKind::Flag}},
     Clone},
});

}  // namespace
}  // namespace tandor::cli
