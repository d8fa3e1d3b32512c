/*
 * Covers name/value lines, reading operating-system variables where the prefixed name wins, the
 * order of sources in LookupVariable, and ResetBuiltinVariables. Sources holds fake sources and
 * builds a VariableSources whose pointers and lambdas refer back to its members, so the Sources
 * object must outlive what Get returns.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "text/Variables.h"

namespace tandor::text {
namespace {

TEST(NameValueLines, FindsNamesWithoutRegardToCase) {
  // Names match without regard to case, and the value starts after the first '='. A line without
  // '=' has no name, so searching for its text finds nothing.
  const std::vector<std::string> lines = SplitLines("Alpha=1\r\nEMPTY=\r\nno equals\nbeta=x=y\n");
  EXPECT_EQ(lines.size(), 4u);
  EXPECT_EQ(FindValue(lines, "ALPHA"), "1");
  EXPECT_EQ(FindValue(lines, "empty"), "");  // present, with an empty value
  EXPECT_EQ(FindValue(lines, "Beta"), "x=y");
  EXPECT_EQ(FindValue(lines, "no equals"), std::nullopt);
  EXPECT_EQ(FindValue(lines, "gamma"), std::nullopt);
}

TEST(NameValueLines, SetReplacesAppendsAndRemovesWithEmptyValue) {
  std::vector<std::string> lines{"A=1", "B=2"};
  // A replaced line takes the caller's spelling of the name ("A=1" becomes "a=10"), and an unknown
  // name is appended. An empty value removes the line, or does nothing when the name is absent.
  SetValue(lines, "a", "10");
  SetValue(lines, "C", "3");
  EXPECT_EQ(lines, (std::vector<std::string>{"a=10", "B=2", "C=3"}));
  SetValue(lines, "B", "");
  SetValue(lines, "MISSING", "");
  EXPECT_EQ(lines, (std::vector<std::string>{"a=10", "C=3"}));
}

TEST(SplitLines, AcceptsEveryLineBreak) {
  // CR LF, LF and a lone CR each end a line. Empty lines between breaks are kept, but nothing
  // follows the final break, and empty text gives no lines.
  EXPECT_EQ(SplitLines("a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitLines("a\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(SplitLines("").empty());
}

// Sets an operating-system variable for one test and removes it afterwards.
class ScopedEnv {
 public:
  // Uses POSIX setenv/unsetenv. The destructor removes the variable even if it existed before, and
  // copying is deleted so it is removed only once.
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() { ::unsetenv(name_.c_str()); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
};

TEST(OsVariable, PrefixedNameWinsOverPlainName) {
  const ScopedEnv plain("TTXT_HOME", "plain");
  EXPECT_EQ(OsVariable("TTXT_HOME"), "plain");
  const ScopedEnv prefixed("TANDOR_TTXT_HOME", "prefixed");
  EXPECT_EQ(OsVariable("TTXT_HOME"), "prefixed");
}

TEST(OsVariable, EmptyAndMissingValuesAreNotFound) {
  // An empty prefixed value is skipped in favour of the plain name. An empty name, or one
  // containing '=', gives nullopt.
  const ScopedEnv emptyPrefixed("TANDOR_TTXT_E", "");
  const ScopedEnv plain("TTXT_E", "fallback");
  EXPECT_EQ(OsVariable("TTXT_E"), "fallback");
  EXPECT_EQ(OsVariable("TTXT_NEVER_SET_ANYWHERE"), std::nullopt);
  EXPECT_EQ(OsVariable(""), std::nullopt);
  EXPECT_EQ(OsVariable("TTXT_E=x"), std::nullopt);
}

TEST(OsVariable, LongValuesAreReturnedWhole) {
  const std::string value(5000, 'v');
  const ScopedEnv env("TTXT_LONG", value);
  EXPECT_EQ(OsVariable("TTXT_LONG"), value);
}

struct Sources {
  std::vector<std::string> builtins;
  std::vector<std::string> environment;
  std::map<std::string, std::string> dbTable;
  std::map<std::string, std::string> cfgTable;
  std::map<std::string, std::string> os;

  VariableSources Get() const {
    // Each returned lambda captures its map by reference, so it stays valid only while this
    // Sources is alive and unmoved.
    auto reader = [](const std::map<std::string, std::string>& m) {
      return [&m](std::string_view name) {
        const auto it = m.find(std::string(name));
        return it == m.end() ? std::string() : it->second;
      };
    };
    VariableSources s;
    s.builtins = &builtins;
    s.environment = &environment;
    s.databaseTable = reader(dbTable);
    s.configTable = reader(cfgTable);
    // Unlike the table readers, which return an empty string, this source reports a missing name
    // with nullopt.
    s.operatingSystem = [this](std::string_view name) -> std::optional<std::string> {
      const auto it = os.find(std::string(name));
      if (it == os.end()) return std::nullopt;
      return it->second;
    };
    return s;
  }
};

TEST(LookupVariable, SourcesInOrderOfPrecedence) {
  Sources s;
  s.builtins = {"B=builtin", "EMPTYB="};
  s.environment = {"B=env", "E=env", "EMPTYB=env"};
  s.dbTable = {{"B", "db"}, {"E", "db"}, {"D", "db"}};
  s.cfgTable = {{"D", "cfg"}, {"C", "cfg"}, {"EMPTYD", "cfg"}};
  s.dbTable["EMPTYD"] = "";
  s.os = {{"C", "os"}, {"O", "os"}, {"EMPTYC", "os"}};
  s.cfgTable["EMPTYC"] = "";
  const VariableSources sources = s.Get();

  // Precedence runs: built-in lines, environment lines, database table, configuration table,
  // operating system, then the default. A built-in line wins even when empty, but an empty table
  // value falls through to the next source. The lowercase "b" still finds "B".
  EXPECT_EQ(LookupVariable("b", "def", sources), "builtin");
  EXPECT_EQ(LookupVariable("EMPTYB", "def", sources), "");  // a built-in line wins even when empty
  EXPECT_EQ(LookupVariable("E", "def", sources), "env");
  EXPECT_EQ(LookupVariable("D", "def", sources), "db");
  EXPECT_EQ(LookupVariable("EMPTYD", "def", sources), "cfg");  // empty table value goes on
  EXPECT_EQ(LookupVariable("C", "def", sources), "cfg");       // table beats the operating system
  EXPECT_EQ(LookupVariable("EMPTYC", "def", sources), "os");
  EXPECT_EQ(LookupVariable("O", "def", sources), "os");
  EXPECT_EQ(LookupVariable("NONE", "def", sources), "def");
}

// The sources left unset are skipped. Once the table value is empty, the real prefixed
// TANDOR_TTXT_ROOT is used, so the default operating-system source reads the process environment.
// operator[] inserts names the lambda asks for.
TEST(LookupVariable, ConfigTableBeatsTheRealEnvironment) {
  const ScopedEnv env("TANDOR_TTXT_ROOT", "from-os");
  std::map<std::string, std::string> table{{"TTXT_ROOT", "from-table"}};
  VariableSources sources;
  sources.configTable = [&table](std::string_view name) { return table[std::string(name)]; };
  EXPECT_EQ(LookupVariable("TTXT_ROOT", "", sources), "from-table");
  table["TTXT_ROOT"] = "";
  EXPECT_EQ(LookupVariable("TTXT_ROOT", "", sources), "from-os");
}

TEST(ResetBuiltinVariables, SetsVersionFolderAndValues) {
  std::vector<std::string> builtins{"TASK=main", "DUMMY=DUMMY"};
  // With the flag false, existing lines such as TASK stay and the version, folder and given values
  // are set. With true the list is rebuilt: 4 lines (_VER_, _DIR_, SCHEMAID, GROUPID), since
  // OFFDIR's empty value adds none.
  ResetBuiltinVariables(builtins, false, {{"DBID", "5"}}, "2.0.05", "/opt/tandor/");
  EXPECT_EQ(FindValue(builtins, "TASK"), "main");
  EXPECT_EQ(FindValue(builtins, "_VER_"), "2.0.05");
  EXPECT_EQ(FindValue(builtins, "_DIR_"), "/opt/tandor/");
  EXPECT_EQ(FindValue(builtins, "DBID"), "5");

  ResetBuiltinVariables(builtins, true, {{"SCHEMAID", "1"}, {"GROUPID", "0"}, {"OFFDIR", ""}},
                        "2.0.05", "/opt/tandor/");
  EXPECT_EQ(FindValue(builtins, "TASK"), std::nullopt);
  EXPECT_EQ(FindValue(builtins, "DBID"), std::nullopt);
  EXPECT_EQ(FindValue(builtins, "GROUPID"), "0");
  EXPECT_EQ(FindValue(builtins, "OFFDIR"), std::nullopt);
  EXPECT_EQ(builtins.size(), 4u);
}

TEST(ProgramDirectory, IsTheFolderOfThisProgram) {
  // Expects a trailing '/' and a file named tandor_text_tests in that folder, so the test depends
  // on the name of the executable it runs in.
  const std::string dir = ProgramDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir) / "tandor_text_tests"));
}

}  // namespace
}  // namespace tandor::text
