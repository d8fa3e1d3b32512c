// tandor discover|deploy|drop|clean|procs|upgrade|version: the replication
// objects in replicated databases and the discovery of a source's relations.
#include <iostream>

#include "Cli.h"

namespace tandor::cli {
namespace {

// Used when --key-length is absent.
constexpr int kDefaultKeyLength = 255;

int KeyLength(const Args& args) {
  const int n = args.IntOption("key-length", kDefaultKeyLength);
  // For example --key-length 0 or 40000 is a usage error; 1 and 32765 are the inclusive bounds.
  if (n < 1 || n > 32765) throw UsageError("option --key-length needs a length of 1 to 32765");
  return n;
}

void NoPositional(const Args& args) {
  if (!args.positional.empty())
    throw UsageError("unexpected argument \"" + args.positional[0] + "\"");
}

// --schema S --group G, both required.
std::pair<int, int> SchemaGroup(const Args& args) {
  // The -1 defaults make a missing option fail the checks below: a schema must be positive, while
  // group 0 is accepted, so only a missing or negative group is rejected.
  const int schema = args.IntOption("schema", -1);
  const int group = args.IntOption("group", -1);
  if (schema <= 0) throw UsageError("option --schema is required");
  if (group < 0) throw UsageError("option --group is required");
  return {schema, group};
}

int Discover(Context& ctx, const Args& args) {
  NoPositional(args);
  // Both ids are checked before the configuration database is opened, so a usage error never
  // connects.
  auto [schema, group] = SchemaGroup(args);
  ctx.OpenCheckedConfigDatabase();
  ctx.Engine().DiscoverSchema(schema, group);
  std::cout << "Relations and fields of the source of schema " << schema << " entered into group "
            << group << "\n";
  return 0;
}

int Deploy(Context& ctx, const Args& args) {
  NoPositional(args);
  ctx.OpenCheckedConfigDatabase();
  TTandor& engine = ctx.Engine();
  // Read after the configuration database is open, so a bad --key-length is reported only once the
  // connection succeeded.
  const int keyLength = KeyLength(args);
  // Without --schema the command works on a whole database: --db must then be positive and --group
  // is not read, e.g. "deploy --db 5" covers every schema of database 5.
  if (!args.Has("schema")) {
    const int db = args.IntOption("db", 0);
    if (db <= 0) throw UsageError("give --schema S --group G [--db D], or --db D");
    engine.CreateDatabaseObjects(db, keyLength);
    std::cout << "Replication objects of every schema of database " << db << " are in place\n";
    return 0;
  }
  auto [schema, group] = SchemaGroup(args);
  // Here --db is optional; 0 is passed on when it is absent and the message then leaves the
  // database out.
  const int db = args.IntOption("db", 0);
  // The argument order differs from DropSystemObjects: the key length comes second and the group
  // last.
  engine.CreateSystemObjects(schema, keyLength, db, group);
  std::cout << "Replication objects of schema " << schema << ", group " << group
            << (db ? ", database " + std::to_string(db) : std::string()) << " are in place\n";
  return 0;
}

int Drop(Context& ctx, const Args& args) {
  NoPositional(args);
  ctx.OpenCheckedConfigDatabase();
  TTandor& engine = ctx.Engine();
  // The same flag goes to both the whole-database and the schema-group drop.
  const bool keepData = args.Has("keep-data");
  if (!args.Has("schema")) {
    const int db = args.IntOption("db", 0);
    if (db <= 0) throw UsageError("give --schema S --group G [--db D], or --db D");
    // Same split as deploy: without --schema a positive --db selects every schema of that
    // database.
    engine.DropDatabaseObjects(db, keepData);
    std::cout << "Replication objects of database " << db << " dropped\n";
    return 0;
  }
  auto [schema, group] = SchemaGroup(args);
  const int db = args.IntOption("db", 0);
  engine.DropSystemObjects(schema, group, keepData, db);
  std::cout << "Replication objects of schema " << schema << ", group " << group << " dropped\n";
  return 0;
}

int Clean(Context& ctx, const Args& args) {
  NoPositional(args);
  auto [schema, group] = SchemaGroup(args);
  ctx.OpenCheckedConfigDatabase();
  const int db = args.IntOption("db", 0);
  // With db 0 the clean covers the whole group, and the message names the group instead of a
  // database.
  ctx.Engine().CleanSourceData(schema, group, db);
  std::cout << "Source log of schema " << schema << " cleaned for "
            << (db ? "database " + std::to_string(db) : "group " + std::to_string(group)) << "\n";
  return 0;
}

int Procs(Context& ctx, const Args& args) {
  NoPositional(args);
  auto [schema, group] = SchemaGroup(args);
  const int db = args.IntOption("db", 0);
  // Unlike deploy, drop and clean, a target database is mandatory here; it is checked before
  // connecting.
  if (db <= 0) throw UsageError("option --db is required");
  ctx.OpenCheckedConfigDatabase();
  ctx.Engine().CreateStoredProcedures(schema, group, db);
  std::cout << "Target procedures of schema " << schema << ", group " << group << " in database "
            << db << " are in place\n";
  return 0;
}

int Upgrade(Context& ctx, const Args& args) {
  NoPositional(args);
  const int db = args.IntOption("db", 0);
  // Like procs and version, this checks --db before the configuration database is opened.
  if (db <= 0) throw UsageError("option --db is required");
  ctx.OpenCheckedConfigDatabase();
  ctx.Engine().UpgradeDatabase(db);
  std::cout << "Replication objects of database " << db << " upgraded to " << kTandorVersion
            << "\n";
  return 0;
}

int Version(Context& ctx, const Args& args) {
  NoPositional(args);
  const int db = args.IntOption("db", 0);
  if (db <= 0) throw UsageError("option --db is required");
  ctx.OpenCheckedConfigDatabase();
  const std::string v = ctx.Engine().DatabaseVersion(db);
  // An empty version string prints as "(none)", so the command always writes one line.
  std::cout << (v.empty() ? "(none)" : v) << "\n";
  return 0;
}

const Registration registration({
    {"discover",
     "--schema S --group G",
     "enter the relations and fields of the schema's source database into group G",
     {{"schema", OptionKind::SchemaId}, {"group", OptionKind::GroupId}},
     Discover},
    {"deploy",
     "--schema S --group G [--db D] [--key-length N] | --db D [--key-length N]",
     "create the replication objects of a schema group in a database, or of every schema of "
     "database D",
     {{"schema", OptionKind::SchemaId},
      {"group", OptionKind::GroupId},
      {"db", OptionKind::DbId},
      {"key-length", OptionKind::Integer}},
     Deploy},
    {"drop",
     "--schema S --group G [--db D] [--keep-data] | --db D [--keep-data]",
     "drop the replication objects of a schema group, or of every schema of database D",
     {{"schema", OptionKind::SchemaId},
      {"group", OptionKind::GroupId},
      {"db", OptionKind::DbId},
      {"keep-data", OptionKind::Flag}},
     Drop},
    {"clean",
     "--schema S --group G [--db D]",
     "remove what the source log holds for target D (or for the whole group)",
     {{"schema", OptionKind::SchemaId}, {"group", OptionKind::GroupId}, {"db", OptionKind::DbId}},
     Clean},
    {"procs",
     "--schema S --group G --db D",
     "create skeleton target procedures for the group's relations of target type P",
     {{"schema", OptionKind::SchemaId}, {"group", OptionKind::GroupId}, {"db", OptionKind::DbId}},
     Procs},
    {"upgrade",
     "--db D",
     "bring the replication objects of database D to the current layout",
     {{"db", OptionKind::DbId}},
     Upgrade},
    {"version",
     "--db D",
     "print the version of the replication objects of database D",
     {{"db", OptionKind::DbId}},
     Version},
});

}  // namespace
}  // namespace tandor::cli
