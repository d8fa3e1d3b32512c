// Replication users on the servers of the replicated databases, managed
// through the services API with the administrator login of the database.
#include <fmt/printf.h>

#include <utility>
#include <vector>

#include "IBServices.h"
#include "core/EngineText.h"
#include "core/Tandor.h"
#include "core/TransactionScope.h"
#include "text/Case.h"
#include "text/NameValueLines.h"
#include "text/SecureParams.h"

namespace tandor {

namespace {

// Returns the configuration database and calls TandorError with ekError when the engine has none.
TIBDatabase* RequireConfig(TTandor& t) {
  TIBDatabase* db = t.ConfigDatabase();
  if (!db) TandorError("No configuration database", ekError);
  return db;
}

using text::Upper;

// The replication login of a member as the users operations need it.
struct ReplLogin {
  bool found = false;  // row present and REPLUSER not blank
  std::string user;    // expanded, upper-cased
  Variant password;    // as stored
};

// Reads the replication login of one member row. found stays false when there is no row, when
// REPLUSER is NULL or blank, or when it expands to blanks only.
ReplLogin ReadReplLogin(TTandor& t, int32_t schemaId, int32_t groupId, int32_t dbId) {
  const std::string table = t.ConfigTable("SCHEMADB");
  const std::string sql = groupId != 0
                              ? fmt::sprintf("SELECT REPLUSER,REPLROLE,REPLPSW FROM " + table +
                                                 " WHERE SCHEMAID=%d AND GROUPID=%d AND DBID=%d",
                                             schemaId, groupId, dbId)
                              : fmt::sprintf("SELECT REPLUSER,REPLROLE,REPLPSW FROM " + table +
                                                 " WHERE SCHEMAID=%d AND GROUPID=0 AND DBID=%d",
                                             schemaId, dbId);
  const Variant row = t.QueryValue(RequireConfig(t), sql);
  ReplLogin login;
  if (row.IsEmpty()) return login;
  const VariantArray& c = row.AsArray();
  if (c[0].IsEmpty() || text::TrimBlanks(c[0].AsString()).empty()) return login;
  // The user name is expanded like the login of the replication connection,
  // with the same ids, so the user made here is the one that logs in.
  t.ResetBuiltins({"SCHEMAID", "GROUPID", "DBID"}, true,
                  {std::to_string(schemaId), std::to_string(groupId), std::to_string(dbId)});
  // The expanded name is trimmed and upper-cased; for example, " repl " becomes "REPL". SYSDBA
  // checks and the user list compare against this form.
  login.user = Upper(std::string(text::TrimBlanks(t.Expand(c[0].AsString()))));
  login.found = !login.user.empty();
  login.password = c[2];
  return login;
}

// A NULL stored password gives an empty password. Otherwise macros in the stored value are
// expanded, and a failure message names the database id.
std::string UsablePassword(TTandor& t, const Variant& stored, int32_t dbId) {
  if (stored.IsEmpty()) return {};
  const auto lookup = t.VariableLookup(nullptr, {});
  return TextCall([&] {
    return text::ExpandPassword(stored.AsString(), lookup,
                                fmt::sprintf("the replication password of database %d", dbId));
  });
}

// (SCHEMAID, GROUPID) of the SCHEMADB rows a query selects.
std::vector<std::pair<int32_t, int32_t>> Members(TTandor& t, const std::string& sql) {
  // All rows are read and the query is closed before returning, so the per-member work in the
  // callers runs its own configuration queries with no cursor left open.
  std::vector<std::pair<int32_t, int32_t>> rows;
  TIBSQL q(RequireConfig(t), &t.ConfigTransaction());
  q.SetSQL(sql);
  t.RunQuery(q);
  while (!q.Eof()) {
    rows.emplace_back(q.Fields(0).AsInteger(), q.Fields(1).AsInteger());
    t.NextQuery(q);
  }
  t.CloseQuery(q, true);
  return rows;
}

}  // namespace

// The scan stops at the first empty name or at a name equal to the one before it. For the list A,
// B, B, C, the name C is never compared. Names are compared with SameName.
bool TTandor::UserExists(TIBService& service, const std::string& user) {
  // DisplayUsers pumps messages through the service's OnWait while it runs.
  const std::vector<TUserInfo> users = service.DisplayUsers();
  std::string previous;
  for (const auto& u : users) {
    if (u.UserName.empty() || (!previous.empty() && u.UserName == previous)) break;
    if (text::SameName(u.UserName, user)) return true;
    previous = u.UserName;
  }
  return false;
}

// Group 0 stands for the source member, so dbId is replaced by the schema's source database. The
// call does nothing when that database has no DATABASES row. SYSDBA is never created or changed.
// An existing user only gets the password; a missing one is added with the last name Replicator.
void TTandor::CreateReplUser(int32_t schemaId, int32_t groupId, int32_t dbId) {
  InConfigTransaction(*this, [&] {
    if (groupId == 0) dbId = SourceDbId(schemaId);
    TIBService service;
    if (!ConnectAdminService(service, dbId)) return;
    const ReplLogin login = ReadReplLogin(*this, schemaId, groupId, dbId);
    if (!login.found)
      TandorError(fmt::sprintf("REPLUSER not defined or SCHEMADB record not found SchemaId: %d, "
                               "GroupId: %d, DBId: %d",
                               schemaId, groupId, dbId),
                  ekConflict);
    if (login.user == "SYSDBA") return;
    const std::string password = UsablePassword(*this, login.password, dbId);
    if (UserExists(service, login.user)) {
      service.ModifyUserPassword(login.user, password);
    } else {
      VerboseLog(fmt::sprintf("Creating %s \"%s\"", "USER", login.user));
      TUserInfo user;
      user.UserName = login.user;
      user.LastName = "Replicator";
      service.AddUser(user, password);
    }
    service.Detach();
  });
}

// Does nothing when the database, the login or REPLUSER is missing, and never drops SYSDBA; the
// user is deleted only if the server lists it.
void TTandor::DropReplUser(int32_t schemaId, int32_t groupId, int32_t dbId) {
  InConfigTransaction(*this, [&] {
    if (groupId == 0) dbId = SourceDbId(schemaId);
    TIBService service;
    if (!ConnectAdminService(service, dbId)) return;
    const ReplLogin login = ReadReplLogin(*this, schemaId, groupId, dbId);
    if (!login.found || login.user == "SYSDBA") return;
    if (UserExists(service, login.user)) {
      VerboseLog(fmt::sprintf("Dropping %s \"%s\"", "USER", login.user));
      service.DeleteUser(login.user);
    }
    service.Detach();
  });
}

// Only members with DISABLED='N' get users, in SCHEMAID, GROUPID order. Each CreateReplUser call
// opens its own InConfigTransaction inside this one.
void TTandor::CreateReplUsersOfDatabase(int32_t dbId) {
  InConfigTransaction(*this, [&] {
    const auto members = Members(
        *this, fmt::sprintf("SELECT SCHEMAID,GROUPID FROM %s WHERE DBID=%d AND DISABLED='N' "
                            "ORDER BY SCHEMAID,GROUPID",
                            ConfigTable("SCHEMADB"), dbId));
    for (const auto& [schemaId, groupId] : members) CreateReplUser(schemaId, groupId, dbId);
  });
}

// Unlike creation, every member row of the database is visited, disabled ones included, so their
// users are removed too.
void TTandor::DropReplUsersOfDatabase(int32_t dbId) {
  InConfigTransaction(*this, [&] {
    const auto members = Members(
        *this,
        fmt::sprintf("SELECT SCHEMAID,GROUPID FROM %s WHERE DBID=%d ORDER BY SCHEMAID,GROUPID",
                     ConfigTable("SCHEMADB"), dbId));
    for (const auto& [schemaId, groupId] : members) DropReplUser(schemaId, groupId, dbId);
  });
}

}  // namespace tandor
