// Backup, restore and cloning of databases: through the service manager of
// the embedded engine for databases reached by a local path, through the
// gbak utility on this machine for databases on a server.
#include <fmt/format.h>
#include <fmt/printf.h>
#include <ibase.h>
#include <sys/wait.h>

#include <fstream>
#include <system_error>

#include "EngineText.h"
#include "GbakArguments.h"
#include "GbakProcess.h"
#include "IBServices.h"
#include "Tandor.h"
#include "TransactionScope.h"
#include "text/ConnectionString.h"

namespace tandor {
namespace {

constexpr const char* kInterbaseRequired = "\"Interbase\" type of the database required";

// Chooses the route for backup and restore: only a local connection string goes through the
// service manager, and anything with a host or other protocol goes through gbak.
bool IsLocal(const TIBDatabase& db) {
  return text::ParseConnectionString(db.DatabaseName).protocol == text::ConnectionProtocol::Local;
}

// A file name handed to the macro expansion that must come out unchanged.
std::string EscapeMacros(const std::string& text) {
  std::string out;
  // Each '$' is doubled and every other character is copied as it is, so "/tmp/a$b/clone.fbk"
  // becomes "/tmp/a$$b/clone.fbk".
  for (char c : text) {
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

// Starts the action and logs its output line by line until it ends or a
// stop is requested (the server then finishes the action on its own).
void RunServiceAction(TTandor& t, TIBService& service, const TServiceRequest& request) {
  service.Start(request);
  for (;;) {
    t.PumpMessages();
    // On a stop the function returns at once, with lines still unread and the service not
    // detached; the callers detach it afterwards.
    if (t.StopRequested()) return;
    const std::string line = service.GetNextLine();
    // An empty line means no output is ready yet. Only then is the running state checked, so
    // output the service produced before it ended is logged, not lost.
    if (!line.empty()) {
      t.LogInfo(line);
      continue;
    }
    if (!service.IsServiceRunning()) break;
  }
  // Drains what the service buffered between the last empty read and its end.
  for (std::string line = service.GetNextLine(); !line.empty(); line = service.GetNextLine())
    t.LogInfo(line);
}

// file is expanded already.
void BackupExpanded(TTandor& t, TIBDatabase& db, const std::string& name, int options,
                    const std::string& file) {
  TIBService service;
  // ConnectService returns the database path as the service must see it. If it could not attach,
  // the function returns without backing up.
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

void RestoreExpanded(TTandor& t, TIBDatabase& db, const std::string& name, int pageSize,
                     int options, const std::string& file) {
  TIBService service;
  const std::string path = t.ConnectService(service, db, name);
  if (!service.Active()) return;
  t.LogInfo(fmt::sprintf("Restoring \"%s\" from \"%s\"", db.DatabaseName, file));
  if (IsLocal(db)) {
    TServiceRequest request(isc_action_svc_restore);
    request.AddString(isc_spb_bkp_file, file)
        .AddString(isc_spb_dbname, path)
        .AddInt(isc_spb_options, static_cast<int32_t>(ServiceRestoreOptions(options)));
    // A page size of zero or less is left out of the request, so the restore does not set one.
    if (pageSize > 0) request.AddInt(isc_spb_res_page_size, pageSize);
    if (t.LogVerbose) request.AddTag(isc_spb_verbose);
    RunServiceAction(t, service, request);
  } else {
    // gbak takes the backup file first and the database second for a restore, the reverse of the
    // backup call.
    t.RunGbak(&db, GbakRestoreArguments(options, t.LogVerbose, pageSize, file, db.DatabaseName));
  }
  service.Detach();
}

// The administrator login of a configured Interbase-type database; false
// when dbId has no row.
bool ReadDatabase(TTandor& t, int32_t dbId, TIBDatabase& db,
                  TTandor::TReplDatabaseProperties& props) {
  bool found = false;
  // The type check runs only when the row exists. A non-Interbase database throws inside the
  // configuration transaction, while a missing dbId just yields false, so callers return silently.
  InConfigTransaction(t, [&] {
    found = t.ReadAdminParams(db, dbId, props);
    if (found && t.DatabaseType(dbId) != 0) TandorError(kInterbaseRequired);
  });
  return found;
}

// Copies every row of the source's CONFIG table into the target's.
void CopyConfigRows(TTandor& t, int32_t srcId, int32_t targetDbId) {
  const auto src = t.ConnectAdmin(srcId);
  if (!src) TandorError(fmt::sprintf("Database %d not defined", srcId));
  const auto tgt = t.ConnectAdmin(targetDbId);
  if (!tgt) TandorError(fmt::sprintf("Database %d not defined", targetDbId));
  // Each side uses its own ObjPrefix, so the two CONFIG tables may carry different names.
  const std::string srcTable = src->Props.ObjPrefix + "CONFIG";
  const std::string tgtTable = tgt->Props.ObjPrefix + "CONFIG";
  t.VerboseLog(fmt::sprintf("Copying datata to \"%s\"", srcTable));

  TIBTransaction& srcTr = *src->db()->DefaultTransaction;
  TIBTransaction& tgtTr = *tgt->db()->DefaultTransaction;
  TIBSQL read(src->db(), &srcTr);
  read.SetSQL("SELECT * FROM " + TTandor::QuoteIdent(src->db()->SQLDialect, srcTable));
  TIBSQL write(tgt->db(), &tgtTr);
  t.StartTrans(srcTr);
  t.StartTrans(tgtTr);
  try {
    t.RunQuery(read);
    std::vector<std::string> columns, params;
    // The INSERT is built from the source's result columns, named parameters matching the field
    // names, so the target table needs columns of the same names.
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
    // The target is committed before the source. Any failure rolls both back and rethrows.
    t.CloseQuery(read, true);
    t.CommitTrans(tgtTr, false);
    t.CommitTrans(srcTr, false);
  } catch (...) {
    t.RollbackTrans(tgtTr, false, true);
    t.RollbackTrans(srcTr, false, true);
    throw;
  }
}

}  // namespace

void TTandor::BackupDatabase(TIBDatabase* db, const std::string& name, int options,
                             const std::string& file) {
  // Expand runs on the file name here, which is why callers that build the name themselves escape
  // it first.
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
  // A reopen is needed only when the configuration database is connected and has the same
  // DatabaseName as the database being restored. It is closed so the restore can replace it, then
  // opened again on success or failure.
  const bool reopen = config && config->Connected() && config->DatabaseName == db.DatabaseName;
  if (!reopen) {
    RestoreExpanded(*this, db, props.Name, pageSize, options, expanded);
    return;
  }
  config->Close();
  try {
    RestoreExpanded(*this, db, props.Name, pageSize, options, expanded);
  } catch (...) {
    // A failure to reopen is swallowed so that the restore's exception propagates.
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
  // Every clone converts external tables. An empty clone also restricts the backup to metadata.
  int options = boConvertExtTables;
  InConfigTransaction(*this, [&] {
    srcId = SourceDbId(schemaId);
    LogInfo(fmt::sprintf("Cloning database DBId:%d for SchemaId:%d,GroupId:%d,DBId:%d", srcId,
                         schemaId, groupId, targetDbId));
    // Only the target's type is checked here. The source is checked later by ReadDatabase inside
    // BackupDatabaseById.
    if (DatabaseType(targetDbId) != 0) TandorError(kInterbaseRequired);
    if (empty) {
      const std::string databases = ConfigTable("DATABASES");
      const Variant n = QueryValue(
          ConfigDatabase(),
          fmt::sprintf("SELECT COUNT(*) FROM %s D1 INNER JOIN %s D2 ON D1.OBJPREFIX=D2.OBJPREFIX "
                       "WHERE D1.DBID=%d AND D2.DBID=%d",
                       databases, databases, targetDbId, srcId));
      // The join counts zero when the prefixes differ or when either DBID has no row, and both
      // cases refuse an empty clone.
      if (n.IsEmpty() || n.AsInteger() <= 0)
        TandorError(
            "Cannot clone to empty database because OBJPREFIXis source and target databases are "
            "different");
      options |= boMetadataOnly;
    }
  });
  {
    const TPrivateTempDir tmp;
    // Escaped because BackupDatabaseById and RestoreDatabaseById both pass the name through Expand
    // again.
    const std::string file = EscapeMacros((tmp.Path() / "clone.fbk").string());
    BackupDatabaseById(srcId, file, options);
    // The restore into the target always uses a page size of 4096 and replaces the existing
    // database.
    RestoreDatabaseById(targetDbId, file, 4096, roReplace);
  }
  // A metadata-only clone carries no rows, so the CONFIG table's rows are copied across
  // afterwards.
  if (empty) CopyConfigRows(*this, srcId, targetDbId);
  // Runs after every clone, empty or not, on the target database.
  DropDatabaseObjects(targetDbId, false);
}

void TTandor::RunGbak(TIBDatabase* db, const std::vector<std::string>& arguments) {
  const TPrivateTempDir tmp;
  const std::string out = (tmp.Path() / "gbak.out").string();
  std::vector<std::string> args = arguments;
  // -Y sends gbak's output to a file, which is logged line by line after the process ends.
  args.insert(args.end(), {"-Y", out});
  const std::string user = db->ParamValue("user_name");
  if (!user.empty()) args.insert(args.end(), {"-USER", user});
  std::string program = "gbak";
  // A directory without a trailing slash gets one: "/opt/fb/bin" becomes "/opt/fb/bin/gbak". With
  // no IBUtilPath the program is looked up as plain "gbak".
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
  for (std::string line; std::getline(in, line);) {
    // Trailing carriage returns are dropped so that CRLF output logs cleanly.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    LogInfo(line);
  }
  // A failed gbak is only logged, never thrown, so callers carry on. Exit status zero adds nothing
  // to the log.
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    LogError(fmt::format("\"{}\" ended with exit status {}", program, WEXITSTATUS(status)));
  else if (WIFSIGNALED(status))
    LogError(fmt::format("\"{}\" ended by signal {}", program, WTERMSIG(status)));
}

}  // namespace tandor
