// Lookups of ids in the configuration, connections to replicated databases
// with their administrator or replication login, and service attachments.
#include <fmt/format.h>
#include <fmt/printf.h>
#include <unistd.h>

#include <algorithm>

#include "IBServices.h"
#include "ParamLines.h"
#include "core/EngineText.h"
#include "core/Tandor.h"
#include "text/ConnectionString.h"
#include "text/Scramble.h"
#include "text/SecureParams.h"

namespace tandor {

namespace {

// Returns the configuration database and calls TandorError with ekError when the engine has none,
// so each configuration query below runs only against an existing database.
TIBDatabase* RequireConfig(TTandor& t) {
  TIBDatabase* db = t.ConfigDatabase();
  if (!db) TandorError("No configuration database", ekError);
  return db;
}

// A NULL column becomes an empty string instead of going through AsString; the optional name,
// prefix and path columns are read this way.
std::string Text(const Variant& v) { return v.IsEmpty() ? std::string() : v.AsString(); }

// NULL counts as 0; the result lies in 1..3.
int ClampDialect(const Variant& v) { return std::clamp(v.IsEmpty() ? 0 : v.AsInteger(), 1, 3); }

// Sets a parameter line; an empty value removes it, so the client library
// does not get an empty user name, role or character set.
void SetParam(TIBDatabase& db, const std::string& name, const std::string& value) {
  // When value is empty, every line whose name part equals name is removed, duplicates included;
  // for example, an empty role removes any "sql_role_name" line. A non-empty value goes to
  // SetParamValue instead.
  auto& lines = db.Params;
  if (value.empty()) {
    lines.erase(
        std::remove_if(lines.begin(), lines.end(),
                       [&](const std::string& l) { return SplitParamLine(l).first == name; }),
        lines.end());
    return;
  }
  db.SetParamValue(name, value);
}

// The connection columns shared by the administrator and replication logins.
struct LoginColumns {
  // The six columns that both logins share, in the order both SELECTs return them, so the callers
  // can pass c[0] to c[5] directly.
  Variant fileName, user, password, role, charset, dialect;
};

// Applies the columns that are not NULL to db, macros expanded with the
// built-in variables of the connection being made. Messages name the
// database id only, never the password.
void ApplyLogin(TTandor& t, TIBDatabase& db, const LoginColumns& c, int32_t dbId) {
  // For dbId 7 the context is "DBId:7"; it goes to the local-server thread check, so messages name
  // the id and never the login.
  const std::string context = fmt::sprintf("DBId:%d", dbId);
  if (!c.fileName.IsEmpty()) {
    // The file name is expanded first, so the thread check sees the connection string that will
    // really be opened.
    db.DatabaseName = t.Expand(c.fileName.AsString());
    t.CheckLocalServerThread(db.DatabaseName, context);
  }
  if (!c.user.IsEmpty()) SetParam(db, "user_name", t.Expand(c.user.AsString()));
  if (!c.password.IsEmpty()) {
    // This lookup has no database and an empty prefix, so the password macros resolve against
    // built-ins, the environment and the configuration table only. TextCall turns text errors into
    // engine errors.
    const auto lookup = t.VariableLookup(nullptr, {});
    SetParam(db, "password", TextCall([&] {
               return text::ExpandPassword(c.password.AsString(), lookup,
                                           fmt::format("the password of database {}", dbId));
             }));
  }
  if (!c.role.IsEmpty()) SetParam(db, "sql_role_name", t.Expand(c.role.AsString()));
  if (!c.charset.IsEmpty()) SetParam(db, "lc_ctype", t.Expand(c.charset.AsString()));
  // The dialect is set even when the column is NULL: NULL gives clamp(0, 1, 3) = 1, and a stored 5
  // gives 3.
  db.SQLDialect = ClampDialect(c.dialect);
}

// Gives db its own default transaction and opens it.
std::unique_ptr<TTandor::TReplConnection> Open(TTandor& t, std::unique_ptr<TIBDatabase> db,
                                               const TTandor::TReplDatabaseProperties& props) {
  // The database is moved into the connection before the transaction is built on its pointer, so
  // the transaction is bound to the object the connection owns.
  auto conn = std::make_unique<TTandor::TReplConnection>();
  conn->Database = std::move(db);
  conn->Transaction = std::make_unique<TIBTransaction>(
      conn->Database.get(), TStrings{"write", "read_committed", "rec_version", "wait"});
  // The connection's own write, read-committed transaction becomes the database's default, so
  // statements without an explicit transaction use it.
  conn->Database->DefaultTransaction = conn->Transaction.get();
  conn->Database->TraceFlags = t.TraceSQL ? kTraceAll : 0;
  t.TraceConnection(*conn->Database);
  conn->Database->PingTimeoutMs = t.PingTimeoutMs;
  conn->Props = props;
  const std::string context = fmt::sprintf("DBId:%d", props.DBId);
  // Reachability is checked with the DBId context before Open, so an unreachable server is
  // reported with the id it concerns.
  TextCall([&] { text::CheckReachable(conn->Database->DatabaseName, context); });
  t.LogInfo(fmt::sprintf("Connecting \"%s\"", props.Name));
  // Client errors from Open are rethrown with the database name and DBId in front, keeping the
  // error codes, SQLCODE and SQLSTATE.
  try {
    conn->Database->Open();
  } catch (const EIBError& e) {
    // Same error with the database it concerns in front.
    throw EIBError(fmt::format("Connecting \"{}\" ({}): {}", props.Name, context, e.what()),
                   e.Codes(), e.SQLCode(), e.SQLState());
  }
  return conn;
}

}  // namespace

// ------------------------------------------------------------ lookups

int32_t TTandor::SourceDbId(int32_t schemaId) {
  // The GROUPID=0 row of SCHEMADB is the schema's source member; when there is no row or its DBID
  // is NULL, a conflict error is raised.
  const Variant v =
      QueryValue(RequireConfig(*this),
                 fmt::sprintf("SELECT SD.DBID FROM %s SD WHERE SD.SCHEMAID=%d AND SD.GROUPID=0",
                              ConfigTable("SCHEMADB"), schemaId));
  if (v.IsEmpty()) TandorError(fmt::sprintf("Schema %d not defined", schemaId), ekConflict);
  return v.AsInteger();
}

int32_t TTandor::SchemaType(int32_t schemaId) {
  const Variant v = QueryValue(RequireConfig(*this),
                               fmt::sprintf("SELECT S.SCHEMATYPE FROM %s S WHERE S.SCHEMAID=%d",
                                            ConfigTable("SCHEMATA"), schemaId));
  if (v.IsEmpty()) TandorError(fmt::sprintf("Schema %d not defined", schemaId), ekConflict);
  return v.AsInteger();
}

// A NULL result does not tell a missing row from a row with a NULL name, so a COUNT query decides.
// Only a missing row is an error; an existing row with a NULL name returns an empty string.
std::string TTandor::DatabaseName(int32_t dbId) {
  const Variant v = QueryValue(
      RequireConfig(*this),
      fmt::sprintf("SELECT D.NAME FROM %s D WHERE D.DBID=%d", ConfigTable("DATABASES"), dbId));
  if (v.IsNull()) {
    const Variant n = QueryValue(
        ConfigDatabase(),
        fmt::sprintf("SELECT COUNT(*) FROM %s D WHERE D.DBID=%d", ConfigTable("DATABASES"), dbId));
    if (n.AsInteger() == 0) TandorError(fmt::sprintf("Database %d not defined", dbId), ekConflict);
  }
  return Text(v);
}

int32_t TTandor::DatabaseType(int32_t dbId) {
  const Variant v = QueryValue(
      RequireConfig(*this),
      fmt::sprintf("SELECT D.DBTYPE FROM %s D WHERE D.DBID=%d", ConfigTable("DATABASES"), dbId));
  if (v.IsEmpty()) TandorError(fmt::sprintf("Database %d not defined", dbId), ekConflict);
  return v.AsInteger();
}

// Returns -1 when there is no matching member row or its DBMASK is NULL; no error is raised.
int32_t TTandor::DbMask(int32_t schemaId, int32_t groupId, int32_t dbId) {
  const Variant v =
      QueryValue(RequireConfig(*this),
                 fmt::sprintf("SELECT DBMASK FROM " + ConfigTable("SCHEMADB") +
                                  " S WHERE S.SCHEMAID=%d AND S.GROUPID=%d AND S.DBID=%d",
                              schemaId, groupId, dbId));
  return v.IsEmpty() ? -1 : v.AsInteger();
}

// ------------------------------------------------------------ connections

bool TTandor::ReadAdminParams(TIBDatabase& db, int32_t dbId, TReplDatabaseProperties& props) {
  // Reads the file name, administrator login, character set, dialect, prefix, name and external
  // file path of one database. Returns false when there is no row, leaving db and props unchanged.
  const Variant row = QueryValue(
      RequireConfig(*this),
      fmt::sprintf("SELECT FILENAME,ADMINUSER,ADMINPSW,ADMINROLE,CHARSET,SQLDIALECT,OBJPREFIX,NAME,"
                   "EXTFILEPATH FROM %s WHERE DBID=%d",
                   ConfigTable("DATABASES"), dbId));
  if (row.IsEmpty()) return false;
  const VariantArray& c = row.AsArray();
  // The built-ins are cleared and DBID is set before ApplyLogin expands, so macros in the file
  // name or login see this database's id and no ids from an earlier connection.
  ResetBuiltins({"DBID"}, true, {std::to_string(dbId)});
  ApplyLogin(*this, db, {c[0], c[1], c[2], c[3], c[4], c[5]}, dbId);
  // props is reset first, so fields from a previous use of the same object do not carry over.
  props = TReplDatabaseProperties{};
  props.DBId = dbId;
  props.ObjPrefix = Text(c[6]);
  props.Name = Text(c[7]);
  props.ExtFilePath = Text(c[8]);
  return true;
}

// Returns nullptr when the DBID has no row in DATABASES.
std::unique_ptr<TTandor::TReplConnection> TTandor::ConnectAdmin(int32_t dbId) {
  auto db = std::make_unique<TIBDatabase>();
  TReplDatabaseProperties props;
  if (!ReadAdminParams(*db, dbId, props)) return nullptr;
  return Open(*this, std::move(db), props);
}

// Connects with the member's replication login. With useOffline, a non-NULL, non-zero OFFDBID
// replaces the database. For example, dbId 5 with OFFDBID 9 takes the file, character set,
// dialect, name and prefix from database 9. The REPLUSER, REPLPSW and REPLROLE still come from the
// member row of database 5, and DBID expands to 9. Returns nullptr when the join finds no row.
std::unique_ptr<TTandor::TReplConnection> TTandor::ConnectRepl(int32_t schemaId, bool useOffline,
                                                               int32_t dbId, int32_t groupId) {
  TIBDatabase* cfg = RequireConfig(*this);
  int32_t effectiveId = dbId;
  if (useOffline) {
    const Variant off = QueryValue(
        cfg,
        fmt::sprintf("SELECT OFFDBID FROM %s S WHERE S.SCHEMAID=%d AND S.GROUPID=%d AND S.DBID=%d",
                     ConfigTable("SCHEMADB"), schemaId, groupId, dbId));
    if (!off.IsEmpty() && off.AsInteger() != 0) effectiveId = off.AsInteger();
  }
  // Database columns of the effective database, login of the member's row.
  const Variant row = QueryValue(
      cfg, fmt::sprintf("SELECT D.FILENAME,S.REPLUSER,S.REPLPSW,S.REPLROLE,D.CHARSET,D.SQLDIALECT,"
                        "D.OBJPREFIX,S.OFFDBID,D.NAME,D.EXTFILEPATH FROM %s D INNER JOIN %s S ON "
                        "S.DBID=%d AND D.DBID=%d WHERE S.SCHEMAID=%d AND S.GROUPID=%d",
                        ConfigTable("DATABASES"), ConfigTable("SCHEMADB"), dbId, effectiveId,
                        schemaId, groupId));
  if (row.IsEmpty()) return nullptr;
  const VariantArray& c = row.AsArray();
  ResetBuiltins({"SCHEMAID", "GROUPID", "DBID"}, true,
                {std::to_string(schemaId), std::to_string(groupId), std::to_string(effectiveId)});
  auto db = std::make_unique<TIBDatabase>();
  ApplyLogin(*this, *db, {c[0], c[1], c[2], c[3], c[4], c[5]}, effectiveId);
  TReplDatabaseProperties props;
  props.DBId = effectiveId;
  props.Name = Text(c[8]);
  props.ObjPrefix = Text(c[6]);
  props.ExtFilePath = Text(c[9]);
  return Open(*this, std::move(db), props);
}

// Attaches a services connection to the server of db. A local connection string gives an empty
// server name. Every parameter line except lc_ctype is copied, so the user name and password of db
// are reused. Returns the path part of the connection string.
std::string TTandor::ConnectService(TIBService& service, const TIBDatabase& db,
                                    const std::string& name) {
  const text::ConnectionTarget target = text::ParseConnectionString(db.DatabaseName);
  TextCall([&] { text::CheckReachable(db.DatabaseName, name); });
  service.ServerName =
      target.protocol == text::ConnectionProtocol::Local ? std::string() : target.server;
  service.Params.clear();
  for (const auto& line : db.Params)
    if (SplitParamLine(line).first != "lc_ctype") service.Params.push_back(line);
  // While the service waits, messages keep being pumped; the callback returns false once a stop is
  // requested.
  service.OnWait = [this] {
    PumpMessages();
    return !StopRequested();
  };
  LogInfo(fmt::sprintf("Connecting service \"%s\"", name));
  service.Attach();
  return target.path;
}

// Returns false when dbId has no DATABASES row. Otherwise it attaches with the administrator login
// and, when serverPath is given, stores the database path on the server in it.
bool TTandor::ConnectAdminService(TIBService& service, int32_t dbId, std::string* serverPath) {
  TIBDatabase db;
  TReplDatabaseProperties props;
  if (!ReadAdminParams(db, dbId, props)) return false;
  const std::string path = ConnectService(service, db, props.Name);
  if (serverPath) *serverPath = path;
  return true;
}

void TTandor::CheckLocalServerThread(const std::string& connectionString,
                                     const std::string& context) {
  // The text helper gets IsMainThread(), so its rule for local connection strings can depend on
  // the calling thread.
  TextCall([&] { text::CheckLocalServerThread(connectionString, context, IsMainThread()); });
}

// ------------------------------------------------------------ passwords

bool TTandor::IsScrambled(const std::string& text) { return text::IsScrambled(text); }

std::string TTandor::ScramblePassword(const std::string& text, bool toScrambled) {
  return text::ScramblePassword(text, toScrambled);
}

// The secure parameters are expanded with a lookup that includes db's own environment table under
// prefix, and text errors are raised as engine errors.
std::string TTandor::ExpandSecureParams(const std::string& text, TIBDatabase* db,
                                        const std::string& prefix) {
  return TextCall([&] { return text::ExpandSecureParams(text, VariableLookup(db, prefix)); });
}

}  // namespace tandor
