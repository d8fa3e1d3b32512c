// File loggers: file output, rotation, the null device, sharing one file
// between loggers and processes, terminal and system-log copies.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "LoggerFixture.h"
#include "SyslogReceiver.h"
#include "TempDir.h"
#include "logging/LogTerm.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const std::string& aPath) {
  // Binary mode keeps CR LF intact; a file that cannot be opened reads as an empty string.
  std::ifstream in(aPath, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& aPath, const std::string& aText) {
  // Replaces any existing content; the temporary stream is flushed and closed at the end of the
  // statement.
  std::ofstream(aPath, std::ios::binary) << aText;
}

// Records what a logger hands to its terminal.
class RecordingTerminal : public TTerminalSink {
 public:
  // Log and LogTerm calls are kept apart by prefix, so tests see whether the logger passed a whole
  // line or a character stream.
  void Log(const std::string& aText) override { calls.push_back("Log:" + aText); }
  void LogTerm(const std::string& aText) override { calls.push_back("LogTerm:" + aText); }
  std::vector<std::string> calls;
};

struct ErrorRecorder {
  void Attach(TLogger& aLogger) {
    aLogger.OnException = [this](TConnection&, const std::exception& e, const std::string& name,
                                 uint8_t channel, const std::string& message) {
      // Each failure becomes "what|name|channel|message", with the channel printed as a number, so
      // channel 3 shows as 3.
      seen.push_back(fmt::format("{}|{}|{}|{}", e.what(), name, channel, message));
    };
  }
  std::vector<std::string> seen;
};

// A line of exactly 100 bytes with CR LF.
std::string Line100(int aIndex) {
  std::string s = fmt::format("line {:04}", aIndex);
  return s + std::string(98 - s.size(), '.');
}

class FileLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // FixedTime makes every stamp equal kStamp, so whole files can be compared as strings.
    logger.SetClock(FixedTime);
    logger.SetLogFlags(ServerFlags());
    logger.SetMaxLineLength(0);
    errors.Attach(logger);
  }
  // Declared first, dir is destroyed after logger.
  TempDir dir;
  TFileLogger logger;
  ErrorRecorder errors;
};

TEST(RotateNames, Table) {
  struct Row {
    const char* pattern;
    int index;
    std::string name;
  };
  // Index 0 is the pattern itself. Without a placeholder, later indexes add ".N"; with one, the
  // index fills it printf-style, flags, width and precision included. Widths are capped so the
  // field is at most 255 characters, and "%%" is literal text, not a placeholder.
  const Row rows[] = {
      {"repl.log", 0, "repl.log"},
      {"repl.log", 1, "repl.log.1"},
      {"repl.log", 12, "repl.log.12"},
      {"repl%d.log", 0, "repl0.log"},
      {"repl%d.log", 2, "repl2.log"},
      {"repl%i.log", 65535, "repl65535.log"},
      {"repl%u.log", 3, "repl3.log"},
      {"repl%03d.log", 7, "repl007.log"},
      {"repl%3d.log", 7, "repl  7.log"},
      {"repl%-3d.log", 7, "repl7  .log"},
      {"repl%.2d.log", 7, "repl07.log"},
      {"repl%05.3d.log", 7, "repl  007.log"},
      // Widths saturate instead of overflowing.
      {"r%99999999999999999999d", 1, "r" + std::string(254, ' ') + "1"},
      {"r%0300d", 1, "r" + std::string(254, '0') + "1"},
      // "%%" is a percent sign, not a placeholder: rotated names get the suffix.
      {"100%%.log", 0, "100%.log"},
      {"100%%.log", 2, "100%.log.2"},
      {"%%%d%%.log", 4, "%4%.log"},
      {"NUL", 0, "NUL"},
      {"", 1, ".1"},
  };
  TFileLogger logger;
  for (const Row& r : rows) {
    logger.SetLogFile(r.pattern);
    // The member and the free function must give the same name for every row.
    EXPECT_EQ(logger.GetRotateLogFile(r.index), r.name) << r.pattern << " " << r.index;
    EXPECT_EQ(ExpandLogFileName(r.pattern, r.index), r.name) << r.pattern << " " << r.index;
  }
}

// Anything but one integer placeholder is refused with the pattern named,
// never handed to a printf that would read arguments that are not there.
TEST(RotateNames, OtherPlaceholdersAreRefused) {
  struct Row {
    const char* pattern;
    const char* why;
  };
  const Row rows[] = {
      {"repl%s.log", "\"%s\" is not an integer placeholder for the rotation index"},
      {"repl%n.log", "\"%n\" is not an integer placeholder"},
      {"repl%08x.log", "\"%08x\" is not an integer placeholder"},
      {"repl%p%d.log", "\"%p\" is not an integer placeholder"},
      {"repl%d%d.log", "\"%d\" is a second placeholder; only one is allowed"},
      {"repl%d-%03i.log", "\"%03i\" is a second placeholder"},
      {"repl%", "\"%\" at the end is not complete"},
      {"repl%05", "\"%05\" at the end is not complete"},
      {"%TEMP%/repl.log", "\"%T\" is not an integer placeholder"},
  };
  for (const Row& r : rows) {
    // Both indexes are tried, so refusing a pattern never depends on whether the index is 0.
    for (int index : {0, 1}) {
      try {
        ExpandLogFileName(r.pattern, index);
        ADD_FAILURE() << "accepted: " << r.pattern;
      } catch (const EConnectError& e) {
        const std::string msg = e.what();
        // rfind from position 0 can only match at the start, so this checks that the message
        // begins with the quoted pattern.
        EXPECT_EQ(
            msg.rfind(std::string("Invalid log file name pattern \"") + r.pattern + "\": ", 0), 0u)
            << msg;
        EXPECT_NE(msg.find(r.why), std::string::npos) << msg;
      }
    }
  }
}

TEST(FileLoggerSettings, NumbersSaturate) {
  TFileLogger logger;
  // RotateCount clamps to 0..65535 and MaxFileSize to the int32 range instead of wrapping.
  logger.SetRotateCount(70000);
  EXPECT_EQ(logger.RotateCount(), 65535);
  logger.SetRotateCount(-1);
  EXPECT_EQ(logger.RotateCount(), 0);
  logger.SetRotateCount(3);
  EXPECT_EQ(logger.RotateCount(), 3);
  logger.SetMaxFileSize(5'000'000'000LL);
  EXPECT_EQ(logger.MaxFileSize(), 2147483647);
  logger.SetMaxFileSize(-5'000'000'000LL);
  EXPECT_EQ(logger.MaxFileSize(), -2147483647 - 1);
  logger.SetMaxFileSize(1000);
  EXPECT_EQ(logger.MaxFileSize(), 1000);
}

TEST_F(FileLoggerTest, BadPatternIsReportedAndTheCallerContinues) {
  logger.SetLogFile(dir.File("repl%s.log"));
  logger.SetAutoOpen(true);
  // With AutoOpen the bad pattern surfaces on Log as a single OnException call carrying name,
  // channel and message. Log does not throw, and no file is created.
  logger.Log("n", 0, "text");
  ASSERT_EQ(errors.seen.size(), 1u);
  EXPECT_EQ(errors.seen[0], "Invalid log file name pattern \"" + dir.File("repl%s.log") +
                                "\": \"%s\" is not an integer placeholder for the rotation "
                                "index; write \"%%\" for a percent sign|n|0|text");
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}

TEST_F(FileLoggerTest, NewFilesAreNotReadableByOthers) {
  // With umask 0 the new file's mode is exactly what the logger requests: owner read-write plus
  // group read. umask is restored before any assertion can return early.
  const mode_t old = ::umask(0);  // show the mode the logger asks for
  const std::string path = dir.File("repl.log");
  logger.SetLogFlags({lfAutoCR});
  logger.SetLogFile(path);
  // A 10-byte limit with one copy makes the first line rotate, so the logger creates both the
  // current file and .1.
  logger.SetMaxFileSize(10);
  logger.SetRotateCount(1);
  logger.SetAutoOpen(true);
  logger.Log("", 0, "a line longer than ten bytes");
  logger.Log("", 0, "x");
  ::umask(old);
  for (const std::string& name : {path, path + ".1"}) {
    ASSERT_TRUE(fs::exists(name)) << name;
    EXPECT_EQ(fs::status(name).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
        << name;
  }
}

TEST_F(FileLoggerTest, AutoOpenAppendsLinesAndCreatesTheFile) {
  const std::string path = dir.File("db.log");
  // The existing content is kept because the file is opened for appending.
  WriteFile(path, "earlier\r\n");
  logger.SetLogFile(path);
  logger.SetAutoOpen(true);
  logger.Log("", 0, "Cfg connected");
  logger.Log("", 3, "failed");
  EXPECT_FALSE(logger.Active());
  EXPECT_EQ(ReadFile(path), "earlier\r\n" + kStamp + "Cfg connected\r\n" + kStamp + "failed\r\n");

  // With AutoOpen each message opens the path again, so a removed file is recreated holding only
  // the new line.
  fs::remove(path);  // another program removed it between messages
  logger.Log("", 0, "again");
  EXPECT_EQ(ReadFile(path), kStamp + "again\r\n");
  EXPECT_TRUE(errors.seen.empty());
}

TEST_F(FileLoggerTest, NulDiscardsOutputAndCreatesNoFile) {
  const fs::path cwd = fs::current_path();
  // In dir, a file literally named NUL or nul would show up. The 1-byte limit would also force
  // rotations if any output were written.
  fs::current_path(dir.Path());
  for (const char* name : {"NUL", "nul"}) {
    logger.SetLogFile(name);
    logger.SetMaxFileSize(1);
    logger.Open();
    logger.Log("", 0, "discarded");
    logger.Close();
  }
  fs::current_path(cwd);
  EXPECT_TRUE(fs::is_empty(dir.Path()));
  EXPECT_TRUE(errors.seen.empty());
}

TEST_F(FileLoggerTest, RotationShiftsFilesAndDropsTheOldest) {
  const std::string path = dir.File("repl.log");
  WriteFile(path + ".1", "old1");
  WriteFile(path + ".2", "old2");
  logger.SetLogFlags({lfAutoCR});
  logger.SetLogFile(path);
  logger.SetMaxFileSize(1000);
  logger.SetRotateCount(2);
  logger.Open();
  std::string batch1, batch2;
  // Each Line100 with CR LF is 100 bytes, so nine lines make 900, below the 1000 limit.
  for (int i = 0; i < 9; ++i) {
    logger.Log("", 0, Line100(i));
    batch1 += Line100(i) + "\r\n";
  }
  EXPECT_EQ(ReadFile(path), batch1);  // 900 bytes: below the limit
  // The tenth line reaches 1000 bytes, and that write rotates: .1 moves to .2, the old .2 is
  // dropped and the full file becomes .1, leaving an empty current file.
  logger.Log("", 0, Line100(9));
  batch1 += Line100(9) + "\r\n";
  // The write that reached 1000 bytes rotated: current file is new and empty.
  EXPECT_EQ(ReadFile(path + ".1"), batch1);
  EXPECT_EQ(ReadFile(path + ".2"), "old1");
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(fs::file_size(path), 0u);

  // Ten more lines fill the new file and rotate again: batch2 becomes .1, batch1 moves to .2 and
  // "old1" is gone. No .3 appears with RotateCount 2.
  for (int i = 10; i < 20; ++i) {
    logger.Log("", 0, Line100(i));
    batch2 += Line100(i) + "\r\n";
  }
  EXPECT_EQ(ReadFile(path + ".1"), batch2);
  EXPECT_EQ(ReadFile(path + ".2"), batch1);
  EXPECT_FALSE(fs::exists(path + ".3"));
  logger.Log("", 0, "after");
  EXPECT_EQ(ReadFile(path), "after\r\n");
  EXPECT_TRUE(errors.seen.empty());
}

TEST_F(FileLoggerTest, RotateCountZeroStartsAgainWithoutBackup) {
  const std::string path = dir.File("repl.log");
  logger.SetLogFlags({lfAutoCR});
  logger.SetLogFile(path);
  logger.SetMaxFileSize(250);
  logger.SetAutoOpen(true);
  // Three 100-byte lines pass the 250-byte limit. With RotateCount 0 the file starts again empty
  // and no copy is kept, so only "next" remains.
  for (int i = 0; i < 3; ++i) logger.Log("", 0, Line100(i));
  logger.Log("", 0, "next");
  EXPECT_EQ(ReadFile(path), "next\r\n");
  EXPECT_FALSE(fs::exists(path + ".1"));
}

TEST_F(FileLoggerTest, PatternWithPlaceholderNeverGetsSuffix) {
  logger.SetLogFlags({lfAutoCR});
  // With a placeholder, copy N is rN.log and index 0 is the current file.
  logger.SetLogFile(dir.File("r%d.log"));
  logger.SetMaxFileSize(100);
  logger.SetRotateCount(3);
  logger.SetAutoOpen(true);
  logger.Log("", 0, Line100(1));
  logger.Log("", 0, Line100(2));
  logger.Log("", 0, "current");
  EXPECT_EQ(ReadFile(dir.File("r0.log")), "current\r\n");
  EXPECT_EQ(ReadFile(dir.File("r1.log")), Line100(2) + "\r\n");
  EXPECT_EQ(ReadFile(dir.File("r2.log")), Line100(1) + "\r\n");
  // No name with a ".N" suffix may exist.
  for (const auto& e : fs::directory_iterator(dir.Path()))
    EXPECT_TRUE(std::regex_match(e.path().filename().string(), std::regex(R"(r\d\.log)")))
        << e.path();
}

TEST_F(FileLoggerTest, ChangingLogFileReopensOrCloses) {
  logger.SetLogFile(dir.File("a.log"));
  logger.Open();
  logger.Log("", 0, "to a");
  // Changing the file while active moves output to the new file; an empty name closes the logger.
  logger.SetLogFile(dir.File("b.log"));
  EXPECT_TRUE(logger.Active());
  logger.Log("", 0, "to b");
  logger.SetLogFile("");
  EXPECT_FALSE(logger.Active());
  EXPECT_EQ(ReadFile(dir.File("a.log")), kStamp + "to a\r\n");
  EXPECT_EQ(ReadFile(dir.File("b.log")), kStamp + "to b\r\n");
}

TEST_F(FileLoggerTest, ActiveLoggerFollowsAFileRemovedByOthers) {
  const std::string path = dir.File("db.log");
  logger.SetLogFile(path);
  logger.Open();
  logger.Log("", 0, "first");
  // The open logger notices that the path no longer names its file and writes the next line to a
  // new file at the path, not to the renamed one.
  fs::rename(path, path + ".moved");
  logger.Log("", 0, "second");
  EXPECT_EQ(ReadFile(path + ".moved"), kStamp + "first\r\n");
  EXPECT_EQ(ReadFile(path), kStamp + "second\r\n");
}

TEST_F(FileLoggerTest, OpenFailureIsReportedWithTheFileName) {
  const std::string path = dir.File("missing/db.log");
  logger.SetLogFile(path);
  // Open reports the failure by throwing; with AutoOpen the same failure reaches OnException from
  // Log instead.
  EXPECT_THROW(logger.Open(), std::runtime_error);
  EXPECT_FALSE(logger.Active());
  logger.SetAutoOpen(true);
  logger.Log("n", 0, "text");
  ASSERT_EQ(errors.seen.size(), 1u);
  EXPECT_EQ(errors.seen[0],
            "Cannot open file \"" + path + "\": No such file or directory|n|0|text");
}

TEST_F(FileLoggerTest, CloseWritesOutstandingRepeatCountToFile) {
  const std::string path = dir.File("db.log");
  logger.SetLogFlags({lfStamp, lfAutoCR, lfAggregate});
  logger.SetLogFile(path);
  logger.Open();
  // With lfAggregate the first line is written and repeats are only counted; Close writes the
  // count as a second stamped line.
  for (int i = 0; i < 3; ++i) logger.Log("", 3, "Lost");
  logger.Close();
  EXPECT_EQ(ReadFile(path), kStamp + "Lost\r\n" + kStamp + "Lost (repeated 2 times)\r\n");
}

// ---------------------------------------------------------------------------
// Several writers on one file

// Every line of the current file and its rotated copies, oldest file first.
std::vector<std::string> AllLines(const std::string& aPath, int aRotateCount) {
  // Files are read from the highest rotation index down to the current file, so lines come out
  // oldest first. A missing copy is skipped; text without a final CR LF is reported and the rest
  // of that file is ignored.
  std::vector<std::string> lines;
  for (int i = aRotateCount; i >= 0; --i) {
    const std::string name = i ? aPath + "." + std::to_string(i) : aPath;
    if (!fs::exists(name)) continue;
    const std::string text = ReadFile(name);
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find("\r\n", start);
      EXPECT_NE(end, std::string::npos) << "unterminated line in " << name;
      if (end == std::string::npos) break;
      lines.push_back(text.substr(start, end - start));
      start = end + 2;
    }
  }
  return lines;
}

// Checks that each writer's lines all arrived whole, once and in order.
void CheckWriters(const std::vector<std::string>& aLines, int aWriters, int aCount) {
  // next maps each writer to the index its next line must carry, so a gap, repeat or reordering
  // fails at once.
  std::map<int, int> next;
  const std::regex pattern(R"(W(\d+) (\d+) x+)");
  for (const std::string& line : aLines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, pattern)) << "damaged line: " << line;
    const int w = std::stoi(m[1]), i = std::stoi(m[2]);
    ASSERT_EQ(i, next[w]++) << "writer " << w;
    // The length check catches a line whose run of x's was cut or merged: the prefix plus exactly
    // 30 characters.
    ASSERT_EQ(line.size(), fmt::format("W{} {} ", w, i).size() + 30);
  }
  // Every writer must appear, and each must have reached aCount.
  ASSERT_EQ(next.size(), static_cast<std::size_t>(aWriters));
  for (const auto& [w, n] : next) EXPECT_EQ(n, aCount) << "writer " << w;
}

// A file is rotated by the write that fills it, under the file lock, so each
// rotated copy holds at least MaxFileSize bytes and at most one line more.
// A writer that missed a rotation by another would rotate a fresh file.
void CheckRotatedSizes(const std::string& aPath, int aRotateCount, uintmax_t aMaxSize) {
  int rotated = 0;
  for (int i = 1; i <= aRotateCount; ++i) {
    const std::string name = aPath + "." + std::to_string(i);
    if (!fs::exists(name)) continue;
    ++rotated;
    EXPECT_GE(fs::file_size(name), aMaxSize) << name;
    // The upper bound of 64 bytes over the limit leaves room for one line of about 40 bytes, but
    // not two.
    EXPECT_LT(fs::file_size(name), aMaxSize + 64) << name;
  }
  // More than ten copies show that rotation really happened many times.
  EXPECT_GT(rotated, 10);
}

void WriteLines(TFileLogger& aLogger, int aWriter, int aCount) {
  for (int i = 0; i < aCount; ++i)
    aLogger.Log("", 0, fmt::format("W{} {} {}", aWriter, i, std::string(30, 'x')));
}

void SetUpShared(TFileLogger& aLogger, const std::string& aPath, bool aAutoOpen,
                 int32_t aMaxSize = 2000, uint16_t aRotateCount = 500) {
  aLogger.SetLogFlags({lfAutoCR});
  aLogger.SetMaxLineLength(0);
  aLogger.SetLogFile(aPath);
  aLogger.SetMaxFileSize(aMaxSize);
  aLogger.SetRotateCount(aRotateCount);
  // Loggers either reopen the file for each message or keep it open, so tests can mix both modes
  // on one file.
  if (aAutoOpen)
    aLogger.SetAutoOpen(true);
  else
    aLogger.Open();
}

TEST(SharedFile, LoggersInThreadsRotateWithoutLosingLines) {
  TempDir dir;
  const std::string path = dir.File("shared.log");
  constexpr int kCount = 400;
  // a and b stay open while c reopens for each line. 1200 lines of about 38 bytes rotate the
  // 2000-byte file about twenty times, well within 500 copies.
  TFileLogger a, b, c;
  SetUpShared(a, path, false);
  SetUpShared(b, path, false);
  SetUpShared(c, path, true);
  std::thread ta([&] { WriteLines(a, 0, kCount); });
  std::thread tb([&] { WriteLines(b, 1, kCount); });
  std::thread tc([&] { WriteLines(c, 2, kCount); });
  ta.join();
  tb.join();
  tc.join();
  // c needs no Close, because AutoOpen leaves it closed after each line.
  a.Close();
  b.Close();
  CheckWriters(AllLines(path, 500), 3, kCount);
  CheckRotatedSizes(path, 500, 2000);
}

TEST(SharedFile, TwoProcessesRotateWithoutLosingOrMixingLines) {
  TempDir dir;
  const std::string path = dir.File("shared.log");
  constexpr int kCount = 1000;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    {
      // The logger lives in an inner scope so its destructor runs before _exit, which skips
      // destructors and gtest's exit handling in the child.
      TFileLogger logger;
      SetUpShared(logger, path, false);
      WriteLines(logger, 1, kCount);
    }
    ::_exit(0);
  }
  {
    TFileLogger logger;
    SetUpShared(logger, path, true);
    WriteLines(logger, 0, kCount);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  CheckWriters(AllLines(path, 500), 2, kCount);
  CheckRotatedSizes(path, 500, 2000);
}

// With RotateCount 2 the oldest lines are discarded by design. What is kept
// is the newest part of the log: each writer that still has lines there has
// an unbroken run of them, in order, ending with its last line.
void CheckNewestRuns(const std::vector<std::string>& aLines, int aWriters, int aCount) {
  // Indexes are collected per writer in file order, oldest first.
  std::map<int, std::vector<int>> seen;
  const std::regex pattern(R"(W(\d+) (\d+) x{30})");
  for (const std::string& line : aLines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, pattern)) << "damaged line: " << line;
    seen[std::stoi(m[1])].push_back(std::stoi(m[2]));
  }
  ASSERT_FALSE(seen.empty());
  for (const auto& [w, indexes] : seen) {
    ASSERT_LT(w, aWriters);
    // Consecutive indexes mean nothing was lost or repeated in the kept part; ending at aCount - 1
    // means the newest lines survived.
    for (std::size_t k = 1; k < indexes.size(); ++k)
      ASSERT_EQ(indexes[k], indexes[k - 1] + 1) << "writer " << w << " lost or repeated a line";
    EXPECT_EQ(indexes.back(), aCount - 1) << "writer " << w;
  }
}

// Four loggers in threads of this process (two kept open, two AutoOpen)
// and one in a second process write kCount lines each into one file at the
// same time.
constexpr int kFourThreads = 4;
void RunFourThreadsAndAProcess(const std::string& aPath, int aCount, int32_t aMaxSize,
                               uint16_t aRotateCount) {
  // The pipe is the child's start signal: the child blocks in read until the parent writes a byte
  // after creating its threads.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();  // before any thread of this process exists
  ASSERT_GE(child, 0);
  if (child == 0) {
    char byte;
    ::close(go[1]);
    // read returns 1 only if the parent wrote. If the parent closes its end without writing, read
    // sees end of file, and the child writes nothing and exits with 1.
    const bool started = ::read(go[0], &byte, 1) == 1;
    {
      TFileLogger logger;
      SetUpShared(logger, aPath, true, aMaxSize, aRotateCount);
      if (started) WriteLines(logger, kFourThreads, aCount);
    }
    ::_exit(started ? 0 : 1);
  }
  ::close(go[0]);
  std::vector<std::unique_ptr<TFileLogger>> loggers;
  std::vector<std::thread> threads;
  std::atomic<bool> start{false};
  for (int t = 0; t < kFourThreads; ++t) {
    loggers.push_back(std::make_unique<TFileLogger>());
    // Even t use AutoOpen and odd t keep the file open; the child is writer 4 and uses AutoOpen.
    SetUpShared(*loggers.back(), aPath, t % 2 == 0, aMaxSize, aRotateCount);
    // The threads spin until start, which is set only after the last push_back, so loggers no
    // longer grows by the time they index it.
    threads.emplace_back([&, t] {
      while (!start) std::this_thread::yield();
      WriteLines(*loggers[static_cast<std::size_t>(t)], t, aCount);
    });
  }
  start = true;
  const bool signalled = ::write(go[1], "g", 1) == 1;  // the process starts with the threads
  ::close(go[1]);
  for (auto& t : threads) t.join();
  for (auto& l : loggers) l->Close();
  int status = 0;
  // All threads are joined before these ASSERTs, so an early return never destroys a joinable
  // std::thread.
  ASSERT_TRUE(signalled);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Enough copies to keep everything: every line of every writer arrives
// once, whole and in order, and each copy was rotated by the write that
// filled it.
TEST(SharedFile, FourThreadsAndAProcessLoseNoLine) {
  TempDir dir;
  const std::string path = dir.File("repl.log");
  // 5000 lines of about 39 bytes fill roughly 195 files of 1000 bytes, under the 1000 copies kept,
  // so nothing is discarded.
  ASSERT_NO_FATAL_FAILURE(RunFourThreadsAndAProcess(path, 1000, 1000, 1000));
  CheckWriters(AllLines(path, 1000), kFourThreads + 1, 1000);
  CheckRotatedSizes(path, 1000, 1000);
}

TEST(SharedFile, RotateCountTwoKeepsExactlyThreeFilesWithFourThreadsAndAProcess) {
  TempDir dir;
  const std::string path = dir.File("repl.log");
  constexpr int kCount = 2000, kMaxSize = 1000;
  ASSERT_NO_FATAL_FAILURE(RunFourThreadsAndAProcess(path, kCount, kMaxSize, 2));

  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.Path())) names.insert(e.path().filename());
  // Only the current file and two copies may remain; copies beyond .2 are dropped at each
  // rotation.
  EXPECT_EQ(names, (std::set<std::string>{"repl.log", "repl.log.1", "repl.log.2"}));
  // Each rotated file was rotated by the write that filled it.
  for (const char* name : {"repl.log.1", "repl.log.2"}) {
    EXPECT_GE(fs::file_size(dir.File(name)), static_cast<uintmax_t>(kMaxSize)) << name;
    // A copy holds at least the limit and at most one line, under 40 bytes, above it.
    EXPECT_LT(fs::file_size(dir.File(name)), static_cast<uintmax_t>(kMaxSize + 40)) << name;
  }
  // The current file stays below the limit because the write that reaches it rotates.
  EXPECT_LT(fs::file_size(path), static_cast<uintmax_t>(kMaxSize));
  CheckNewestRuns(AllLines(path, 2), kFourThreads + 1, kCount);
}

// ---------------------------------------------------------------------------
// The line format through each file logger

template <typename T>
class EveryFileLogger : public ::testing::Test {};
using FileLoggerTypes =
    ::testing::Types<TFileLogger, TFileTermLogger, TFileSysLogger, TFileTermLogger2>;
// Each typed test below runs once for every class in FileLoggerTypes.
TYPED_TEST_SUITE(EveryFileLogger, FileLoggerTypes);

// The server's flags with name insertion and the database log's
// aggregation: date, time with milliseconds, ")", name, "-", text, CR LF.
TYPED_TEST(EveryFileLogger, WritesTheLogLineFormatByteForByte) {
  TempDir dir;
  const std::string path = dir.File("db.log");
  {
    TypeParam logger;
    logger.SetClock(FixedTime);
    // The flags combine the stamp, CR LF after each message, name insertion and folding of
    // repeats.
    logger.SetLogFlags({lfStamp, lfAutoCR, lfInsertName, lfAggregate});
    logger.SetMaxLineLength(0);
    logger.SetLogFile(path);
    logger.SetAutoOpen(true);
    logger.Log("\"Task1\":", 0, "started");
    for (int i = 0; i < 3; ++i) logger.Log("Eng", 3, "Lost connection");
    // Text with an embedded CR LF is split: the name is inserted after the CR and a new stamp
    // after the LF, so the second part becomes its own stamped line.
    logger.Log("Eng", 0, "line one\r\nline two");
    // An empty message with an empty name writes only CR LF, without a stamp.
    logger.Log("", 0, "");
    logger.Log("Eng", 0, "done");
    logger.Log("Eng", 0, "done");  // flushed when the logger is destroyed
  }
  const std::string S = kStamp;
  // "(repeated N times)" counts only the folded copies: three "Lost connection" calls give one
  // line plus "repeated 2 times".
  EXPECT_EQ(ReadFile(path), S + "\"Task1\":-started\r\n" +       //
                                S + "Eng-Lost connection\r\n" +  //
                                S + "Eng-Lost connection (repeated 2 times)\r\n" + S +
                                "Eng-line one\rEng-\n" + S + "Eng-line two\r\n" +  //
                                "\r\n" +                                           //
                                S + "Eng-done\r\n" +                               //
                                S + "Eng-done (repeated 1 times)\r\n");
}

// ---------------------------------------------------------------------------
// Terminal and system-log copies

TEST(FileTermLogger, TerminalReceivesLinesOrCharacterStream) {
  TempDir dir;
  RecordingTerminal terminal;
  TFileTermLogger logger;
  logger.SetClock(FixedTime);
  logger.SetTerminal(&terminal);
  logger.SetLogFile(dir.File("man.log"));
  logger.SetLogFlags({lfStamp});
  logger.SetMaxLineLength(0);
  logger.SetAutoOpen(true);
  logger.Log("", 0, "line");  // no lfAutoCR, no TermChar: whole line
  logger.SetTermChar(true);
  // With TermChar the terminal gets a LogTerm call with only the new characters and no stamp,
  // because the line started by "line" continues.
  logger.Log("", 0, "chars");
  logger.SetTermChar(false);
  logger.SetLogFlags(ServerFlags());
  logger.Log("", 0, "auto");  // lfAutoCR: character stream even without TermChar
  // Without lfAutoCR the messages continue one line, so only the first is stamped.
  EXPECT_EQ(terminal.calls, (std::vector<std::string>{"Log:" + kStamp + "line", "LogTerm:chars",
                                                      "LogTerm:auto\r\n"}));
  // The file gets a single line, because nothing ended the first two messages and CR LF comes only
  // with lfAutoCR on "auto".
  EXPECT_EQ(ReadFile(dir.File("man.log")), kStamp + "linecharsauto\r\n");
}

TEST(FileTermLogger, UnopenableFileLeavesTerminalWorking) {
  TempDir dir;
  RecordingTerminal terminal;
  TFileTermLogger logger;
  ErrorRecorder errors;
  errors.Attach(logger);
  logger.SetClock(FixedTime);
  logger.SetTerminal(&terminal);
  logger.SetLogFlags(ServerFlags());
  logger.SetLogFile(dir.File("missing/man.log"));
  // An unopenable file does not make Open fail here: the logger becomes active and the terminal
  // keeps receiving lines. The failure reaches OnException once, with an empty name, channel 3 and
  // the method name as message.
  logger.Open();
  EXPECT_TRUE(logger.Active());
  logger.Log("", 0, "still shown");
  ASSERT_EQ(errors.seen.size(), 1u);
  EXPECT_EQ(errors.seen[0], "Cannot open file \"" + dir.File("missing/man.log") +
                                "\": No such file or directory||3|TFileTermLogger.OpenConn");
  EXPECT_EQ(terminal.calls, (std::vector<std::string>{"LogTerm:" + kStamp + "still shown\r\n"}));
}

TEST(FileTermLogger, NulStillFeedsTheTerminal) {
  RecordingTerminal terminal;
  TFileTermLogger logger;
  logger.SetTerminal(&terminal);
  logger.SetLogFlags({});
  // NUL drops the file output, but the terminal still gets the whole line, unstamped because the
  // flags are empty.
  logger.SetLogFile("NUL");
  logger.SetAutoOpen(true);
  logger.Log("", 0, "visible");
  EXPECT_EQ(terminal.calls, (std::vector<std::string>{"Log:visible"}));
}

class SysLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger.SetClock(FixedTime);
    logger.SetLogFlags({lfStamp, lfAutoCR, lfAggregate});
    logger.SetMaxLineLength(0);
    logger.SetLogFile(dir.File("db.log"));
    // Messages go to db.log, and selected ones are also copied to the receiver's socket under the
    // tag TandorServer.
    logger.SetSysLogName("TandorServer");
    logger.SetSysLogSocket(receiver.Path());
    logger.SetAutoOpen(true);
    errors.Attach(logger);
  }
  // dir and receiver are declared before logger, so both outlive it.
  TempDir dir;
  SyslogReceiver receiver;
  TFileSysLogger logger;
  ErrorRecorder errors;
};

TEST_F(SysLoggerTest, CopiesInformationAndErrorsUnformattedAlsoRepeats) {
  // Channel 0 is copied as information (priority 14) and channel 3 as error (11); channel 1 goes
  // to the file only.
  logger.Log("Eng", 0, "Cfg connected");
  logger.Log("Eng", 1, "sent data");  // file only
  logger.Log("Eng", 3, "Lost");
  logger.Log("Eng", 3, "Lost");  // folded in the file, copied to the system log
  const std::string pid = std::to_string(::getpid());
  // System-log entries carry the raw text with no stamp or name, and no host because the socket is
  // local.
  const std::string prefix =
      R"(>[A-Z][a-z]{2} [ 0-9][0-9] \d\d:\d\d:\d\d TandorServer\[)" + pid + R"(\]: )";
  const std::vector<std::string> expected = {"<14" + prefix + "Cfg connected",
                                             "<11" + prefix + "Lost", "<11" + prefix + "Lost"};
  for (const std::string& e : expected) {
    const auto entry = receiver.Receive();
    ASSERT_TRUE(entry) << e;
    EXPECT_TRUE(std::regex_match(*entry, std::regex(e))) << *entry;
  }
  EXPECT_FALSE(receiver.Receive(100));
  // The second "Lost" is still held as a pending repeat count in the file, because the logger has
  // not been closed.
  EXPECT_EQ(ReadFile(dir.File("db.log")),
            kStamp + "Cfg connected\r\n" + kStamp + "sent data\r\n" + kStamp + "Lost\r\n");
  EXPECT_TRUE(errors.seen.empty());
}

TEST_F(SysLoggerTest, SystemLogFailureIsReportedAndFileKeepsTheMessage) {
  // A missing socket is reported through OnException with an empty name, channel 3 and
  // "WriteToSyslog", while the file still gets the line.
  logger.SetSysLogSocket(dir.File("no-socket"));
  logger.Log("", 0, "kept");
  ASSERT_EQ(errors.seen.size(), 1u);
  EXPECT_EQ(errors.seen[0], "Cannot open the event log for \"TandorServer\" at " +
                                dir.File("no-socket") +
                                ": No such file or directory||3|WriteToSyslog");
  EXPECT_EQ(ReadFile(dir.File("db.log")), kStamp + "kept\r\n");
}

TEST_F(SysLoggerTest, EmptySysLogNameMakesNoCopy) {
  // An empty name turns off the system-log copy without reporting an error.
  logger.SetSysLogName("");
  logger.Log("", 3, "only file");
  EXPECT_FALSE(receiver.Receive(100));
  EXPECT_TRUE(errors.seen.empty());
}

TEST(FileTermLogger2, FileTerminalAndSystemLog) {
  SyslogReceiver receiver;
  RecordingTerminal terminal;
  TFileTermLogger2 logger;
  logger.SetClock(FixedTime);
  logger.SetLogFlags(ServerFlags());
  logger.SetMaxLineLength(0);
  // NUL means no file output; the terminal still gets the stamped line and the system log the raw
  // text.
  logger.SetLogFile("NUL");
  logger.SetSysLogName("TandorServer");
  logger.SetSysLogSocket(receiver.Path());
  logger.SetTerminal(&terminal);
  logger.SetAutoOpen(true);
  logger.Log("", 0, "everywhere");
  EXPECT_EQ(terminal.calls, (std::vector<std::string>{"LogTerm:" + kStamp + "everywhere\r\n"}));
  const auto entry = receiver.Receive();
  ASSERT_TRUE(entry);
  EXPECT_NE(entry->find("TandorServer["), std::string::npos);
  // The last 12 characters are ": everywhere", so the entry ends with the unformatted message.
  EXPECT_EQ(entry->substr(entry->size() - 12), ": everywhere");
}

}  // namespace
