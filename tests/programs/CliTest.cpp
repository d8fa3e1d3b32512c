// The command-line tool as an administrator runs it: a settings file, a
// configuration database on the embedded engine or the private server.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "RunTool.h"
#include "Scramble.h"
#include "TestDatabase.h"

namespace tandor::test {
namespace {

// The settings file is written into the fixture's temporary folder. Its database name contains
// $(CFGNAME), which -E:CFGNAME=config from Switches fills in, making the file config.fdb.
class CliTest : public ::testing::TestWithParam<Backend> {
 protected:
  // Any extra text is appended after the ConfigDatabase section.
  void WriteIni(const std::string& extra = "") {
    std::ofstream ini(dir_ / "TANDOR.ini");
    ini << "[Tandor]\n\n[Tandor.ConfigDatabase]\n"
        << "DatabaseName=" << ConnectionString(GetParam(), dir_.path() / "$(CFGNAME).fdb") << "\n"
        << "User=SYSDBA\n"
        << "Password=" << text::Scramble(SysdbaPassword(), 7) << "\n"
        << extra;
  }
  std::string Switches() const {
    return "-I:" + (dir_ / "TANDOR.ini").string() + " -E:CFGNAME=config";
  }
  TempDir dir_{"cli"};
};

TEST_P(CliTest, CreateThenStateThenCreateAgain) {
  WriteIni();
  Result r = RunTandor(Switches() + " config create");
  ASSERT_EQ(r.status, 0) << r.out;
  // The password is stored scrambled and never shows.
  EXPECT_EQ(r.out.find(SysdbaPassword()), std::string::npos);
  r = RunTandor(Switches() + " config state");
  EXPECT_EQ(r.status, 0) << r.out;
  // After create, state must print "0" on its first line.
  EXPECT_EQ(r.out.substr(0, 2), "0\n") << r.out;
  // A second create on an existing database still succeeds, and even with --verbose it creates no
  // table again.
  r = RunTandor(Switches() + " --verbose config create");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Creating TABLE"), std::string::npos) << r.out;
}

TEST_P(CliTest, FailuresAreReportedWithNonZeroStatus) {
  WriteIni();
  // No database yet: state cannot connect and names the file.
  Result r = RunTandor(Switches() + " config state");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("config.fdb"), std::string::npos) << r.out;
  r = RunTandor(Switches() + " config nonsense");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("unknown command"), std::string::npos) << r.out;
  // A line without "=" makes loading the settings fail with status 1, and the message names the
  // file.
  std::ofstream(dir_ / "broken.ini") << "[Tandor.ConfigDatabase]\nthis line is not a setting\n";
  r = RunTandor("-I:" + (dir_ / "broken.ini").string() + " config state");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("broken.ini"), std::string::npos) << r.out;
}

TEST_P(CliTest, EnvironmentReplaceAndList) {
  WriteIni();
  ASSERT_EQ(RunTandor(Switches() + " config create").status, 0);
  const std::string lines = dir_.path().string() + "/env.txt";
  std::ofstream(lines) << "HOST=localhost\nDATA=/srv/data\n";
  // env replace reads NAME=VALUE lines from standard input.
  Result r = RunTandor(Switches() + " env replace < " + lines);
  ASSERT_EQ(r.status, 0) << r.out;
  r = RunTandor(Switches() + " env list");
  EXPECT_EQ(r.status, 0) << r.out;
  // list prints DATA before HOST, in a different order from the input. No line containing _VERSION
  // is listed.
  EXPECT_NE(r.out.find("DATA=/srv/data\nHOST=localhost\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("_VERSION"), std::string::npos) << r.out;
  // A line that is not NAME=VALUE changes nothing.
  std::ofstream(lines) << "ONLY=this\nnot a setting\n";
  r = RunTandor(Switches() + " env replace < " + lines);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(RunTandor(Switches() + " env list").out.find("HOST=localhost"), std::string::npos);
}

TEST(Cli, ScrambleReadsThePasswordFromStandardInputOnly) {
  // Empty standard input is refused.
  const Result r = RunTandor("scramble < /dev/null");
  EXPECT_NE(r.status, 0);
  const std::string file = (Root() / "data" / "pw.txt").string();
  std::ofstream(file) << "s3cret pass\n";
  const Result ok = RunTandor("scramble < " + file);
  ASSERT_EQ(ok.status, 0) << ok.out;
  std::string scrambled = ok.out.substr(0, ok.out.find('\n'));
  // The scrambled form begins with '~', Unscramble recovers the input, and the plain text never
  // appears in the output.
  EXPECT_EQ(scrambled.front(), '~');
  EXPECT_EQ(text::Unscramble(scrambled), "s3cret pass");
  EXPECT_EQ(ok.out.find("s3cret"), std::string::npos);
  // Passing the password as an argument gives status 2.
  EXPECT_EQ(RunTandor("scramble s3cret").status, 2);
  std::filesystem::remove(file);
}

TEST(Cli, HelpListsCommands) {
  Result r = RunTandor("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("config create"), std::string::npos) << r.out;
  // Running with no arguments at all gives status 2.
  EXPECT_EQ(RunTandor("").status, 2);
}

// The test instances are named by BackendName instead of by index.
INSTANTIATE_TEST_SUITE_P(Backends, CliTest, ::testing::ValuesIn(AllBackends()),
                         [](const auto& i) { return std::string(BackendName(i.param)); });

}  // namespace
}  // namespace tandor::test
