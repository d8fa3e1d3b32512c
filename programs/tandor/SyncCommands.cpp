// tandor sync: one synchronization run of a schema's relations with sync
// actions; tandor conflict xml: a stored conflict report as XML.
#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <iostream>

#include "Cli.h"
#include "ExitStatus.h"
#include "StopOnSignal.h"
#include "logging/Stream.h"

namespace tandor::cli {
namespace {

// Any positional argument is rejected; only the first one appears in the message.
void NoPositional(const Args& args) {
  if (!args.positional.empty())
    throw UsageError("unexpected argument \"" + args.positional[0] + "\"");
}

// The schemas to synchronize: those listed, or those whose source
// database (group 0) is dbId, restricted to the listed ones when both are
// given.
TIntegerOpenArray SchemasOf(TTandor& engine, int32_t dbId, const TIntegerOpenArray& listed) {
  // Without --db the listed schemas are returned unchecked. SyncCommand has already made sure the
  // list is not empty then.
  if (dbId <= 0) return listed;
  TIntegerOpenArray found;
  TIBTransaction& tr = engine.ConfigTransaction();
  // Reuses a configuration transaction that is already open, and commits or rolls back only one it
  // started itself, so a caller's transaction is never ended here.
  const bool started = !tr.InTransaction();
  if (started) engine.StartTrans(tr);
  try {
    TIBSQL q(engine.ConfigDatabase(), &tr);
    q.SetSQL(fmt::sprintf("SELECT SCHEMAID FROM %s WHERE DBID=%d AND GROUPID=0 ORDER BY SCHEMAID",
                          engine.ConfigTable("SCHEMADB"), dbId));
    // Rows come in SCHEMAID order. With listed {2,7} and source schemas 1, 2 and 3 of dbId, found
    // ends as {2}.
    for (engine.RunQuery(q); !q.Eof(); engine.NextQuery(q)) {
      const int32_t s = q.Fields(0).AsInteger();
      if (listed.empty() || std::find(listed.begin(), listed.end(), s) != listed.end())
        found.push_back(s);
    }
    engine.CloseQuery(q, true);
    if (started) engine.CommitTrans(tr, false);
  } catch (...) {
    // Any error rolls back a transaction started here and is then rethrown unchanged.
    if (started) engine.RollbackTrans(tr, false, true);
    throw;
  }
  // An empty result is an error. The message names the listed schemas, or says "any schema" when
  // none were listed.
  if (found.empty())
    throw std::runtime_error(fmt::format(
        "Database {} is not the source database of {}", dbId,
        listed.empty() ? std::string("any schema")
                       : "schema " + TTandor::JoinStrings(TTandor::IntsToStrings(listed), ",")));
  return found;
}

// Synchronizes each chosen schema in turn under the stop-signal guard. Failures do not end the
// loop; they only set the exit status along with a stop request.
int SyncCommand(Context& ctx, const Args& args) {
  NoPositional(args);
  const TIntegerOpenArray listed = args.IdList("schema");
  const int32_t dbId = args.IntOption("db", 0);
  if (listed.empty() && dbId <= 0) throw UsageError("option --schema or --db is required");
  const TIntegerOpenArray groupIds = args.IdList("group");
  const TIntegerOpenArray targets = args.IdList("targets");
  ctx.OpenCheckedConfigDatabase();
  TTandor& engine = ctx.Engine();
  bool failed = false;
  // The guard spans the whole loop, so a signal during any schema's Synchronize asks this engine
  // to stop. It is released when the function returns.
  StopOnSignal guard(engine);
  for (int32_t schemaId : SchemasOf(engine, dbId, listed)) {
    // After a stop request the remaining schemas are skipped rather than started.
    if (engine.StopRequested()) break;
    engine.Synchronize(schemaId, groupIds, targets);
    const auto& r = engine.LastSyncResult();
    // A schema with failures, row errors or database errors is reported, but the loop still
    // synchronizes the schemas after it.
    if (r.Failures || r.Errors || r.DBErrors) {
      std::cerr << fmt::format(
          "Synchronization of schema {} incomplete: {} relation or target failures, {} row "
          "errors, {} database errors (see the log above)\n",
          schemaId, r.Failures, r.Errors, r.DBErrors);
      failed = true;
    }
  }
  const bool stopped = engine.StopRequested();
  if (stopped) std::cerr << "Synchronization stopped on request\n";
  return RunExitStatus(failed, stopped);
}

int ConflictXmlCommand(Context& ctx, const Args& args) {
  NoPositional(args);
  const int32_t dbId = args.IntOption("db", 0);
  const int32_t schemaId = args.IntOption("schema", 0);
  // -1 marks --seq as absent, so 0 stays a valid sequence number.
  const int seq = args.IntOption("seq", -1);
  // The prolog level defaults to 1 and must be 0 to 3; it is passed to ConflictsToXml as a byte.
  const int prolog = args.IntOption("prolog", 1);
  if (dbId <= 0) throw UsageError("option --db is required");
  if (schemaId <= 0) throw UsageError("option --schema is required");
  if (seq < 0) throw UsageError("option --seq is required");
  if (prolog < 0 || prolog > 3) throw UsageError("option --prolog needs a value 0 to 3");
  ctx.OpenCheckedConfigDatabase();
  TTandor& engine = ctx.Engine();
  auto conn = engine.ConnectAdmin(dbId);
  if (!conn) throw std::runtime_error(fmt::format("Database {} not defined", dbId));
  // The MAN table name is the database's object prefix plus "MAN", quoted for that connection's
  // SQL dialect.
  const std::string man =
      TTandor::QuoteIdent(conn->db()->SQLDialect, conn->Props.ObjPrefix + "MAN");
  // The leading constant column makes a match a two-column row, so element 1 below is CONFLICT. A
  // result that is not an array means no row matched.
  const Variant row = engine.QueryValue(
      conn->db(),
      fmt::sprintf("SELECT 1,CONFLICT FROM %s WHERE SCHEMAID=%d AND SEQID=%d", man, schemaId, seq));
  if (!row.IsArray())
    throw std::runtime_error(
        fmt::format("No row in {} of database \"{}\" for SCHEMAID {}, SEQID {}", man,
                    conn->Props.Name, schemaId, seq));
  TMemoryStream stream(row.AsArray()[1].AsString());
  std::string xml;
  // Conversion errors are wrapped with the sequence number, table and database name, so the user
  // can tell which stored report failed.
  try {
    engine.ConflictsToXml(stream, static_cast<uint8_t>(prolog), xml);
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("Conflict report of SEQID {} in {} of database \"{}\": {}",
                                         seq, man, conn->Props.Name, e.what()));
  }
  std::cout << xml;
  return 0;
}

const Registration registration({
    {"sync",
     "--schema S,... | --db D [--schema S,...] [--group G,...] [--targets D,...]",
     "compare the tables of each schema's source (the schemas listed, or those whose source is "
     "database D) with its targets and bring the targets into line by the relations' "
     "SYNCACTIONS" +
         kRunExitStatusHelp,
     {{"schema", OptionKind::SchemaIds},
      {"db", OptionKind::DbId},
      {"group", OptionKind::GroupIds},
      {"targets", OptionKind::DbIds}},
     SyncCommand},
    {"conflict xml",
     "--db D --schema S --seq N [--prolog 0..3]",
     "print the conflict report of the MAN row (S, N) of database D as XML (prolog 1: XML "
     "declaration, 2: also the document type)",
     {{"db", OptionKind::DbId},
      {"schema", OptionKind::SchemaId},
      {"seq", OptionKind::Integer},
      {"prolog", OptionKind::Integer}},
     ConflictXmlCommand},
});

}  // namespace
}  // namespace tandor::cli
