// The command-line tool as an administrator runs it: a settings file, a
// configuration database on the embedded engine or the private server.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "Scramble.h"
#include "TestDatabase.h"

namespace tandor::test {
namespace {

struct Result {
  int status = -1;
  std::string out;  // standard output and error together
};

Result RunTandor(const std::string& args) {
  const std::string cmd = std::string(TANDOR_BINARY) + " " + args + " 2>&1";
  Result r;
  FILE* p = popen(cmd.c_str(), "r");
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

class CliTest : public ::testing::TestWithParam<Backend> {
 protected:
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
  EXPECT_EQ(r.out.substr(0, 2), "0\n") << r.out;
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
  std::ofstream(dir_ / "broken.ini") << "[Tandor.ConfigDatabase]\nthis line is not a setting\n";
  r = RunTandor("-I:" + (dir_ / "broken.ini").string() + " config state");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("broken.ini"), std::string::npos) << r.out;
}

TEST(Cli, HelpListsCommands) {
  Result r = RunTandor("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("config create"), std::string::npos) << r.out;
  EXPECT_EQ(RunTandor("").status, 2);
}

INSTANTIATE_TEST_SUITE_P(Backends, CliTest, ::testing::ValuesIn(AllBackends()),
                         [](const auto& i) { return std::string(BackendName(i.param)); });

}  // namespace
}  // namespace tandor::test
