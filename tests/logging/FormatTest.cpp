// Line formatting and aggregation of TStreamLogger, compared byte for byte.

#include <vector>

#include "LoggerFixture.h"

namespace {

// One call to Log, replayed in table order: the name, the channel and the text.
struct Message {
  std::string name;
  uint8_t channel;
  std::string text;
};

// One table row: flags and maxLineLength are set before Open, the messages are logged in order,
// and expected must equal the whole stream output byte for byte.
struct FormatCase {
  const char* title;
  TLogFormatFlags flags;
  int32_t maxLineLength;
  std::vector<Message> messages;
  std::string expected;
};

// gtest uses this to print a row, so a failing case is named by its title instead of a byte dump
// of the struct.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.title; }

// The stamp that FixedTime produces; the expected strings place it wherever a new line starts.
const std::string S = kStamp;

// Worked example for MaxLineLengthCountsStampAndName: kStamp is 24 characters and "N-" is 2, so a
// limit of 30 leaves 4 'y' per line, and 20 'y' make five lines; without lfAutoCR the last line
// gets no CR LF. In AggregateThreeThenOther the first "same" is written, the next two are only
// counted, and "other" first writes "(repeated 2 times)". AggregateNeedsSameNameAndChannel counts
// only the second x/3 "m", because each earlier "m" differs from its predecessor in name or
// channel.
const std::vector<FormatCase> kFormatCases = {
    {"ServerFlagsOneLine", ServerFlags(), 0, {{"", 0, "Cfg connected"}}, S + "Cfg connected\r\n"},
    {"ServerFlagsEmptyTextOnlyCRLF", ServerFlags(), 0, {{"", 0, ""}}, "\r\n"},
    {"ServerFlagsTwoMessages",
     ServerFlags(),
     0,
     {{"", 0, "one"}, {"", 3, "two"}},
     S + "one\r\n" + S + "two\r\n"},
    {"NoStampBetweenCRAndLF", ServerFlags(), 0, {{"", 0, "a\r\nb"}}, S + "a\r\n" + S + "b\r\n"},
    {"NameWrittenBetweenCRAndLF",
     {lfStamp, lfAutoCR, lfInsertName},
     0,
     {{"Eng", 0, "a\r\nb"}},
     S + "Eng-a\rEng-\n" + S + "Eng-b\r\n"},
    {"LFCRPairAlsoSuppressesStamp",
     ServerFlags(),
     0,
     {{"", 0, "a\n\rb"}},
     S + "a\n\r" + S + "b\r\n"},
    {"TwoLFsEachStamped",
     ServerFlags(),
     0,
     {{"", 0, "a\n\nb"}},
     S + "a\n" + S + "\n" + S + "b\r\n"},
    {"ServerFlagsWithName",
     {lfStamp, lfAutoCR, lfInsertName},
     0,
     {{"\"Task1\":", 0, "started"}},
     S + "\"Task1\":-started\r\n"},
    {"MaxLineLengthBreaksWithoutTrailingCRLF",
     {},
     80,
     {{"", 0, std::string(200, 'x')}},
     std::string(80, 'x') + "\r\n" + std::string(80, 'x') + "\r\n" + std::string(40, 'x')},
    {"MaxLineLengthCountsStampAndName",
     {lfStamp, lfInsertName},
     30,
     {{"N", 0, std::string(20, 'y')}},
     S + "N-" + std::string(4, 'y') + "\r\n" + S + "N-" + std::string(4, 'y') + "\r\n" + S + "N-" +
         std::string(4, 'y') + "\r\n" + S + "N-" + std::string(4, 'y') + "\r\n" + S + "N-" +
         std::string(4, 'y')},
    // A negative limit from the settings means no limit, like 0, rather
    // than a break after every character.
    {"NegativeMaxLineLengthIsNoLimit", {}, -5, {{"", 0, "abcdef"}}, "abcdef"},
    {"LimitShorterThanTheStampStillWritesEveryCharacter",
     {lfStamp},
     10,
     {{"", 0, "ab"}},
     S + "a\r\n" + S + "b"},
    {"HexadecimalDefaultFlags",
     TLogFormatFlags::FromBits(47),
     80,
     {{"X", 0, "AB"}},
     "\r\nX-00)41 42 "},
    {"HexadecimalOnlyChannelTag",
     {lfInsertChannel, lfHexadecimal},
     0,
     {{"", 0x1F, "AB"}},
     "1F)41 42 "},
    {"ChannelTagHasBlankWithoutHex", {lfInsertChannel}, 0, {{"", 2, "ok"}}, "02) ok"},
    {"StreamContinuesOnSameLine", {}, 0, {{"", 0, "abc"}, {"", 0, "def"}}, "abcdef"},
    {"DivideChannelsStartsNewLine",
     {lfInsertChannel, lfDivideChannels},
     0,
     {{"", 1, "ab"}, {"", 1, "c"}, {"", 2, "d"}},
     "\r\n01) abc\r\n02) d"},
    {"DivideNamesStartsNewLine",
     {lfInsertName, lfDivideNames},
     0,
     {{"A", 0, "x"}, {"A", 0, "y"}, {"B", 0, "z"}},
     "\r\nA-xy\r\nB-z"},
    {"NameChangeWithoutDivisionInsertsName",
     {lfInsertName},
     0,
     {{"A", 0, "x"}, {"B", 0, "y"}},
     "A-xB-y"},
    {"ChannelChangeWithoutDivisionInsertsTag",
     {lfInsertChannel},
     0,
     {{"", 1, "x"}, {"", 2, "y"}},
     "01) x02) y"},
    {"AggregateThreeThenOther",
     {lfStamp, lfAutoCR, lfAggregate},
     0,
     {{"", 0, "same"}, {"", 0, "same"}, {"", 0, "same"}, {"", 0, "other"}},
     S + "same\r\n" + S + "same (repeated 2 times)\r\n" + S + "other\r\n"},
    {"AggregateIsCaseSensitive",
     {lfStamp, lfAutoCR, lfAggregate},
     0,
     {{"", 0, "same"}, {"", 0, "Same"}},
     S + "same\r\n" + S + "Same\r\n"},
    {"AggregateNeedsSameNameAndChannel",
     {lfAutoCR, lfAggregate},
     0,
     {{"", 0, "m"}, {"", 3, "m"}, {"x", 3, "m"}, {"x", 3, "m"}, {"x", 0, "n"}},
     "m\r\nm\r\nm\r\nm (repeated 1 times)\r\nn\r\n"},
    {"NoAggregationWithoutFlag",
     ServerFlags(),
     0,
     {{"", 0, "m"}, {"", 0, "m"}},
     S + "m\r\n" + S + "m\r\n"},
};

// Joins the in-memory logger fixture with the row parameter, so each row starts with a fresh
// stream and logger.
class FormatTable : public MemoryLoggerTest, public ::testing::WithParamInterface<FormatCase> {};

// Flags and line length are set before Open so that the first message is already formatted with
// them.
TEST_P(FormatTable, WritesExactBytes) {
  const FormatCase& c = GetParam();
  logger.SetLogFlags(c.flags);
  logger.SetMaxLineLength(c.maxLineLength);
  logger.Open();
  for (const Message& m : c.messages) logger.Log(m.name, m.channel, m.text);
  EXPECT_EQ(Output(), c.expected);
}

// Each test is named after its row title, so titles must be unique and usable as gtest names.
INSTANTIATE_TEST_SUITE_P(Lines, FormatTable, ::testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return std::string(info.param.title); });

using Aggregation = MemoryLoggerTest;

// Four equal messages: the first is written and the other three are held as a count, which only
// Close turns into the summary line.
TEST_F(Aggregation, CloseFlushesOutstandingCount) {
  logger.SetLogFlags({lfStamp, lfAutoCR, lfAggregate});
  logger.Open();
  for (int i = 0; i < 4; ++i) logger.Log("", 3, "lost connection");
  logger.Close();
  EXPECT_EQ(Output(), S + "lost connection\r\n" + S + "lost connection (repeated 3 times)\r\n");
  EXPECT_EQ(logger.AggrCount(), 0);  // the summary itself is the last message now
}

// Checks that with auto-open the repeat count survives the close after each message and that the
// destructor writes the summary. out is declared outside the block so it still exists while the
// logger writes during destruction.
TEST_F(Aggregation, AutoOpenKeepsCountAcrossMessagesAndFlushesOnDestruction) {
  TMemoryStream out;
  {
    TStreamLogger auto_;
    auto_.SetLogStream(&out);
    auto_.SetClock(FixedTime);
    auto_.SetLogFlags({lfStamp, lfAutoCR, lfAggregate});
    auto_.SetAutoOpen(true);
    auto_.Log("", 0, "tick");
    auto_.Log("", 0, "tick");
    // Auto-open leaves the logger closed between messages.
    EXPECT_FALSE(auto_.Active());
    EXPECT_EQ(out.Data(), S + "tick\r\n");  // closing after each message flushes nothing
  }
  EXPECT_EQ(out.Data(), S + "tick\r\n" + S + "tick (repeated 1 times)\r\n");
}

// The repeated text is put into the summary unchanged, so "%d" is not treated as a format.
// Afterwards the count is -1, whereas after Close it is 0.
TEST_F(Aggregation, FormatAndResetAggregateUsesFixedText) {
  logger.SetLogFlags({lfAggregate});
  logger.Open();
  logger.Log("", 0, "x%d");
  logger.Log("", 0, "x%d");
  EXPECT_EQ(logger.FormatAndResetAggregate(), "x%d (repeated 1 times)");
  EXPECT_EQ(logger.AggrCount(), -1);
}

using Division = MemoryLoggerTest;

// The handler runs once per character with the text and index passed by reference. Setting divide
// puts a line break before that character, and a change to text is what gets written.
TEST_F(Division, HandlerMayDivideAndRewrite) {
  logger.SetLogFlags({lfDivideStream});
  std::vector<int> positions;
  logger.OnDivideStream = [&](TConnection&, const std::string& name, uint8_t channel,
                              std::string& text, int& i, bool& divide) {
    EXPECT_EQ(name, "dev");
    EXPECT_EQ(channel, 2);
    positions.push_back(i);
    if (text[static_cast<std::size_t>(i)] == ';') {
      text[static_cast<std::size_t>(i)] = '|';
      divide = true;
    }
  };
  logger.Open();
  logger.Log("dev", 2, "ab;cd");
  // The break comes before index 2, where ';' was rewritten to '|'.
  EXPECT_EQ(Output(), "ab\r\n|cd");
  EXPECT_EQ(positions, (std::vector<int>{0, 1, 2, 3, 4}));
}

// Three lines in one message get three stamps, but the clock is read only once, so all of them
// carry the same time.
TEST_F(Division, StampIsTakenOncePerMessage) {
  int calls = 0;
  logger.SetClock([&] {
    ++calls;
    return FixedTime();
  });
  logger.SetLogFlags(ServerFlags());
  logger.SetMaxLineLength(0);
  logger.Open();
  logger.Log("", 0, "1\r\n2\r\n3");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Output(), S + "1\r\n" + S + "2\r\n" + S + "3\r\n");
}

// Days counted from 30.12.1899 at 0.0, with the fraction giving the time of day: 45000.5 is noon
// on 15.03.2023, and milliseconds are padded to three digits.
TEST(DateTime, StampTextTable) {
  struct Row {
    TDateTime value;
    const char* text;
  };
  const Row rows[] = {
      {EncodeDateTime(2024, 3, 5, 7, 8, 9, 45), "05.03.2024 07:08:09.045"},
      {EncodeDateTime(1999, 12, 31, 23, 59, 59, 999), "31.12.1999 23:59:59.999"},
      {EncodeDateTime(2000, 2, 29, 0, 0, 0, 0), "29.02.2000 00:00:00.000"},
      {0.0, "30.12.1899 00:00:00.000"},
      {45000.5, "15.03.2023 12:00:00.000"},
  };
  for (const Row& r : rows) EXPECT_EQ(DateTimemsToStr(r.value), r.text) << r.text;
}

// Both values are in days, so a difference below 1.0 means less than 24 hours.
TEST(DateTime, NowValuesAreCurrent) {
  const TDateTime utc = NowUTC();
  const TDateTime local = NowLocal();
  EXPECT_GT(utc, EncodeDateTime(2020, 1, 1, 0, 0, 0, 0));
  EXPECT_LT(std::abs(utc - local), 1.0);  // time zones differ by less than a day
}

}  // namespace
