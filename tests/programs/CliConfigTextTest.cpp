// The configuration as text and the statistics reset on the command line,
// as an administrator scripts them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "CliDatabases.h"

namespace tandor::test {
namespace {

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class CliConfigTextTest : public ::testing::TestWithParam<Backend> {};

// Exports a configuration, imports it into a second empty one (dry run first, then for real), then
// checks that an import with a refused value changes nothing.
TEST_P(CliConfigTextTest, ExportImportIntoAnEmptyConfigurationDryRunAndRefusedText) {
  CliDatabases a(GetParam(), "clitext");
  ASSERT_EQ(a.Tandor("config create").status, 0);
  a.AddSchema("Target", "REPL", "replpw");
  // One relation row is added so that the exported text has a RELATIONS section for the dry run to
  // list.
  a.cfg.Exec(
      "INSERT INTO RELATIONS (SCHEMAID, GROUPID, RELATIONID, RELATIONNAME, TARGETNAME) VALUES "
      "(1, 1, 1, 'ITEMS', 'ITEMS')");
  a.cfg.Exec("INSERT INTO ENVIRONMENT (NAME, VAL) VALUES ('PLACE', 'here')");

  Result r = a.Tandor("config export");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string text = r.out;
  EXPECT_EQ(text.find(SysdbaPassword()), std::string::npos);
  std::ofstream(a.dir / "config.txt") << text;

  // A second configuration database, empty.
  CliDatabases b(GetParam(), "clitext2");
  ASSERT_EQ(b.Tandor("config create").status, 0);
  const std::string file = (a.dir / "config.txt").string();
  // A dry run prints one "add" line per row plus a summary, and the DATABASES count checked after
  // it stays 0.
  r = b.Tandor("config import " + file + " --dry-run");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("add DATABASES 1 (Source)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("add RELATIONS 1 1 1 (ITEMS)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("7 to add, 0 to change, 0 to remove (dry run: nothing was changed)"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(QueryRows(b.cfg.db(), "SELECT COUNT(*) FROM DATABASES"), "0\n");

  r = b.Tandor("config import " + file);
  ASSERT_EQ(r.status, 0) << r.out;
  r = b.Tandor("config export");
  ASSERT_EQ(r.status, 0) << r.out;
  // Exporting the imported configuration must give back exactly the original text.
  EXPECT_EQ(r.out, text);

  // A refused value rejects the whole text and names its line.
  std::string bad = text;
  // "TARGETTYPE = T" is 14 characters, all replaced. "NAME = Target\n" is 14, but only its first
  // 13 are replaced, so the newline stays and the line count is unchanged.
  bad.replace(bad.find("TARGETTYPE = T"), 14, "TARGETTYPE = X");
  bad.replace(bad.find("NAME = Target\n"), 13, "NAME = Changed");
  std::ofstream(a.dir / "bad.txt") << bad;
  const int line =
      static_cast<int>(std::count(bad.begin(), bad.begin() + bad.find("TARGETTYPE = X"), '\n')) + 1;
  r = b.Tandor("config import " + (a.dir / "bad.txt").string());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(
      r.out.find("bad.txt\" line " + std::to_string(line) + ": [RELATIONS 1 1 1]: TARGETTYPE"),
      std::string::npos)
      << r.out;
  // Unchanged export text shows the whole import was refused, including the NAME change on another
  // line.
  r = b.Tandor("config export");
  EXPECT_EQ(r.out, text);

  // Usage: one file; the schema must exist.
  EXPECT_EQ(b.Tandor("config import").status, 2);
  EXPECT_EQ(b.Tandor("config import a b").status, 2);
  // An undefined schema is a usage error (status 2); a defined one scopes the export, shown by a
  // SCOPE line.
  r = b.Tandor("config export --schema 7");
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("schema 7 is not defined"), std::string::npos) << r.out;
  r = b.Tandor("config export --schema 1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("SCOPE = SCHEMA 1\n"), std::string::npos) << r.out;
}

TEST_P(CliConfigTextTest, StatsClearResetsTheCountersOfTheSchemaOrOfOneGroup) {
  CliDatabases a(GetParam(), "clistats");
  ASSERT_EQ(a.Tandor("config create").status, 0);
  a.AddSchema("Target", "REPL", "replpw");
  // A member row in group 2 makes group 2 defined in schema 1, so "--group 2" is accepted.
  a.cfg.Exec("INSERT INTO SCHEMADB (SCHEMAID, GROUPID, DBID, DBMASK) VALUES (1, 2, 2, 1)");
  // The schema counters sum to 5+9=14 until a schema-wide clear.
  a.cfg.Exec("UPDATE SCHEMATA SET S_INSERT=5, S_MSEC=9");
  // Four relation rows, groups 1–2 by relations 1–2, each with counters summing to 3+4=7.
  for (int g = 1; g <= 2; ++g)
    for (int rel = 1; rel <= 2; ++rel)
      a.cfg.Exec(
          "INSERT INTO RELATIONS (SCHEMAID, GROUPID, RELATIONID, RELATIONNAME, S_UPDATE, "
          "S_ERROR) VALUES (1, " +
          std::to_string(g) + ", " + std::to_string(rel) + ", 'R', 3, 4)");
  // The result is the schema sum, then one "group,relation,sum" line per relation in group and
  // relation order.
  const auto counters = [&] {
    return QueryRows(a.cfg.db(), "SELECT S_INSERT+S_MSEC FROM SCHEMATA") +
           QueryRows(a.cfg.db(),
                     "SELECT GROUPID, RELATIONID, S_UPDATE+S_ERROR FROM RELATIONS ORDER BY 1, 2");
  };
  // Only relation 1 of group 2 is reset, giving "2,1,0"; the schema total 14 stays.
  Result r = a.Tandor("stats clear --schema 1 --group 2 --relation 1");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(counters(), "14\n1,1,7\n1,2,7\n2,1,0\n2,2,7\n");
  // Group 1 clears both of its relations; the schema row still keeps 14.
  r = a.Tandor("stats clear --schema 1 --group 1");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(counters(), "14\n1,1,0\n1,2,0\n2,1,0\n2,2,7\n");
  r = a.Tandor("stats clear --schema 1");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Statistics of schema 1 cleared"), std::string::npos) << r.out;
  EXPECT_EQ(counters(), "0\n1,1,0\n1,2,0\n2,1,0\n2,2,0\n");

  // Each is refused with status 2: schema missing or undefined, group 5 undefined, relation given
  // without group, relation 9 undefined, or an unknown option.
  for (const char* bad :
       {"stats clear", "stats clear --schema 2", "stats clear --schema 1 --group 5",
        "stats clear --schema 1 --relation 1", "stats clear --schema 1 --group 1 --relation 9",
        "stats clear --schema 1 --groups 1"}) {
    r = a.Tandor(bad);
    EXPECT_EQ(r.status, 2) << bad << ": " << r.out;
  }
}

// Tests are named by backend rather than by index.
INSTANTIATE_TEST_SUITE_P(Backends, CliConfigTextTest, ::testing::ValuesIn(AllBackends()),
                         [](const auto& info) { return std::string(BackendName(info.param)); });

}  // namespace
}  // namespace tandor::test
