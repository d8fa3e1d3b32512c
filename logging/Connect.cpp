/*
 * Provides the date, hex and stream helpers, the connection base, and the loggers built on it.
 * TDateTime values count days from 1899-12-30 as a double and convert through std::chrono civil
 * dates. TConnection::SetActive runs the open and close sequence with its events, and it defers
 * activation while loading. TLogger::Log filters a message, takes the locks, opens the logger for
 * the message if needed, restores the former state afterwards, and routes every failure to
 * OnException. TStreamLogger turns each message into formatted lines and folds repeats.
 * TCommunicationConnection logs its sent and received data on channels 1 and 2 through
 * TLogConnection.
 */
#include "logging/Connect.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <ctime>

// ---------------------------------------------------------------------------
// Date and time

namespace {
constexpr int64_t kMsPerDay = 86'400'000;
// std::chrono's sys_days counts from 1970-01-01, so this offset converts its day count into
// TDateTime days.
constexpr int64_t kUnixEpochDays = 25'569;  // 1970-01-01 as days since 1899-12-30

// std::tm keeps the year as an offset from 1900 and the month counted from 0.
TDateTime FromTm(const std::tm& aTm, int aMs) {
  return EncodeDateTime(aTm.tm_year + 1900, aTm.tm_mon + 1, aTm.tm_mday, aTm.tm_hour, aTm.tm_min,
                        aTm.tm_sec, aMs);
}

// The seconds and the milliseconds come from one clock reading, so they always agree. Taking the
// conversion as a parameter lets UTC and local time share the same code.
template <typename Convert>
TDateTime Now(Convert aConvert) {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  const std::time_t secs = static_cast<std::time_t>(ms.count() / 1000);
  std::tm tm{};
  aConvert(&secs, &tm);
  return FromTm(tm, static_cast<int>(ms.count() % 1000));
}
}  // namespace

TDateTime NowUTC() { return Now(gmtime_r); }
TDateTime NowLocal() { return Now(localtime_r); }

// For example, 1970-01-01 12:00:00.000 gives days 0 + 25569 and ms 43,200,000, which results in
// 25569.5.
TDateTime EncodeDateTime(int aYear, int aMonth, int aDay, int aHour, int aMinute, int aSecond,
                         int aMillisecond) {
  using namespace std::chrono;
  const sys_days d{year{aYear} / month{static_cast<unsigned>(aMonth)} /
                   day{static_cast<unsigned>(aDay)}};
  const int64_t days = d.time_since_epoch().count() + kUnixEpochDays;
  // 60LL keeps the arithmetic in 64 bits.
  const int64_t ms = ((aHour * 60LL + aMinute) * 60 + aSecond) * 1000 + aMillisecond;
  return static_cast<double>(days) + static_cast<double>(ms) / kMsPerDay;
}

std::string FormatShortDate(int aYear, int aMonth, int aDay) {
  return fmt::format("{:02}.{:02}.{:04}", aDay, aMonth, aYear);
}

std::string DateTimemsToStr(TDateTime aValue) {
  using namespace std::chrono;
  // Rounds to the nearest millisecond so that binary fractions such as 0.4999999 of a millisecond
  // do not lose one.
  const auto total = static_cast<int64_t>(std::llround(aValue * kMsPerDay));
  int64_t days = total / kMsPerDay;
  int64_t ms = total % kMsPerDay;
  // Integer division truncates toward zero, so values before 1899-12-30 leave a negative
  // remainder. For -0.25, total is -21,600,000, which gives days 0 and ms -21,600,000; after this
  // step days is -1 and ms is 64,800,000, shown as 29.12.1899 18:00:00.000.
  if (ms < 0) {
    ms += kMsPerDay;
    --days;
  }
  const year_month_day ymd{sys_days{std::chrono::days{days - kUnixEpochDays}}};
  return fmt::format("{} {:02}:{:02}:{:02}.{:03}",
                     FormatShortDate(static_cast<int>(ymd.year()),
                                     static_cast<int>(static_cast<unsigned>(ymd.month())),
                                     static_cast<int>(static_cast<unsigned>(ymd.day()))),
                     ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60, ms % 1000);
}

// ---------------------------------------------------------------------------
// Text and stream helpers

std::string Bin2Hex(const std::string& aBytes) {
  // The high nibble comes first. The loop variable is unsigned char so that bytes of 128 and above
  // index the table correctly.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string r;
  r.reserve(aBytes.size() * 2);
  for (unsigned char c : aBytes) {
    r += kDigits[c >> 4];
    r += kDigits[c & 15];
  }
  return r;
}

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

std::string Hex2Bin(const std::string& aHex) {
  std::string r;
  r.reserve(aHex.size() / 2 + 1);
  // Reads the input in pairs from the start. An odd length leaves one digit that becomes its own
  // byte: "ABC" gives 0xAB and then 0x0C.
  for (std::size_t i = 0; i < aHex.size(); i += 2) {
    const std::string pair = aHex.substr(i, 2);
    int value = 0;
    for (char c : pair) {
      const int d = HexDigit(c);
      if (d < 0)
        throw std::invalid_argument(
            fmt::format("'{}' is not a valid hexadecimal value (offset {})", pair, i));
      value = value * 16 + d;
    }
    r += static_cast<char>(value);
  }
  return r;
}

// Only ASCII a-z change; all other bytes are copied unchanged.
std::string UpString(const std::string& aText) {
  std::string r = aText;
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

std::string StreamReadString(TStream& aStream) {
  unsigned char len[2];
  aStream.ReadExact(len, 2);
  // The first byte is the low byte, so the prefix bytes 0x05 0x01 give 261.
  return StreamToString(aStream, static_cast<std::size_t>(len[0] | (len[1] << 8)));
}

void StreamWriteString(TStream& aStream, const std::string& aText) {
  // Checked before anything is written, so a text that is too long leaves the stream untouched.
  if (aText.size() > 0xFFFF)
    throw EConnectError(
        fmt::format("String of {} bytes is too long for a 16-bit length prefix", aText.size()));
  const unsigned char len[2] = {static_cast<unsigned char>(aText.size() & 0xFF),
                                static_cast<unsigned char>(aText.size() >> 8)};
  aStream.Write(len, 2);
  StringToStream(aText, aStream);
}

std::string StreamToString(TStream& aStream) {
  const int64_t rest = aStream.Size() - aStream.Position();
  // A position at or past the end gives "".
  if (rest <= 0) return {};
  return StreamToString(aStream, static_cast<std::size_t>(rest));
}

std::string StreamToString(TStream& aStream, std::size_t aCount) {
  std::string r(aCount, '\0');
  if (aCount > 0) aStream.ReadExact(r.data(), aCount);
  return r;
}

void StringToStream(const std::string& aText, TStream& aStream) {
  if (!aText.empty()) aStream.Write(aText);
}

// ---------------------------------------------------------------------------
// TConnection

void TConnection::SetActive(bool aValue) {
  // While loading, only a request to open is remembered, and a later false does not clear it.
  // Loaded() applies it.
  if (loading_) {
    if (aValue) streamedActive_ = true;
    return;
  }
  // Setting the current state again does nothing and fires no events.
  if (aValue == active_.load()) return;
  if (aValue) {
    DoBeforeOpen();
    // BeforeOpen runs before OpenConn, so a handler that throws prevents the open. If the open
    // fails, CloseConn releases whatever was partly opened, active_ stays false and AfterOpen is
    // not called.
    try {
      OpenConn();
    } catch (...) {
      try {
        CloseConn();
      } catch (...) {
        // the open failure is the one worth reporting
      }
      throw;
    }
    // active_ is set before AfterOpen, so the handlers already see the connection as active.
    active_ = true;
    DoAfterOpen();
  } else {
    // During destruction the close events are skipped, because handlers must not run against an
    // object being torn down.
    if (!destroying_) DoBeforeClose();
    // Active stays true while CloseConn runs so that it can still log.
    try {
      CloseConn();
    } catch (...) {
      // A failing CloseConn still leaves the connection counted as closed, but AfterClose is not
      // fired.
      active_ = false;
      throw;
    }
    active_ = false;
    if (!destroying_) DoAfterClose();
  }
}

void TConnection::Loaded() {
  // Loading is cleared first; otherwise SetActive(true) would only be remembered again instead of
  // opening.
  loading_ = false;
  if (streamedActive_) SetActive(true);
}

void TConnection::CheckActive() const {
  if (!Active()) throw EConnectError(sInactiveConnection);
}

void TConnection::CheckInactive() const {
  if (Active()) throw EConnectError(sActiveConnection);
}

void TConnection::DoBeforeOpen() {
  if (BeforeOpen) BeforeOpen(*this);
}
void TConnection::DoBeforeClose() {
  if (BeforeClose) BeforeClose(*this);
}
void TConnection::DoAfterOpen() {
  if (AfterOpen) AfterOpen(*this);
}
void TConnection::DoAfterClose() {
  if (AfterClose) AfterClose(*this);
}

// ---------------------------------------------------------------------------
// TLogger

namespace {
// Holds Lock and, when assigned, the external lock taken after it.
class TLoggerGuard {
 public:
  // Locks are always taken in the order Lock and then the external lock, and they are released in
  // reverse order. Loggers that share one external lock therefore all acquire in the same order.
  TLoggerGuard(std::recursive_mutex& aLock, std::recursive_mutex* aExternal)
      : lock_(aLock), external_(aExternal) {
    lock_.lock();
    if (external_) external_->lock();
  }
  ~TLoggerGuard() {
    if (external_) external_->unlock();
    lock_.unlock();
  }
  TLoggerGuard(const TLoggerGuard&) = delete;
  TLoggerGuard& operator=(const TLoggerGuard&) = delete;

 private:
  std::recursive_mutex& lock_;
  std::recursive_mutex* external_;
};
}  // namespace

void TLogger::Log(const std::string& aName, uint8_t aChannel, const std::string& aText) {
  // These filters run before any lock is taken. An exception from AcceptChannel reaches the
  // caller, because it is thrown outside the try block.
  if (!Active() && !AutoOpen()) return;
  bool accept = true;
  if (AcceptChannel) AcceptChannel(*this, aName, aChannel, accept);
  if (!accept) return;

  TLoggerGuard guard(lock_, externalLock_);
  try {
    // Open does nothing on an active logger. On an inactive logger with AutoOpen, the logger opens
    // for this message and closes again afterwards, so each message is an open-write-close cycle.
    const bool wasActive = Active();
    try {
      Open();
      DoLog2(aName, aChannel, aText);
    } catch (...) {
      try {
        // The former state is restored after a failure as well, but the first failure is the one
        // that is reported.
        SetActive(wasActive);
      } catch (...) {
        // the first failure is reported
      }
      throw;
    }
    SetActive(wasActive);
  } catch (const std::exception& e) {
    SafeOnException(e, aName, aChannel, aText);
  } catch (...) {
    SafeOnException(std::runtime_error("Unknown exception while logging"), aName, aChannel, aText);
  }
}

void TLogger::SetActive(bool aValue) {
  // Opening and closing take Lock so that they never interleave with a message being written.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  TConnection::SetActive(aValue);
}

void TLogger::SetAutoOpen(bool aValue) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // AutoOpen can change only while the logger is inactive.
  CheckInactive();
  autoOpen_ = aValue;
}

// The default writes each message formatted; TStreamLogger overrides this to fold repeats.
void TLogger::DoLog2(const std::string& aName, uint8_t aChannel, const std::string& aText) {
  DoLog(PreformatText(aName, aChannel, aText));
}

void TLogger::DoOnException(const std::exception& E, const std::string& aName, uint8_t aChannel,
                            const std::string& aOriginalMessage) {
  if (OnException) OnException(*this, E, aName, aChannel, aOriginalMessage);
}

void TLogger::SafeOnException(const std::exception& E, const std::string& aName, uint8_t aChannel,
                              const std::string& aOriginalMessage) noexcept {
  try {
    DoOnException(E, aName, aChannel, aOriginalMessage);
  } catch (...) {
    // a failing handler must not turn logging into a failure of the caller
  }
}

void TLogger::ReportFormatError(const std::exception& E, const std::string& aName, uint8_t aChannel,
                                const std::string& aFormat) noexcept {
  // Uses the same activity filter as Log. The outer catch also covers a failure to take either
  // lock, so a format error never escapes.
  if (!Active() && !AutoOpen()) return;
  try {
    TLoggerGuard guard(lock_, externalLock_);
    SafeOnException(E, aName, aChannel, aFormat);
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// TStreamLogger

TStreamLogger::TStreamLogger()
    : logFlags_{lfInsertName, lfInsertChannel, lfDivideNames, lfDivideChannels, lfHexadecimal},
      clock_(NowLocal) {}

TStreamLogger::~TStreamLogger() { Shutdown(); }

// Idempotent: the first call leaves aggrCount_ at 0 or -1, and Close on an inactive logger does
// nothing.
void TStreamLogger::Shutdown() noexcept {
  try {
    std::lock_guard<std::recursive_mutex> guard(Lock());
    // With AutoOpen, the logger is closed between messages and CloseConn skips its flush, so a
    // pending repeat count is written here. Log opens the logger just for this write.
    if (aggrCount_ > 0 && AutoOpen()) {
      const std::string name = aggrName_;
      const uint8_t channel = aggrChannel_;
      Log(name, channel, FormatAndResetAggregate());
    }
    // Marked before Close so that the close events are skipped.
    MarkDestroying();
    Close();
  } catch (...) {
    // destruction never throws
  }
}

void TStreamLogger::SetLogStream(TStream* aStream) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  CheckInactive();
  logStream_ = aStream;
}

void TStreamLogger::SetLogFlags(TLogFormatFlags aFlags) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  logFlags_ = aFlags;
}

void TStreamLogger::SetMaxLineLength(int32_t aValue) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  maxLineLength_ = aValue;
}

void TStreamLogger::SetClock(std::function<TDateTime()> aClock) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  // An empty function brings back NowLocal, so clock_ is always callable when a stamp is
  // formatted.
  clock_ = aClock ? std::move(aClock) : std::function<TDateTime()>(NowLocal);
}

void TStreamLogger::OpenConn() {
  if (!logStream_) throw EConnectError(fmt::format("Logger \"{}\" has no log stream", Name()));
  // Opening positions the stream at its end, so new lines are appended after what is already
  // stored.
  logStream_->SeekToEnd();
}

void TStreamLogger::CloseConn() {
  // With AutoOpen, each message closes the logger, so flushing here would write a summary after
  // every repeat. Shutdown handles that case instead. While CloseConn runs, Active is still true,
  // so Log writes without reopening.
  if (aggrCount_ > 0 && !AutoOpen()) {
    const std::string name = aggrName_;
    const uint8_t channel = aggrChannel_;
    Log(name, channel, FormatAndResetAggregate());
  }
}

void TStreamLogger::DoLog(const std::string& aText) {
  if (logStream_ && !aText.empty()) logStream_->Write(aText);
}

// Setting the count to -1 means there is no message to compare against, so the summary is never
// folded itself. With text "ping" and count 3, the result is "ping (repeated 3 times)".
std::string TStreamLogger::FormatAndResetAggregate() {
  std::string r = fmt::sprintf(sRepeatedMessage, aggrText_, aggrCount_);
  aggrCount_ = -1;
  return r;
}

void TStreamLogger::DoLog2(const std::string& aName, uint8_t aChannel, const std::string& aText) {
  // With lfAggregate, a message whose text, name and channel match the last written one only
  // raises the count. Four "ping" messages write "ping" once and leave a count of 3.
  if (logFlags_.Contains(lfAggregate) && aggrCount_ >= 0 && aText == aggrText_ &&
      aName == aggrName_ && aChannel == aggrChannel_) {
    ++aggrCount_;
    return;
  }
  // The summary of the previous run is written before the new message, keeping its own name and
  // channel.
  if (aggrCount_ > 0) {
    const std::string name = aggrName_;
    const uint8_t channel = aggrChannel_;
    DoLog(PreformatText(name, channel, FormatAndResetAggregate()));
  }
  aggrText_ = aText;
  aggrChannel_ = aChannel;
  aggrName_ = aName;
  aggrCount_ = 0;
  DoLog(PreformatText(aName, aChannel, aText));
}

bool TStreamLogger::DivideStream(const std::string& aName, uint8_t aChannel, std::string& aText,
                                 int& I) {
  bool divide = false;
  if (OnDivideStream) OnDivideStream(*this, aName, aChannel, aText, I, divide);
  return divide;
}

// Works one character at a time. linePos_, lastName_, lastChannel_ and lastBreak_ persist between
// calls, so a message can continue the line left by the previous one.
std::string TStreamLogger::PreformatText(const std::string& aName, uint8_t aChannel,
                                         const std::string& aText) {
  const TLogFormatFlags flags = logFlags_;
  const bool hex = flags.Contains(lfHexadecimal);
  std::string result;
  std::string text = aText;  // OnDivideStream may change it
  std::string stamp;
  bool haveStamp = false;
  // For channel 3, the tag is "03) ". In hex mode the trailing blank is dropped, because each hex
  // byte already ends with one.
  const std::string tag = fmt::format("{:02X}){}", aChannel, hex ? "" : " ");

  auto appendCounted = [&](const std::string& s) {
    result += s;
    linePos_ += static_cast<int32_t>(s.size());
  };

  // i is a signed int because DivideStream receives it by reference and may move it.
  int i = 0;
  while (i < static_cast<int>(text.size())) {
    bool fresh = linePos_ == 0;
    bool divide = false;
    // lastName_ and lastChannel_ are updated after the first character, so a name or channel
    // change divides only before a message's first character.
    if (lastName_ != aName && flags.Contains(lfDivideNames))
      divide = true;
    else if (lastChannel_ != aChannel && flags.Contains(lfDivideChannels))
      divide = true;
    else if (flags.Contains(lfDivideStream) && DivideStream(aName, aChannel, text, i))
      divide = true;
    // A handler that moves i outside the text ends the formatting of this message.
    if (i < 0 || i >= static_cast<int>(text.size())) break;
    if (divide) {
      linePos_ = 0;
      fresh = false;
    }
    const bool atStart = linePos_ == 0;
    const char ch = text[static_cast<std::size_t>(i)];

    if (atStart) {
      if (!fresh) result += "\r\n";
      if (flags.Contains(lfStamp)) {
        // The second character of a CR LF or LF CR pair from the same source gets no stamp, even
        // though the first character reset linePos_.
        const bool pairEnd =
            lastName_ == aName && lastChannel_ == aChannel &&
            ((ch == '\n' && lastBreak_ == '\r') || (ch == '\r' && lastBreak_ == '\n'));
        if (!pairEnd) {
          if (!haveStamp) {
            // The stamp is computed once per message, so all lines of one message carry the same
            // time.
            stamp = DateTimemsToStr(clock_()) + ")";
            haveStamp = true;
          }
          appendCounted(stamp);
        }
      }
    }
    if ((lastName_ != aName || atStart) && flags.Contains(lfInsertName)) {
      appendCounted(aName + "-");
      if (flags.Contains(lfInsertChannel)) appendCounted(tag);
    } else if ((lastChannel_ != aChannel || atStart) && flags.Contains(lfInsertChannel)) {
      appendCounted(tag);
    }
    lastChannel_ = aChannel;
    lastName_ = aName;

    if (hex)
      appendCounted(fmt::format("{:02X} ", static_cast<unsigned char>(ch)));
    else
      appendCounted(std::string(1, ch));

    if (ch == '\r' || ch == '\n') {
      linePos_ = 0;
      // A pair is completed only by the opposite break character. After CR LF, lastBreak_ is 0
      // again, so CR LF CR LF counts as two pairs.
      if ((ch == '\r' && lastBreak_ != '\n') || (ch == '\n' && lastBreak_ != '\r'))
        lastBreak_ = ch;
      else
        lastBreak_ = 0;
    } else {
      lastBreak_ = 0;
    }

    ++i;
    // The length counts the stamp, name and tag as well as the text. The break is added only when
    // more characters follow.
    if (maxLineLength_ > 0 && linePos_ >= maxLineLength_) {  // 0 or below: no limit
      if (i < static_cast<int>(text.size())) result += "\r\n";
      linePos_ = 0;
    }
  }

  // lfAutoCR ends every message with CR LF, so the next message starts on a new line.
  if (flags.Contains(lfAutoCR)) {
    result += "\r\n";
    linePos_ = 0;
  }
  // Set again here so that an empty text still records the name and channel.
  lastChannel_ = aChannel;
  lastName_ = aName;
  return result;
}

// ---------------------------------------------------------------------------
// TLogConnection, TCommunicationConnection

void TLogConnection::Log(uint8_t aChannel, const std::string& aText) {
  // A copy is made so that OnFormatLog can change the text without touching the caller's string.
  // The formatting runs even when no logger is assigned.
  std::string text = aText;
  DoFormatLog(aChannel, text);
  if (logger_) logger_->Log(logName_, aChannel, text);
}

void TLogConnection::LogFromStream(uint8_t aChannel, TStream& aStream) {
  const int64_t position = aStream.Position();
  aStream.SetPosition(0);
  std::string text;
  try {
    text = StreamToString(aStream);
  } catch (...) {
    // The position is restored even when reading fails, before the error propagates.
    aStream.SetPosition(position);
    throw;
  }
  aStream.SetPosition(position);
  Log(aChannel, text);
}

void TLogConnection::DoFormatLog(uint8_t aChannel, std::string& aText) {
  if (OnFormatLog) OnFormatLog(*this, aChannel, aText);
}

int TCommunicationConnection::Send(const std::string& aData) {
  // The data are logged before they are written, so they appear in the log even if the write fails
  // or is partial.
  Log(1, aData);
  return WriteBuffer(aData.data(), static_cast<int>(aData.size()));
}

std::string TCommunicationConnection::Retrieve(int aCount) {
  // A negative count is treated as 0.
  std::string data(static_cast<std::size_t>(std::max(aCount, 0)), '\0');
  const int n = aCount > 0 ? ReadBuffer(data.data(), aCount) : 0;
  // The result is cut to the bytes actually read, kept within 0..aCount whatever ReadBuffer
  // returns. It is logged on channel 2 even when empty.
  data.resize(static_cast<std::size_t>(std::clamp(n, 0, std::max(aCount, 0))));
  Log(2, data);
  return data;
}

void TCommunicationConnection::DoOnRxChar(int aCount) {
  if (OnRxChar) OnRxChar(*this, aCount);
}
