/*
 * Pins the SQL built for listing and clearing an environment table, and how raw lines become the
 * name/value entries to write. The expected strings and the error message are exact, so a change
 * to either builder must be matched here.
 */
#include <gtest/gtest.h>

#include "text/Environment.h"
#include "text/TextError.h"

namespace tandor::text {
namespace {

TEST(EnvironmentSql, ListAndDeleteStatements) {
  EXPECT_EQ(ListEnvironmentSql("\"REPL$ENVIRONMENT\"", false),
            "SELECT * FROM \"REPL$ENVIRONMENT\" WHERE NAME NOT STARTING '_' ORDER BY NAME");
  // With the flag true the WHERE filter is dropped but its blanks remain, which gives the double
  // space before ORDER BY.
  EXPECT_EQ(ListEnvironmentSql("ENVIRONMENT", true), "SELECT * FROM ENVIRONMENT  ORDER BY NAME");
  EXPECT_EQ(ReplaceEnvironmentDeleteSql("ENVIRONMENT"),
            "DELETE FROM ENVIRONMENT WHERE NAME NOT STARTING '_'");
}

TEST(EnvironmentEntriesToWrite, KeepsUserRowsOnly) {
  // Blank lines and names starting with an underscore are skipped. The name is trimmed, but the
  // value after the first '=' keeps its blanks and any further '=' signs.
  const auto entries = EnvironmentEntriesToWrite(
      {"  root = /data ", "", "   ", "_VERSION=9.9.99", " _X=1", "URL=a=b", "EMPTY="});
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "root");
  EXPECT_EQ(entries[0].value, " /data ");
  EXPECT_EQ(entries[1].name, "URL");
  EXPECT_EQ(entries[1].value, "a=b");
  EXPECT_EQ(entries[2].name, "EMPTY");
  EXPECT_EQ(entries[2].value, "");
}

TEST(EnvironmentEntriesToWrite, LinesThatAreNotNameValueFailWithoutTheirText) {
  for (const char* bad : {"secret-without-name", " =secret"}) {
    try {
      EnvironmentEntriesToWrite({"A=1", bad});
      FAIL() << bad;
    } catch (const TextError& e) {
      // The line number counts from one, and the line's own text is left out of the message.
      EXPECT_EQ(std::string(e.what()), "Environment line 2 is not of the form NAME=VALUE");
    }
  }
}

}  // namespace
}  // namespace tandor::text
