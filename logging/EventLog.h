#pragma once
// Writes entries into the system log (syslog) under an event source name.
// Entries are RFC 3164 datagrams sent to a Unix datagram socket (default
// /dev/log) or, when ServerName is set, over UDP to that host's syslog port.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "logging/Connect.h"

class TEventLog;

// Event types of the entries.
inline constexpr uint16_t EVENTLOG_ERROR_TYPE = 1;
inline constexpr uint16_t EVENTLOG_WARNING_TYPE = 2;
inline constexpr uint16_t EVENTLOG_INFORMATION_TYPE = 4;
inline constexpr uint16_t EVENTLOG_AUDIT_SUCCESS = 8;
inline constexpr uint16_t EVENTLOG_AUDIT_FAILURE = 16;

using TOnEventLogExceptionEvent = std::function<void(
    TConnection& Sender, const std::exception& E, uint16_t aType, uint16_t aCategory, uint32_t aId,
    const std::vector<std::string>& aText, uint32_t aRawLength, const void* aRawData)>;

// Owns the socket of the event source while open. Log may be called from any
// thread; the lock serialises the entries of one writer.
class TEventLog : public TConnection {
 public:
  static constexpr const char* kDefaultSocketPath = "/dev/log";
  static constexpr uint16_t kDefaultSyslogPort = 514;

  TEventLog();
  ~TEventLog() override;

  // The core write; aRawData/aRawLength are optional binary data.
  void Log(uint16_t aType, uint16_t aCategory, const std::vector<std::string>& aText,
           uint32_t aRawLength, const void* aRawData);
  void Log(uint16_t aType, uint16_t aCategory, const std::vector<std::string>& aText);
  void Log(uint16_t aType, uint16_t aCategory, const std::vector<std::string>& aText,
           const std::vector<char>& aRaw);
  // Binary data: the stream's bytes from its position to the end; null = none.
  void Log(uint16_t aType, uint16_t aCategory, const std::vector<std::string>& aText,
           TStream* aStream);

  bool AutoOpen() const { return autoOpen_; }
  void SetAutoOpen(bool aValue);
  uint32_t Id() const { return id_; }
  void SetId(uint32_t aId) { id_ = aId; }
  int Handle() const { return fd_; }  // -1 while closed
  const std::string& ServerName() const { return serverName_; }
  // Empty = this machine; otherwise "host" or "host:port" (UDP, port 514 by default).
  void SetServerName(const std::string& aName);
  const std::string& SourceName() const { return sourceName_; }
  void SetSourceName(const std::string& aName);
  const std::string& SocketPath() const { return socketPath_; }
  // Local syslog socket; tests point it at a socket of their own.
  void SetSocketPath(const std::string& aPath);

  // The datagram that Log sends for one entry (without the PRI/header time
  // zone: local time). Exposed so the format can be checked directly.
  std::string FormatEntry(uint16_t aType, uint16_t aCategory, const std::vector<std::string>& aText,
                          uint32_t aRawLength, const void* aRawData) const;

  TOnEventLogExceptionEvent OnException;

 protected:
  void OpenConn() override;
  void CloseConn() override;
  virtual void DoOnException(const std::exception& E, uint16_t aType, uint16_t aCategory,
                             uint32_t aId, const std::vector<std::string>& aText,
                             uint32_t aRawLength, const void* aRawData);

 private:
  void OpenLocal();
  void OpenRemote();

  std::recursive_mutex lock_;
  bool autoOpen_ = false;
  uint32_t id_ = 0;
  int fd_ = -1;
  std::string serverName_;
  std::string sourceName_;
  std::string socketPath_ = kDefaultSocketPath;
};

// Severity (RFC 5424 numbering) of an event type: error 3, warning 4,
// information 6, audit success 5 (notice), audit failure 4.
int EventTypeSeverity(uint16_t aType);
