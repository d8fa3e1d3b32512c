#pragma once
// Connections and loggers: every message of the system goes through a
// TLogger as Log(name, channel, text). Channel 0 is an ordinary message,
// 3 an error; 1 and 2 are data sent and received by communication
// connections. Logging never raises into the caller.

#include <fmt/printf.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <string>

#include "logging/Stream.h"

// ---------------------------------------------------------------------------
// Errors and messages

class EConnectError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* sActiveConnection = "Connection is active";
inline constexpr const char* sInactiveConnection = "Connection is inactive";
inline constexpr const char* sRepeatedMessage = "%s (repeated %d times)";

// ---------------------------------------------------------------------------
// Date and time helpers

// Days since 30 December 1899, the time of day as fraction (wall-clock
// value, no time zone attached).
using TDateTime = double;

TDateTime NowUTC();
TDateTime NowLocal();
TDateTime EncodeDateTime(int aYear, int aMonth, int aDay, int aHour, int aMinute, int aSecond,
                         int aMillisecond);
// The short date format of the system ("dd.mm.yyyy"); the one place to change it.
std::string FormatShortDate(int aYear, int aMonth, int aDay);
// Short date, a blank and "hh:nn:ss.zzz".
std::string DateTimemsToStr(TDateTime aValue);

// ---------------------------------------------------------------------------
// Text and stream helpers

std::string Bin2Hex(const std::string& aBytes);  // "0AFF", upper case
std::string Hex2Bin(const std::string& aHex);    // throws std::invalid_argument on a bad pair
inline char B2C(uint8_t aByte) { return static_cast<char>(aByte); }
inline char B2C1(uint8_t aByte) { return static_cast<char>(aByte); }
std::string UpString(const std::string& aText);  // ASCII a-z only

std::string StreamReadString(TStream& aStream);  // u16 little-endian length, then bytes
void StreamWriteString(TStream& aStream, const std::string& aText);  // throws beyond 65535 bytes
std::string StreamToString(TStream& aStream);                        // from the position to the end
std::string StreamToString(TStream& aStream, std::size_t aCount);    // exactly aCount bytes
void StringToStream(const std::string& aText, TStream& aStream);

// ---------------------------------------------------------------------------
// Format flags

enum TLogFormatFlag : uint8_t {
  lfInsertName = 0,      // name and "-" at line start and when the name changes
  lfInsertChannel = 1,   // channel tag at line start and when the channel changes
  lfDivideNames = 2,     // new line when the name changes
  lfDivideChannels = 3,  // new line when the channel changes
  lfDivideStream = 4,    // ask DivideStream before every character
  lfHexadecimal = 5,     // every character as two hex digits and a blank
  lfStamp = 6,           // time stamp at line start
  lfAutoCR = 7,          // CR LF after every message
  lfAggregate = 8,       // fold identical consecutive messages
};

// Set of TLogFormatFlag stored in 16 bits (bit n = ordinal n).
class TLogFormatFlags {
 public:
  constexpr TLogFormatFlags() = default;
  constexpr TLogFormatFlags(std::initializer_list<TLogFormatFlag> aFlags) {
    for (auto f : aFlags) bits_ |= static_cast<uint16_t>(1u << f);
  }
  static constexpr TLogFormatFlags FromBits(uint16_t aBits) {
    TLogFormatFlags r;
    r.bits_ = aBits;
    return r;
  }
  constexpr uint16_t Bits() const { return bits_; }
  constexpr bool Contains(TLogFormatFlag aFlag) const { return (bits_ >> aFlag) & 1u; }
  constexpr TLogFormatFlags& Include(TLogFormatFlag aFlag) {
    bits_ |= static_cast<uint16_t>(1u << aFlag);
    return *this;
  }
  constexpr TLogFormatFlags& Exclude(TLogFormatFlag aFlag) {
    bits_ &= static_cast<uint16_t>(~(1u << aFlag));
    return *this;
  }
  friend constexpr bool operator==(TLogFormatFlags, TLogFormatFlags) = default;

 private:
  uint16_t bits_ = 0;
};

// ---------------------------------------------------------------------------
// Connection base

class TConnection;
class TLogger;

using TConnectionNotifyEvent = std::function<void(TConnection& DataSet)>;
using TAcceptChannelEvent = std::function<void(TConnection& Sender, const std::string& aLogName,
                                               uint8_t aChannel, bool& aAccept)>;
using TOnExceptionEvent =
    std::function<void(TConnection& Sender, const std::exception& E, const std::string& aName,
                       uint8_t aChannel, const std::string& aOriginalMessage)>;
using TOnDivideStream =
    std::function<void(TConnection& Sender, const std::string& aLogName, uint8_t aChannel,
                       std::string& aText, int& I, bool& aDivide)>;
using TFormatLogEvent =
    std::function<void(TConnection& Sender, uint8_t aChannel, std::string& aText)>;
using TCommRxCharEvent = std::function<void(TConnection& Sender, int Count)>;

// An openable object with events around opening and closing.
// Subclasses implement OpenConn/CloseConn. C++ cannot dispatch to a derived
// CloseConn from a base destructor, so every class that overrides CloseConn
// calls Close() in its own destructor (after MarkDestroying()).
class TConnection {
 public:
  TConnection() = default;
  virtual ~TConnection() = default;
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  const std::string& Name() const { return name_; }
  void SetName(const std::string& aName) { name_ = aName; }

  bool Active() const { return active_.load(); }
  virtual void SetActive(bool aValue);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }

  void CheckActive() const;    // EConnectError "Connection is inactive"
  void CheckInactive() const;  // EConnectError "Connection is active"

  // Loading emulates restoring a stored object: SetActive(true) while loading
  // is remembered (StreamedActive) and applied by Loaded().
  void BeginLoading() { loading_ = true; }
  virtual void Loaded();
  bool Loading() const { return loading_; }
  bool StreamedActive() const { return streamedActive_; }
  bool Destroying() const { return destroying_; }

  TConnectionNotifyEvent BeforeOpen, BeforeClose, AfterOpen, AfterClose;

 protected:
  virtual void OpenConn() = 0;
  virtual void CloseConn() = 0;
  virtual void DoBeforeOpen();
  virtual void DoBeforeClose();
  virtual void DoAfterOpen();
  virtual void DoAfterClose();
  void MarkDestroying() { destroying_ = true; }

 private:
  std::string name_;
  std::atomic<bool> active_{false};
  bool streamedActive_ = false;
  bool loading_ = false;
  bool destroying_ = false;
};

// ---------------------------------------------------------------------------
// Logger base

// Accepts messages from any thread. Lock serialises all Log calls; when an
// ExternalLock is assigned it is taken after Lock, so several loggers sharing
// it never interleave. Both are re-entrant (closing may log a summary while
// the lock is held). Event handlers run on the logging thread; assign them
// and the other properties before the logger is used from several threads.
class TLogger : public TConnection {
 public:
  TLogger() = default;

  // The entry point of every message. Never throws except from AcceptChannel.
  void Log(const std::string& aName, uint8_t aChannel, const std::string& aText);

  // printf-style variant: the text is fmt::sprintf(aFormat, args...).
  // A format error is reported through OnException like a write error.
  template <typename A, typename... Args>
  void Log(const std::string& aName, uint8_t aChannel, const std::string& aFormat, const A& aFirst,
           const Args&... aArgs) {
    std::string text;
    try {
      text = fmt::sprintf(aFormat, aFirst, aArgs...);
    } catch (const std::exception& e) {
      ReportFormatError(e, aName, aChannel, aFormat);
      return;
    }
    Log(aName, aChannel, text);
  }

  void SetActive(bool aValue) override;  // under Lock

  bool AutoOpen() const { return autoOpen_.load(); }
  void SetAutoOpen(bool aValue);  // only while inactive

  std::recursive_mutex& Lock() { return lock_; }
  std::recursive_mutex* ExternalLock() const { return externalLock_; }
  void SetExternalLock(std::recursive_mutex* aLock) { externalLock_ = aLock; }

  TOnExceptionEvent OnException;
  TAcceptChannelEvent AcceptChannel;

 protected:
  virtual void DoLog(const std::string& aText) = 0;
  virtual void DoLog2(const std::string& aName, uint8_t aChannel, const std::string& aText);
  virtual std::string PreformatText(const std::string& aName, uint8_t aChannel,
                                    const std::string& aText) = 0;
  virtual void DoOnException(const std::exception& E, const std::string& aName, uint8_t aChannel,
                             const std::string& aOriginalMessage);

  // Calls DoOnException and swallows whatever the handler throws.
  void SafeOnException(const std::exception& E, const std::string& aName, uint8_t aChannel,
                       const std::string& aOriginalMessage) noexcept;

 private:
  void ReportFormatError(const std::exception& E, const std::string& aName, uint8_t aChannel,
                         const std::string& aFormat) noexcept;

  std::recursive_mutex lock_;
  std::recursive_mutex* externalLock_ = nullptr;  // not owned
  std::atomic<bool> autoOpen_{false};
};

// ---------------------------------------------------------------------------
// Stream logger

// Formats messages into lines (stamp, name, channel tag, line division,
// hexadecimal dump, aggregation of repeats) and writes them to LogStream.
// Formatting and aggregation state is touched only under Lock.
class TStreamLogger : public TLogger {
 public:
  TStreamLogger();
  ~TStreamLogger() override;

  TStream* LogStream() const { return logStream_; }
  void SetLogStream(TStream* aStream);  // not owned; only while inactive

  TLogFormatFlags LogFlags() const { return logFlags_; }
  void SetLogFlags(TLogFormatFlags aFlags);
  int32_t MaxLineLength() const { return maxLineLength_; }
  void SetMaxLineLength(int32_t aValue);  // 0 or below: no limit

  // Source of "now" for the stamps; local wall-clock time by default.
  // Tests replace it to get byte-exact output.
  void SetClock(std::function<TDateTime()> aClock);

  // Formatting and aggregation state (read under Lock for consistent values).
  uint8_t LastChannel() const { return lastChannel_; }
  const std::string& LastName() const { return lastName_; }
  int32_t LinePos() const { return linePos_; }
  int32_t AggrCount() const { return aggrCount_; }

  std::string FormatAndResetAggregate();
  std::string PreformatText(const std::string& aName, uint8_t aChannel,
                            const std::string& aText) override;

  TOnDivideStream OnDivideStream;

 protected:
  void OpenConn() override;
  void CloseConn() override;
  void DoLog(const std::string& aText) override;
  void DoLog2(const std::string& aName, uint8_t aChannel, const std::string& aText) override;
  virtual bool DivideStream(const std::string& aName, uint8_t aChannel, std::string& aText, int& I);

  // Runs aChange under Lock: property setters of subclasses use it so that
  // a change never meets a message being written.
  template <typename F>
  void Locked(F&& aChange) {
    std::lock_guard<std::recursive_mutex> guard(Lock());
    aChange();
  }
  // For subclasses that own their stream and switch it while active.
  void AssignLogStream(TStream* aStream) { logStream_ = aStream; }
  // Flushes an outstanding repeat count (when AutoOpen) and closes; every
  // concrete subclass calls it first in its destructor. Idempotent.
  void Shutdown() noexcept;

 private:
  TStream* logStream_ = nullptr;  // not owned
  TLogFormatFlags logFlags_;
  int32_t maxLineLength_ = 80;
  std::function<TDateTime()> clock_;

  // guarded by Lock()
  uint8_t lastChannel_ = 0;
  std::string lastName_;
  int32_t linePos_ = 0;
  char lastBreak_ = 0;
  std::string aggrText_;
  int32_t aggrCount_ = -1;
  std::string aggrName_;
  uint8_t aggrChannel_ = 0;
};

// ---------------------------------------------------------------------------
// Connections that report their traffic to a logger

class TLogConnection : public TConnection {
 public:
  TLogger* Logger() const { return logger_; }
  void SetLogger(TLogger* aLogger) { logger_ = aLogger; }  // not owned
  const std::string& LogName() const { return logName_; }
  void SetLogName(const std::string& aName) { logName_ = aName; }

  void Log(uint8_t aChannel, const std::string& aText);
  // Logs the whole stream; its position is left unchanged.
  void LogFromStream(uint8_t aChannel, TStream& aStream);

  TFormatLogEvent OnFormatLog;

 protected:
  virtual void DoFormatLog(uint8_t aChannel, std::string& aText);

 private:
  TLogger* logger_ = nullptr;
  std::string logName_;
};

// A byte transport whose sent data are logged on channel 1 and received
// data on channel 2. Descendants supply the transport.
class TCommunicationConnection : public TLogConnection {
 public:
  int Send(const std::string& aData);
  std::string Retrieve(int aCount);

  TCommRxCharEvent OnRxChar;

 protected:
  // Writes up to aCount bytes; returns the count written.
  virtual int WriteBuffer(const void* aBuffer, int aCount) = 0;
  // Reads up to aCount bytes; returns the count read.
  virtual int ReadBuffer(void* aBuffer, int aCount) = 0;
  // Bytes waiting to be read.
  virtual int InQueueCount() = 0;
  // Discard unread input / unsent output.
  virtual void PurgeInput() = 0;
  virtual void PurgeOutput() = 0;

  virtual void DoOnRxChar(int aCount);
};
