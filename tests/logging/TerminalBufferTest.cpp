// The terminal's text model without a display: stream characters, the line
// limit, batching and wake-ups from several threads.

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "logging/TerminalBuffer.h"

namespace {

using Lines = std::vector<std::string>;

// One stream case: the raw characters, the lines they should produce and the column the cursor
// ends at.
struct StreamCase {
  const char* title;
  std::string chars;
  Lines expected;
  int32_t column;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.title; }

class CharacterStream : public ::testing::TestWithParam<StreamCase> {};

// LogTerm only queues the characters; Apply moves the pending text into lines and returns true
// when something changed.
TEST_P(CharacterStream, AppliesLikeATerminal) {
  const StreamCase& c = GetParam();
  TTerminalBuffer buffer;
  buffer.LogTerm(c.chars);
  Lines lines;
  ASSERT_TRUE(buffer.Apply(lines));
  EXPECT_EQ(lines, c.expected);
  EXPECT_EQ(buffer.Column(), c.column);
}

// In "xy\nz" the LF moves down one line but keeps column 2, so z lands after two blanks and the
// column ends at 3. In "xy\rz" the CR returns to column 0 and z overwrites x. In "abc\b\bX" two
// backspaces go from 3 to 1, X replaces b, and the column ends at 2.
INSTANTIATE_TEST_SUITE_P(
    Terminal, CharacterStream,
    ::testing::Values(StreamCase{"CarriageReturnOverwrites", "xy\rz", {"zy"}, 1},
                      StreamCase{"LineFeedKeepsColumn", "xy\nz", {"xy", "  z"}, 3},
                      StreamCase{"CRLFStartsCleanLine", "ab\r\ncd\r\n", {"ab", "cd", ""}, 0},
                      StreamCase{"BackspaceAtColumnZeroIgnored", "\bab", {"ab"}, 2},
                      StreamCase{"BackspaceThenOverwrite", "abc\b\bX", {"aXc"}, 2},
                      StreamCase{"CarriageReturnThenPastEnd", "ab\r\b\b", {"ab"}, 0}),
    [](const auto& info) { return std::string(info.param.title); });

// With a limit of 3 only the newest three lines survive, and a second Apply with nothing queued
// reports no change.
TEST(TerminalBuffer, LineLimitKeepsTheNewest) {
  TTerminalBuffer buffer(3);
  for (int i = 1; i <= 5; ++i) buffer.Log("line " + std::to_string(i));
  Lines lines;
  ASSERT_TRUE(buffer.Apply(lines));
  EXPECT_EQ(lines, (Lines{"line 3", "line 4", "line 5"}));
  EXPECT_FALSE(buffer.Apply(lines));  // nothing pending: no update
}

// The final CR LF leaves an empty current line, which counts toward the limit, so a limit of 2
// keeps "c" and "".
TEST(TerminalBuffer, LineLimitAlsoCountsStreamLines) {
  TTerminalBuffer buffer(2);
  buffer.LogTerm("a\r\nb\r\nc\r\n");
  Lines lines;
  buffer.Apply(lines);
  EXPECT_EQ(lines, (Lines{"c", ""}));
}

// A limit of 0 or below keeps no line; it must neither loop nor fail.
TEST(TerminalBuffer, ZeroOrNegativeLimitKeepsNothing) {
  // Each of these limits still makes Apply report a change and clear the old content. After the
  // limit is raised to 2, "ef" continues at column 2, left there by "cd".
  for (const int32_t limit : {0, -1, std::numeric_limits<int32_t>::min()}) {
    TTerminalBuffer buffer(limit);
    Lines lines{"old"};
    buffer.Log("line");
    buffer.LogTerm("ab\r\ncd");
    ASSERT_TRUE(buffer.Apply(lines));
    EXPECT_TRUE(lines.empty()) << limit;
    buffer.SetMaxLines(2);
    buffer.LogTerm("ef");
    buffer.Apply(lines);
    EXPECT_EQ(lines, (Lines{"  ef"})) << limit;  // the stream column carried on
  }
}

TEST(TerminalBuffer, WholeLinesAndStreamInterleave) {
  TTerminalBuffer buffer;
  Lines lines;
  buffer.LogTerm("partial");
  buffer.Apply(lines);
  buffer.Log("whole");
  buffer.Apply(lines);
  EXPECT_EQ(lines, (Lines{"partial", "whole"}));
  buffer.LogTerm("more");
  buffer.Apply(lines);
  EXPECT_EQ(lines, (Lines{"partial", "whole", "more"}));
  EXPECT_EQ(buffer.Column(), 4);
}

// Only the first item queued after an Apply calls the wake-up; later items join the same batch.
// Apply places the batch's whole lines before its stream text.
TEST(TerminalBuffer, OneWakeUpPerBatch) {
  TTerminalBuffer buffer;
  int wakeUps = 0;
  buffer.SetWakeUp([&] { ++wakeUps; });
  buffer.Log("a");
  buffer.LogTerm("b");
  buffer.Log("c");
  EXPECT_EQ(wakeUps, 1);
  Lines lines;
  buffer.Apply(lines);
  EXPECT_EQ(lines, (Lines{"a", "c", "b"}));  // whole lines of the batch first
  buffer.Log("d");
  EXPECT_EQ(wakeUps, 2);
}

// A view thread applies continuously while four writers log. After done is set it applies once
// more to collect whatever arrived after its last pass.
TEST(TerminalBuffer, ManyThreadsLoseNothing) {
  TTerminalBuffer buffer(1'000'000);
  std::atomic<int> wakeUps{0};
  buffer.SetWakeUp([&] { ++wakeUps; });
  constexpr int kThreads = 4, kLines = 2000;
  std::atomic<bool> done{false};
  Lines lines;
  std::thread view([&] {
    while (!done) buffer.Apply(lines);
    buffer.Apply(lines);
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) buffer.Log(std::to_string(t) + ":" + std::to_string(i));
    });
  for (auto& w : writers) w.join();
  done = true;
  view.join();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  std::vector<int> next(kThreads, 0);
  for (const std::string& l : lines) {
    // Each line is "t:i", and next[t] holds the index expected from thread t, so the check fails
    // if any thread's lines arrive out of order or with a gap.
    const int t = std::stoi(l.substr(0, l.find(':')));
    EXPECT_EQ(std::stoi(l.substr(l.find(':') + 1)), next[static_cast<std::size_t>(t)]++);
  }
  EXPECT_LE(wakeUps.load(), kThreads * kLines);
  EXPECT_GE(wakeUps.load(), 1);
}

}  // namespace
