// The real TandorServer under a private virtual X server, driven from
// outside as a user would: keys through xdotool, then the settings file,
// the databases and a screenshot are checked. Through the private Firebird
// server only: the program is a separate process.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QStandardPaths>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ReplFixture.h"
#include "ServerFixture.h"

namespace tandor::test {
namespace {

using namespace std::chrono_literals;

// A child process; killed when the object goes.
class Child {
 public:
  Child(std::vector<std::string> args, std::vector<std::string> env = {}) {
    pid_ = fork();
    if (pid_ == 0) {
      for (const auto& e : env) putenv(const_cast<char*>(strdup(e.c_str())));
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Exit status, or nothing while it runs after Timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        done_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(50ms);
    }
  }
  bool Running() { return !done_ && !Wait(0ms); }
  void Signal(int Signal) const {
    if (pid_ > 0 && !done_) kill(pid_, Signal);
  }

 private:
  pid_t pid_ = -1;
  bool done_ = false;
};

// The display number an X server writes to fd (-displayfd), empty when it
// ends or says nothing within timeout.
std::string ReadDisplayNumber(int fd, std::chrono::milliseconds timeout) {
  std::string number;
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (number.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
    char buf[16];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return {};
    number.append(buf, static_cast<size_t>(n));
  }
  return number.substr(0, number.find('\n'));
}

class WindowSessionTest : public ReplTest {
 protected:
  static bool HaveTools() {
    for (const char* t : {"Xvfb", "openbox", "xdotool", "import"})
      if (std::system(("command -v " + std::string(t) + " >/dev/null").c_str()) != 0) return false;
    return true;
  }
  void SetUp() override {
    if (!HaveTools()) GTEST_SKIP() << "Xvfb, openbox, xdotool and import are needed";
    ReplTest::SetUp();
    CreateTable("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40))");
    AddRelation(1, "T", {{"ID", 1}, {"NAME", 2}});
    Deploy();
    // Xvfb takes a display number no other X server on the machine holds
    // (other tests and test runs start theirs) and writes it to the pipe
    // once it accepts clients.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    xvfb_ = std::make_unique<Child>(std::vector<std::string>{"Xvfb", "-displayfd",
                                                             std::to_string(fds[1]), "-screen", "0",
                                                             "1280x800x24", "-nolisten", "tcp"});
    close(fds[1]);
    display_ = ":" + ReadDisplayNumber(fds[0], 30s);
    close(fds[0]);
    ASSERT_NE(display_, ":") << "Xvfb did not start";
    wm_ = std::make_unique<Child>(std::vector<std::string>{"openbox"}, Env());
    std::this_thread::sleep_for(500ms);
  }
  void TearDown() override {
    server_.reset();
    tray_.reset();
    wm_.reset();
    xvfb_.reset();
    if (!IsSkipped()) ReplTest::TearDown();
  }
  // The test binary itself runs offscreen; the program uses the X server.
  std::vector<std::string> Env() const { return {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb"}; }
  int Sh(const std::string& cmd) const {
    return std::system(("DISPLAY=" + display_ + " QT_QPA_PLATFORM=xcb " + cmd).c_str());
  }
  template <class Pred>
  bool WaitFor(Pred p, std::chrono::milliseconds timeout = 30s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!p()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }
  void WriteSettings(const std::string& extra) {
    file_.Write("[Tandor]\n" + file_.LogKeys() + ConfigSection(db_->connectionString()) + extra);
  }
  std::unique_ptr<Child> StartServer(std::vector<std::string> more = {}) {
    std::vector<std::string> args{TANDOR_SERVER_BINARY, "-I:" + file_.Path("TANDOR.ini"),
                                  "-SI:" + file_.Path("TANDOR.DSK")};
    args.insert(args.end(), more.begin(), more.end());
    return std::make_unique<Child>(args, Env());
  }
  // Window ids whose title is the server's; Visible: mapped ones only.
  bool WindowShown(bool visibleOnly) const {
    return Sh(std::string("xdotool search ") + (visibleOnly ? "--onlyvisible " : "") +
              "--name 'Tandor replication server' >/dev/null 2>&1") == 0;
  }
  // Position and size of the server's window as the X server reports them.
  struct Geometry {
    int x = -1, y = -1, width = -1, height = -1;
    bool operator==(const Geometry&) const = default;
    friend void PrintTo(const Geometry& g, std::ostream* os) {
      *os << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
    }
  };
  Geometry WindowGeometry() {
    const std::string out = file_.Path("geometry.txt");
    Sh("xdotool search --onlyvisible --name 'Tandor replication server' getwindowgeometry --shell "
       "> " +
       out + " 2>/dev/null");
    const std::string g = file_.Read("geometry.txt");
    auto value = [&](const std::string& key) {
      const auto p = g.find("\n" + key + "=");
      return p == std::string::npos ? -1 : std::atoi(g.c_str() + p + key.size() + 2);
    };
    return {value("X"), value("Y"), value("WIDTH"), value("HEIGHT")};
  }
  // A window with exactly this title is shown.
  bool Shown(const std::string& title) const {
    return Sh("xdotool search --onlyvisible --name '^" + title + "$' >/dev/null 2>&1") == 0;
  }
  // A screenshot of the whole screen; kept in TANDOR_SCREENSHOT_DIR when set.
  void Shot(const std::string& name) {
    const std::string shot = file_.Path(name + ".png");
    std::this_thread::sleep_for(600ms);
    ASSERT_EQ(Sh("import -window root " + shot), 0);
    EXPECT_GT(std::filesystem::file_size(shot), 5000u) << name;
    if (const char* keep = std::getenv("TANDOR_SCREENSHOT_DIR"))
      std::filesystem::copy_file(shot, std::filesystem::path(keep) / ("server-" + name + ".png"),
                                 std::filesystem::copy_options::overwrite_existing);
  }
  void Keys(const std::string& keys) const {
    Sh("xdotool search --onlyvisible --name 'Tandor replication server' windowactivate --sync "
       ">/dev/null 2>&1");
    Sh("xdotool key --delay 80 " + keys);
  }

  SettingsFile file_;
  std::string display_;
  std::unique_ptr<Child> xvfb_, wm_, tray_, server_;
};

TEST_P(WindowSessionTest, CreateATaskRunItWithItsShortcutAndSeeTheChangeArrive) {
  App({"INSERT INTO T (ID,NAME) VALUES (1,'one')", "INSERT INTO T (ID,NAME) VALUES (2,'two')"});
  WriteSettings("[Tandor.Server]\nOnlyOneInstance=1\nInstanceId=" +
                std::to_string(1000 + getpid() % 1000) + "\n");
  server_ = StartServer({"-DISABLED"});
  ASSERT_TRUE(WaitFor([&] { return WindowShown(true); })) << file_.DBLog();
  ASSERT_TRUE(WaitFor([&] { return Contains(file_.DBLog(), "Cfg connected"); })) << file_.DBLog();

  // A second server with the same instance id ends at once, with a message.
  auto second = StartServer();
  EXPECT_EQ(second->Wait(10s), 3);

  // New task: name on the first page, schema id on the second.
  Keys("ctrl+n");
  ASSERT_TRUE(WaitFor(
      [&] { return Sh("xdotool search --onlyvisible --name '^Task settings' >/dev/null") == 0; },
      10s));
  Sh("xdotool type --delay 60 e2e");
  Sh("xdotool key --delay 120 ctrl+Next alt+s");
  Sh("xdotool type --delay 60 1");
  Sh("xdotool key Return");
  ASSERT_TRUE(WaitFor([&] { return file_.ini().SectionExists("Tandor.Task.e2e"); }, 10s));
  EXPECT_EQ(file_.ini().ReadString("Tandor.Task.e2e", "SchemaId", ""), "1");
  EXPECT_TRUE(
      WaitFor([&] { return file_.ini().ReadString("Tandor.Task.e2e", "Index", "") == "0"; }, 5s));

  // Replicate with Ctrl+G: the rows reach the target, the log shows the run.
  Keys("ctrl+g");
  EXPECT_TRUE(WaitFor([&] { return Tgt1("SELECT COUNT(*) FROM T") == "2\n"; })) << file_.DBLog();
  EXPECT_TRUE(Contains(file_.ReplLog(), "\"e2e\":Executing: Replication: online:"));

  // What the user sees: the Replication log page with the run in it.
  Keys("ctrl+Next");
  Shot("window");

  // The other pages: the monitor (last), the manual log table before it.
  Keys("ctrl+Prior ctrl+Prior");
  Shot("monitor");
  Keys("ctrl+Prior");
  Shot("manual-log");
  Keys("ctrl+Next ctrl+Next");  // back on "Tasks"

  // The dialogs: settings with two of its pages and the environment
  // editor, the task dialog, the about box.
  Keys("alt+f Up Up Return");
  ASSERT_TRUE(WaitFor([&] { return Shown("Settings"); }, 10s));
  Shot("settings");
  Sh("xdotool key ctrl+Next");
  Shot("settings-appearance");
  Sh("xdotool key alt+e");
  ASSERT_TRUE(WaitFor([&] { return Shown("Environment \\[INI\\]"); }, 10s));
  Shot("environment");
  Sh("xdotool key Escape");
  ASSERT_TRUE(WaitFor([&] { return !Shown("Environment \\[INI\\]"); }, 10s));
  Sh("xdotool key Escape");
  ASSERT_TRUE(WaitFor([&] { return !Shown("Settings"); }, 10s));
  Keys("alt+Return");
  ASSERT_TRUE(WaitFor([&] { return Shown("Task settings"); }, 10s));
  Shot("task-settings");
  Sh("xdotool key ctrl+Next ctrl+Next ctrl+Next");
  Shot("task-settings-scheduler");
  Sh("xdotool key Escape");
  ASSERT_TRUE(WaitFor([&] { return !Shown("Task settings"); }, 10s));
  Keys("alt+h Up Return");
  ASSERT_TRUE(WaitFor([&] { return Shown("About"); }, 10s));
  Shot("about");
  Sh("xdotool key Escape");
  ASSERT_TRUE(WaitFor([&] { return !Shown("About"); }, 10s));
  // Cancelled dialogs changed nothing.
  EXPECT_EQ(file_.ini().ReadString("Tandor.Task.e2e", "SchemaId", ""), "1");

  // Closing the window ends the program.
  Keys("alt+F4");
  EXPECT_EQ(server_->Wait(20s), 0);
}

// A lock left by a server that was killed is taken over at the next start;
// the new holder keeps a third one out.
TEST_P(WindowSessionTest, ALockLeftByAKilledServerIsTakenOver) {
  const std::string id = std::to_string(3000 + getpid() % 1000);
  WriteSettings("[Tandor.Server]\nOnlyOneInstance=1\nInstanceId=" + id + "\n");
  server_ = StartServer();
  ASSERT_TRUE(WaitFor([&] { return WindowShown(true); })) << file_.DBLog();
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  const std::filesystem::path lock =
      std::filesystem::path((runtime.isEmpty() ? QDir::tempPath() : runtime).toStdString()) /
      ("TandorServer-" + id + ".lock");
  EXPECT_TRUE(std::filesystem::exists(lock)) << lock;
  server_->Signal(SIGKILL);
  EXPECT_EQ(server_->Wait(10s), 128 + SIGKILL);
  EXPECT_TRUE(std::filesystem::exists(lock));  // left behind

  server_ = StartServer();
  ASSERT_TRUE(WaitFor([&] { return WindowShown(true); })) << file_.DBLog();
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(server_->Running());
  auto third = StartServer();
  EXPECT_EQ(third->Wait(10s), 3);
  server_->Signal(SIGTERM);
  EXPECT_EQ(server_->Wait(20s), 0);
  EXPECT_FALSE(std::filesystem::exists(lock));
}

TEST_P(WindowSessionTest, TrayIconHidesTheMinimizedWindowOnlyWhereATrayExists) {
  if (std::system("command -v trayer >/dev/null") != 0) GTEST_SKIP() << "trayer is needed";
  WriteSettings("[Tandor.Server]\nShowOnSysTray=1\n");
  // No tray host: -MIN minimizes, the window stays reachable.
  server_ = StartServer({"-MIN"});
  ASSERT_TRUE(WaitFor([&] { return WindowShown(false); })) << file_.DBLog();
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(WindowShown(false));
  server_.reset();

  // With a tray host: only the icon shows.
  tray_ = std::make_unique<Child>(
      std::vector<std::string>{"trayer", "--edge", "bottom", "--width", "10", "--height", "24"},
      Env());
  std::this_thread::sleep_for(1500ms);
  server_ = StartServer({"-MIN"});
  ASSERT_TRUE(WaitFor([&] { return Contains(file_.DBLog(), "Cfg connected"); })) << file_.DBLog();
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(server_->Running());
  EXPECT_FALSE(WindowShown(true));
}

// The placement of the layout file's section for this screen size is
// restored; holding Shift at start ignores it.
TEST_P(WindowSessionTest, PlacementFromTheLayoutFileIsRestoredUnlessShiftIsHeld) {
  WriteSettings("");
  std::ofstream(file_.Path("TANDOR.DSK"))
      << "[TandorServer-1280x800]\nForm.WindowState=0\nForm.Left=60\nForm.Top=40\n"
         "Form.Width=720\nForm.Height=480\n";
  server_ = StartServer();
  ASSERT_TRUE(WaitFor([&] { return WindowShown(true); })) << file_.DBLog();
  std::this_thread::sleep_for(500ms);
  const Geometry g = WindowGeometry();
  EXPECT_EQ(std::pair(g.width, g.height), std::pair(720, 480));
  Keys("alt+F4");
  EXPECT_EQ(server_->Wait(20s), 0);

  Sh("xdotool keydown shift");
  server_ = StartServer();
  ASSERT_TRUE(WaitFor([&] { return WindowShown(true); })) << file_.DBLog();
  Sh("xdotool keyup shift");
  std::this_thread::sleep_for(500ms);
  EXPECT_NE(WindowGeometry().width, 720);
}

// Closing with Shift held saves the placement; starting again puts the
// window exactly where it was, however often that is repeated.
TEST_P(WindowSessionTest, SavedPlacementStaysPutOverRestarts) {
  WriteSettings("");
  std::ofstream(file_.Path("TANDOR.DSK"))
      << "[TandorServer-1280x800]\nForm.WindowState=0\nForm.Left=200\nForm.Top=150\n"
         "Form.Width=760\nForm.Height=500\n";
  Geometry first;
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    server_ = StartServer();
    ASSERT_TRUE(WaitFor([&] { return WindowShown(true); })) << file_.DBLog();
    std::this_thread::sleep_for(700ms);
    const Geometry g = WindowGeometry();
    if (cycle == 0) {
      first = g;
      EXPECT_EQ(std::pair(g.width, g.height), std::pair(760, 500));
    } else {
      EXPECT_EQ(g, first);
    }
    // Save: the window closes (as on SIGTERM) while Shift is held.
    Sh("xdotool keydown shift");
    server_->Signal(SIGTERM);
    EXPECT_EQ(server_->Wait(20s), 0);
    Sh("xdotool keyup shift");
    TIniFile dsk(file_.Path("TANDOR.DSK"));
    EXPECT_EQ(dsk.ReadString("TandorServer-1280x800", "Form.Left", ""), "200");
    EXPECT_EQ(dsk.ReadString("TandorServer-1280x800", "Form.Top", ""), "150");
    EXPECT_EQ(dsk.ReadString("TandorServer-1280x800", "Form.Width", ""), "760");
  }
}

INSTANTIATE_TEST_SUITE_P(Server, WindowSessionTest, ::testing::Values(Backend::Server),
                         BackendTestName);

}  // namespace
}  // namespace tandor::test
