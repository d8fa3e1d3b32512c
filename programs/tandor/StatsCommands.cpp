// tandor stats clear: resets the replication statistics in the
// configuration, as the manager's Statistics menu does.
#include <fmt/format.h>

#include <iostream>

#include "Cli.h"

namespace tandor::cli {
namespace {

// Checks all options before opening the configuration database, so a usage mistake fails without a
// connection. The scope it checks (schema, group or single relation) then picks which clear call
// runs.
int StatsClear(Context& ctx, const Args& args) {
  if (!args.positional.empty())
    throw UsageError("unexpected argument \"" + args.positional[0] + "\"");
  const int schema = args.IntOption("schema", 0);
  if (schema <= 0) throw UsageError("option --schema is required");
  const int group = args.IntOption("group", 0);
  const int relation = args.IntOption("relation", 0);
  // A relation id only means something within a group, so --schema 3 --relation 5 fails here. A
  // negative relation with no group also fails here, before the range check below.
  if (relation && !group) throw UsageError("option --relation needs --group");
  if (relation < 0) throw UsageError("option --relation needs a relation id above 0");
  ctx.OpenCheckedConfigDatabase();
  TTandor& engine = ctx.Engine();
  // The lookup runs only for a nonzero relation. A count of 0 in the RELATIONS configuration table
  // is reported as a usage error instead of silently clearing nothing.
  if (relation &&
      engine.QueryValue(&ctx.ConfigDatabase(),
                        fmt::format("SELECT COUNT(*) FROM {} WHERE SCHEMAID={} AND GROUPID={} "
                                    "AND RELATIONID={}",
                                    engine.ConfigTable("RELATIONS"), schema, group, relation))
              .AsInt64() == 0)
    throw UsageError(
        fmt::format("option --relation: relation {} is not defined in schema {}, "
                    "group {}",
                    relation, schema, group));
  if (group == 0) {
    // The schema row and every relation of the schema.
    engine.ClearSchemaStatistics(schema);
    engine.ClearStatistics(schema, 0, 0);
    std::cout << "Statistics of schema " << schema << " cleared\n";
  } else if (relation == 0) {
    // Only the relations of this group are zeroed. The schema's own counters are kept.
    engine.ClearStatistics(schema, group, 0);
    std::cout << "Statistics of schema " << schema << ", group " << group << " cleared\n";
  } else {
    engine.ClearStatistics(schema, group, relation);
    std::cout << "Statistics of schema " << schema << ", group " << group << ", relation "
              << relation << " cleared\n";
  }
  return 0;
}

const Registration registration({
    {"stats clear",
     "--schema S [--group G [--relation R]]",
     "set the replication statistics of schema S to zero: the schema's own counters and those "
     "of all its relations, or only those of the relations of group G (or of relation R)",
     {{"schema", OptionKind::SchemaId},
      {"group", OptionKind::GroupId},
      {"relation", OptionKind::Integer}},
     StatsClear},
});

}  // namespace
}  // namespace tandor::cli
