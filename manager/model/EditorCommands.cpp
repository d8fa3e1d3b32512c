/*
 * Runs the schema editor's commands against the replication engine. Each command reads the current
 * row of a grid through RequireModel and the Current helpers, asks the host for files or
 * confirmation, calls CheckCommit, and then runs engine calls inside Work. Work brackets the call
 * with the host's busy display and the module's BusyCount, prefixes any error with the step text
 * and treats a stop request as failure. A command returns false when the user declines or a check
 * halts it and true once the work is done; errors propagate as exceptions. lastBackupFile_ and
 * lastTextFile_ carry the last chosen file into the next dialog.
 */
#include "EditorCommands.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <fstream>
#include <sstream>

#include "ConfigText.h"
#include "DataModule.h"
#include "ManagerDataModule.h"
#include "SchemaEditorModel.h"
#include "core/Tandor.h"
#include "core/TandorError.h"

namespace tandor::manager {

namespace {

constexpr int kBackupOptions = 64;  // convert external tables
constexpr int kRestorePageSize = 4096;
constexpr int kRestoreOptions = 16;  // replace the existing database
const char* const kConfigTitle = "Configuration database";

const char* const kDropSchemaQuestion =
    "Do you want delete system objects of selected schema? All replication data will be lost.";
const char* const kCleanTargetsWarning =
    "All replication records concerning to target database(s) will be deleteted!";

// Raised before any question when the command needs a real database.
void TypeCheck(const Variant& dbType) {
  // A null DBTYPE passes just as 0 does; any other type is refused.
  if (!dbType.IsEmpty() && dbType.AsInteger() != 0)
    TandorError("Not available for text file", ekConflict);
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// The text file is replaced only once its new content is complete.
void WriteFileAtomically(const std::string& path, const std::string& text) {
  // The existing file is not touched until the rename, so a failed write leaves it as it was.
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing before the check makes buffered write errors show in the stream state.
    out.flush();
    if (!out) throw std::runtime_error(fmt::format("Cannot write \"{}\"", temp));
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    // After a failed rename the temporary file is removed and the old file stays.
    std::remove(temp.c_str());
    throw std::runtime_error(fmt::format("Cannot write \"{}\"", path));
  }
}

std::string ReadFile(const std::string& path) {
  // Binary mode keeps CR bytes; the parser strips them at line ends.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(fmt::format("Cannot read \"{}\"", path));
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEditorCommands::TEditorCommands(TTandorDataModule& module, TCommandHost& host)
    : dm_(module), engine_(module.Tandor), host_(host) {}

// ------------------------------------------------------------ helpers

TSchemaEditorModel& TEditorCommands::RequireModel() {
  TSchemaEditorModel* m = host_.Model();
  // A null model means the window has no configuration database open.
  if (!m) throw std::runtime_error("The configuration database is not open");
  return *m;
}

TEditorCommands::TGroup TEditorCommands::CurrentGroup() {
  TRowSet& g = RequireModel().Set(dsSchemaDB1);
  if (g.IsEmpty()) throw std::runtime_error("No group is selected");
  // Gives the schema and group of the current row in the groups grid.
  return {g.Value("SCHEMAID").AsInteger(), g.Value("GROUPID").AsInteger()};
}

TEditorCommands::TMember TEditorCommands::CurrentMember(bool typeCheck) {
  TRowSet& m = RequireModel().Set(dsSchemaDB2);
  if (m.IsEmpty()) throw std::runtime_error("No database of the group is selected");
  // The type is checked after the empty check, so an empty grid reports the missing selection
  // first.
  if (typeCheck) TypeCheck(m.Value("DBTYPE"));
  return {m.Value("SCHEMAID").AsInteger(), m.Value("GROUPID").AsInteger(),
          m.Value("DBID").AsInteger(), m.Value("NAME").AsString()};
}

TEditorCommands::TDatabase TEditorCommands::CurrentDatabase(bool typeCheck) {
  TRowSet& d = RequireModel().Set(dsDatabases);
  if (d.IsEmpty()) throw std::runtime_error("No database is selected");
  if (typeCheck) TypeCheck(d.Value("DBTYPE"));
  return {d.Value("DBID").AsInteger(), d.Value("NAME").AsString()};
}

// The source database of the current schema, for messages.
std::string TEditorCommands::SourceName() {
  // Reads the current schema row without an empty check; the result only appears in messages.
  return RequireModel().Set(dsSchema).Value("SRCNAME").AsString();
}

bool TEditorCommands::CheckCommit() { return RequireModel().CheckCommit(); }

int TEditorCommands::KeyLength() const { return manager::KeyLength(dm_.Ini()); }

template <class F>
void TEditorCommands::Work(const std::string& step, bool stoppable, F&& call) {
  // A stop left over from an earlier command must not end this one.
  engine_.ClearStopRequest();
  host_.BeginWork(step, stoppable);
  ++dm_.BusyCount;
  // TEnd lowers the busy count and calls EndWork on every exit, including the rethrow below and
  // the stop error.
  struct TEnd {
    TEditorCommands& c;
    ~TEnd() {
      --c.dm_.BusyCount;
      c.host_.EndWork();
    }
  } end{*this};
  try {
    call();
  } catch (const std::exception& e) {
    throw ETandorError(fmt::format("{}: {}", step, e.what()), ekError);
  }
  // A stopped service leaves its work to the server, which may or may not
  // finish it: never report that as done.
  if (engine_.StopRequested()) {
    engine_.ClearStopRequest();
    throw ETandorError(step + ": stopped before it finished", ekError);
  }
  // Logged only when the call returned and no stop was requested.
  engine_.LogInfo(step + ": done");
}

// ------------------------------------------------------------ configuration database

template <class F>
bool TEditorCommands::ConfigDatabaseStep(const std::string& step, F&& call) {
  // Whether the window already had the database open decides whether the connection is closed
  // afterwards.
  const bool wasOpen = host_.Model() != nullptr;
  // An unconnected database first gets its connection settings, as it does before a normal
  // connect.
  if (!dm_.IBCfgDB.Connected()) dm_.IBCfgDBBeforeConnect(dm_.IBCfgDB, engine_);
  // The counter is lowered on both exits, so it always returns to its previous value.
  ++dm_.NoVersionCheck;
  try {
    Work(step, false, call);
  } catch (...) {
    --dm_.NoVersionCheck;
    // The window stays closed: so does the connection the engine opened.
    if (!wasOpen) dm_.DisconnectConfigDatabase();
    throw;
  }
  --dm_.NoVersionCheck;
  // Open database checks the version again on a fresh connection.
  if (!wasOpen) dm_.DisconnectConfigDatabase();
  // Reached only after success; the window then opens the database on a fresh connection.
  host_.OpenDatabase();
  return true;
}

bool TEditorCommands::CreateDatabase() {
  return ConfigDatabaseStep("Creating the configuration database",
                            [this] { engine_.CreateConfigDatabase(true); });
}

bool TEditorCommands::UpgradeDatabase() {
  return ConfigDatabaseStep("Upgrading the configuration database",
                            [this] { engine_.UpgradeConfigDatabase(); });
}

bool TEditorCommands::EditEnvironment(TIBDatabase& db, const std::string& prefix,
                                      const std::string& title) {
  std::vector<std::string> lines;
  // The reading and the writing are two separate steps; the host's edit dialog runs between them,
  // outside the busy bracket.
  Work("Reading the environment of " + title, false,
       [&] { lines = engine_.ListEnvironment(&db, prefix, false); });
  // A cancelled edit returns before anything is written.
  if (!host_.EditEnvironment(title, lines)) return false;
  Work("Writing the environment of " + title, false,
       [&] { engine_.ReplaceEnvironment(&db, prefix, lines); });
  return true;
}

bool TEditorCommands::ConfigEnvironment() {
  TSchemaEditorModel& m = RequireModel();
  if (!CheckCommit()) return false;
  if (!EditEnvironment(dm_.IBCfgDB, engine_.ConfigDatabasePrefix, "Config DB")) return false;
  // Marks the model modified only after the environment has been written.
  m.Modified = true;
  return true;
}

bool TEditorCommands::BackupDatabase() {
  if (!CheckCommit()) return false;
  // The flag is true for backups and false for restores below, and the last file is offered as the
  // suggestion.
  const std::string file = host_.BackupFile(true, lastBackupFile_);
  if (file.empty()) return false;
  Work(fmt::format("Backing up the configuration database \"{}\" to \"{}\"",
                   dm_.IBCfgDB.DatabaseName, file),
       true, [&] { engine_.BackupDatabase(&dm_.IBCfgDB, kConfigTitle, kBackupOptions, file); });
  // Remembered only after success, so a failed backup keeps the previous suggestion.
  lastBackupFile_ = file;
  return true;
}

bool TEditorCommands::RestoreDatabase() {
  // A restore replaces the database, so neither the window nor the module may hold it open.
  if (host_.Model() || dm_.IBCfgDB.Connected())
    TandorError("Close the configuration database before restoring it", ekConflict);
  const std::string file = host_.BackupFile(false, lastBackupFile_);
  if (file.empty()) return false;
  if (!host_.Warn("This operation overwrites configuration database!\r\nAll data will be lost."))
    return false;
  // The name and login come from the settings file, as when connecting.
  dm_.IBCfgDBBeforeConnect(dm_.IBCfgDB, engine_);
  // A replacing restore is not stopped half-way: the old database goes
  // only once the new one is complete.
  Work(fmt::format("Restoring the configuration database \"{}\" from \"{}\"",
                   dm_.IBCfgDB.DatabaseName, file),
       false, [&] {
         engine_.RestoreDatabase(&dm_.IBCfgDB, kConfigTitle, kRestorePageSize, kRestoreOptions,
                                 file);
       });
  return true;
}

bool TEditorCommands::ExportConfiguration() {
  TSchemaEditorModel& m = RequireModel();
  if (!CheckCommit()) return false;
  const std::string file = host_.TextFile(true, lastTextFile_);
  if (file.empty()) return false;
  Work(fmt::format("Writing the configuration to \"{}\"", file), false, [&] {
    // ExportConfigText reads in this transaction, so one is started if none is open.
    if (!m.Transaction().InTransaction()) m.Transaction().StartTransaction();
    WriteFileAtomically(file, ExportConfigText(m.Database(), m.Transaction(), m.ConfigPrefix()));
  });
  lastTextFile_ = file;
  return true;
}

bool TEditorCommands::ImportConfiguration() {
  TSchemaEditorModel& m = RequireModel();
  if (!CheckCommit()) return false;
  const std::string file = host_.TextFile(false, lastTextFile_);
  if (file.empty()) return false;
  // Remembered before reading, so even a failed import suggests this file next time.
  lastTextFile_ = file;
  const std::string text = ReadFile(file);
  // The dry run and the import both use the model's transaction; it is started here if none is
  // open.
  if (!m.Transaction().InTransaction()) m.Transaction().StartTransaction();
  TConfigImport plan;
  // The text's own messages name the file and the line.
  Work("Checking the configuration text", false, [&] {
    // The dry run does everything, logs each planned change and then undoes it.
    plan = ImportConfigText(m.Database(), m.Transaction(), m.ConfigPrefix(), text, file, true);
    for (const auto& line : plan.Lines()) engine_.LogInfo(line);
  });
  // An empty plan means the text matches the configuration: nothing is asked or imported.
  if (plan.Changes.empty()) {
    host_.Inform(fmt::format("The configuration already is as \"{}\" describes it", file));
    return false;
  }
  if (!host_.Confirm(
          fmt::format("Import from \"{}\": {}?\r\nThe changes stay pending until you commit them.",
                      file, plan.Summary())))
    return false;
  Work("Importing the configuration text", false, [&] {
    // The second pass repeats every check and applies the changes, without committing them.
    ImportConfigText(m.Database(), m.Transaction(), m.ConfigPrefix(), text, file, false);
  });
  m.Modified = true;
  // The grids show the imported rows.
  m.CloseAll();
  // Reopening the database reopens the grids that CloseAll closed.
  host_.OpenDatabase();
  return true;
}

// ------------------------------------------------------------ databases

bool TEditorCommands::DatabasesEnvironment() {
  const TDatabase d = CurrentDatabase(true);
  std::unique_ptr<TTandor::TReplConnection> c;
  // c is filled inside Work; a missing connection is reported there as an undefined database.
  Work(fmt::format("Connecting database {} (DBID {})", Quoted(d.Name), d.Database), false, [&] {
    c = engine_.ConnectAdmin(d.Database);
    if (!c) TandorError(fmt::sprintf("Database %d not defined", d.Database), ekConflict);
  });
  // Uses the connection's own database and ObjPrefix, so the environment edited is the one stored
  // in that database.
  return EditEnvironment(*c->db(), c->Props.ObjPrefix, fmt::sprintf("DB \"%s\"", d.Name));
}

bool TEditorCommands::DatabasesUpgrade() {
  // Commands that pass true to the Current helpers refuse databases with a non-zero DBTYPE; this
  // one accepts any type.
  const TDatabase d = CurrentDatabase(false);
  if (!CheckCommit()) return false;
  Work(fmt::format("Upgrading the replication objects of database {}", Quoted(d.Name)), false,
       [&] { engine_.UpgradeDatabase(d.Database); });
  return true;
}

bool TEditorCommands::DatabasesCreateObjects() {
  const TDatabase d = CurrentDatabase(false);
  if (!CheckCommit()) return false;
  Work(fmt::format("Creating the replication objects of every schema in database {}",
                   Quoted(d.Name)),
       false, [&] { engine_.CreateDatabaseObjects(d.Database, KeyLength()); });
  return true;
}

bool TEditorCommands::DatabasesDropObjects() {
  const TDatabase d = CurrentDatabase(false);
  // The question comes before CheckCommit, so answering No returns without reaching that check.
  if (!host_.Confirm("Do you want delete system objects of all defined schemas? All replication "
                     "data will be lost."))
    return false;
  if (!CheckCommit()) return false;
  Work(fmt::format("Dropping the replication objects of every schema in database {}",
                   Quoted(d.Name)),
       false, [&] { engine_.DropDatabaseObjects(d.Database, false); });
  return true;
}

bool TEditorCommands::DatabasesDropTriggers() {
  const TDatabase d = CurrentDatabase(true);
  if (!CheckCommit()) return false;
  Work(fmt::format("Dropping the capture triggers of every schema in database {}", Quoted(d.Name)),
       false, [&] { engine_.DropDatabaseObjects(d.Database, true); });
  return true;
}

bool TEditorCommands::DatabasesCreateServerObjects() {
  const TDatabase d = CurrentDatabase(false);
  if (!CheckCommit()) return false;
  Work(fmt::format("Adding the replication users of database {}", Quoted(d.Name)), false,
       [&] { engine_.CreateReplUsersOfDatabase(d.Database); });
  return true;
}

bool TEditorCommands::DatabasesDropServerObjects() {
  const TDatabase d = CurrentDatabase(false);
  if (!CheckCommit()) return false;
  Work(fmt::format("Removing the replication users of database {}", Quoted(d.Name)), false,
       [&] { engine_.DropReplUsersOfDatabase(d.Database); });
  return true;
}

bool TEditorCommands::DatabasesBackup() {
  const TDatabase d = CurrentDatabase(false);
  if (!CheckCommit()) return false;
  const std::string file = host_.BackupFile(true, lastBackupFile_);
  if (file.empty()) return false;
  // Passing true makes the backup stoppable, unlike the restore below.
  Work(fmt::format("Backing up database {} to \"{}\"", Quoted(d.Name), file), true,
       [&] { engine_.BackupDatabaseById(d.Database, file, kBackupOptions); });
  lastBackupFile_ = file;
  return true;
}

bool TEditorCommands::DatabasesRestore() {
  const TDatabase d = CurrentDatabase(true);
  if (!CheckCommit()) return false;
  const std::string file = host_.BackupFile(false, lastBackupFile_);
  if (file.empty()) return false;
  if (!host_.Warn(fmt::sprintf(
          "This operation overwrites database \"%s\"!\r\nAll data will be lost.", d.Name)))
    return false;
  Work(fmt::format("Restoring database {} from \"{}\"", Quoted(d.Name), file), false,
       [&] { engine_.RestoreDatabaseById(d.Database, file, kRestorePageSize, kRestoreOptions); });
  return true;
}

// ------------------------------------------------------------ groups (source)

bool TEditorCommands::GroupGenerate() {
  const TGroup g = CurrentGroup();
  TSchemaEditorModel& m = RequireModel();
  if (!CheckCommit()) return false;
  Work(fmt::format("Reading the relations of the source database {} into group {} of schema {}",
                   Quoted(SourceName()), g.Group, g.Schema),
       false, [&] { engine_.DiscoverSchema(g.Schema, g.Group); });
  // The schema is marked modified because the discovery writes relations of the group.
  m.Modified = true;
  // Reopening the groups reopens their relations with them.
  m.Set(dsSchemaDB1).Refresh();
  return true;
}

bool TEditorCommands::GroupCreateObjects() {
  const TGroup g = CurrentGroup();
  if (!CheckCommit()) return false;
  Work(fmt::format("Creating the replication objects of schema {} in its source database {}",
                   g.Schema, Quoted(SourceName())),
       false, [&] { engine_.CreateSystemObjects(g.Schema, KeyLength(), 0, 0); });
  return true;
}

bool TEditorCommands::GroupDropObjects() {
  const TGroup g = CurrentGroup();
  // Asked before CheckCommit, as for the database-wide drop.
  if (!host_.Confirm(kDropSchemaQuestion)) return false;
  if (!CheckCommit()) return false;
  Work(fmt::format("Dropping the replication objects of schema {} in its source database {}",
                   g.Schema, Quoted(SourceName())),
       false, [&] { engine_.DropSystemObjects(g.Schema, 0, false, 0); });
  return true;
}

bool TEditorCommands::GroupDropTriggers() {
  const TGroup g = CurrentGroup();
  if (!CheckCommit()) return false;
  Work(fmt::format("Dropping the capture triggers of schema {} in its source database {}", g.Schema,
                   Quoted(SourceName())),
       false, [&] { engine_.DropSystemObjects(g.Schema, 0, true, 0); });
  return true;
}

bool TEditorCommands::GroupCleanData() {
  const TGroup g = CurrentGroup();
  if (!CheckCommit()) return false;
  // Schema type 1 chooses the history warning instead of the target warning.
  const bool history = RequireModel().CurrentSchemaType() == 1;
  if (!host_.Warn(history ? "All record history data will be deleteted!" : kCleanTargetsWarning))
    return false;
  Work(fmt::format("Deleting the replication records of group {} of schema {} in the source "
                   "database {}",
                   g.Group, g.Schema, Quoted(SourceName())),
       false, [&] { engine_.CleanSourceData(g.Schema, g.Group, 0); });
  return true;
}

bool TEditorCommands::GroupCreateServerObjects() {
  const TGroup g = CurrentGroup();
  if (!CheckCommit()) return false;
  Work(fmt::format("Adding the replication user of schema {} for its source database {}", g.Schema,
                   Quoted(SourceName())),
       false, [&] { engine_.CreateReplUser(g.Schema, 0, 0); });
  return true;
}

bool TEditorCommands::GroupDropServerObjects() {
  const TGroup g = CurrentGroup();
  if (!CheckCommit()) return false;
  Work(fmt::format("Removing the replication user of schema {} for its source database {}",
                   g.Schema, Quoted(SourceName())),
       false, [&] { engine_.DropReplUser(g.Schema, 0, 0); });
  return true;
}

// ------------------------------------------------------------ groups (targets)

bool TEditorCommands::Group2CreateObjects() {
  const TMember t = CurrentMember(false);
  if (!CheckCommit()) return false;
  Work(fmt::format("Creating the replication objects of schema {}, group {} in database {}",
                   t.Schema, t.Group, Quoted(t.Name)),
       false, [&] { engine_.CreateSystemObjects(t.Schema, KeyLength(), t.Database, t.Group); });
  return true;
}

bool TEditorCommands::Group2DropObjects() {
  const TMember t = CurrentMember(false);
  if (!host_.Confirm(kDropSchemaQuestion)) return false;
  if (!CheckCommit()) return false;
  Work(fmt::format("Dropping the replication objects of schema {}, group {} in database {}",
                   t.Schema, t.Group, Quoted(t.Name)),
       false, [&] { engine_.DropSystemObjects(t.Schema, t.Group, false, t.Database); });
  return true;
}

bool TEditorCommands::Group2DropTriggers() {
  const TMember t = CurrentMember(false);
  if (!CheckCommit()) return false;
  Work(fmt::format("Dropping the capture triggers of schema {}, group {} in database {}", t.Schema,
                   t.Group, Quoted(t.Name)),
       false, [&] { engine_.DropSystemObjects(t.Schema, t.Group, true, t.Database); });
  return true;
}

bool TEditorCommands::Group2CleanData() {
  const TMember t = CurrentMember(false);
  if (!CheckCommit()) return false;
  if (!host_.Warn(kCleanTargetsWarning)) return false;
  Work(fmt::format("Deleting the replication records for database {} in the source database {}",
                   Quoted(t.Name), Quoted(SourceName())),
       false, [&] { engine_.CleanSourceData(t.Schema, t.Group, t.Database); });
  return true;
}

bool TEditorCommands::Group2CreateStoredProc() {
  // Target procedures need a database with DBTYPE 0 or null, so the type is checked.
  const TMember t = CurrentMember(true);
  if (!CheckCommit()) return false;
  Work(fmt::format("Creating the target procedures of schema {}, group {} in database {}", t.Schema,
                   t.Group, Quoted(t.Name)),
       false, [&] { engine_.CreateStoredProcedures(t.Schema, t.Group, t.Database); });
  return true;
}

bool TEditorCommands::Group2CreateServerObjects() {
  const TMember t = CurrentMember(false);
  if (!CheckCommit()) return false;
  Work(fmt::format("Adding the replication user of schema {}, group {} for database {}", t.Schema,
                   t.Group, Quoted(t.Name)),
       false, [&] { engine_.CreateReplUser(t.Schema, t.Group, t.Database); });
  return true;
}

bool TEditorCommands::Group2DropServerObjects() {
  const TMember t = CurrentMember(false);
  if (!CheckCommit()) return false;
  Work(fmt::format("Removing the replication user of schema {}, group {} for database {}", t.Schema,
                   t.Group, Quoted(t.Name)),
       false, [&] { engine_.DropReplUser(t.Schema, t.Group, t.Database); });
  return true;
}

bool TEditorCommands::Group2CloneSourceDatabase(bool empty) {
  // Cloning is refused for databases of another type before any question.
  const TMember t = CurrentMember(true);
  if (!CheckCommit()) return false;
  const std::string source = SourceName();
  if (!host_.Warn(fmt::sprintf("Source database \"%s\" is to be cloned to target database "
                               "\"%s\".\r\nIt overwrites current target database and its data "
                               "will be lost!",
                               source, t.Name)))
    return false;
  // The target is replaced only once the copy exists; that last step is
  // not stopped half-way.
  Work(fmt::format("Cloning the source database {} {}to database {}", Quoted(source),
                   empty ? "without its data " : "", Quoted(t.Name)),
       false, [&] { engine_.CloneDatabase(t.Schema, t.Group, empty, t.Database); });
  return true;
}

// ------------------------------------------------------------ statistics

bool TEditorCommands::StatClearSchema() {
  TRowSet& s = RequireModel().Set(dsStatSchema);
  if (s.IsEmpty()) throw std::runtime_error("No schema is selected");
  // The key is read before the work, so the message and the call use the same row.
  const int32_t schema = s.Value("SCHEMAID").AsInteger();
  Work(fmt::format("Clearing the statistics of schema {}", schema), false, [&] {
    // Clears the schema's own counters, then calls ClearStatistics with group and relation 0.
    engine_.ClearSchemaStatistics(schema);
    engine_.ClearStatistics(schema, 0, 0);
  });
  // Refreshing shows the cleared counters in the grid.
  s.Refresh();
  return true;
}

bool TEditorCommands::StatClearGroup() {
  TRowSet& g = RequireModel().Set(dsStatSchemaDB1);
  if (g.IsEmpty()) throw std::runtime_error("No group is selected");
  // Schema and group come from the statistics groups grid, not from the editor's groups grid.
  const int32_t schema = g.Value("SCHEMAID").AsInteger(), group = g.Value("GROUPID").AsInteger();
  Work(fmt::format("Clearing the statistics of group {} of schema {}", group, schema), false,
       [&] { engine_.ClearStatistics(schema, group, 0); });
  g.Refresh();
  return true;
}

bool TEditorCommands::StatClearRelation() {
  TRowSet& r = RequireModel().Set(dsStatRelations);
  if (r.IsEmpty()) throw std::runtime_error("No relation is selected");
  const int32_t schema = r.Value("SCHEMAID").AsInteger(), group = r.Value("GROUPID").AsInteger(),
                relation = r.Value("RELATIONID").AsInteger();
  Work(fmt::format("Clearing the statistics of relation {} ({}) of schema {}, group {}", relation,
                   Quoted(r.Value("RELATIONNAME").AsString()), schema, group),
       false, [&] { engine_.ClearStatistics(schema, group, relation); });
  // Refreshing the relations grid shows the cleared counters.
  r.Refresh();
  return true;
}

}  // namespace tandor::manager
