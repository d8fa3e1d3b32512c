// Backup, restore and cloning of databases: through the service manager of
// the embedded engine for databases reached by a local path, through the
// gbak utility on this machine for databases on a server.
#include <fmt/format.h>
#include <fmt/printf.h>
#include <ibase.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <system_error>

#include "IBError.h"
#include "IBServices.h"
#include "backup/GbakArguments.h"
#include "backup/GbakProcess.h"
#include "core/EngineText.h"
#include "core/Tandor.h"
#include "core/TransactionScope.h"
#include "text/ConnectionString.h"

namespace tandor {
namespace {

constexpr const char* kInterbaseRequired = "\"Interbase\" type of the database required";

bool IsLocal(const TIBDatabase& db) {
  return text::ParseConnectionString(db.DatabaseName).protocol == text::ConnectionProtocol::Local;
}

// A file name handed to the macro expansion that must come out unchanged.
std::string EscapeMacros(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

// Starts the action and logs its output line by line until it ends or,
// when stoppable, a stop is requested (the server then finishes the action
// on its own).
void RunServiceAction(TTandor& t, TIBService& service, const TServiceRequest& request,
                      bool stoppable = true) {
  service.Start(request);
  for (;;) {
    t.PumpMessages();
    if (stoppable && t.StopRequested()) return;
    const std::string line = service.GetNextLine();
    if (!line.empty()) {
      t.LogInfo(line);
      continue;
    }
    if (!service.IsServiceRunning()) break;
  }
  for (std::string line = service.GetNextLine(); !line.empty(); line = service.GetNextLine())
    t.LogInfo(line);
}

// file is expanded already.
void BackupExpanded(TTandor& t, TIBDatabase& db, const std::string& name, int options,
                    const std::string& file) {
  TIBService service;
  const std::string path = t.ConnectService(service, db, name);
  if (!service.Active()) return;
  t.LogInfo(fmt::sprintf("Backuping \"%s\" to \"%s\"", db.DatabaseName, file));
  if (IsLocal(db)) {
    TServiceRequest request(isc_action_svc_backup);
    request.AddString(isc_spb_dbname, path)
        .AddString(isc_spb_bkp_file, file)
        .AddInt(isc_spb_options, static_cast<int32_t>(ServiceBackupOptions(options)));
    if (t.LogVerbose) request.AddTag(isc_spb_verbose);
    RunServiceAction(t, service, request);
  } else {
    t.RunGbak(&db, GbakBackupArguments(options, t.LogVerbose, db.DatabaseName, file));
  }
  service.Detach();
}

// Restores as the options say; waits for the end of a service action
// unless stoppable.
void RestoreInPlace(TTandor& t, TIBDatabase& db, const std::string& name, int pageSize, int options,
                    const std::string& file, bool stoppable = true) {
  TIBService service;
  const std::string path = t.ConnectService(service, db, name);
  if (!service.Active()) return;
  t.LogInfo(fmt::sprintf("Restoring \"%s\" from \"%s\"", db.DatabaseName, file));
  if (IsLocal(db)) {
    TServiceRequest request(isc_action_svc_restore);
    request.AddString(isc_spb_bkp_file, file)
        .AddString(isc_spb_dbname, path)
        .AddInt(isc_spb_options, static_cast<int32_t>(ServiceRestoreOptions(options)));
    if (pageSize > 0) request.AddInt(isc_spb_res_page_size, pageSize);
    if (t.LogVerbose) request.AddTag(isc_spb_verbose);
    RunServiceAction(t, service, request, stoppable);
  } else {
    t.RunGbak(&db, GbakRestoreArguments(options, t.LogVerbose, pageSize, file, db.DatabaseName));
  }
  service.Detach();
}

// A connection to another database with db's login.
std::unique_ptr<TIBDatabase> SameLogin(const TIBDatabase& db, const std::string& connectionString) {
  auto other = std::make_unique<TIBDatabase>();
  other->DatabaseName = connectionString;
  other->Params = db.Params;
  other->SQLDialect = db.SQLDialect;
  return other;
}

// Drops a database left behind by a failed step; it may not exist at all.
void DropQuietly(TTandor& t, const TIBDatabase& db, const std::string& connectionString) {
  try {
    const auto d = SameLogin(db, connectionString);
    d->Open();
    d->DropDatabase();
  } catch (const std::exception& e) {
    t.VerboseLog(fmt::format("\"{}\" not dropped: {}", connectionString, e.what()));
  }
}

// Drops the database that is to be replaced. Dropping needs the database to
// be free: while anyone else is attached it fails and the database stays as
// it was. False when there is no file to open (nothing to replace); a file
// that exists but cannot be opened is then kept by the create mode of the
// restore that follows.
bool DropReplaced(const TIBDatabase& db) {
  try {
    const auto old = SameLogin(db, db.DatabaseName);
    try {
      old->Open();
    } catch (const EIBError& e) {
      if (e.HasCode(isc_io_error)) return false;
      throw;
    }
    old->DropDatabase();
    return true;
  } catch (const std::exception& e) {
    TandorError(
        fmt::format(
            "Cannot replace database \"{}\", it was left unchanged (a database in use, or one "
            "that cannot be opened, is not replaced; restore into a new database instead): {}",
            db.DatabaseName, e.what()),
        ekConflict);
  }
}

std::string RandomSuffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string suffix;
  for (int i = 0; i < 6; ++i) suffix += kChars[random() % (sizeof(kChars) - 1)];
  return suffix;
}

// Replacing restore of a database file on this machine: the backup is
// restored into a new file beside it, and only once that has succeeded the
// old database is dropped and the new file takes its name. A backup that
// cannot be restored, or a database in use, leaves the old one untouched.
void ReplaceLocal(TTandor& t, TIBDatabase& db, const std::string& name, int pageSize, int options,
                  const std::string& file) {
  namespace fs = std::filesystem;
  const fs::path path = text::ParseConnectionString(db.DatabaseName).path;
  if (!path.is_absolute())
    TandorError(fmt::format("Cannot replace database \"{}\" safely: it is not named by a full "
                            "path (an alias); restore into a new database instead",
                            db.DatabaseName),
                ekConflict);
  const int createOptions = (options & ~roReplace) | roCreateNewDB;
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    RestoreInPlace(t, db, name, pageSize, createOptions, file);
    return;
  }
  std::string fresh;
  do {
    fresh = path.string() + ".restore-" + RandomSuffix();
  } while (fs::exists(fresh, ec));
  const auto next = SameLogin(db, fresh);
  t.LogInfo(fmt::sprintf("Restoring into \"%s\" first, \"%s\" is replaced after success", fresh,
                         db.DatabaseName));
  try {
    RestoreInPlace(t, *next, name, pageSize, createOptions, file, false);
  } catch (...) {
    fs::remove(fresh, ec);
    throw;
  }
  try {
    fs::permissions(fresh, fs::status(path).permissions());
    if (!DropReplaced(db))
      TandorError(fmt::format("Cannot replace database \"{}\", it was left unchanged: its file "
                              "cannot be opened",
                              db.DatabaseName),
                  ekConflict);
  } catch (...) {
    fs::remove(fresh, ec);
    throw;
  }
  fs::rename(fresh, path, ec);
  if (ec)
    TandorError(fmt::format("Database \"{}\" was restored as \"{}\" but cannot take its name: {}",
                            db.DatabaseName, fresh, ec.message()),
                ekConflict);
}

// Replacing restore of a database on a server, whose files this machine
// cannot rename: the backup is restored into a new database beside the old
// one first. Only after that succeeded the old database is dropped and the
// backup restored under its name; the first copy is dropped at the end, or
// kept (and named in the error) when that last restore fails.
void ReplaceOnServer(TTandor& t, TIBDatabase& db, const std::string& name, int pageSize,
                     int options, const std::string& file) {
  const text::ConnectionTarget target = text::ParseConnectionString(db.DatabaseName);
  if (target.path.find_first_of("/\\") == std::string::npos)
    TandorError(fmt::format("Cannot replace database \"{}\" safely: \"{}\" is an alias on its "
                            "server, not a path; restore into a new database instead",
                            db.DatabaseName, target.path),
                ekConflict);
  const int createOptions = (options & ~roReplace) | roCreateNewDB;
  const std::string fresh = target.server + ":" + target.path + ".restore-" + RandomSuffix();
  const auto next = SameLogin(db, fresh);
  t.LogInfo(fmt::sprintf("Restoring into \"%s\" first, \"%s\" is replaced after success", fresh,
                         db.DatabaseName));
  bool dropped = false;
  try {
    RestoreInPlace(t, *next, name, pageSize, createOptions, file);
    dropped = DropReplaced(db);
  } catch (...) {
    DropQuietly(t, db, fresh);
    throw;
  }
  try {
    RestoreInPlace(t, db, name, pageSize, createOptions, file);
  } catch (const std::exception& e) {
    if (!dropped) {
      DropQuietly(t, db, fresh);
      throw;
    }
    TandorError(fmt::format("Database \"{}\" was dropped for the restore, which then failed; the "
                            "restored copy is kept as \"{}\": {}",
                            db.DatabaseName, fresh, e.what()),
                ekConflict);
  }
  DropQuietly(t, db, fresh);
}

void RestoreExpanded(TTandor& t, TIBDatabase& db, const std::string& name, int pageSize,
                     int options, const std::string& file) {
  if (!(options & roReplace))
    RestoreInPlace(t, db, name, pageSize, options, file);
  else if (IsLocal(db))
    ReplaceLocal(t, db, name, pageSize, options, file);
  else
    ReplaceOnServer(t, db, name, pageSize, options, file);
}

// The administrator login of a configured Interbase-type database; false
// when dbId has no row.
bool ReadDatabase(TTandor& t, int32_t dbId, TIBDatabase& db,
                  TTandor::TReplDatabaseProperties& props) {
  bool found = false;
  InConfigTransaction(t, [&] {
    found = t.ReadAdminParams(db, dbId, props);
    if (found && t.DatabaseType(dbId) != 0) TandorError(kInterbaseRequired, ekConflict);
  });
  return found;
}

// Copies every row of the source's CONFIG table into the target's.
void CopyConfigRows(TTandor& t, int32_t srcId, int32_t targetDbId) {
  const auto src = t.ConnectAdmin(srcId);
  if (!src) TandorError(fmt::sprintf("Database %d not defined", srcId), ekConflict);
  const auto tgt = t.ConnectAdmin(targetDbId);
  if (!tgt) TandorError(fmt::sprintf("Database %d not defined", targetDbId), ekConflict);
  const std::string srcTable = src->Props.ObjPrefix + "CONFIG";
  const std::string tgtTable = tgt->Props.ObjPrefix + "CONFIG";
  t.VerboseLog(fmt::sprintf("Copying datata to \"%s\"", srcTable));

  TIBTransaction& srcTr = *src->db()->DefaultTransaction;
  TIBTransaction& tgtTr = *tgt->db()->DefaultTransaction;
  TIBSQL read(src->db(), &srcTr);
  read.SetSQL("SELECT * FROM " + TTandor::QuoteIdent(src->db()->SQLDialect, srcTable));
  TIBSQL write(tgt->db(), &tgtTr);
  // The target commits first, then the source; a failure rolls back both.
  InTransaction(t, srcTr, [&] {
    InTransaction(t, tgtTr, [&] {
      t.RunQuery(read);
      std::vector<std::string> columns, params;
      for (size_t i = 0; i < read.FieldCount(); ++i) {
        columns.push_back(TTandor::QuoteIdent(tgt->db()->SQLDialect, read.Fields(i).Name()));
        params.push_back(":" + read.Fields(i).Name());
      }
      write.SetSQL("INSERT INTO " + TTandor::QuoteIdent(tgt->db()->SQLDialect, tgtTable) + "(" +
                   TTandor::JoinStrings(columns, ",") + ") VALUES (" +
                   TTandor::JoinStrings(params, ",") + ")");
      write.Prepare();
      for (; !read.Eof(); t.NextQuery(read)) {
        for (size_t i = 0; i < read.FieldCount(); ++i)
          write.ParamByName(read.Fields(i).Name()).SetValue(read.Fields(i).AsVariant());
        t.RunQuery(write);
      }
      t.CloseQuery(read, true);
    });
  });
}

}  // namespace

void TTandor::BackupDatabase(TIBDatabase* db, const std::string& name, int options,
                             const std::string& file) {
  BackupExpanded(*this, *db, name, options, Expand(file));
}

void TTandor::RestoreDatabase(TIBDatabase* db, const std::string& name, int pageSize, int options,
                              const std::string& file) {
  RestoreExpanded(*this, *db, name, pageSize, options, Expand(file));
}

void TTandor::BackupDatabaseById(int32_t dbId, const std::string& file, int options) {
  TIBDatabase db;
  TReplDatabaseProperties props;
  if (!ReadDatabase(*this, dbId, db, props)) return;
  BackupDatabase(&db, props.Name, options, file);
}

void TTandor::RestoreDatabaseById(int32_t dbId, const std::string& file, int pageSize,
                                  int options) {
  TIBDatabase db;
  TReplDatabaseProperties props;
  if (!ReadDatabase(*this, dbId, db, props)) return;
  // The macros may read the configuration database: expand while it is open.
  const std::string expanded = Expand(file);
  TIBDatabase* config = ConfigDatabase();
  const bool reopen = config && config->Connected() && config->DatabaseName == db.DatabaseName;
  if (!reopen) {
    RestoreExpanded(*this, db, props.Name, pageSize, options, expanded);
    return;
  }
  config->Close();
  try {
    RestoreExpanded(*this, db, props.Name, pageSize, options, expanded);
  } catch (...) {
    try {
      config->Open();
    } catch (...) {
      // The restore's error is the one to report.
    }
    throw;
  }
  config->Open();
}

void TTandor::CloneDatabase(int32_t schemaId, int32_t groupId, bool empty, int32_t targetDbId) {
  int32_t srcId = 0;
  int options = boConvertExtTables;
  InConfigTransaction(*this, [&] {
    srcId = SourceDbId(schemaId);
    LogInfo(fmt::sprintf("Cloning database DBId:%d for SchemaId:%d,GroupId:%d,DBId:%d", srcId,
                         schemaId, groupId, targetDbId));
    if (DatabaseType(targetDbId) != 0) TandorError(kInterbaseRequired, ekConflict);
    if (empty) {
      const std::string databases = ConfigTable("DATABASES");
      const Variant n = QueryValue(
          ConfigDatabase(),
          fmt::sprintf("SELECT COUNT(*) FROM %s D1 INNER JOIN %s D2 ON D1.OBJPREFIX=D2.OBJPREFIX "
                       "WHERE D1.DBID=%d AND D2.DBID=%d",
                       databases, databases, targetDbId, srcId));
      if (n.IsEmpty() || n.AsInteger() <= 0)
        TandorError(
            "Cannot clone to empty database because OBJPREFIXis source and target databases are "
            "different",
            ekConflict);
      options |= boMetadataOnly;
    }
  });
  {
    const TPrivateTempDir tmp;
    const std::string file = EscapeMacros((tmp.Path() / "clone.fbk").string());
    BackupDatabaseById(srcId, file, options);
    // A stopped backup service may not have finished the file.
    if (StopRequested())
      TandorError(fmt::sprintf("Cloning stopped before database DBId:%d was changed", targetDbId),
                  ekConflict);
    RestoreDatabaseById(targetDbId, file, 4096, roReplace);
  }
  if (empty) CopyConfigRows(*this, srcId, targetDbId);
  DropDatabaseObjects(targetDbId, false);
}

void TTandor::RunGbak(TIBDatabase* db, const std::vector<std::string>& arguments) {
  const TPrivateTempDir tmp;
  const std::string out = (tmp.Path() / "gbak.out").string();
  std::vector<std::string> args = arguments;
  args.insert(args.end(), {"-Y", out});
  const std::string user = db->ParamValue("user_name");
  if (!user.empty()) args.insert(args.end(), {"-USER", user});
  std::string program = "gbak";
  if (!IBUtilPath.empty()) program = IBUtilPath + (IBUtilPath.back() == '/' ? "" : "/") + "gbak";
  // The command line is visible to every user of the machine: the login
  // goes through the environment, which gbak reads as well.
  LogInfo(fmt::sprintf("Execute: %s", ShowCommandLine(program, args)));
  std::vector<std::pair<std::string, std::string>> env;
  if (!user.empty()) env.emplace_back("ISC_USER", user);
  const std::string password = db->ParamValue("password");
  if (!password.empty()) env.emplace_back("ISC_PASSWORD", password);
  const int status = RunProcess(program, args, env);
  std::ifstream in(out);
  std::string firstError;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    LogInfo(line);
    if (firstError.empty() && line.find("ERROR:") != std::string::npos) firstError = line;
  }
  // gbak's exit status is the only sure sign that the step failed.
  std::string failure;
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    failure = fmt::format("\"{}\" ended with exit status {}", program, WEXITSTATUS(status));
  else if (WIFSIGNALED(status))
    failure = fmt::format("\"{}\" ended by signal {}", program, WTERMSIG(status));
  if (!failure.empty())
    TandorError(failure + (firstError.empty() ? "" : ": " + firstError), ekConflict);
}

}  // namespace tandor
