/*
 * Exercises TTandor's static text and value helpers, and the engine's query, statement, logging,
 * metadata, dataset and message-pump behaviour. Tests on the EngineTest fixture run once per
 * backend and use its engine_, db(), db_ and log_. The lost-connection test starts its own server
 * process in a temporary directory and kills it partway through. Each trace and error-log check
 * searches the whole captured log text for an expected fragment.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "DateTime.h"
#include "EngineFixture.h"

namespace tandor::test {
namespace {

// With a first argument of 3, names keep their case and get double quotes; with 1 they are trimmed
// and upper-cased with no quotes.
TEST(Frame, QuotingAndValueHelpers) {
  // The trailing space is dropped and the inner quote is doubled, so a"b becomes "a""b" inside
  // outer quotes.
  EXPECT_EQ(TTandor::QuoteIdent(3, "a\"b "), "\"a\"\"b\"");
  EXPECT_EQ(TTandor::QuoteIdent(1, " abc "), "ABC");
  // With 3 only the trailing space goes, so the leading space and the case stay; with 1 both
  // spaces go and the name is upper-cased.
  EXPECT_EQ(TTandor::NormalizeIdent(3, " Ab "), " Ab");
  EXPECT_EQ(TTandor::NormalizeIdent(1, " Ab "), "AB");
  // A zero TDateTime gives the NULL literal rather than a date.
  EXPECT_EQ(TTandor::DateTimeToSQL(TDateTime{0}), "NULL");
  EXPECT_EQ(TTandor::DateTimeToSQL(EncodeDateTime({2021, 3, 4, 5, 6, 7, 0})),
            "'04.03.2021 05:06:07'");
  EXPECT_EQ(TTandor::QuoteSQLString("it's"), "it''s");
  // Only the star that would close a comment is escaped (\2A), along with the backslash (\5C) and
  // the newline (\0A); the star in "*c" stays.
  EXPECT_EQ(TTandor::EscapeComment("a*/b\\\n*c"), "a\\2A/b\\5C\\0A*c");
  // Quote and backslash each get a backslash, and the control byte 0x01 is written as \x01.
  EXPECT_EQ(TTandor::EscapeLogValue("a'b\\\x01"), "a\\'b\\\\\\x01");
  // An empty id list gives an empty string, and the prefix and suffix are dropped too.
  EXPECT_EQ(TTandor::IdCondition({}, "X", " AND ", ""), "");
  // One id gives "X=3" and two or more give an IN list; the prefix and suffix go around either
  // form.
  EXPECT_EQ(TTandor::IdCondition({3}, "X", " AND ", ""), " AND X=3");
  EXPECT_EQ(TTandor::IdCondition({1, 2}, "X", "(", ")"), "(X IN (1,2))");
  // Zero counts as NULL, while negative values are written as they are.
  EXPECT_EQ(TTandor::IntOrNull(0), "NULL");
  EXPECT_EQ(TTandor::IntOrNull(-4), "-4");
  // Empty pieces between two separators are kept, and JoinStrings puts them back.
  EXPECT_EQ(TTandor::SplitString("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(TTandor::JoinStrings({"a", "", "b"}, ";"), "a;;b");
}

// The first list must be recognised as lost-connection codes and the second must not; streaming c
// names the code that fails.
TEST(Frame, LostConnectionCodes) {
  for (int64_t c :
       {335544719, 335544721, 335544726, 335544727, 335544741, 335544856, 335544528, 335544648})
    EXPECT_TRUE(TTandor::IsLostConnectionCode(c)) << c;
  for (int64_t c : {335544569, 335544580, 335544665, 335544718, 335544728})
    EXPECT_FALSE(TTandor::IsLostConnectionCode(c)) << c;
}

TEST_P(EngineTest, QueryValueShapes) {
  // No row gives a null Variant, one column gives a scalar, and several columns give an array
  // whose text blob reads as a string.
  EXPECT_TRUE(engine_.QueryValue(db(), "SELECT 1 FROM RDB$DATABASE WHERE 1=0").IsNull());
  EXPECT_EQ(engine_.QueryValue(db(), "SELECT 42 FROM RDB$DATABASE").AsInteger(), 42);
  const Variant v =
      engine_.QueryValue(db(), "SELECT 1, 'x', CAST('b' AS BLOB SUB_TYPE TEXT) FROM RDB$DATABASE");
  ASSERT_TRUE(v.IsArray());
  ASSERT_EQ(v.AsArray().size(), 3u);
  EXPECT_EQ(v.AsArray()[1].AsString(), "x");
  EXPECT_EQ(v.AsArray()[2].AsString(), "b");
  // QueryValue must not leave the configuration transaction open after it returns.
  EXPECT_FALSE(engine_.ConfigTransaction().InTransaction());
}

TEST_P(EngineTest, ExecStatementLeavesCallersTransactionOpen) {
  db_->Exec("CREATE TABLE T (X INTEGER)");
  TIBTransaction tr(db(), {"write", "read_committed", "rec_version", "wait"});
  tr.StartTransaction();
  EXPECT_EQ(engine_.ExecStatement(db(), "INSERT INTO T VALUES (1)", &tr), 1);
  EXPECT_TRUE(tr.InTransaction());
  // A failing statement under the caller's transaction throws but leaves that transaction open;
  // the rollback then undoes the first insert, so the count is 0.
  EXPECT_THROW(engine_.ExecStatement(db(), "INSERT INTO NOPE VALUES (1)", &tr), EIBError);
  EXPECT_TRUE(tr.InTransaction());
  tr.Rollback();
  EXPECT_EQ(engine_.QueryValue(db(), "SELECT COUNT(*) FROM T").AsInteger(), 0);
  // Without a caller's transaction the statement commits by itself.
  EXPECT_EQ(engine_.ExecStatement(db(), "INSERT INTO T VALUES (2)"), 1);
  // A second connection with its own read transaction sees the row inserted on the line above,
  // which shows that statement committed without a caller transaction.
  auto other = db_->Connect();
  TIBTransaction tr2(other.get(), {"read", "read_committed", "rec_version", "nowait"});
  other->DefaultTransaction = &tr2;
  EXPECT_EQ(engine_.QueryValue(other.get(), "SELECT COUNT(*) FROM T").AsInteger(), 1);
}

TEST_P(EngineTest, FailedStatementIsLoggedWithoutTrailingLineBreaks) {
  engine_.LogErrSQLCmds = true;
  engine_.LogErrSQLParams = true;
  TIBTransaction& tr = engine_.ConfigTransaction();
  tr.StartTransaction();
  TIBSQL q(db(), &tr);
  // The unknown column X makes the statement fail; the trailing \r\n shows that the logged text is
  // trimmed before the log's own line break.
  q.SetSQL("SELECT * FROM RDB$DATABASE WHERE RDB$RELATION_ID=:ID AND X=:Y\r\n");
  EXPECT_THROW(engine_.RunQuery(q), EIBError);
  tr.Rollback();
  const std::string log = log_.Text();
  EXPECT_NE(log.find("SQL exec error \""), std::string::npos) << log;
  EXPECT_NE(log.find("in \"SELECT * FROM RDB$DATABASE WHERE RDB$RELATION_ID=:ID AND X=:Y\"\r\n"),
            std::string::npos)
      << log;
}

// Secrets travel as statement parameters so that no logged SQL text shows
// them; the parameter log and the SQL trace must not show them either.
TEST_P(EngineTest, SecretParametersAreMaskedInErrorLogAndTrace) {
  engine_.LogErrSQLCmds = true;
  engine_.LogErrSQLParams = true;
  engine_.ExecStatement(db(),
                        "CREATE TABLE XENVIRONMENT (NAME VARCHAR(50) NOT NULL PRIMARY KEY, "
                        "VAL VARCHAR(4))");
  // Too long for VAL: the insert fails and its parameters are logged.
  EXPECT_THROW(engine_.WriteEnvValue(db(), "X", "hunter2-secret", "Pass"), EIBError);
  std::string log = log_.Text();
  // The name argument "Pass" appears upper-cased as 'PASS', while the VAL parameter that carries
  // the secret appears only as ***.
  EXPECT_NE(log.find("\"NAME\"='PASS'"), std::string::npos) << log;
  EXPECT_NE(log.find("\"VAL\"=***"), std::string::npos) << log;
  EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;

  // Traced: statements with their parameters, a password column's value
  // masked by its name, other values and NULL shown.
  db()->TraceFlags = kTraceAll;
  TIBTransaction& tr = engine_.ConfigTransaction();
  engine_.StartTrans(tr);
  TIBSQL q(db(), &tr);
  const std::string sql =
      "SELECT COUNT(*) FROM RDB$DATABASE WHERE CAST(:ADMINPSW AS VARCHAR(20)) <> CAST(:NAME AS "
      "VARCHAR(20)) OR CAST(:NOTE AS VARCHAR(5)) IS NULL";
  q.SetSQL(sql);
  // NOTE is never set, so the trace must show it as NULL.
  q.ParamByName("ADMINPSW").SetString("masterkey");
  q.ParamByName("NAME").SetString("visible");
  engine_.RunQuery(q);
  engine_.CloseQuery(q, false);
  engine_.WriteEnvValue(db(), "X", "abc", "Short", &tr);
  engine_.CommitTrans(tr, false);
  // Tracing is switched off before the log is read, so no later statement adds trace lines.
  db()->TraceFlags = 0;
  log = log_.Text();
  const std::string name = db()->DatabaseName;
  EXPECT_NE(log.find("SQL trace \"" + name + "\": start transaction"), std::string::npos) << log;
  EXPECT_NE(log.find("SQL trace \"" + name + "\": execute \"" + sql +
                     "\" with \"ADMINPSW\"=***,\"NAME\"='visible',\"NOTE\"=NULL"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("with \"NAME\"='SHORT',\"VAL\"=***"), std::string::npos) << log;
  EXPECT_NE(log.find("SQL trace \"" + name + "\": commit"), std::string::npos) << log;
  EXPECT_EQ(log.find("masterkey"), std::string::npos) << log;
  EXPECT_EQ(log.find("'abc'"), std::string::npos) << log;
}

TEST_P(EngineTest, MetadataOperations) {
  // The quote inside the name must survive quoting; the second create reports false because the
  // table already exists.
  EXPECT_TRUE(engine_.CreateObject(db(), okTable, "(ID INTEGER NOT NULL PRIMARY KEY, A VARCHAR(7))",
                                   "T'Q"));
  EXPECT_FALSE(engine_.CreateObject(db(), okTable, "(ID INTEGER)", "T'Q"));
  EXPECT_TRUE(engine_.ObjectExists(db(), okTable, "T'Q"));
  EXPECT_TRUE(engine_.FieldExists(db(), "T'Q", "A"));
  EXPECT_FALSE(engine_.FieldExists(db(), "T'Q", "B"));
  EXPECT_EQ(engine_.FieldLength(db(), "T'Q", "A"), 7);
  // A field that does not exist gives a length of -1.
  EXPECT_EQ(engine_.FieldLength(db(), "T'Q", "B"), -1);
  TTandor::TFieldTypeInfo info;
  ASSERT_TRUE(engine_.FieldTypeInfo(db(), "T'Q", "A", info));
  EXPECT_EQ(info.TypeName, "VARYING");
  EXPECT_TRUE(engine_.CreateObject(db(), okGenerator, "", "G"));
  // The first call with step 5 gives 5, a step of 0 reads the current value, and an unknown
  // generator gives 0.
  EXPECT_EQ(engine_.GeneratorValue(db(), "G", 5), 5);
  EXPECT_EQ(engine_.GeneratorValue(db(), "G", 0), 5);
  EXPECT_EQ(engine_.GeneratorValue(db(), "NOGEN", 1), 0);
  // A view depending on the table keeps it alive.
  db_->Exec("CREATE VIEW V AS SELECT ID FROM \"T'Q\"");
  // With the view in place the drop does not throw; it logs the dependency and the table stays.
  engine_.DropObject(db(), okTable, false, "T'Q");
  EXPECT_TRUE(engine_.ObjectExists(db(), okTable, "T'Q"));
  EXPECT_NE(log_.Text().find("An object is depending on \"T'Q\""), std::string::npos);
  db_->Exec("DROP VIEW V");
  engine_.DropObject(db(), okTable, true, "T'Q");
  EXPECT_FALSE(engine_.ObjectExists(db(), okTable, "T'Q"));
  // Here the result equals the fourth argument, 1024, and no XTEST_VARCHAR domain exists after the
  // call.
  EXPECT_EQ(engine_.MaxVarcharLength(db(), "X", 255, 1024), 1024);
  EXPECT_FALSE(engine_.ObjectExists(db(), okDomain, "XTEST_VARCHAR"));
}

// The connection is reported lost only when the server is really gone; the
// server is killed here, so this runs against the private server alone.
TEST(LostConnection, ServerKilledMidSessionIsDetectedAndClosed) {
  // Start a second private server on its own port sharing the test bed root.
  const std::string root = Root().string();
  // One port above the fixture's server, so the two servers do not collide.
  const int port = Port() + 1;
  TempDir dir("lost");
  // The configuration is copied line by line; rfind(prefix, 0) == 0 is a starts-with test that
  // picks the port and security database lines to rewrite.
  const std::string conf = (dir.path() / "firebird.conf").string();
  {
    std::ifstream in(root + "/firebird.conf");
    std::ofstream out(conf);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("RemoteServicePort", 0) == 0)
        line = "RemoteServicePort = " + std::to_string(port);
      if (line.rfind("SecurityDatabase", 0) == 0)
        line = "SecurityDatabase = " + (dir.path() / "security3.fdb").string();
      out << line << "\n";
    }
  }
  // Shared server files are linked from the root instead of copied; only the security database and
  // the lock directory belong to this server alone.
  for (const char* f : {"plugins", "intl", "firebird.msg", "plugins.conf", "lib", "udf"})
    std::filesystem::create_symlink(std::filesystem::path(root) / f, dir.path() / f);
  std::filesystem::copy_file(std::filesystem::path(root) / "security3.copy.fdb",
                             dir.path() / "security3.fdb");
  std::ofstream(dir.path() / "databases.conf")
      << "security.db = " << (dir.path() / "security3.fdb").string() << "\n";
  std::filesystem::create_directories(dir.path() / "lock");
  // The child points FIREBIRD and FIREBIRD_LOCK at the temporary directory and then execs the
  // server; if the exec fails, _exit(127) keeps the child from running the rest of the test.
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("FIREBIRD", dir.path().c_str(), 1);
    setenv("FIREBIRD_LOCK", (dir.path() / "lock").c_str(), 1);
    execl("/usr/sbin/firebird", "firebird", static_cast<char*>(nullptr));
    _exit(127);
  }
  const std::string file = (dir.path() / "lost.fdb").string();
  TIBDatabase db;
  db.DatabaseName = "localhost/" + std::to_string(port) + ":" + file;
  db.Params = SysdbaParams();
  // The server may take a while to listen on a loaded machine.
  bool created = false;
  // Up to 600 tries 100 ms apart, so about 60 seconds for the server to accept connections.
  for (int i = 0; i < 600 && !created; ++i) {
    try {
      db.CreateDatabase(4096, "NONE");
      created = true;
    } catch (const EIBError&) {
      usleep(100000);
    }
  }
  // The child is killed and reaped before the assertion fails, so no server process outlives the
  // test.
  if (!created) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  ASSERT_TRUE(created);
  TIBTransaction tr(&db, {"write", "read_committed", "rec_version", "wait"});
  db.DefaultTransaction = &tr;
  TTandor engine;
  EXPECT_EQ(engine.QueryValue(&db, "SELECT 1 FROM RDB$DATABASE").AsInteger(), 1);
  // SIGKILL gives the server no chance to close connections; waitpid makes sure it is gone before
  // the next query.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  TIBSQL q(&db, &tr);
  q.SetSQL("SELECT 1 FROM RDB$DATABASE");
  bool failed = false;
  try {
    // Either the start or the query fails; the error must name the database, be classed as a lost
    // connection, and leave db disconnected.
    engine.StartTrans(tr);
    engine.RunQuery(q);
  } catch (const EIBError& e) {
    EXPECT_NE(std::string(e.what()).find(db.DatabaseName), std::string::npos) << e.what();
    failed = true;
    EXPECT_TRUE(engine.IsConnectionLost(e, &db));
  }
  EXPECT_TRUE(failed);
  EXPECT_FALSE(db.Connected());
  // Closing with ignoreLost swallows; a different error still raises.
  EXPECT_NO_THROW(engine.RollbackTrans(tr, false, true));
}

// The suite is instantiated for each backend from AllBackends, and each test is named after its
// backend.
INSTANTIATE_TEST_SUITE_P(Backends, EngineTest, ::testing::ValuesIn(AllBackends()),
                         [](const auto& i) { return std::string(BackendName(i.param)); });

}  // namespace
}  // namespace tandor::test

namespace tandor::test {
namespace {

// NUMERIC(9,2) maps to ftBCD with precision 9 while NUMERIC(18,6) maps to ftFloat. FieldToSQL
// quotes values, writes time parts with '-', and writes blobs as NULL followed by their text in a
// comment escaped as EscapeComment does.
TEST_P(EngineTest, DataSetFieldTypesAndSqlLiterals) {
  db_->Exec(
      "CREATE TABLE T (I INTEGER, S SMALLINT, N NUMERIC(9,2), NB NUMERIC(18,6), B BIGINT, "
      "D DOUBLE PRECISION, V VARCHAR(10), DT DATE, TM TIME, TS TIMESTAMP, M BLOB SUB_TYPE TEXT, "
      "BL BLOB SUB_TYPE 0, NL INTEGER)");
  db_->Exec(
      "INSERT INTO T VALUES (1, 2, 3.25, 4.5, 5, 1.5, 'it''s', '2021-03-04', '05:06:07.8900', "
      "'2021-03-04 05:06:07.1230', 'a*/b', 'x', NULL)");
  TIBTransaction& tr = engine_.ConfigTransaction();
  engine_.StartTrans(tr);
  TIBDataSet2 ds(db(), &tr);
  // The db key column is selected but, as the count below shows, gets no field of its own.
  ds.SetSelectSQL("SELECT T.*, RDB$DB_KEY AS IBX_INTERNAL_DBKEY FROM T");
  engine_.OpenDataSet(ds);
  using F = TFieldType;
  const std::vector<std::tuple<const char*, F, int, std::string>> expected = {
      {"I", F::ftInteger, 0, "'1'"},
      {"S", F::ftSmallint, 0, "'2'"},
      {"N", F::ftBCD, 9, "'3.25'"},
      {"NB", F::ftFloat, 0, "'4.500000'"},
      {"B", F::ftLargeint, 0, "'5'"},
      {"D", F::ftFloat, 0, "'1.5'"},
      {"V", F::ftString, 0, "'it''s'"},
      {"DT", F::ftDate, 0, "'2021-03-04'"},
      {"TM", F::ftTime, 0, "'05-06-07.890'"},
      {"TS", F::ftDateTime, 0, "'2021-03-04 05-06-07.123'"},
      {"M", F::ftMemo, 0, "NULL /*a\\2A/b*/"},
      {"BL", F::ftBlob, 0, "NULL /*x*/"},
      {"NL", F::ftInteger, 0, "NULL"},
  };
  ASSERT_EQ(ds.FieldCount(), expected.size());  // the db key column gets no field
  for (const auto& [name, type, precision, sql] : expected) {
    const TDataSetField f = ds.FieldByName(name);
    EXPECT_EQ(f.DataType(), type) << name;
    EXPECT_EQ(f.Def().Precision, precision) << name;
    EXPECT_EQ(TTandor::FieldToSQL(f), sql) << name;
  }
  engine_.CloseDataSet(ds, false);
  engine_.CommitTrans(tr, false);
}

// The pump callback counts its calls; once it returns false, StopRequested reports true.
TEST(Frame, PumpMessagesActsOnlyOnTheInstallingThread) {
  int pumped = 0;
  bool quit = false;
  InstallMessagePump([&] {
    ++pumped;
    return !quit;
  });
  TTandor engine;
  engine.PumpMessages();
  EXPECT_EQ(pumped, 1);
  EXPECT_FALSE(engine.StopRequested());
  // A call from another thread must not run the callback, so the count stays 1.
  std::thread([&] { engine.PumpMessages(); }).join();
  EXPECT_EQ(pumped, 1);
  quit = true;
  engine.PumpMessages();
  EXPECT_TRUE(engine.StopRequested());
  // The lambda captures locals by reference, so it is uninstalled before they go out of scope.
  InstallMessagePump(nullptr);
}

}  // namespace
}  // namespace tandor::test
