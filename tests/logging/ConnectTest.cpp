// Connection life cycle, logger entry point, locking, error routing, the
// connections that log their traffic, and the text/stream helpers.

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "LoggerFixture.h"

namespace {

// A connection whose opening can be made to fail; records the event order.
class ProbeConnection : public TConnection {
 public:
  // Records each event and each OpenConn/CloseConn call in the caller's vector, which must outlive
  // the connection. Close events and CloseConn note whether the connection was still active.
  explicit ProbeConnection(std::vector<std::string>& aTrace) : trace_(aTrace) {
    BeforeOpen = [this](TConnection&) { trace_.push_back("BeforeOpen"); };
    AfterOpen = [this](TConnection&) { trace_.push_back("AfterOpen"); };
    BeforeClose = [this](TConnection& c) {
      trace_.push_back(c.Active() ? "BeforeClose(active)" : "BeforeClose");
    };
    AfterClose = [this](TConnection&) { trace_.push_back("AfterClose"); };
  }
  ~ProbeConnection() override {
    // Marking destruction before Close makes the close skip its events, which is why the first
    // test's trace ends with a bare CloseConn(active).
    MarkDestroying();
    Close();
  }
  bool failOpen = false;

 protected:
  void OpenConn() override {
    trace_.push_back("OpenConn");
    if (failOpen) throw std::runtime_error("device not ready");
  }
  void CloseConn() override { trace_.push_back(Active() ? "CloseConn(active)" : "CloseConn"); }

 private:
  std::vector<std::string>& trace_;
};

TEST(Connection, OpenAndCloseFireEventsInOrder) {
  std::vector<std::string> trace;
  {
    ProbeConnection c(trace);
    c.Open();
    // A second Open on an active connection fires nothing.
    c.Open();  // already open: nothing
    EXPECT_TRUE(c.Active());
    c.Close();
    EXPECT_FALSE(c.Active());
    c.Open();
  }  // destruction closes without the close events
  EXPECT_EQ(trace,
            (std::vector<std::string>{"BeforeOpen", "OpenConn", "AfterOpen", "BeforeClose(active)",
                                      "CloseConn(active)", "AfterClose", "BeforeOpen", "OpenConn",
                                      "AfterOpen", "CloseConn(active)"}));
}

TEST(Connection, FailedOpenClosesAgainAndPropagates) {
  std::vector<std::string> trace;
  ProbeConnection c(trace);
  c.failOpen = true;
  EXPECT_THROW(
      {
        try {
          c.Open();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "device not ready");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_FALSE(c.Active());
  // After OpenConn throws, CloseConn runs on the inactive connection, no AfterOpen or close event
  // fires, and the original exception reaches the caller.
  EXPECT_EQ(trace, (std::vector<std::string>{"BeforeOpen", "OpenConn", "CloseConn"}));
}

TEST(Connection, CheckActiveAndInactiveMessages) {
  std::vector<std::string> trace;
  ProbeConnection c(trace);
  try {
    c.CheckActive();
    FAIL() << "no exception";
  } catch (const EConnectError& e) {
    EXPECT_STREQ(e.what(), "Connection is inactive");
  }
  c.Open();
  try {
    c.CheckInactive();
    FAIL() << "no exception";
  } catch (const EConnectError& e) {
    EXPECT_STREQ(e.what(), "Connection is active");
  }
}

TEST(Connection, ActiveSetWhileLoadingIsAppliedByLoaded) {
  std::vector<std::string> trace;
  ProbeConnection c(trace);
  // While loading, Open only records the wanted state in StreamedActive, and Loaded then opens the
  // connection.
  c.BeginLoading();
  c.Open();
  EXPECT_FALSE(c.Active());
  EXPECT_TRUE(c.StreamedActive());
  c.Loaded();
  EXPECT_TRUE(c.Active());
}

// ---------------------------------------------------------------------------

using LoggerBasics = MemoryLoggerTest;

// A logger that was never opened and does not open itself writes nothing and calls neither
// callback.
TEST_F(LoggerBasics, InactiveLoggerWritesNothingAndCallsNoEvent) {
  bool called = false;
  logger.AcceptChannel = [&](TConnection&, const std::string&, uint8_t, bool&) { called = true; };
  logger.OnException = [&](TConnection&, const std::exception&, const std::string&, uint8_t,
                           const std::string&) { called = true; };
  logger.Log("n", 0, "text");
  EXPECT_EQ(Output(), "");
  EXPECT_FALSE(called);
}

TEST_F(LoggerBasics, AcceptChannelFiltersBeforeTakingTheLock) {
  logger.SetLogFlags(ServerFlags());
  logger.AcceptChannel = [](TConnection&, const std::string&, uint8_t channel, bool& accept) {
    accept = channel != 1;
  };
  logger.Open();
  // Another thread holds the lock: a refused message must not wait for it.
  std::promise<void> locked, release;
  std::thread holder([&] {
    std::lock_guard<std::recursive_mutex> g(logger.Lock());
    locked.set_value();
    release.get_future().wait();
  });
  locked.get_future().wait();
  auto refused = std::async(std::launch::async, [&] { logger.Log("", 1, "refused"); });
  EXPECT_EQ(refused.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  release.set_value();
  holder.join();
  logger.Log("", 0, "accepted");
  EXPECT_EQ(Output(), kStamp + "accepted\r\n");
}

TEST_F(LoggerBasics, PropertiesChangeOnlyWhileInactive) {
  logger.Open();
  TMemoryStream other;
  // Changing AutoOpen or the stream on an open logger throws EConnectError and keeps the old
  // value.
  EXPECT_THROW(logger.SetAutoOpen(true), EConnectError);
  EXPECT_THROW(logger.SetLogStream(&other), EConnectError);
  EXPECT_EQ(logger.LogStream(), &stream);
  logger.Close();
  logger.SetAutoOpen(true);
  EXPECT_TRUE(logger.AutoOpen());
}

TEST_F(LoggerBasics, DefaultsOfStreamLogger) {
  // The defaults are pinned as raw values, so a change to any of them shows up here.
  EXPECT_EQ(logger.LogFlags().Bits(), 47);
  EXPECT_EQ(logger.MaxLineLength(), 80);
  EXPECT_EQ(logger.AggrCount(), -1);
  EXPECT_FALSE(logger.AutoOpen());
  EXPECT_FALSE(logger.Active());
}

TEST_F(LoggerBasics, PrintfOverloadFormatsArguments) {
  logger.SetLogFlags(ServerFlags());
  logger.Open();
  logger.Log("", 0, "Connecting \"%s\" (%d of %d)", std::string("target"), 2, 3);
  EXPECT_EQ(Output(), kStamp + "Connecting \"target\" (2 of 3)\r\n");
}

TEST_F(LoggerBasics, BadFormatGoesToOnExceptionNotToCaller) {
  std::string original;
  logger.OnException = [&](TConnection&, const std::exception&, const std::string&, uint8_t,
                           const std::string& message) { original = message; };
  logger.Open();
  // Too few arguments for the format: the failure reaches OnException with the unformatted format
  // string as the message, nothing is written, and Log returns normally.
  EXPECT_NO_THROW(logger.Log("", 0, "%d %d %d", 1));
  EXPECT_EQ(original, "%d %d %d");
  EXPECT_EQ(Output(), "");
}

TEST_F(LoggerBasics, AppendsToExistingStreamContent) {
  stream.Write(std::string("old\r\n"));
  // The position is reset to 0, yet the new line follows the old text, so opening appends at the
  // end. With only lfAutoCR set, no stamp precedes the message.
  stream.SetPosition(0);
  logger.SetLogFlags({lfAutoCR});
  logger.Open();
  logger.Log("", 0, "new");
  EXPECT_EQ(Output(), "old\r\nnew\r\n");
}

// A destination that fails like a full disk.
class FullDisk : public TMemoryStream {
 public:
  // Every write throws, as a full disk would.
  void Write(const void*, std::size_t) override {
    throw std::runtime_error("No space left on device");
  }
};

TEST(LoggerErrors, WriteFailureReachesOnExceptionAndCallerContinues) {
  FullDisk disk;
  TStreamLogger logger;
  logger.SetLogStream(&disk);
  std::vector<std::string> seen;
  logger.OnException = [&](TConnection& sender, const std::exception& e, const std::string& name,
                           uint8_t channel, const std::string& message) {
    EXPECT_EQ(&sender, &logger);
    seen.push_back(fmt::format("{}|{}|{}|{}", e.what(), name, channel, message));
  };
  logger.SetAutoOpen(true);
  // AutoOpen opens the logger for this message. The write failure reaches OnException with the
  // sender, exception, name, channel and message. Log returns normally, and the logger is closed
  // again.
  EXPECT_NO_THROW(logger.Log("Repl", 3, "Conflict"));
  EXPECT_EQ(seen, (std::vector<std::string>{"No space left on device|Repl|3|Conflict"}));
  EXPECT_FALSE(logger.Active());  // auto-opened logger closed again after the failure
}

TEST(LoggerErrors, FailingHandlerIsSwallowed) {
  FullDisk disk;
  TStreamLogger logger;
  logger.SetLogStream(&disk);
  logger.OnException = [](TConnection&, const std::exception&, const std::string&, uint8_t,
                          const std::string&) { throw std::logic_error("handler broke"); };
  logger.Open();
  // An exception thrown by OnException itself goes no further than Log.
  EXPECT_NO_THROW(logger.Log("", 0, "x"));
}

TEST(LoggerErrors, OpeningWithoutStreamIsReported) {
  TStreamLogger logger;
  logger.SetName("DBLog");
  // Open without a stream throws EConnectError directly. The same error raised during auto-open
  // goes to OnException, naming the logger.
  EXPECT_THROW(logger.Open(), EConnectError);
  std::string what;
  logger.OnException = [&](TConnection&, const std::exception& e, const std::string&, uint8_t,
                           const std::string&) { what = e.what(); };
  logger.SetAutoOpen(true);
  logger.Log("", 0, "x");
  EXPECT_EQ(what, "Logger \"DBLog\" has no log stream");
}

// ---------------------------------------------------------------------------

// Splits CR LF terminated output into lines; fails on a missing terminator.
std::vector<std::string> SplitLines(const std::string& aText) {
  // Every logged message must end with CR LF, so any text after the last one is reported as a test
  // failure.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < aText.size()) {
    const std::size_t end = aText.find("\r\n", start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated tail: " << aText.substr(start);
      break;
    }
    lines.push_back(aText.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

TEST(LoggerThreads, SharedExternalLockKeepsLinesWhole) {
  // Two loggers write into one destination; only the shared lock keeps
  // their messages apart.
  TMemoryStream shared;
  std::recursive_mutex externalLock;
  TStreamLogger a, b;
  for (TStreamLogger* l : {&a, &b}) {
    l->SetLogStream(&shared);
    l->SetLogFlags({lfAutoCR, lfInsertName});
    l->SetMaxLineLength(0);
    // Both loggers take the one external lock, so a line from one cannot break into the middle of
    // a line from the other.
    l->SetExternalLock(&externalLock);
    l->SetAutoOpen(true);
  }
  constexpr int kThreads = 4, kMessages = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      TStreamLogger& l = t % 2 ? a : b;
      for (int i = 0; i < kMessages; ++i)
        l.Log(fmt::format("T{}", t), 0, fmt::format("message {}", i));
    });
  for (auto& th : threads) th.join();

  const auto lines = SplitLines(shared.Data());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kMessages));
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines) {
    int t = -1, i = -1;
    // Each line must parse as name, '-', message and reproduce exactly, and each thread's numbers
    // must appear in order. This proves lines stay whole and keep their order per thread.
    ASSERT_EQ(std::sscanf(line.c_str(), "T%d-message %d", &t, &i), 2) << line;
    ASSERT_EQ(line, fmt::format("T{}-message {}", t, i));
    ASSERT_EQ(i, next[static_cast<std::size_t>(t)]++) << "order of thread " << t;
  }
}

TEST(LoggerThreads, LockIsReentrantForCloseThatLogs) {
  TMemoryStream out;
  TStreamLogger logger;
  logger.SetLogStream(&out);
  // With lfAggregate the repeated "x" is held back until Close, which writes it as "x (repeated 1
  // times)". Close takes the lock again while this scope holds it, so the lock must be recursive.
  logger.SetLogFlags({lfAutoCR, lfAggregate});
  std::recursive_mutex external;
  logger.SetExternalLock(&external);
  logger.Open();
  logger.Log("", 0, "x");
  logger.Log("", 0, "x");
  {
    // Closing from inside a held lock (as a shutdown path would) must not deadlock.
    std::lock_guard<std::recursive_mutex> g(logger.Lock());
    logger.Close();
  }
  EXPECT_EQ(out.Data(), "x\r\nx (repeated 1 times)\r\n");
}

// ---------------------------------------------------------------------------

// Loop-back transport: what is written can be read back.
class Loopback : public TCommunicationConnection {
 public:
  ~Loopback() override {
    MarkDestroying();
    Close();
  }
  std::string wire;

 protected:
  void OpenConn() override {}
  void CloseConn() override {}
  int WriteBuffer(const void* aBuffer, int aCount) override {
    // Writes append to wire and report the written count through DoOnRxChar, and reads consume
    // from the front of wire.
    wire.append(static_cast<const char*>(aBuffer), static_cast<std::size_t>(aCount));
    DoOnRxChar(aCount);
    return aCount;
  }
  int ReadBuffer(void* aBuffer, int aCount) override {
    // A read returns at most what is queued, so a larger request comes back short.
    const int n = std::min<int>(aCount, static_cast<int>(wire.size()));
    wire.copy(static_cast<char*>(aBuffer), static_cast<std::size_t>(n));
    wire.erase(0, static_cast<std::size_t>(n));
    return n;
  }
  int InQueueCount() override { return static_cast<int>(wire.size()); }
  void PurgeInput() override { wire.clear(); }
  void PurgeOutput() override {}
};

TEST_F(LoggerBasics, CommunicationConnectionLogsSentAndReceivedData) {
  // Sent data is logged on channel 1 and received data on channel 2, as COM-01 and COM-02 show.
  // OnFormatLog wraps only channel 2. Each channel's text starts on a new line, which gives the
  // leading CR LF and no trailing one.
  logger.SetLogFlags({lfInsertName, lfInsertChannel, lfDivideChannels});
  logger.SetMaxLineLength(0);
  logger.Open();
  Loopback port;
  port.SetLogger(&logger);
  port.SetLogName("COM");
  int rx = 0;
  port.OnRxChar = [&](TConnection&, int count) { rx += count; };
  port.OnFormatLog = [](TConnection&, uint8_t channel, std::string& text) {
    if (channel == 2) text = "<" + text + ">";
  };
  EXPECT_EQ(port.Send("ping"), 4);
  EXPECT_EQ(rx, 4);
  // Ten characters are asked for, but the result is shortened to the four that were read.
  EXPECT_EQ(port.Retrieve(10), "ping");  // shortened to what was read
  EXPECT_EQ(Output(), "\r\nCOM-01) ping\r\nCOM-02) <ping>");
}

class PlainLogConnection : public TLogConnection {
 protected:
  void OpenConn() override {}
  void CloseConn() override {}
};

TEST_F(LoggerBasics, LogFromStreamLogsWholeStreamAndKeepsPosition) {
  logger.SetLogFlags({});
  logger.Open();
  PlainLogConnection conn;
  conn.SetLogger(&logger);
  TMemoryStream data(std::string("whole content"));
  data.SetPosition(6);
  // The whole stream is logged whatever its position, and the position is restored afterwards.
  conn.LogFromStream(0, data);
  EXPECT_EQ(data.Position(), 6);
  EXPECT_EQ(Output(), "whole content");
}

TEST(LogConnection, WithoutLoggerDoesNothing) {
  PlainLogConnection conn;
  bool formatted = false;
  conn.OnFormatLog = [&](TConnection&, uint8_t, std::string&) { formatted = true; };
  // Without a logger, Log still runs OnFormatLog, then writes nothing and does not throw.
  EXPECT_NO_THROW(conn.Log(0, "x"));
  EXPECT_TRUE(formatted);
}

// ---------------------------------------------------------------------------

TEST(Helpers, HexConversions) {
  // Bin2Hex writes two uppercase digits per byte. Hex2Bin accepts either case and reads an odd
  // last digit as one byte. A bad pair is reported with its offset in the text, here 2 for "G2".
  EXPECT_EQ(Bin2Hex(std::string("\x00\x0a\xff"
                                "A",
                                4)),
            "000AFF41");
  EXPECT_EQ(Hex2Bin("000AFF41"), std::string("\x00\x0a\xff"
                                             "A",
                                             4));
  EXPECT_EQ(Hex2Bin("4a6b"), "Jk");
  EXPECT_EQ(Hex2Bin("414"), "A\x04");  // odd last digit read alone
  EXPECT_EQ(Hex2Bin(""), "");
  try {
    Hex2Bin("41G2");
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "'G2' is not a valid hexadecimal value (offset 2)");
  }
  // Only ASCII letters change, and 0xE4 stays as it is.
  EXPECT_EQ(UpString("abc-XYZ-\xe4"), "ABC-XYZ-\xe4");
  EXPECT_EQ(B2C(65), 'A');
}

TEST(Helpers, LengthPrefixedStrings) {
  TMemoryStream s;
  StreamWriteString(s, "hello");
  StreamWriteString(s, "");
  StreamWriteString(s, std::string(300, 'z'));
  // Each string is a two-byte little-endian length followed by its bytes. Reading at the end
  // throws, and a 70000-byte string does not fit the length field.
  EXPECT_EQ(s.Data().substr(0, 7), std::string("\x05\x00hello", 7));
  s.SetPosition(0);
  EXPECT_EQ(StreamReadString(s), "hello");
  EXPECT_EQ(StreamReadString(s), "");
  EXPECT_EQ(StreamReadString(s), std::string(300, 'z'));
  EXPECT_THROW(StreamReadString(s), std::runtime_error);  // at the end
  EXPECT_THROW(StreamWriteString(s, std::string(70000, 'x')), EConnectError);
}

TEST(Helpers, StreamToStringVariants) {
  TMemoryStream s(std::string("0123456789"));
  s.SetPosition(4);
  // Reading starts at the current position, taking a count or the rest. A position beyond the end
  // gives empty text, and a count larger than what remains throws. StringToStream of "" writes
  // nothing.
  EXPECT_EQ(StreamToString(s, 3), "456");
  EXPECT_EQ(StreamToString(s), "789");
  EXPECT_EQ(StreamToString(s), "");
  s.SetPosition(20);
  EXPECT_EQ(StreamToString(s), "");
  s.SetPosition(8);
  EXPECT_THROW(StreamToString(s, 5), std::runtime_error);  // short stream
  TMemoryStream t;
  StringToStream("", t);
  StringToStream("ab", t);
  EXPECT_EQ(t.Data(), "ab");
}

}  // namespace
