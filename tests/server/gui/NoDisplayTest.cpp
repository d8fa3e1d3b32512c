// TandorServer started for its window where no display can be reached: it
// says so, names -NOWINDOW, and exits 2 instead of being aborted by Qt.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "TestBed.h"

namespace tandor::test {
namespace {

struct Outcome {
  int status = -1;
  std::string stderrText;
};

// Runs the program with the display variables given (all others of the
// display kind removed) and the settings file of Dir.
Outcome RunServer(const TempDir& dir, const std::string& displayEnv) {
  const std::string err = (dir / "stderr.txt").string();
  const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + displayEnv +
                          " '" TANDOR_SERVER_BINARY "' '-I:" + (dir / "TANDOR.ini").string() +
                          "' 2>'" + err + "' >/dev/null";
  const int rc = std::system(cmd.c_str());
  std::ifstream in(err);
  std::stringstream text;
  text << in.rdbuf();
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc), text.str()};
}

TEST(NoDisplay, TheServerNamesTheHeadlessSwitchAndExits2) {
  TempDir dir("nodisplay");
  std::ofstream(dir / "TANDOR.ini") << "[Tandor]\n";
  // A display number nothing listens on.
  int dead = 300;
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(dead))) ++dead;
  struct Case {
    std::string env, names;
  } cases[] = {
      {"", "DISPLAY and WAYLAND_DISPLAY are not set"},
      {"DISPLAY=:" + std::to_string(dead), "\":" + std::to_string(dead) + "\" (DISPLAY)"},
      {"QT_QPA_PLATFORM=xcb DISPLAY=:" + std::to_string(dead), "(DISPLAY)"},
      {"WAYLAND_DISPLAY=tandor-none-" + std::to_string(dead) +
           " XDG_RUNTIME_DIR=" + dir.path().string(),
       "(WAYLAND_DISPLAY)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    const Outcome o = RunServer(dir, c.env);
    EXPECT_EQ(o.status, 2) << o.stderrText;
    EXPECT_NE(o.stderrText.find("-NOWINDOW"), std::string::npos) << o.stderrText;
    EXPECT_NE(o.stderrText.find(c.names), std::string::npos) << o.stderrText;
  }
}

}  // namespace
}  // namespace tandor::test
