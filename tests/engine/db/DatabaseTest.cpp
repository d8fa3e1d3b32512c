/*
 * Exercises the database layer against each backend. It covers values of each column type written
 * through TIBSQL parameters and read through fields, server errors with their codes, parameters
 * for procedures, affected-row counts, cursors closed by commit, statements and transactions that
 * are moved, exact binding of decimal text to doubles, non-ASCII file paths, and a ping that gives
 * up on a silent server. Each test builds its own TestDatabase and runs statements on a
 * transaction of that database. That is why commits close their cursors and closing the database
 * ends the transaction.
 */
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <filesystem>

#include "DateTime.h"
#include "IBSQL.h"
#include "IBTransaction.h"
#include "TcpProxy.h"
#include "TestDatabase.h"

namespace tandor::test {
namespace {

// Parameterised by Backend; each test makes its own TestDatabase from GetParam().
class DatabaseTest : public ::testing::TestWithParam<Backend> {};

// One row has a value in each column, and a second has every parameter but ID cleared to NULL;
// both are read back in ID order.
TEST_P(DatabaseTest, ValuesRoundTripThroughEveryColumnType) {
  TestDatabase t(GetParam());
  t.Exec(
      "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, S SMALLINT, B BIGINT, N NUMERIC(18,4), "
      "N9 NUMERIC(9,2), D DOUBLE PRECISION, F FLOAT, V VARCHAR(20), C CHAR(5), DT DATE, TM TIME, "
      "TS TIMESTAMP, TXT BLOB SUB_TYPE TEXT, BIN BLOB SUB_TYPE 0, BOOL BOOLEAN)");
  auto& tr = t.tr();
  tr.StartTransaction();
  TIBSQL ins(&t.db(), &tr);
  ins.SetSQL(
      "INSERT INTO T VALUES (:ID, :S, :B, :N, :N9, :D, :F, :V, :C, :DT, :TM, :TS, :TXT, :BIN, "
      ":BOOL)");
  TDateTime ts;
  // One stamp fills DATE, TIME and TIMESTAMP, and each column keeps only its part, as the checks
  // below show.
  ASSERT_TRUE(TryParseDateTime("2020-05-06 07:08:09.1234", ts));
  std::string bin(70000, '\0');
  // i*7 wraps modulo 256, and since 7 is odd, every byte value recurs (i=37 gives 259, stored as
  // 3). A lost or altered byte of the 70000 shows.
  for (size_t i = 0; i < bin.size(); ++i) bin[i] = static_cast<char>(i * 7);
  ins.ParamByName("ID").SetInteger(1);
  // Text bound to a SMALLINT parameter reads back as the integer -12.
  ins.ParamByName("S").SetValue(Variant("-12"));
  ins.ParamByName("B").SetInt64(int64_t{1} << 40);
  // Mantissa 123456789012345678 with exponent -4 is 12345678901234.5678, all 18 digits of
  // NUMERIC(18,4).
  ins.ParamByName("N").SetValue(Decimal{123456789012345678, -4});
  ins.ParamByName("N9").SetValue(Variant("1.25"));
  ins.ParamByName("D").SetDouble(0.1);
  ins.ParamByName("F").SetDouble(1.5);
  ins.ParamByName("V").SetString("h\xe9llo");
  ins.ParamByName("C").SetString("ab");
  ins.ParamByName("DT").SetDateTime(ts);
  ins.ParamByName("TM").SetDateTime(ts);
  ins.ParamByName("TS").SetDateTime(ts);
  ins.ParamByName("TXT").SetString(std::string(100000, 'x'));
  ins.ParamByName("BIN").SetString(bin);
  ins.ParamByName("BOOL").SetValue(true);
  ins.ExecQuery();
  EXPECT_EQ(ins.RowsAffected(), 1);
  ins.ParamByName("ID").SetInteger(2);
  // The same prepared insert runs again with only ID set, so row 2 is NULL everywhere else.
  for (const char* n :
       {"S", "B", "N", "N9", "D", "F", "V", "C", "DT", "TM", "TS", "TXT", "BIN", "BOOL"})
    ins.ParamByName(n).Clear();
  ins.ExecQuery();
  tr.Commit();

  tr.StartTransaction();
  TIBSQL q(&t.db(), &tr);
  q.SetSQL("SELECT * FROM T ORDER BY ID");
  q.ExecQuery();
  ASSERT_FALSE(q.Eof());
  EXPECT_EQ(q.FieldByName("S").AsInteger(), -12);
  EXPECT_EQ(q.FieldByName("B").AsInt64(), int64_t{1} << 40);
  EXPECT_EQ(q.FieldByName("N").AsString(), "12345678901234.5678");
  EXPECT_EQ(q.FieldByName("N9").AsString(), "1.25");
  EXPECT_EQ(q.FieldByName("D").AsDouble(), 0.1);
  EXPECT_EQ(q.FieldByName("V").AsString(), "h\xe9llo");
  // CHAR(5) reads back padded with blanks to five characters.
  EXPECT_EQ(q.FieldByName("C").AsString(), "ab   ");
  EXPECT_EQ(DateTimeToIsoText(q.FieldByName("DT").AsDateTime()), "2020-05-06 00:00:00.0000");
  // A TIME reads back with the date part 1899-12-30.
  EXPECT_EQ(DateTimeToIsoText(q.FieldByName("TM").AsDateTime()), "1899-12-30 07:08:09.1234");
  EXPECT_EQ(DateTimeToIsoText(q.FieldByName("TS").AsDateTime()), "2020-05-06 07:08:09.1234");
  EXPECT_EQ(q.FieldByName("TXT").AsString().size(), 100000u);
  EXPECT_EQ(q.FieldByName("BIN").AsString(), bin);
  EXPECT_TRUE(q.FieldByName("BOOL").AsVariant().AsBoolean());
  // The lowercase "txt" still finds column TXT.
  EXPECT_EQ(q.FieldByName("txt").Info().SQLType, kSqlBlob);
  EXPECT_EQ(q.FieldByName("N").Info().Scale, -4);
  q.Next();
  ASSERT_FALSE(q.Eof());
  // Field 0 is ID, the one non-null column of row 2.
  for (size_t i = 1; i < q.FieldCount(); ++i)
    EXPECT_TRUE(q.Fields(i).IsNull()) << q.Fields(i).Name();
  q.Next();
  EXPECT_TRUE(q.Eof());
  tr.Commit();
}

// A missing table must give the general dynamic-SQL code, the table code among its codes, and an
// SQLSTATE.
TEST_P(DatabaseTest, ErrorsCarryCodeAndSqlState) {
  TestDatabase t(GetParam());
  t.tr().StartTransaction();
  TIBSQL q(&t.db(), &t.tr());
  q.SetSQL("SELECT * FROM NO_SUCH_TABLE");
  try {
    q.ExecQuery();
    FAIL() << "no error";
  } catch (const EIBError& e) {
    EXPECT_EQ(e.IBErrorCode(), 335544569);  // dynamic SQL error
    EXPECT_TRUE(e.HasCode(335544580));      // table unknown
    EXPECT_EQ(e.SQLState(), "42S02");
    EXPECT_NE(std::string(e.what()).find("NO_SUCH_TABLE"), std::string::npos);
  }
  t.tr().Rollback();
}

// The colon of :A in the procedure body must stay in the text; only the statement's own :A becomes
// a parameter.
TEST_P(DatabaseTest, ParamCheckOffKeepsColonsForProcedureBodies) {
  TestDatabase t(GetParam());
  t.Exec("CREATE PROCEDURE P (A INTEGER) RETURNS (R INTEGER) AS BEGIN R = :A * 2; SUSPEND; END");
  t.tr().StartTransaction();
  TIBSQL q(&t.db(), &t.tr());
  q.SetSQL("SELECT R FROM P(:A)");
  // Lowercase "a" still finds parameter A.
  q.ParamByName("a").SetInteger(21);
  q.ExecQuery();
  EXPECT_EQ(q.Fields(0).AsInteger(), 42);
  q.SetSQL("EXECUTE PROCEDURE P(:A)");
  q.ParamByName("A").SetInteger(5);
  q.ExecQuery();
  // EXECUTE PROCEDURE gives one row of outputs, so Eof is false and R is readable by name.
  EXPECT_FALSE(q.Eof());
  EXPECT_EQ(q.FieldByName("R").AsInteger(), 10);
  t.tr().Commit();
}

// The count is fetched only when asked for; it must belong to the latest
// execution, also after a commit or when the statement is unprepared.
TEST_P(DatabaseTest, RowsAffectedBelongsToTheLatestExecution) {
  TestDatabase t(GetParam());
  t.Exec("CREATE TABLE R (ID INTEGER)");
  t.Exec(
      "INSERT INTO R SELECT 1 FROM RDB$DATABASE UNION ALL SELECT 2 FROM RDB$DATABASE "
      "UNION ALL SELECT 3 FROM RDB$DATABASE");
  t.tr().StartTransaction();
  TIBSQL q(&t.db(), &t.tr());
  q.SetSQL("UPDATE R SET ID=ID WHERE ID<=:N");
  const struct {
    int n;
    int64_t rows;
  } cases[] = {{3, 3}, {0, 0}, {2, 2}};
  for (const auto& c : cases) {
    q.ParamByName("N").SetInteger(3);
    q.ExecQuery();  // never read: must not leak into the next count
    q.ParamByName("N").SetInteger(c.n);
    q.ExecQuery();
    EXPECT_EQ(q.RowsAffected(), c.rows) << "N=" << c.n;
    EXPECT_EQ(q.RowsAffected(), c.rows) << "asked twice, N=" << c.n;
  }
  // Reruns the last case, N=2; the count must still be 2 after CommitRetaining.
  q.ExecQuery();
  t.tr().CommitRetaining();
  EXPECT_EQ(q.RowsAffected(), 2);
  q.ParamByName("N").SetInteger(1);
  q.ExecQuery();
  // The count of the N=1 run must survive Unprepare.
  q.Unprepare();
  EXPECT_EQ(q.RowsAffected(), 1);
  t.tr().Commit();
}

TEST_P(DatabaseTest, CommitClosesOpenCursors) {
  TestDatabase t(GetParam());
  t.tr().StartTransaction();
  TIBSQL q(&t.db(), &t.tr());
  q.SetSQL("SELECT 1 FROM RDB$RELATIONS");
  q.ExecQuery();
  EXPECT_TRUE(q.Open());
  // Commit of the transaction closes the open cursor, and Eof then reads true.
  t.tr().Commit();
  EXPECT_FALSE(q.Open());
  EXPECT_TRUE(q.Eof());
}

// A moved statement keeps its cursor and its place in the transaction; a
// moved transaction takes its statements and its place in the database
// along, so commits still close the cursors and closing the database still
// ends the transaction.
TEST_P(DatabaseTest, MovedStatementsAndTransactionsKeepTheirHandles) {
  TestDatabase t(GetParam());
  t.Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY)");
  t.Exec("INSERT INTO T VALUES (1)");
  t.Exec("INSERT INTO T VALUES (2)");
  t.Exec("INSERT INTO T VALUES (3)");
  TIBTransaction tr(&t.db(), {"read", "read_committed", "rec_version", "nowait"});
  tr.StartTransaction();
  TIBSQL q(&t.db(), &tr);
  q.SetSQL("SELECT ID FROM T ORDER BY ID");
  q.ExecQuery();
  ASSERT_EQ(q.Fields(0).AsInteger(), 1);

  // The move takes the cursor, still on row 1; the source is left neither prepared nor open.
  TIBSQL moved(std::move(q));
  EXPECT_FALSE(q.Prepared());
  EXPECT_FALSE(q.Open());
  ASSERT_TRUE(moved.Open());
  moved.Next();
  EXPECT_EQ(moved.Fields(0).AsInteger(), 2);

  // The moved transaction keeps the statement, which now points to movedTr and goes on to row 3.
  TIBTransaction movedTr(std::move(tr));
  EXPECT_FALSE(tr.InTransaction());
  EXPECT_EQ(tr.DefaultDatabase(), nullptr);
  ASSERT_TRUE(movedTr.InTransaction());
  EXPECT_EQ(moved.Transaction(), &movedTr);
  moved.Next();
  EXPECT_EQ(moved.Fields(0).AsInteger(), 3);
  movedTr.Commit();
  // Committing through movedTr closes the moved statement's cursor.
  EXPECT_FALSE(moved.Open());

  // Assigning over a prepared statement frees that one first.
  movedTr.StartTransaction();
  TIBSQL other(&t.db(), &movedTr);
  other.SetSQL("SELECT COUNT(*) FROM T");
  other.ExecQuery();
  other = std::move(moved);
  // other now holds the moved statement's SQL, and it executes from row 1.
  EXPECT_EQ(other.SQL(), "SELECT ID FROM T ORDER BY ID");
  other.ExecQuery();
  EXPECT_EQ(other.Fields(0).AsInteger(), 1);

  // Closing the database ends movedTr and closes other's cursor, although both were reached
  // through moves.
  t.db().Close();
  EXPECT_FALSE(movedTr.InTransaction());
  EXPECT_FALSE(other.Open());
}

// The server reads a decimal text into a double inexactly, and refuses
// some (4.9e-324 is "out of range" to it): texts bound to floating-point
// parameters are read by the client.
TEST_P(DatabaseTest, TextsBoundToDoubleParametersAreReadExactly) {
  TestDatabase t(GetParam());
  t.Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, D DOUBLE PRECISION, F FLOAT)");
  // 4.9e-324 is the smallest denormal double. -0 must keep its sign bit, which == cannot check,
  // hence the bit_cast below.
  const std::vector<std::pair<const char*, double>> cases = {
      {"0.30000000000000004", 0.1 + 0.2},
      {"4.9e-324", 4.9e-324},
      {"-2.5e-300", -2.5e-300},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"-0", -0.0},
      {"0.10000000149011612", 0.10000000149011612}};
  t.tr().StartTransaction();
  TIBSQL ins(&t.db(), &t.tr());
  ins.SetSQL("INSERT INTO T VALUES (:ID, :D, :F)");
  int id = 0;
  for (const auto& [text, value] : cases) {
    ins.ParamByName("ID").SetInteger(++id);
    ins.ParamByName("D").SetString(text);
    ins.ParamByName("F").SetString("0.10000000149011612");  // 0.1f exactly
    ins.ExecQuery();
  }
  TIBSQL sel(&t.db(), &t.tr());
  // Selects by the same text, so the bound value must equal the stored double bit for bit.
  sel.SetSQL("SELECT D, F FROM T WHERE D = :D");
  id = 0;
  for (const auto& [text, value] : cases) {
    sel.ParamByName("D").SetString(text);
    sel.ExecQuery();
    ASSERT_FALSE(sel.Eof()) << text;
    EXPECT_EQ(std::bit_cast<uint64_t>(sel.Fields(0).AsDouble()), std::bit_cast<uint64_t>(value))
        << text;
    EXPECT_EQ(sel.Fields(1).AsDouble(), static_cast<double>(0.1f)) << text;
    // Closes the cursor before the next case executes sel again.
    sel.Close();
  }
  t.tr().Commit();
}

// Paths are bytes (UTF-8 here), whatever the locale of the process.
TEST_P(DatabaseTest, NonAsciiPathsAreAccepted) {
  TempDir dir("paths");
  // The folder and file names both begin with one non-ASCII two-byte UTF-8 sequence.
  const std::filesystem::path folder = dir.path() /
                                       "\xC3\xA4"
                                       "cfg";
  std::filesystem::create_directories(folder);
  // Opens the folder to every user, so a server process under another account can create the
  // database there.
  std::filesystem::permissions(folder, std::filesystem::perms::all);
  const std::filesystem::path file = folder /
                                     "\xC3\xA4"
                                     "cfg.fdb";
  TIBDatabase db;
  db.DatabaseName = ConnectionString(GetParam(), file);
  db.Params = SysdbaParams();
  db.CreateDatabase(4096, "NONE");
  db.Close();
  // Reopening by the same non-ASCII path shows the name is found again, not only created.
  db.Open();
  EXPECT_TRUE(db.Connected());
  EXPECT_TRUE(std::filesystem::exists(file));
  db.DropDatabase();
}

// A server that stops answering (here: a forwarder that passes nothing any
// more while keeping the connection open) must not hang the ping.
TEST(ConnectionTest, PingOrForceCloseGivesUpOnAPeerThatStopsAnswering) {
  // Only the server backend, since the proxy forwards a TCP port.
  TestDatabase t(Backend::Server);
  t.db().Close();
  TcpProxy proxy(Port());
  TIBDatabase db;
  // Connects through the proxy's port instead of the server's own.
  db.DatabaseName = "localhost/" + std::to_string(proxy.Port()) + ":" + t.file().string();
  db.Params = SysdbaParams();
  // The ping waits 500 ms before it gives up and closes the connection.
  db.PingTimeoutMs = 500;
  db.Open();
  EXPECT_TRUE(db.PingOrForceClose());
  EXPECT_TRUE(db.Connected());

  // The proxy keeps the connection open but forwards nothing from here on.
  proxy.Freeze();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(db.PingOrForceClose());
  EXPECT_FALSE(db.Connected());
  // The 20 s bound is loose and only shows that the call did not hang.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// Runs each DatabaseTest case once per backend, named by BackendName.
INSTANTIATE_TEST_SUITE_P(Backends, DatabaseTest, ::testing::ValuesIn(AllBackends()),
                         [](const auto& i) { return std::string(BackendName(i.param)); });

}  // namespace
}  // namespace tandor::test
