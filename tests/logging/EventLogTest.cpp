// TEventLog against a syslog socket provided by the test.

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "SyslogReceiver.h"
#include "logging/EventLog.h"

namespace {

// "<PRI>Mmm dd hh:mm:ss [host ]TAG[pid]: message"
std::string EntryPattern(int aPri, const std::string& aHost, const std::string& aTag,
                         const std::string& aMessage) {
  // Builds a regex: a space-padded "Mmm dd hh:mm:ss" date, then aHost as a regex fragment ("" for
  // a local socket), then aTag and aMessage unescaped, so callers escape brackets and parentheses
  // themselves. The pid is this process's own, since TEventLog runs in the test process.
  return "<" + std::to_string(aPri) + R"(>[A-Z][a-z]{2} [ 0-9][0-9] \d\d:\d\d:\d\d )" + aHost +
         aTag + "\\[" + std::to_string(::getpid()) + "\\]: " + aMessage;
}

class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log.SetSocketPath(receiver.Path());
    log.SetSourceName("TandorTest");
    // Failures are collected as "what #id text" instead of being thrown; an empty text vector adds
    // an empty string. Tests that expect no failure check that errors stays empty.
    log.OnException = [this](TConnection&, const std::exception& e, uint16_t, uint16_t,
                             uint32_t aId, const std::vector<std::string>& aText, uint32_t,
                             const void*) {
      errors.push_back(std::string(e.what()) + " #" + std::to_string(aId) + " " +
                       (aText.empty() ? "" : aText[0]));
    };
  }

  // Declared before log, so receiver is constructed first and destroyed after the logger that
  // writes to it.
  SyslogReceiver receiver;
  TEventLog log;
  std::vector<std::string> errors;
};

TEST_F(EventLogTest, InformationAndErrorEntriesWithIncreasingIds) {
  log.Open();
  log.Log(EVENTLOG_INFORMATION_TYPE, 0, {"Cfg connected"});
  log.Log(EVENTLOG_ERROR_TYPE, 0, {"Lost connection"});
  // Id counts the entries written, starting from 0, so two entries give 2.
  EXPECT_EQ(log.Id(), 2u);
  const auto first = receiver.Receive();
  const auto second = receiver.Receive();
  ASSERT_TRUE(first && second);
  // Priority is facility 1 times 8 plus the severity: 14 = 8 + 6 for information and 11 = 8 + 3
  // for error. A local socket entry has no host part.
  EXPECT_TRUE(
      std::regex_match(*first, std::regex(EntryPattern(14, "", "TandorTest", "Cfg connected"))))
      << *first;
  EXPECT_TRUE(
      std::regex_match(*second, std::regex(EntryPattern(11, "", "TandorTest", "Lost connection"))))
      << *second;
  EXPECT_TRUE(errors.empty());
}

TEST_F(EventLogTest, AutoOpenHoldsTheSocketOnlyForOneEntry) {
  log.SetAutoOpen(true);
  log.Log(EVENTLOG_INFORMATION_TYPE, 0, {"one"});
  // AutoOpen opens, writes and closes within Log, so the log ends inactive with handle -1 while
  // the entry still arrives.
  EXPECT_FALSE(log.Active());
  EXPECT_EQ(log.Handle(), -1);
  ASSERT_TRUE(receiver.Receive());
}

TEST_F(EventLogTest, InactiveWithoutAutoOpenWritesNothing) {
  // Without Open or AutoOpen the entry is dropped silently, nothing reaches the receiver and Id
  // stays 0.
  log.Log(EVENTLOG_INFORMATION_TYPE, 0, {"dropped"});
  EXPECT_FALSE(receiver.Receive(100));
  EXPECT_EQ(log.Id(), 0u);
}

TEST_F(EventLogTest, BinaryDataAndCategory) {
  log.SetAutoOpen(true);
  // Strings are joined with spaces, a nonzero category appends "(category 7)" and the bytes append
  // "[data 01AB]" in upper-case hex.
  log.Log(EVENTLOG_WARNING_TYPE, 7, {"a", "b"}, std::vector<char>{'\x01', '\xAB'});
  // Empty data, a stream already at its end and a null stream add no data part.
  log.Log(EVENTLOG_INFORMATION_TYPE, 0, {"no data"}, std::vector<char>{});
  TMemoryStream atEnd(std::string("xyz"));
  atEnd.SeekToEnd();
  log.Log(EVENTLOG_INFORMATION_TYPE, 0, {"stream at end"}, &atEnd);
  TMemoryStream data(std::string("xyz"));
  data.SetPosition(1);
  // Only the bytes from the stream position onward are logged: "yz" of "xyz", shown as 797A.
  log.Log(EVENTLOG_INFORMATION_TYPE, 0, {"rest"}, &data);
  log.Log(EVENTLOG_INFORMATION_TYPE, 0, {"null stream"}, static_cast<TStream*>(nullptr));

  const char* expected[] = {R"(a b \(category 7\) \[data 01AB\])", "no data", "stream at end",
                            R"(rest \[data 797A\])", "null stream"};
  // 12 = 8 + 4 for the warning; the other four are information entries.
  const int pri[] = {12, 14, 14, 14, 14};
  for (int i = 0; i < 5; ++i) {
    const auto entry = receiver.Receive();
    ASSERT_TRUE(entry) << i;
    EXPECT_TRUE(
        std::regex_match(*entry, std::regex(EntryPattern(pri[i], "", "TandorTest", expected[i]))))
        << *entry;
  }
}

TEST_F(EventLogTest, TextIsCutAtZeroAndTagIsOneToken) {
  log.SetSourceName("Tandor Server:1");
  log.SetAutoOpen(true);
  // The eight-byte string holds an embedded NUL; only "kept" before it is sent. The space and
  // colon in the source name become underscores, so the tag stays one token.
  log.Log(EVENTLOG_INFORMATION_TYPE, 0, {std::string("kept\0cut", 8)});
  const auto entry = receiver.Receive();
  ASSERT_TRUE(entry);
  EXPECT_TRUE(std::regex_match(*entry, std::regex(EntryPattern(14, "", "Tandor_Server_1", "kept"))))
      << *entry;
}

TEST_F(EventLogTest, MissingSocketEndsInOnExceptionAndCallerContinues) {
  TEventLog other;
  other.SetSocketPath(receiver.Dir().File("no-such-socket"));
  other.SetSourceName("TandorTest");
  other.SetAutoOpen(true);
  std::string message;
  other.OnException = [&](TConnection&, const std::exception& e, uint16_t aType, uint16_t, uint32_t,
                          const std::vector<std::string>& aText, uint32_t, const void*) {
    message = std::string(e.what()) + "|" + std::to_string(aType) + "|" + aText.at(0);
  };
  // An unopenable socket reaches OnException, not the caller; aType arrives as 1, the value of
  // EVENTLOG_ERROR_TYPE, and the message ends with the system error text.
  EXPECT_NO_THROW(other.Log(EVENTLOG_ERROR_TYPE, 0, {"x"}));
  EXPECT_EQ(message, "Cannot open the event log for \"TandorTest\" at " +
                         receiver.Dir().File("no-such-socket") + ": No such file or directory|1|x");
  EXPECT_FALSE(other.Active());
}

TEST_F(EventLogTest, EmptySourceNameIsRefused) {
  log.SetSourceName("");
  try {
    // An empty source name makes Open throw EConnectError directly rather than going through
    // OnException.
    log.Open();
    FAIL() << "no exception";
  } catch (const EConnectError& e) {
    EXPECT_STREQ(e.what(), "Event source name is empty");
  }
}

TEST_F(EventLogTest, PropertiesChangeOnlyWhileInactive) {
  log.Open();
  // These setters throw while the log is open; after Close the handle is -1 and they work again.
  EXPECT_THROW(log.SetSourceName("x"), EConnectError);
  EXPECT_THROW(log.SetServerName("x"), EConnectError);
  EXPECT_THROW(log.SetAutoOpen(true), EConnectError);
  EXPECT_GE(log.Handle(), 0);
  log.Close();
  EXPECT_EQ(log.Handle(), -1);
  EXPECT_NO_THROW(log.SetServerName("x"));
}

TEST(EventLogRemote, SendsOverUdpWithHostName) {
  SyslogReceiver udp(SyslogReceiver::kUdp);
  TEventLog log;
  log.SetSourceName("TandorTest");
  // A host:port server name sends over UDP; remote entries add a host name before the tag, matched
  // here as one non-space token and a space.
  log.SetServerName("127.0.0.1:" + std::to_string(udp.Port()));
  log.SetAutoOpen(true);
  std::string error;
  log.OnException = [&](TConnection&, const std::exception& e, uint16_t, uint16_t, uint32_t,
                        const std::vector<std::string>&, uint32_t,
                        const void*) { error = e.what(); };
  log.Log(EVENTLOG_ERROR_TYPE, 0, {"remote entry"});
  EXPECT_EQ(error, "");
  const auto entry = udp.Receive();
  ASSERT_TRUE(entry);
  EXPECT_TRUE(std::regex_match(
      *entry, std::regex(EntryPattern(11, R"(\S+ )", "TandorTest", "remote entry"))))
      << *entry;
}

TEST(EventLogRemote, MalformedServerNameIsReported) {
  TEventLog log;
  log.SetSourceName("TandorTest");
  log.SetServerName("[::1");
  // An IPv6 address without its closing bracket makes Open throw EConnectError.
  EXPECT_THROW(log.Open(), EConnectError);
}

TEST(EventLogSeverity, TypeMapping) {
  // 3, 4, 5 and 6 are the syslog error, warning, notice and informational severities; audit
  // failure shares the warning level.
  EXPECT_EQ(EventTypeSeverity(EVENTLOG_ERROR_TYPE), 3);
  EXPECT_EQ(EventTypeSeverity(EVENTLOG_WARNING_TYPE), 4);
  EXPECT_EQ(EventTypeSeverity(EVENTLOG_INFORMATION_TYPE), 6);
  EXPECT_EQ(EventTypeSeverity(EVENTLOG_AUDIT_SUCCESS), 5);
  EXPECT_EQ(EventTypeSeverity(EVENTLOG_AUDIT_FAILURE), 4);
}

}  // namespace
