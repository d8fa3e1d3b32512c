// tandor config export|import: the configuration as one text file, for
// version control and for copying a set-up to another machine. The checks
// are those of the manager's dialogs (its display-free layer).
#include <fstream>
#include <iostream>
#include <sstream>

#include "Cli.h"
#include "ConfigText.h"
#include "ConfigTextFormat.h"
#include "IBTransaction.h"

namespace tandor::cli {
namespace {

int ConfigExport(Context& ctx, const Args& args) {
  if (!args.positional.empty())
    throw UsageError("unexpected argument \"" + args.positional[0] + "\"");
  // Left empty, the whole configuration is exported; with --schema only that schema and the
  // databases it uses are exported.
  std::optional<int32_t> schema;
  if (args.Has("schema")) schema = args.IntOption("schema", 0);
  ctx.OpenCheckedConfigDatabase();
  TIBDatabase& db = ctx.ConfigDatabase();
  // One snapshot: the text shows one state of the configuration.
  TIBTransaction tr(&db, {"read", "concurrency", "nowait"});
  tr.StartTransaction();
  const std::string text =
      manager::ExportConfigText(db, tr, ctx.Engine().ConfigDatabasePrefix, schema);
  // The read-only snapshot is committed before anything is written, so a slow or broken reader of
  // standard output never holds the transaction open.
  tr.Commit();
  std::cout << text;
  std::cout.flush();
  // The flush and stream check catch a closed pipe or full disk that would otherwise end with
  // status 0 on a truncated export.
  if (!std::cout) throw std::runtime_error("Cannot write the configuration to standard output");
  return 0;
}

int ConfigImport(Context& ctx, const Args& args) {
  if (args.positional.size() != 1)
    throw UsageError(args.positional.empty() ? "the file to import is missing"
                                             : "give one file to import");
  const std::string& file = args.positional[0];
  std::string text;
  // The whole input is read into memory before the configuration database is opened, so an
  // unreadable file fails without connecting; "-" means standard input, and its name in messages
  // becomes "standard input".
  if (file == "-") {
    std::ostringstream s;
    s << std::cin.rdbuf();
    text = s.str();
  } else {
    // Binary mode hands the bytes to the parser unchanged, line endings included.
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot read \"" + file + "\"");
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
  }
  const bool dryRun = args.Has("dry-run");
  ctx.OpenCheckedConfigDatabase();
  TIBDatabase& db = ctx.ConfigDatabase();
  // Everything or nothing: one transaction, committed at the end.
  TIBTransaction tr(&db, {"write", "concurrency", "nowait"});
  tr.StartTransaction();
  manager::TConfigImport result;
  // Any exception rolls the open transaction back and is rethrown, so a failed import leaves the
  // configuration as it was; a dry run rolls back even when the import succeeded, after its lines
  // are printed.
  try {
    result = manager::ImportConfigText(db, tr, ctx.Engine().ConfigDatabasePrefix, text,
                                       file == "-" ? "standard input" : file, dryRun);
    for (const auto& line : result.Lines()) std::cout << line << "\n";
    if (dryRun)
      tr.Rollback();
    else
      tr.Commit();
  } catch (...) {
    // The check avoids a second rollback when the transaction is no longer active, for example
    // when Commit or Rollback itself threw.
    if (tr.InTransaction()) tr.Rollback();
    throw;
  }
  // Printed only after the commit or rollback succeeded; on a real run an empty Changes list means
  // the database already matched the text.
  std::cout << result.Summary()
            << (dryRun                   ? " (dry run: nothing was changed)"
                : result.Changes.empty() ? ": the configuration already was as the text says"
                                         : ": done")
            << "\n";
  return 0;
}

const Registration registration({
    {"config export",
     "[--schema S]",
     "write the configuration (or schema S with the databases it uses) as text to standard "
     "output; passwords stay scrambled",
     {{"schema", OptionKind::SchemaId}},
     ConfigExport},
    {"config import",
     "FILE [--dry-run]",
     "bring the configuration to the text in FILE (\"-\": standard input) in one transaction, "
     "printing what it adds, changes and removes; --dry-run only checks and prints",
     {{"dry-run", OptionKind::Flag}},
     ConfigImport},
});

}  // namespace
}  // namespace tandor::cli
