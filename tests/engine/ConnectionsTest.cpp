// Lookups, administrator and replication connections, service attachments
// and replication users on real databases (embedded and the private server).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "EngineFixture.h"
#include "IBServices.h"

namespace tandor::test {
namespace {

// The value is reduced modulo 10^9, so it has at most nine digits. It keeps user names from
// separate runs apart on a server whose security database outlives the test.
std::string RandomDigits() {
  std::random_device rd;
  return std::to_string(rd() % 1000000000u);
}

// Configuration with three replicated databases db1..db3 in one folder,
// reached through FILENAME "$(HOST)$(DIR)/db$(DBID).fdb": HOST comes from
// the Environment property, DIR from the configuration's ENVIRONMENT table
// and DBID from the built-ins of the connection being made.
class ConnectionsTest : public EngineTest {
 protected:
  // Three empty database files are created (page size 4096, character set NONE) before the
  // configuration points at them. HOST is "localhost/<port>:" for the server backend and empty for
  // the embedded one, so the same FILENAME template yields a remote or a local path.
  void SetUp() override {
    EngineTest::SetUp();
    engine_.CreateConfigDatabase(false);
    dir_ = std::make_unique<TempDir>("conn");
    for (int id = 1; id <= 3; ++id) {
      TIBDatabase d;
      d.DatabaseName = File(id);
      d.Params = SysdbaParams();
      d.CreateDatabase(4096, "NONE");
      d.Close();
    }
    engine_.SetEnvironment({"HOST=" + std::string(GetParam() == Backend::Server
                                                      ? "localhost/" + std::to_string(Port()) + ":"
                                                      : "")});
    engine_.WriteEnvValue(db(), "", dir_->path().string(), "DIR");
    // Each database row stores the SYSDBA password scrambled, with dialect 3. The plain password
    // never enters the configuration.
    scrambledSysdba_ = TTandor::ScramblePassword(SysdbaPassword(), true);
    for (int id = 1; id <= 3; ++id)
      AddDatabase(id, "$(HOST)$(DIR)/db$(DBID).fdb", "'" + scrambledSysdba_ + "'", "3");
    // SCHEMATYPE 1 is the value SchemaType(1) must return in the lookup test.
    db_->Exec("INSERT INTO SCHEMATA (SCHEMAID, NAME, SCHEMATYPE) VALUES (1, 'S', 1)");
  }
  void TearDown() override {
    // Each file is dropped inside its own try, so a file that is already gone or cannot be opened
    // does not stop the others.
    for (int id = 1; id <= 3; ++id) {
      try {
        TIBDatabase d;
        d.DatabaseName = File(id);
        d.Params = SysdbaParams();
        d.Open();
        d.DropDatabase();
      } catch (...) {
        // The folder goes anyway.
      }
    }
    dir_.reset();
    EngineTest::TearDown();
  }

  // File gives the connection string as the backend reaches the database. PathOf gives the bare
  // path that MON$DATABASE_NAME reports, which is why ConnectedFile is compared against PathOf.
  std::string File(int id) const {
    return ConnectionString(GetParam(), dir_->path() / ("db" + std::to_string(id) + ".fdb"));
  }
  // passwordSql and dialectSql are pasted into the statement as SQL, so callers pass quoted
  // literals or NULL. Each row gets the object prefix "R<id>$" and the external path "/ext/<id>".
  void AddDatabase(int id, const std::string& file, const std::string& passwordSql,
                   const std::string& dialectSql) {
    db_->Exec(
        "INSERT INTO DATABASES (DBID, FILENAME, NAME, ADMINUSER, ADMINPSW, SQLDIALECT, "
        "OBJPREFIX, EXTFILEPATH) VALUES (" +
        std::to_string(id) + ", '" + file + "', 'Database " + std::to_string(id) + "', 'SYSDBA', " +
        passwordSql + ", " + dialectSql + ", 'R" + std::to_string(id) + "$', '/ext/" +
        std::to_string(id) + "')");
  }
  // user, passwordSql and offDbId are SQL fragments too, either "NULL" or quoted text. Only
  // disabled is quoted here.
  void AddMember(int schema, int group, int dbId, const std::string& user,
                 const std::string& passwordSql, const std::string& offDbId = "NULL", int mask = 0,
                 const char* disabled = "N") {
    db_->Exec(
        "INSERT INTO SCHEMADB (SCHEMAID, GROUPID, DBID, DBMASK, DISABLED, REPLUSER, "
        "REPLPSW, OFFDBID) VALUES (" +
        std::to_string(schema) + "," + std::to_string(group) + "," + std::to_string(dbId) + "," +
        std::to_string(mask) + ",'" + disabled + "'," + user + "," + passwordSql + "," + offDbId +
        ")");
  }
  // File name of the database a connection reached, as the server sees it.
  std::string ConnectedFile(TTandor::TReplConnection& c) {
    return engine_.QueryValue(c.db(), "SELECT TRIM(MON$DATABASE_NAME) FROM MON$DATABASE")
        .AsString();
  }
  std::string PathOf(int id) const {
    return (dir_->path() / ("db" + std::to_string(id) + ".fdb")).string();
  }

  std::unique_ptr<TempDir> dir_;
  std::string scrambledSysdba_;
};

TEST_P(ConnectionsTest, LookupsReadTheConfiguration) {
  // Group 0 is the source member. Group 1 gets mask 4, so DbMask(1, 1, 2) can be told apart from a
  // default of 0.
  AddMember(1, 0, 1, "NULL", "NULL", "NULL", 0);
  AddMember(1, 1, 2, "NULL", "NULL", "NULL", 4);
  db_->Exec("UPDATE DATABASES SET DBTYPE=1 WHERE DBID=3");
  EXPECT_EQ(engine_.SourceDbId(1), 1);
  EXPECT_EQ(engine_.SchemaType(1), 1);
  EXPECT_EQ(engine_.DatabaseName(2), "Database 2");
  EXPECT_EQ(engine_.DatabaseType(3), 1);
  EXPECT_EQ(engine_.DatabaseType(1), 0);
  EXPECT_EQ(engine_.DbMask(1, 1, 2), 4);
  // A database that is not a member of the group gives -1 instead of an error.
  EXPECT_EQ(engine_.DbMask(1, 1, 3), -1);

  struct Case {
    std::function<void()> call;
    const char* message;
  };
  // Every lookup of an unknown id must throw ETandorError with ErrorKind 1 and a message naming
  // the id. Reaching ADD_FAILURE means nothing was thrown.
  for (const Case& c : {Case{[&] { engine_.SourceDbId(7); }, "Schema 7 not defined"},
                        Case{[&] { engine_.SchemaType(8); }, "Schema 8 not defined"},
                        Case{[&] { engine_.DatabaseName(9); }, "Database 9 not defined"},
                        Case{[&] { engine_.DatabaseType(10); }, "Database 10 not defined"}}) {
    try {
      c.call();
      ADD_FAILURE() << c.message;
    } catch (const ETandorError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(e.ErrorKind, 1);
    }
  }
}

TEST_P(ConnectionsTest, ConnectAdminOpensExpandedFileWithItsOwnTransaction) {
  // TASK is set beforehand, so the test can see that ConnectAdmin replaces the built-ins instead
  // of adding to them.
  engine_.ResetBuiltins({"TASK"}, false, {"t1"});
  auto c = engine_.ConnectAdmin(2);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->db()->Connected());
  EXPECT_EQ(ConnectedFile(*c), PathOf(2));
  // DatabaseName holds the expanded template, with HOST, DIR and DBID substituted, and so equals
  // File(2).
  EXPECT_EQ(c->db()->DatabaseName, File(2));
  EXPECT_EQ(c->db()->DefaultTransaction, c->Transaction.get());
  EXPECT_EQ(c->Transaction->Params, (TStrings{"write", "read_committed", "rec_version", "wait"}));
  EXPECT_EQ(c->Props.DBId, 2);
  EXPECT_EQ(c->Props.Name, "Database 2");
  EXPECT_EQ(c->Props.ObjPrefix, "R2$");
  EXPECT_EQ(c->Props.ExtFilePath, "/ext/2");
  // The connection reset the built-ins: DBID set, TASK gone.
  EXPECT_EQ(engine_.GetVariable("DBID", ""), "2");
  EXPECT_EQ(engine_.GetVariable("TASK", "none"), "none");
  EXPECT_NE(log_.Text().find("Connecting \"Database 2\""), std::string::npos) << log_.Text();

  // The transaction works and ends with the connection.
  engine_.ExecStatement(c->db(), "CREATE TABLE T (A INTEGER)");
  EXPECT_FALSE(c->Transaction->InTransaction());
  // An unknown DBID gives an empty result, not an exception.
  EXPECT_FALSE(engine_.ConnectAdmin(99));
}

TEST_P(ConnectionsTest, DialectIsClampedAndPasswordsMayBePlainOrInVariables) {
  // One database reached through several rows.
  const std::string file = "$(HOST)$(DIR)/db1.fdb";
  const std::string plain = "'" + SysdbaPassword() + "'";
  // All four rows reach db1. Dialect 5 is clamped to 3, NULL and 0 give 1, and 2 stays 2. Row 11
  // has a plain password and row 12 a variable holding the scrambled one.
  AddDatabase(11, file, plain, "5");
  AddDatabase(12, file, "'$(SYSPW)'", "NULL");
  AddDatabase(13, file, "'" + scrambledSysdba_ + "'", "0");
  AddDatabase(14, file, "'" + scrambledSysdba_ + "'", "2");
  // A variable may hold the scrambled password itself.
  engine_.WriteEnvValue(db(), "", scrambledSysdba_, "SYSPW");
  const std::pair<int, int> cases[] = {{11, 3}, {12, 1}, {13, 1}, {14, 2}, {1, 3}};
  for (auto [id, dialect] : cases) {
    auto c = engine_.ConnectAdmin(id);
    ASSERT_TRUE(c && c->db()->Connected()) << id;
    EXPECT_EQ(c->db()->SQLDialect, dialect) << id;
    EXPECT_EQ(ConnectedFile(*c), PathOf(1));
  }
  // A wrong password fails with the database named and the password nowhere.
  db_->Exec("UPDATE DATABASES SET ADMINPSW='wrong-Secret-1' WHERE DBID=11");
  // Only the server backend is required to refuse the wrong password. Whenever an EIBError is
  // raised on either backend, its message must name the database and must not contain the
  // password.
  try {
    engine_.ConnectAdmin(11);
    if (GetParam() == Backend::Server) ADD_FAILURE() << "wrong password accepted";
  } catch (const EIBError& e) {
    EXPECT_NE(std::string(e.what()).find("Database 11"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("wrong-Secret-1"), std::string::npos) << e.what();
  }
  const std::string log = log_.Text();
  // The log is searched for the plain, the scrambled and the wrong password. "wrong-Secret" is a
  // prefix of the wrong password, so even a cut-off copy fails the test.
  for (const std::string& secret :
       {SysdbaPassword(), scrambledSysdba_, std::string("wrong-Secret")})
    EXPECT_EQ(log.find(secret), std::string::npos) << "password in the log";
}

TEST_P(ConnectionsTest, ConnectReplUsesTheOfflineDatabaseWithTheMembersLogin) {
  const std::string login = "'SYSDBA'";
  const std::string pw = "'" + scrambledSysdba_ + "'";
  // Group 1 of database 2 has OFFDBID 3 and group 2 has OFFDBID 0. Database 3's dialect is set to
  // 5 to show clamping on the offline path.
  AddMember(1, 0, 1, login, pw);
  AddMember(1, 1, 2, login, pw, "3");
  AddMember(1, 2, 2, login, pw, "0");
  db_->Exec("UPDATE DATABASES SET SQLDIALECT=5 WHERE DBID=3");

  // The arguments are schema, offline flag, DBID and group. Without the offline flag the member's
  // own database 2 is reached, even though its OFFDBID names database 3.
  auto direct = engine_.ConnectRepl(1, false, 2, 1);
  ASSERT_TRUE(direct);
  EXPECT_EQ(ConnectedFile(*direct), PathOf(2));
  EXPECT_EQ(direct->Props.DBId, 2);
  EXPECT_EQ(direct->db()->SQLDialect, 3);

  // With the flag set, database 3 takes the member's place: its name, prefix and the DBID built-in
  // all switch to 3. SCHEMAID and GROUPID keep the member's values, as the expanded "1/1/3" shows.
  auto offline = engine_.ConnectRepl(1, true, 2, 1);
  ASSERT_TRUE(offline);
  EXPECT_EQ(ConnectedFile(*offline), PathOf(3));
  EXPECT_EQ(offline->Props.DBId, 3);
  EXPECT_EQ(offline->Props.Name, "Database 3");
  EXPECT_EQ(offline->Props.ObjPrefix, "R3$");
  EXPECT_EQ(offline->db()->SQLDialect, 3);  // 5 clamped
  EXPECT_EQ(engine_.Expand("$(SCHEMAID)/$(GROUPID)/$(DBID)"), "1/1/3");
  EXPECT_EQ(offline->db()->DefaultTransaction, offline->Transaction.get());

  // OFFDBID 0 means the member itself.
  auto self = engine_.ConnectRepl(1, true, 2, 2);
  ASSERT_TRUE(self);
  EXPECT_EQ(ConnectedFile(*self), PathOf(2));
  EXPECT_EQ(self->Props.DBId, 2);

  // A missing member or a missing schema gives an empty result, not an exception.
  EXPECT_FALSE(engine_.ConnectRepl(1, false, 3, 1));  // no such member
  EXPECT_FALSE(engine_.ConnectRepl(2, true, 2, 1));   // no such schema
}

TEST_P(ConnectionsTest, LocalDatabasesAreRefusedOffTheMainThread) {
  EXPECT_TRUE(TTandor::IsMainThread());
  // The worker stores its outcome in captured variables, which are checked only after join. For
  // the embedded backend a local path is refused with ErrorKind 0; for the server backend the HOST
  // prefix makes the path remote, so the worker connects.
  std::string error;
  int kind = -1;
  bool connected = false;
  std::thread worker([&] {
    EXPECT_FALSE(TTandor::IsMainThread());
    try {
      connected = engine_.ConnectAdmin(1) != nullptr;
    } catch (const ETandorError& e) {
      error = e.what();
      kind = e.ErrorKind;
    }
  });
  worker.join();
  if (GetParam() == Backend::Embedded) {
    EXPECT_EQ(error,
              "Cannot open local server database \"" + PathOf(1) + "\" [DBId:1] in non-VCL thread");
    EXPECT_EQ(kind, 0);
    EXPECT_FALSE(connected);
  } else {
    EXPECT_EQ(error, "");
    EXPECT_TRUE(connected);
  }
  // The check itself, with and without a context.
  std::thread([&] {
    EXPECT_THROW(engine_.CheckLocalServerThread("/data/x.fdb", ""), ETandorError);
    EXPECT_NO_THROW(engine_.CheckLocalServerThread("host:/data/x.fdb", "ctx"));
  }).join();
  EXPECT_NO_THROW(engine_.CheckLocalServerThread("/data/x.fdb", "ctx"));
}

TEST_P(ConnectionsTest, ServiceAttachesToTheServerOfTheDatabase) {
  TIBService service;
  std::string path;
  // The service attaches to the manager of the server that holds database 1. The reported path is
  // the bare path without the host part.
  ASSERT_TRUE(engine_.ConnectAdminService(service, 1, &path));
  EXPECT_TRUE(service.Active());
  EXPECT_EQ(path, PathOf(1));
  EXPECT_EQ(service.ServiceManagerName(),
            GetParam() == Backend::Server ? "localhost/" + std::to_string(Port()) + ":service_mgr"
                                          : "service_mgr");
  EXPECT_NE(log_.Text().find("Connecting service \"Database 1\""), std::string::npos);

  // An unknown DBID returns false and leaves the service inactive.
  TIBService none;
  EXPECT_FALSE(engine_.ConnectAdminService(none, 42));
  EXPECT_FALSE(none.Active());
}

TEST_P(ConnectionsTest, ExpandSecureParamsUnscramblesValues) {
  auto c = engine_.ConnectAdmin(1);
  // The R1$ENVIRONMENT table is created in db1 so that FTPHOST can be resolved under the prefix
  // "R1$", the prefix passed to ExpandSecureParams.
  engine_.ExecStatement(c->db(),
                        "CREATE TABLE \"R1$ENVIRONMENT\" (NAME VARCHAR(50) NOT NULL PRIMARY KEY, "
                        "VAL VARCHAR(1024))");
  engine_.WriteEnvValue(c->db(), "R1$", "ftp.example", "FTPHOST");
  const std::string scrambled = TTandor::ScramblePassword("s3cret", true);
  EXPECT_TRUE(TTandor::IsScrambled(scrambled));
  // Scrambling a value that is already scrambled returns it unchanged.
  EXPECT_EQ(TTandor::ScramblePassword(scrambled, true), scrambled);
  // Variables are expanded from the prefixed table and the scrambled password comes back in plain
  // text. A lone "~" value comes out empty.
  EXPECT_EQ(engine_.ExpandSecureParams("HOST=$(FTPHOST)\nPASSWORD=" + scrambled + "\nBROKEN=~",
                                       c->db(), "R1$"),
            "HOST=ftp.example\nPASSWORD=s3cret\nBROKEN=");
}

// The user list as the service manager sends it: tagged attributes, text
// with a two-byte length, numbers in four bytes, each user led by its name.
TEST(ServiceUserList, ParsesUsersAndRefusesCutData) {
  const std::vector<unsigned char> data{7,   6,   0,   'S', 'Y', 'S', 'D', 'B', 'A', 5,
                                        0,   0,   0,   0,   13,  1,   0,   0,   0,  // SYSDBA, admin
                                        7,   2,   0,   'R', '1', 12,  10,  0,   'R', 'e',
                                        'p', 'l', 'i', 'c', 'a', 't', 'o', 'r',  // R1
                                        6,   7,   0,   0,   0,   1};             // group 7, end
  // Users are returned in the order they appear in the buffer.
  const auto users = ParseUserData(data.data(), data.size());
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].UserName, "SYSDBA");
  EXPECT_TRUE(users[0].Admin);
  EXPECT_EQ(users[1].UserName, "R1");
  EXPECT_EQ(users[1].LastName, "Replicator");
  EXPECT_EQ(users[1].GroupID, 7);
  // Cutting the buffer must raise EIBError rather than return a partial user.
  EXPECT_THROW(ParseUserData(data.data(), 30), EIBError);  // inside "Replicator"
  const unsigned char noName[] = {12, 1, 0, 'x'};
  EXPECT_THROW(ParseUserData(noName, sizeof noName), EIBError);
}

// ------------------------------------------------------------ users

// Users made by a test are deleted afterwards whatever happens: the server's
// security database outlives the test.
class UserCleanup {
 public:
  explicit UserCleanup(std::vector<std::string> users) : users_(std::move(users)) {}
  // The destructor attaches to the test server as SYSDBA and deletes each user. Each delete is
  // guarded, and so is the attach itself, so the destructor never throws.
  ~UserCleanup() {
    try {
      TIBService s;
      s.ServerName = "localhost/" + std::to_string(Port());
      s.Params = SysdbaParams();
      s.Attach();
      for (const auto& u : users_) {
        try {
          s.DeleteUser(u);
        } catch (...) {
          // Not there: fine.
        }
      }
    } catch (...) {
    }
  }

 private:
  std::vector<std::string> users_;
};

// Any EIBError counts as a refused login, so a missing file also gives false.
bool CanLogin(const std::string& file, const std::string& user, const std::string& password) {
  TIBDatabase d;
  d.DatabaseName = file;
  d.Params = {"user_name=" + user, "password=" + password};
  try {
    d.Open();
    return true;
  } catch (const EIBError&) {
    return false;
  }
}

// Names are compared exactly, so the caller must pass the case the server reports.
bool UserOnServer(const std::string& user) {
  TIBService s;
  s.ServerName = "localhost/" + std::to_string(Port());
  s.Params = SysdbaParams();
  s.Attach();
  for (const auto& u : s.DisplayUsers())
    if (u.UserName == user) return true;
  return false;
}

TEST_P(ConnectionsTest, ReplicationUsersAreCreatedChangedAndDropped) {
  if (GetParam() == Backend::Embedded)
    GTEST_SKIP() << "The embedded service manager cannot open the security database while the "
                    "test server holds it; user administration is tested through the server.";
  const std::string suffix = RandomDigits();
  const std::string src = "TR" + suffix + "_SRC";
  const std::string tgt = "TR" + suffix + "_TGT";
  const std::string off = "TR" + suffix + "_OFF";
  // UserCleanup is built before any user exists, so every user is removed even when an assertion
  // ends the test early.
  UserCleanup cleanup({src, tgt, off});
  const std::string pw1 = "Pw1-" + suffix;
  const std::string pw2 = "Pw2-" + suffix;
  const std::string pw3 = "Pw3-" + suffix;
  // The user name is written in lower case and through a variable; the
  // password of the target comes scrambled through a variable.
  engine_.WriteEnvValue(db(), "", "tr" + suffix, "UPFX");
  engine_.WriteEnvValue(db(), "", TTandor::ScramblePassword(pw2, true), "TGTPW");
  AddMember(1, 0, 1, "'$(UPFX)_src'", "'" + TTandor::ScramblePassword(pw1, true) + "'");
  AddMember(1, 1, 2, "'" + tgt + "'", "'$(TGTPW)'");
  // Group 2 is disabled and has a plain password. Group 3 names sysdba with a wrong password.
  // Group 4 has a blank REPLUSER and is disabled.
  AddMember(1, 2, 2, "'" + off + "'", "'" + pw3 + "'", "NULL", 0, "Y");
  AddMember(1, 3, 2, "'sysdba'", "'not-the-sysdba-password'");
  AddMember(1, 4, 2, "'  '", "NULL", "NULL", 0, "Y");

  // The arguments are schema, group and DBID. DBID 0 is resolved to the schema's source database,
  // which is db1.
  engine_.CreateReplUser(1, 0, 0);  // group 0: the schema's source database
  EXPECT_TRUE(CanLogin(File(1), src, pw1));
  {
    TIBService s;
    engine_.ConnectAdminService(s, 1);
    EXPECT_TRUE(engine_.UserExists(s, "tr" + suffix + "_src"));
    const auto users = s.DisplayUsers();
    const auto it = std::find_if(users.begin(), users.end(),
                                 [&](const TUserInfo& u) { return u.UserName == src; });
    ASSERT_NE(it, users.end());
    EXPECT_EQ(it->LastName, "Replicator");
  }
  // The replication connection logs in with that user.
  auto repl = engine_.ConnectRepl(1, false, 1, 0);
  ASSERT_TRUE(repl);
  EXPECT_EQ(
      engine_.QueryValue(repl->db(), "SELECT TRIM(CURRENT_USER) FROM RDB$DATABASE").AsString(),
      src);
  repl.reset();

  // An existing user only gets the new password.
  db_->Exec("UPDATE SCHEMADB SET REPLPSW='" + TTandor::ScramblePassword(pw3, true) +
            "' WHERE GROUPID=0");
  // The user already exists, so only its password changes: pw3 now opens db1 and pw1 no longer
  // does.
  engine_.CreateReplUser(1, 0, 1);
  EXPECT_TRUE(CanLogin(File(1), src, pw3));
  EXPECT_FALSE(CanLogin(File(1), src, pw1));

  // SYSDBA is neither changed nor dropped.
  engine_.CreateReplUser(1, 3, 2);
  engine_.DropReplUser(1, 3, 2);
  EXPECT_TRUE(CanLogin(File(2), "SYSDBA", SysdbaPassword()));

  // A blank REPLUSER or a missing row.
  for (int group : {4, 5}) {
    try {
      engine_.CreateReplUser(1, group, 2);
      ADD_FAILURE() << group;
    } catch (const ETandorError& e) {
      EXPECT_EQ(std::string(e.what()),
                "REPLUSER not defined or SCHEMADB record not found SchemaId: 1, GroupId: " +
                    std::to_string(group) + ", DBId: 2");
    }
    EXPECT_NO_THROW(engine_.DropReplUser(1, group, 2));
  }
  // No such database: nothing happens.
  EXPECT_NO_THROW(engine_.CreateReplUser(1, 1, 77));

  // All enabled members of database 2: the target, not the disabled one.
  engine_.CreateReplUsersOfDatabase(2);
  EXPECT_TRUE(CanLogin(File(2), tgt, pw2));
  EXPECT_FALSE(UserOnServer(off));
  EXPECT_FALSE(engine_.ConfigTransaction().InTransaction());

  // Dropping the users of db2 removes the target user but leaves SYSDBA, the member of group 3.
  engine_.DropReplUsersOfDatabase(2);
  EXPECT_FALSE(UserOnServer(tgt));
  EXPECT_TRUE(UserOnServer("SYSDBA"));
  engine_.DropReplUser(1, 0, 1);
  EXPECT_FALSE(UserOnServer(src));
  EXPECT_FALSE(CanLogin(File(1), src, pw3));

  // The log names each created and dropped user but must hold no password in any form.
  const std::string log = log_.Text();
  EXPECT_NE(log.find("Creating USER \"" + src + "\""), std::string::npos) << log;
  EXPECT_NE(log.find("Dropping USER \"" + tgt + "\""), std::string::npos) << log;
  for (const std::string& secret : {pw1, pw2, pw3, SysdbaPassword(), scrambledSysdba_})
    EXPECT_EQ(log.find(secret), std::string::npos) << "password in the log";
}

// Each test of the suite runs once per backend in AllBackends, and the instance name comes from
// BackendName.
INSTANTIATE_TEST_SUITE_P(Backends, ConnectionsTest, ::testing::ValuesIn(AllBackends()),
                         [](const auto& i) { return std::string(BackendName(i.param)); });

}  // namespace
}  // namespace tandor::test
