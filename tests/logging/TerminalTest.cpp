// The terminal widget on the offscreen platform: batching through the event
// loop, text from worker threads, and what the view shows.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTextBlock>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <thread>

#include "LoggerFixture.h"
#include "logging/LogTerm.h"
#include "logging/Terminal.h"

namespace {

using Lines = std::vector<std::string>;

// Runs the event loop until aDone holds or two seconds passed.
template <typename Pred>
bool ProcessUntil(Pred aDone) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!aDone() && std::chrono::steady_clock::now() < until)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return aDone();
}

// Counts how often the view's text was replaced.
struct ChangeCounter {
  explicit ChangeCounter(TTerminal& aTerminal) {
    QObject::connect(&aTerminal, &QPlainTextEdit::textChanged, [this] { ++changes; });
  }
  int changes = 0;
};

TEST(Terminal, ReadOnlyWithoutWrapAndDefaultLimit) {
  TTerminal terminal;
  EXPECT_TRUE(terminal.isReadOnly());
  EXPECT_EQ(terminal.lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_EQ(terminal.MaxLines(), 100);
}

TEST(Terminal, ShowsNothingUntilTheEventLoopRuns) {
  TTerminal terminal;
  terminal.Log("queued");
  EXPECT_TRUE(terminal.toPlainText().isEmpty());
  ASSERT_TRUE(ProcessUntil([&] { return !terminal.toPlainText().isEmpty(); }));
  EXPECT_EQ(terminal.toPlainText(), "queued");
}

TEST(Terminal, FiveLinesBetweenUpdatesLeaveTheLastThreeInOneUpdate) {
  TTerminal terminal;
  terminal.SetMaxLines(3);
  ChangeCounter counter(terminal);
  for (int i = 1; i <= 5; ++i) terminal.Log("line " + std::to_string(i));
  QCoreApplication::processEvents();
  EXPECT_EQ(terminal.toPlainText(), "line 3\nline 4\nline 5");
  EXPECT_EQ(terminal.Lines(), (Lines{"line 3", "line 4", "line 5"}));
  EXPECT_EQ(counter.changes, 1);
}

TEST(Terminal, StreamAndCaret) {
  TTerminal terminal;
  terminal.LogTerm("xy\nz");
  terminal.ProcessPending();
  EXPECT_EQ(terminal.toPlainText(), "xy\n  z");
  EXPECT_EQ(terminal.textCursor().position(), 3 + 3);  // after "  z"
  terminal.LogTerm("\r");
  terminal.ProcessPending();
  EXPECT_EQ(terminal.textCursor().position(), 3);  // start of the last line
  terminal.Log("whole");
  terminal.LogTerm("next");
  terminal.ProcessPending();
  EXPECT_EQ(terminal.toPlainText(), "xy\n  z\nwhole\nnext");
}

TEST(Terminal, UnchangedTextIsNotReplaced) {
  TTerminal terminal;
  terminal.LogTerm("abc");
  terminal.ProcessPending();
  ChangeCounter counter(terminal);
  terminal.LogTerm("\b\b\b");  // moves the caret only
  terminal.ProcessPending();
  EXPECT_EQ(counter.changes, 0);
  EXPECT_EQ(terminal.textCursor().position(), 0);
}

TEST(Terminal, WorkerThreadsAreBatchedAndLoseNothing) {
  TTerminal terminal;
  terminal.SetMaxLines(100000);
  ChangeCounter counter(terminal);
  constexpr int kThreads = 4, kLines = 500;
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) terminal.Log(std::to_string(t) + "/" + std::to_string(i));
    });
  for (auto& w : workers) w.join();  // workers never wait for the view
  ASSERT_TRUE(ProcessUntil(
      [&] { return terminal.Lines().size() == static_cast<std::size_t>(kThreads * kLines); }));
  EXPECT_EQ(terminal.document()->blockCount(), kThreads * kLines);
  EXPECT_LT(counter.changes, kThreads * kLines / 10);  // batched, not one update per line
}

// Eight threads log through their own file-and-terminal loggers with the
// server's flags while the GUI thread runs its event loop: the view ends
// with the newest MaxLines lines, each thread's lines whole and in order,
// and a timer on the GUI thread keeps firing throughout.
TEST(Terminal, EightThreadsWhileTheEventLoopRuns) {
  constexpr int kThreads = 8, kLines = 1500, kMaxLines = 1000;
  TTerminal terminal;
  terminal.SetMaxLines(kMaxLines);
  ChangeCounter counter(terminal);
  std::vector<std::unique_ptr<TFileTermLogger>> loggers;
  for (int t = 0; t < kThreads; ++t) {
    auto logger = std::make_unique<TFileTermLogger>();
    logger->SetClock(FixedTime);
    logger->SetTerminal(&terminal);
    logger->SetLogFile("NUL");
    logger->SetLogFlags(ServerFlags());
    logger->SetMaxLineLength(0);
    logger->SetAutoOpen(true);
    loggers.push_back(std::move(logger));
  }

  QElapsedTimer clock;
  qint64 lastTick = 0, worstGap = 0;
  int ticks = 0;
  QTimer timer;
  timer.setInterval(5);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    worstGap = std::max(worstGap, now - lastTick);
    lastTick = now;
    ++ticks;
  });
  clock.start();
  timer.start();

  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        loggers[static_cast<std::size_t>(t)]->Log("", 0, fmt::format("T{} {}", t, i));
        if (i % 10 == 9) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ++finished;
    });
  while (finished < kThreads) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  for (auto& w : workers) w.join();
  terminal.ProcessPending();  // what arrived after the last wake-up was handled
  QCoreApplication::processEvents();
  timer.stop();

  EXPECT_GT(ticks, 10);
  EXPECT_LT(worstGap, 500) << "the event loop stalled";
  EXPECT_LT(counter.changes, kThreads * kLines / 10);  // batched, not one update per line

  const std::vector<std::string>& lines = terminal.Lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kMaxLines));
  EXPECT_EQ(terminal.document()->blockCount(), kMaxLines);
  EXPECT_EQ(lines.back(), "");  // every message ended with CR LF
  // The view is the newest part of what was logged: each thread that still
  // has lines there shows an unbroken run ending with its last line.
  std::map<int, std::vector<int>> seen;
  const std::regex pattern(std::regex_replace(kStamp, std::regex(R"([.)])"), R"(\$&)") +
                           R"(T(\d) (\d+))");
  for (std::size_t k = 0; k + 1 < lines.size(); ++k) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[k], m, pattern)) << "damaged line: " << lines[k];
    seen[std::stoi(m[1])].push_back(std::stoi(m[2]));
  }
  for (const auto& [t, indexes] : seen) {
    for (std::size_t k = 1; k < indexes.size(); ++k)
      ASSERT_EQ(indexes[k], indexes[k - 1] + 1) << "thread " << t;
    EXPECT_EQ(indexes.back(), kLines - 1) << "thread " << t;
  }
}

TEST(Terminal, FileTermLoggerWritesIntoTheView) {
  TTerminal terminal;
  TFileTermLogger logger;
  logger.SetTerminal(&terminal);
  logger.SetLogFile("NUL");
  logger.SetLogFlags({lfAutoCR});
  logger.SetMaxLineLength(0);
  logger.SetAutoOpen(true);
  std::thread worker([&] {
    logger.Log("Eng", 0, "first");
    logger.Log("Eng", 3, "second\r\nthird");
  });
  worker.join();
  ASSERT_TRUE(ProcessUntil([&] { return terminal.Lines().size() == 4; }));
  EXPECT_EQ(terminal.Lines(), (Lines{"first", "second", "third", ""}));
}

TEST(Terminal, WakeUpPostedBeforeDestructionIsDropped) {
  {
    TTerminal terminal;
    std::thread worker([&] { terminal.Log("never shown"); });
    worker.join();
  }  // the queued update dies with the view
  QCoreApplication::processEvents();
  SUCCEED();
}

TEST(Terminal, LogErrJoinsPrefixAndText) {
  TTerminal terminal;
  terminal.LogErr("DBLog", "disk full");
  terminal.ProcessPending();
  EXPECT_EQ(terminal.toPlainText(), "DBLog: disk full");
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
