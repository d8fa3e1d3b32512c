/*
 * Checks that ParseNamedParams turns each :name outside string literals, quoted identifiers and
 * comments into ? and lists the names in the order they appear.
 */
#include <gtest/gtest.h>

#include "SqlParams.h"

namespace tandor {
namespace {

struct Case {
  const char* sql;
  const char* text;
  std::vector<std::string> names;
};

TEST(SqlParams, NamesOutsideLiteralsCommentsAndQuotedNames) {
  // Unquoted names come back upper-cased (:b gives B), a quoted name keeps its case and space, a
  // bare ? adds an empty name, and in A::x the first colon stays as text while :x becomes X.
  const Case cases[] = {
      {"SELECT * FROM T WHERE A=:A AND B=:b", "SELECT * FROM T WHERE A=? AND B=?", {"A", "B"}},
      {"UPDATE T SET X=:X WHERE X=:X", "UPDATE T SET X=? WHERE X=?", {"X", "X"}},
      {"SELECT ':NOT' FROM T WHERE A=:A", "SELECT ':NOT' FROM T WHERE A=?", {"A"}},
      {"SELECT 'it''s :NOT' FROM T", "SELECT 'it''s :NOT' FROM T", {}},
      {"SELECT \"col:X\" FROM T", "SELECT \"col:X\" FROM T", {}},
      {"SELECT 1 /* :C */ FROM T -- :D\nWHERE A=:A",
       "SELECT 1 /* :C */ FROM T -- :D\nWHERE A=?",
       {"A"}},
      {"INSERT INTO T VALUES (:\"Mixed Name\", ?)",
       "INSERT INTO T VALUES (?, ?)",
       {"Mixed Name", ""}},
      {"SELECT A::x FROM T", "SELECT A:? FROM T", {"X"}},
  };
  // Each case's SQL is streamed into the failure message so a failing case can be identified.
  for (const auto& c : cases) {
    const ParsedSql p = ParseNamedParams(c.sql);
    EXPECT_EQ(p.Text, c.text) << c.sql;
    EXPECT_EQ(p.Names, c.names) << c.sql;
  }
}

}  // namespace
}  // namespace tandor
