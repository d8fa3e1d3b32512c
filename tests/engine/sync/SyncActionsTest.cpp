// The SYNCACTIONS text: reading action lines and named conditions, and
// writing them back.
#include <gtest/gtest.h>

#include "ErrorOf.h"
#include "core/Tandor.h"

namespace tandor::test {
namespace {

// Parses text into a fresh TSyncActions. With resolve set, condition names in WHERE items are
// replaced by their definitions; otherwise the names are kept and the definitions are listed in
// Conditions.
TSyncActions Parse(const std::string& text, bool resolve) {
  TSyncActions a;
  TTandor::ParseSyncActions(text, resolve, a);
  return a;
}

std::string Format(const TSyncActions& a) {
  std::string text;
  TTandor::FormatSyncActions(a, text);
  return text;
}

TEST(SyncActions, DigitsOfOneLineShareTheirConditionsAndNamesResolve) {
  // Each hex digit of "13" becomes its own action carrying the line's WHERE items, so one line
  // gives actions 1 and 3.
  const std::string text = "13;WHERE:SRC=ACTIVE\r\nACTIVE = T.STATE='A'";
  const TSyncActions resolved = Parse(text, true);
  ASSERT_EQ(resolved.Actions.size(), 2u);
  EXPECT_EQ(resolved.Actions[0], (TSyncAction{1, "T.STATE='A'", ""}));
  EXPECT_EQ(resolved.Actions[1], (TSyncAction{3, "T.STATE='A'", ""}));

  const TSyncActions raw = Parse(text, false);
  EXPECT_EQ(raw.Actions[0], (TSyncAction{1, "ACTIVE", ""}));
  ASSERT_EQ(raw.Conditions.size(), 1u);
  EXPECT_EQ(raw.Conditions[0], (TSyncCondition{"ACTIVE", "T.STATE='A'"}));
  // Format writes each definition as name=text, dropping the spaces around "=".
  EXPECT_EQ(Format(raw), "13;WHERE:SRC=ACTIVE\r\nACTIVE=T.STATE='A'");
}

TEST(SyncActions, FormatGroupsOnlyConsecutiveActionsWithEqualConditions) {
  TSyncActions a;
  // Actions 6 and 0xB share both conditions and stand next to each other, so they merge into the
  // line "6b" with lowercase digits. The trailing 2 is not merged with 1 and 3 because action 6
  // stands between them.
  a.Actions = {{1, "", ""}, {3, "", ""}, {6, "S", "T"}, {0xB, "S", "T"}, {2, "", ""}};
  a.Conditions = {{"S", "ID>1"}, {"T", "ID<9"}};
  const std::string text = Format(a);
  EXPECT_EQ(text, "13\r\n6b;WHERE:SRC=S;WHERE:TGT=T\r\n2\r\nS=ID>1\r\nT=ID<9");
  const TSyncActions back = Parse(text, false);
  EXPECT_EQ(back.Actions, a.Actions);
  EXPECT_EQ(back.Conditions, a.Conditions);
}

TEST(SyncActions, FirstDefinitionWinsAndUnknownNamesEmpty) {
  const TSyncActions a =
      Parse("1;where:src=c1;WHERE:TGT=missing\n\n  c1=ID>5\nC1=ID>6\n2;WHERE:SRC=C1", true);
  ASSERT_EQ(a.Actions.size(), 2u);
  EXPECT_EQ(a.Actions[0], (TSyncAction{1, "ID>5", ""}));
  EXPECT_EQ(a.Actions[1], (TSyncAction{2, "ID>5", ""}));
  ASSERT_EQ(a.Conditions.size(), 1u);
  // A condition name made of hexadecimal letters is still a name.
  const TSyncActions hexName = Parse("ABC=ID=1\n4;WHERE:TGT=ABC", true);
  ASSERT_EQ(hexName.Actions.size(), 1u);
  EXPECT_EQ(hexName.Actions[0], (TSyncAction{4, "", "ID=1"}));
}

TEST(SyncActions, MalformedLinesAreRefusedWithTheirNumber) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Each message names the line counted from 1 and quotes it. The messages about single items are
  // matched as substrings of the full error text.
  for (const Case& c : std::vector<Case>{
           {"1\nxyz", "Bad sync action line 2 \"xyz\""},
           {"1g", "Bad sync action line 1 \"1g\""},
           {"3;WHERE:SRC", "item \"WHERE:SRC\" has no \"=\""},
           {"3;WHERE:XYZ=A", "unknown key \"WHERE:XYZ\""},
           {"NAME-1=X", "Bad sync action line 1"},
       }) {
    const std::string e = ErrorOf([&] { Parse(c.text, true); });
    EXPECT_NE(e.find(c.message), std::string::npos) << c.text << ": " << e;
  }
}

}  // namespace
}  // namespace tandor::test
