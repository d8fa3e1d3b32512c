// Synchronization and conflict reports through the command line, after a
// real online run left a conflict in the source's MAN table.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "CliDatabases.h"
#include "IBSQL.h"
#include "RunTool.h"
#include "Scramble.h"
#include "TestDatabase.h"
#include "TestLogin.h"

namespace tandor::test {
namespace {

class CliSync : public ::testing::TestWithParam<Backend> {};

TEST_P(CliSync, ConflictShownAsXmlAndTargetRepairedBySync) {
  const Backend b = GetParam();
  CliDatabases dbs(b, "clisync");
  TestDatabase &cfg = dbs.cfg, &src = dbs.src, &tgt = dbs.tgt;
  auto tandor = [&](const std::string& args) { return dbs.Tandor(args); };
  const TestLogin repl("SYNCREPL", "sync-pw");
  const std::string& replPassword = repl.Password();
  for (TestDatabase* d : {&src, &tgt})
    d->Exec("CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(60))");
  ASSERT_EQ(tandor("config create").status, 0);
  dbs.AddSchema("Target", repl.Name(), replPassword);
  for (const char* step : {"discover --schema 1 --group 1", "deploy --schema 1 --group 0",
                           "deploy --schema 1 --group 1 --db 2"}) {
    const Result r = tandor(step);
    ASSERT_EQ(r.status, 0) << step << ": " << r.out;
  }
  // Conflicts of NAME are reported; the relation synchronizes both ways.
  cfg.Exec("UPDATE FIELDS SET OPTIONS=16 WHERE FIELDNAME='NAME'");
  // Without a WHERE clause, this setting applies to every relation.
  cfg.Exec("UPDATE RELATIONS SET SYNCACTIONS='36'");

  src.Exec("INSERT INTO ITEMS VALUES (1, 'one')");
  src.Exec("INSERT INTO ITEMS VALUES (2, 'two')");
  // This first run brings rows 1 and 2 to the target.
  Result r = tandor("replicate online --db 1");
  ASSERT_EQ(r.status, 0) << r.out;
  // The target then diverges. Row 1 gets a name containing < and >, which the XML must escape, and
  // it gains a row 9 that the source lacks.
  tgt.Exec("UPDATE ITEMS SET NAME = 'target <1>' WHERE ID = 1");
  tgt.Exec("INSERT INTO ITEMS VALUES (9, 'extra')");
  src.Exec("UPDATE ITEMS SET NAME = 'new' WHERE ID = 1");
  // The conflict is kept in MAN: the run delivered not everything.
  r = tandor("replicate online --db 1 --options 10");
  // Status 3: the conflict on row 1 was kept in MAN instead of applied.
  ASSERT_EQ(r.status, 3) << r.out;
  // The result has one SEQID per line; the first line is used below.
  const std::string seq = QueryRows(src.db(), "SELECT SEQID FROM REPL$MAN");
  ASSERT_FALSE(seq.empty()) << r.out;

  r = tandor("conflict xml --db 1 --schema 1 --seq " + seq.substr(0, seq.find('\n')));
  ASSERT_EQ(r.status, 0) << r.out;
  // Stamps vary from run to run, so each stamp attribute is replaced by "S" before comparing.
  const std::regex stamp("stamp=\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\"");
  // Log lines on standard error come first.
  EXPECT_EQ(std::regex_replace(r.out.substr(std::min(r.out.find("<?xml"), r.out.size())), stamp,
                               "stamp=\"S\""),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
            "<conflicts>\r\n"
            "<conflict violation=\"field\" stamp=\"S\" tgtdbid=\"2\">\r\n"
            "<sourcerecord>\r\n"
            // NAME is not logged: the source row's value stands for it.
            "<value fieldname=\"NAME\" datatype=\"string\" fieldtype=\"1\">new</value>\r\n"
            "</sourcerecord>\r\n"
            "<targetrecord relationname=\"ITEMS\">\r\n"
            "<value fieldname=\"NAME\" datatype=\"string\" fieldtype=\"1\">target &lt;1&gt;</value>"
            "\r\n"
            "</targetrecord>\r\n"
            "</conflict>\r\n"
            "</conflicts>\r\n");
  // An unknown SEQID gives status 1 and a message naming the table, database, schema and sequence.
  r = tandor("conflict xml --db 1 --schema 1 --seq 999999");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(
      r.out.find("No row in \"REPL$MAN\" of database \"Source\" for SCHEMAID 1, SEQID 999999"),
      std::string::npos)
      << r.out;

  // The conflicting field and the extra row are repaired by a sync run.
  r = tandor("sync --db 1");
  ASSERT_EQ(r.status, 0) << r.out;
  // D:1 and U:1 match the deleted row 9 and the repaired row 1; no insert is needed.
  EXPECT_NE(r.out.find("TOTAL: 5, D:1, U:1, I: 0"), std::string::npos) << r.out;
  EXPECT_EQ(QueryRows(tgt.db(), "SELECT ID, NAME FROM ITEMS ORDER BY ID"), "1,new\n2,two\n");

  // A malformed action line: the item "X" has no "=". The relation failure makes the schema's sync
  // incomplete, with status 3.
  cfg.Exec("UPDATE RELATIONS SET SYNCACTIONS='3;X'");
  r = tandor("sync --schema 1");
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_NE(r.out.find("Bad sync action line 1 \"3;X\": item \"X\" has no \"=\""),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Synchronization of schema 1 incomplete: 1 relation or target failures"),
            std::string::npos)
      << r.out;
  // An undefined schema and a missing --schema or --db give status 2. A database that is no source
  // gives status 1. --help succeeds and prints the usage.
  r = tandor("sync --schema 7");
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("option --schema: schema 7 is not defined"), std::string::npos) << r.out;
  r = tandor("sync --db 2");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("Database 2 is not the source database of any schema"), std::string::npos)
      << r.out;
  EXPECT_EQ(tandor("sync").status, 2);
  r = tandor("sync --help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("--schema S,... | --db D [--schema S,...] [--group G,...]"),
            std::string::npos)
      << r.out;
}

INSTANTIATE_TEST_SUITE_P(Backends, CliSync, ::testing::ValuesIn(AllBackends()));

}  // namespace
}  // namespace tandor::test
