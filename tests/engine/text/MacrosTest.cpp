/*
 * Exercises ExpandMacros, which resolves $(NAME) through a caller-supplied lookup, turns $$ into $
 * and evaluates $SUBSTR calls. Table-driven suites cover results and errors, and each generated
 * test is named after its case. Further tests pin the expansion budget shared by one whole call,
 * the passing through of lookup exceptions, and random texts that must either expand or raise
 * MacroError.
 */
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <random>
#include <string>

#include "text/Macros.h"

namespace tandor::text {
namespace {

using Vars = std::map<std::string, std::string>;

// The lambda captures vars by reference, so the map must outlive every use of the lookup. The
// temporary maps passed later are valid only because each lookup is used within the same full
// expression. Missing names give an empty string.
VariableLookup LookupIn(const Vars& vars) {
  return [&vars](std::string_view name) {
    const auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  };
}

struct ExpandCase {
  const char* name;
  std::string text;
  Vars vars;
  std::string expected;
};

// gtest prints a failing parameter through this overload, so only the case name is shown and not
// the raw struct.
void PrintTo(const ExpandCase& c, std::ostream* os) { *os << c.name; }

class ExpandTest : public testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandTest, Expands) {
  const ExpandCase& c = GetParam();
  // A value that was looked up is scanned again, so $(A) holding $(B) expands to B's value.
  EXPECT_EQ(ExpandMacros(c.text, LookupIn(c.vars)), c.expected);
}

// SUBSTR takes the text, a start and an optional length. A negative start counts from the end
// ("abcdef",-2 gives "ef"). A negative length stops that many characters before the end
// ("abcdef",1,-1 gives "bcde"). Out-of-range values clamp instead of failing. Commas split
// arguments only when written in the call itself, not when they come from a value or from a nested
// call. $$ inside a name turns into $ before the lookup, so $(A$$B) looks up "A$B".
INSTANTIATE_TEST_SUITE_P(
    Macros, ExpandTest,
    testing::Values(
        ExpandCase{"NoMacro", "plain text", {}, "plain text"}, ExpandCase{"Empty", "", {}, ""},
        ExpandCase{"DoubleDollar", "$$", {}, "$"},
        ExpandCase{"DoubleDollarInText", "a$$b$$$$c", {}, "a$b$$c"},
        ExpandCase{"DollarNameWithoutParenStays", "$PATH", {{"PATH", "/bin"}}, "$PATH"},
        ExpandCase{"DollarNameThenText", "$PATH/bin:$HOME", {}, "$PATH/bin:$HOME"},
        ExpandCase{"LoneDollarAtEnd", "5$", {}, "5$"},
        ExpandCase{
            "DirVariable", "$(_DIR_)db.gdb", {{"_DIR_", "/opt/tandor/"}}, "/opt/tandor/db.gdb"},
        ExpandCase{"UnknownVariableIsEmpty", "x$(MISSING)y", {}, "xy"},
        ExpandCase{"SubstrStartLength", "$SUBSTR(abcdef,2,3)", {}, "cde"},
        ExpandCase{"SubstrNegativeStart", "$SUBSTR(abcdef,-2)", {}, "ef"},
        ExpandCase{"SubstrNegativeLength", "$SUBSTR(abcdef,1,-1)", {}, "bcde"},
        ExpandCase{"SubstrOfVariable", "$SUBSTR($(NAME),0,3)", {{"NAME", "Alexander"}}, "Ale"},
        ExpandCase{"SubstrAnyCase", "$substr(abcdef,1,2)", {}, "bc"},
        ExpandCase{"SubstrTextOnly", "$SUBSTR(abcdef)", {}, "abcdef"},
        ExpandCase{"SubstrEmptyStart", "$SUBSTR(abcdef,,2)", {}, "ab"},
        ExpandCase{"SubstrTrimsNumbers", "$SUBSTR(abcdef, 2 , 1 )", {}, "c"},
        ExpandCase{"SubstrKeepsTextBlanks", "$SUBSTR( ab ,0,2)", {}, " a"},
        ExpandCase{"SubstrPlusSign", "$SUBSTR(abcdef,+1,2)", {}, "bc"},
        ExpandCase{"SubstrStartBeforeBeginning", "$SUBSTR(abc,-10)", {}, "abc"},
        ExpandCase{"SubstrStartPastEnd", "$SUBSTR(abc,10)", {}, ""},
        ExpandCase{"SubstrLengthBelowZero", "$SUBSTR(abcdef,2,-10)", {}, ""},
        ExpandCase{"SubstrLengthPastEnd", "$SUBSTR(abcdef,4,100)", {}, "ef"},
        // Positions and lengths count characters of UTF-8 text; a byte that
        // is not part of a well-formed sequence is one character.
        ExpandCase{"SubstrCountsCharacters",
                   "$SUBSTR(\u00e4\u20ac\U0001F600x,1,2)",
                   {},
                   "\u20ac\U0001F600"},
        ExpandCase{
            "SubstrNegativeStartInCharacters", "$SUBSTR(/a/\u00e4cfg.fdb,-8)", {}, "\u00e4cfg.fdb"},
        ExpandCase{"SubstrInvalidBytesAreCharacters",
                   "$SUBSTR(a\xff\xc3"
                   "b,1,2)",
                   {},
                   "\xff\xc3"},
        ExpandCase{"SubstrArgumentsFromVariables",
                   "$SUBSTR(abcdef,$(S),$(L))",
                   {{"S", "1"}, {"L", "2"}},
                   "bc"},
        ExpandCase{"CommaInValueIsNotASeparator", "$SUBSTR($(L),1)", {{"L", "a,b,c"}}, ",b,c"},
        ExpandCase{"CommaInNestedCallIsNotASeparator", "$SUBSTR($SUBSTR(abcdef,1),1,2)", {}, "cd"},
        ExpandCase{"NestedName", "$(A$(B))", {{"B", "1"}, {"A1", "v"}}, "v"},
        ExpandCase{"ValueIsScannedAgain", "<$(A)>", {{"A", "$(B)"}, {"B", "x"}}, "<x>"},
        ExpandCase{"ValueDoubleDollarIsScannedAgain", "$(A)", {{"A", "a$$b"}}, "a$b"},
        ExpandCase{"ValueWithParenthesis", "$(A)x", {{"A", ")"}}, ")x"},
        // A "(" counts only as the start of a nested call; the first ")"
        // closes the reference, so the name looked up is "x(y".
        ExpandCase{"PlainParenthesisDoesNotNest", "$(x(y))", {{"x(y", "v"}}, "v)"},
        ExpandCase{"EscapedDollarInArgument", "$(A$$B)", {{"A$B", "v"}}, "v"}),
    [](const testing::TestParamInfo<ExpandCase>& info) { return std::string(info.param.name); });

struct ErrorCase {
  const char* name;
  std::string text;
  Vars vars;
  MacroFault fault;
  std::string message;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ExpandErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(ExpandErrorTest, Raises) {
  const ErrorCase& c = GetParam();
  try {
    const std::string result = ExpandMacros(c.text, LookupIn(c.vars));
    FAIL() << "expanded to \"" << result << "\"";
  } catch (const MacroError& e) {
    EXPECT_EQ(e.Fault(), c.fault);
    // Every fault in this table is expected to report the same Kind of 1.
    EXPECT_EQ(e.Kind(), 1);
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

// The "near" part quotes the rest of the text from the start of the call's arguments, as in
// "abcdef,1, 2y ) b". A fourth argument folds into the length ("2,3") and so fails as an integer.
// For an unclosed reference the whole original text is quoted, even when the unclosed call came
// from a value ("near \"B\""). An unknown function is reported only once its call is closed; left
// open, it is a parse error. The double space in "function  " is part of the pinned message.
INSTANTIATE_TEST_SUITE_P(
    Macros, ExpandErrorTest,
    testing::Values(
        ErrorCase{"SubstrBadStart",
                  "$SUBSTR(abcdef,x)",
                  {},
                  MacroFault::BadInteger,
                  "Bad integer conversion \"x\" near \"abcdef,x)\""},
        ErrorCase{"SubstrBadLength",
                  "a $SUBSTR(abcdef,1, 2y ) b",
                  {},
                  MacroFault::BadInteger,
                  "Bad integer conversion \"2y\" near \"abcdef,1, 2y ) b\""},
        ErrorCase{"SubstrFourthArgument",
                  "$SUBSTR(abcdef,1,2,3)",
                  {},
                  MacroFault::BadInteger,
                  "Bad integer conversion \"2,3\" near \"abcdef,1,2,3)\""},
        ErrorCase{
            "SubstrHugeNumber",
            "$SUBSTR(abc,99999999999999999999)",
            {},
            MacroFault::BadInteger,
            "Bad integer conversion \"99999999999999999999\" near \"abc,99999999999999999999)\""},
        ErrorCase{"MissingCloseParenthesis",
                  "abc$(NAME",
                  {},
                  MacroFault::Parse,
                  "Error parsing string \"abc$(NAME\" near \"NAME\""},
        ErrorCase{"NestedCallLeftOpen",
                  "$(A$(B)",
                  {},
                  MacroFault::Parse,
                  "Error parsing string \"$(A$(B)\" near \"A$(B)\""},
        ErrorCase{"SubstrLeftOpen",
                  "$SUBSTR(abc,1",
                  {},
                  MacroFault::Parse,
                  "Error parsing string \"$SUBSTR(abc,1\" near \"abc,1\""},
        ErrorCase{"OpenCallInValue",
                  "x$(A)",
                  {{"A", "$(B"}},
                  MacroFault::Parse,
                  "Error parsing string \"x$(A)\" near \"B\""},
        ErrorCase{"UnknownFunction",
                  "$FOO(x) tail",
                  {},
                  MacroFault::UnknownFunction,
                  "Unknown parse function  \"FOO\" near \"x) tail\""},
        ErrorCase{"UnknownFunctionLeftOpen",
                  "$FOO(x",
                  {},
                  MacroFault::Parse,
                  "Error parsing string \"$FOO(x\" near \"x\""}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// Each lookup of X returns $(X) again. Once kMacroExpansionBudget lookups are spent, the remaining
// reference stays as written, so the text comes back unchanged instead of recursing without end.
TEST(MacroBudget, SelfReferenceStopsAfterFiftyExpansions) {
  int lookups = 0;
  const VariableLookup lookup = [&](std::string_view name) {
    ++lookups;
    EXPECT_EQ(name, "X");
    return std::string("$(X)");
  };
  EXPECT_EQ(ExpandMacros("pre $(X) post", lookup), "pre $(X) post");
  EXPECT_EQ(lookups, kMacroExpansionBudget);
}

TEST(MacroBudget, MutualReferenceStops) {
  const Vars vars{{"X", "x$(Y)"}, {"Y", "y$(X)"}};
  const std::string result = ExpandMacros("$(X)", LookupIn(vars));
  // 50 calls alternate X and Y, each leaving one letter in front.
  std::string expected;
  // Each pair of lookups, X then Y, leaves "xy" in front, so budget/2 pairs precede the final
  // $(X), which is left unexpanded.
  for (int i = 0; i < kMacroExpansionBudget / 2; ++i) expected += "xy";
  EXPECT_EQ(result, expected + "$(X)");
}

TEST(MacroBudget, SharedByTheWholeTextAndLeavesTheRestUnchanged) {
  std::string text;
  // The budget counts over the whole text, not per reference. After it runs out, the rest of the
  // text is copied as written, so even the trailing $$ is not reduced to $.
  for (int i = 0; i < 60; ++i) text += "$(A)";
  text += "$$";
  const std::string result = ExpandMacros(text, LookupIn({{"A", "a"}}));
  std::string expected(kMacroExpansionBudget, 'a');
  for (int i = kMacroExpansionBudget; i < 60; ++i) expected += "$(A)";
  EXPECT_EQ(result, expected + "$$");
}

TEST(MacroBudget, NestedCallsCountAgainstTheSameBudget) {
  // Each outer call costs one plus one for its nested call: 25 pairs fit.
  std::string text;
  for (int i = 0; i < 30; ++i) text += "$($(N))";
  const std::string result = ExpandMacros(text, LookupIn({{"N", "A"}, {"A", "a"}}));
  // Each "$($(N))" costs two lookups. The hard-coded 25 is the number of pairs the test's comment
  // says fit, and 7 is the length of one unexpanded "$($(N))".
  EXPECT_EQ(result.substr(0, 25), std::string(25, 'a'));
  EXPECT_EQ(result.substr(25, 7), "$($(N))");
}

// Exceptions from the lookup are not wrapped in MacroError. The test rethrows after checking the
// message, so EXPECT_THROW sees the original type.
TEST(MacroLookup, ErrorsOfTheLookupPassThrough) {
  const VariableLookup failing = [](std::string_view) -> std::string {
    throw std::runtime_error("table gone");
  };
  EXPECT_THROW(
      {
        try {
          ExpandMacros("$(A)", failing);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "table gone");
          throw;
        }
      },
      std::runtime_error);
}

// Random texts from the characters that matter to the parser: every text
// either expands or raises a MacroError, without running past the text.
TEST(MacroRobustness, RandomTextsExpandOrRaiseMacroError) {
  // The repeated '$' makes references and calls frequent. The variables include a self-reference,
  // a value with an unclosed call, and an empty name, so "$()" also does a lookup. The fixed seed
  // makes any failure reproducible. Since only MacroError is caught, any other exception fails the
  // test.
  const std::string alphabet = "$$$((),,SUBSTRsubX_-19 ";
  const Vars vars{{"X", "$(X)"}, {"S", "$SUBSTR(ab,$(X"}, {"", "e"}};
  std::mt19937 random(12345);
  for (int n = 0; n < 20000; ++n) {
    std::string text(random() % 24, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    try {
      (void)ExpandMacros(text, LookupIn(vars));
    } catch (const MacroError&) {
    }
  }
}

}  // namespace
}  // namespace tandor::text
