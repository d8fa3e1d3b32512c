/*
 * Tests TCmdLine, which looks up switches in an argument list, and ParseCmdLine, which turns that
 * list into TCmdLineOptions, resolving relative paths against a given working directory. A switch
 * starts with '-' or '/'. Its name is matched regardless of case as a prefix, and the rest of the
 * argument is the switch's value. Arguments without '-' or '/' count as positional. Problems such
 * as malformed -E: values, an empty -I: or an unknown switch go into Warnings instead of failing
 * the parse.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CmdLine.h"

namespace tandor {
namespace {

// One FindSwitch case: the arguments, the switch name, the expected index and the expected value.
struct FindCase {
  std::vector<std::string> args;
  const char* name;
  int index;  // -1: not found
  const char* value;
};

class CmdLineFind : public testing::TestWithParam<FindCase> {};

TEST_P(CmdLineFind, Switch) {
  const FindCase& c = GetParam();
  const TCmdLine cmd(c.args);
  // value is checked only when the switch is found, so the test fixes nothing about a miss.
  std::string value = "untouched";
  EXPECT_EQ(cmd.FindSwitch(c.name, &value), c.index);
  if (c.index >= 0) {
    EXPECT_EQ(value, c.value);
  }
}

// Switches that do not match: "-IC:0" differs from "I:" after the I, "I:positional" has no '-' or
// '/', "--tracesql" has an extra dash, "-MI" is shorter than MIN, and a lone "-" or "/" has no
// name.
INSTANTIATE_TEST_SUITE_P(
    Args, CmdLineFind,
    testing::Values(
        FindCase{{"-I:/etc/tandor.ini"}, "I:", 0, "/etc/tandor.ini"},
        FindCase{{"/i:Tandor.INI"}, "I:", 0, "Tandor.INI"}, FindCase{{"-IC:0"}, "I:", -1, ""},
        FindCase{{"-I:x"}, "IC:", -1, ""}, FindCase{{"pos", "-IC:5"}, "IC:", 1, "5"},
        FindCase{{"I:positional"}, "I:", -1, ""}, FindCase{{"-MINIMIZED"}, "MIN", 0, "IMIZED"},
        FindCase{{"-MI"}, "MIN", -1, ""}, FindCase{{"-", "/"}, "MIN", -1, ""},
        FindCase{{"--tracesql"}, "TRACESQL", -1, ""},
        FindCase{{"x", "/TraceSql"}, "TRACESQL", 1, ""}, FindCase{{}, "NOSET", -1, ""}));

TEST(CmdLine, RepeatedSwitchesInOrder) {
  const TCmdLine cmd({"-E:A=1", "pos", "/e:B=2", "-E:C=3"});
  // SwitchValues returns the values in command-line order, whichever prefix or case each switch
  // uses.
  EXPECT_EQ(cmd.SwitchValues("E:"), (std::vector<std::string>{"A=1", "B=2", "C=3"}));
  std::string value;
  // With 1 as the third argument, the match is at index 2 with the value "B=2". SwitchValue
  // returns the first value, or nullopt when the switch is absent.
  EXPECT_EQ(cmd.FindSwitch("E:", &value, 1), 2);
  EXPECT_EQ(value, "B=2");
  EXPECT_EQ(cmd.SwitchValue("E:"), "A=1");
  EXPECT_EQ(cmd.SwitchValue("SI:"), std::nullopt);
  EXPECT_EQ(cmd.Positional(), std::vector<std::string>{"pos"});
}

TEST(CmdLine, ArgvSkipsProgramName) {
  const char* argv[] = {"/usr/bin/TandorServer", "-MIN", "file"};
  const TCmdLine cmd(3, argv);
  // argv[0], the program name, is dropped.
  EXPECT_EQ(cmd.Args(), (std::vector<std::string>{"-MIN", "file"}));
}

TEST(CmdLine, ParsesEveryKnownSwitch) {
  const TCmdLine cmd({"-I:conf/../conf/t.ini", "/ic:0", "-E:A=1", "-e:B=x=y", "-E:=bad", "-E:nobad",
                      "-E:EMPTY=", "-tracesql", "-NOSET", "-SI:/tmp/l.dsk", "/min", "-Disabled",
                      "positional", "-what"});
  const TCmdLineOptions o = ParseCmdLine(cmd, "/work/d");
  // The -I: path is resolved against the working directory and normalized.
  EXPECT_EQ(o.IniFile, "/work/d/conf/t.ini");
  EXPECT_FALSE(o.IniChecking);
  // -E: splits at the first "=", so "B=x=y" keeps "x=y" and "EMPTY=" keeps an empty value. An
  // empty name or a missing "=" is ignored with a warning.
  EXPECT_EQ(o.Environment, (std::vector<std::pair<std::string, std::string>>{
                               {"A", "1"}, {"B", "x=y"}, {"EMPTY", ""}}));
  EXPECT_TRUE(o.TraceSQL);
  EXPECT_TRUE(o.NoSettings);
  EXPECT_EQ(o.LayoutFile, "/tmp/l.dsk");
  EXPECT_TRUE(o.Minimized);
  EXPECT_TRUE(o.Disabled);
  ASSERT_EQ(o.Warnings.size(), 3u);
  EXPECT_NE(o.Warnings[0].find("\"-E:=bad\" is ignored"), std::string::npos) << o.Warnings[0];
  EXPECT_NE(o.Warnings[1].find("\"-E:nobad\" is ignored"), std::string::npos) << o.Warnings[1];
  // The warnings appear in argument order. A positional argument produces no warning.
  EXPECT_NE(o.Warnings[2].find("Unknown switch \"-what\""), std::string::npos) << o.Warnings[2];
}

TEST(CmdLine, DefaultsWithoutSwitches) {
  const TCmdLineOptions o = ParseCmdLine(TCmdLine({"a", "b"}), "/x");
  EXPECT_EQ(o.IniFile, std::nullopt);
  EXPECT_TRUE(o.IniChecking);
  EXPECT_TRUE(o.Environment.empty());
  EXPECT_FALSE(o.TraceSQL || o.NoSettings || o.Minimized || o.Disabled);
  EXPECT_EQ(o.LayoutFile, std::nullopt);
  EXPECT_TRUE(o.Warnings.empty());
}

struct IniCheckCase {
  std::vector<std::string> args;
  bool checking;
  bool warned;
};

class CmdLineIniCheck : public testing::TestWithParam<IniCheckCase> {};

TEST_P(CmdLineIniCheck, Value) {
  const IniCheckCase& c = GetParam();
  const TCmdLineOptions o = ParseCmdLine(TCmdLine(c.args), "/");
  EXPECT_EQ(o.IniChecking, c.checking);
  EXPECT_EQ(!o.Warnings.empty(), c.warned);
}

INSTANTIATE_TEST_SUITE_P(
    Values, CmdLineIniCheck,
    testing::Values(IniCheckCase{{}, true, false}, IniCheckCase{{"-IC:1"}, true, false},
                    IniCheckCase{{"-IC:10"}, true, false}, IniCheckCase{{"-IC:0"}, false, false},
                    IniCheckCase{{"-IC:-1"}, false, false}, IniCheckCase{{"-IC:abc"}, true, true},
                    IniCheckCase{{"-IC:"}, true, true},
                    // the first occurrence counts
                    IniCheckCase{{"-IC:0", "-IC:1"}, false, false}));

TEST(CmdLine, SettingsFilePath) {
  EXPECT_EQ(ParseCmdLine(TCmdLine({"-I:/abs/./t.ini"}), "/w").IniFile, "/abs/t.ini");
  // ".." and "." are removed. An empty -I: leaves IniFile unset and adds one warning.
  EXPECT_EQ(ParseCmdLine(TCmdLine({"-I:../t.ini"}), "/w/sub").IniFile, "/w/t.ini");
  const TCmdLineOptions empty = ParseCmdLine(TCmdLine({"-I:"}), "/w");
  EXPECT_EQ(empty.IniFile, std::nullopt);
  EXPECT_EQ(empty.Warnings.size(), 1u);
}

}  // namespace
}  // namespace tandor
