/*
 * TEventLog writes one syslog datagram per Log call. OpenConn sends it either to a local Unix
 * datagram socket or, when a server name is set, to a UDP address resolved from that name. Log
 * opens the connection when needed and builds the text with FormatEntry. It then sends the text
 * and sets the active state back to what it was before the call. Errors that derive from
 * std::exception reach the caller only through DoOnException and OnException. The recursive lock_
 * serialises Log calls on one object.
 */
#include "logging/EventLog.h"

#include <fmt/format.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {
// PRI is facility * 8 + severity, so an error entry starts with "<11>" (1 * 8 + 3) and an
// information entry with "<14>".
constexpr int kFacilityUser = 1;

// The tag must stay one token of printable characters so that the receiver
// can tell it from the message.
std::string SyslogTag(const std::string& aSource) {
  std::string tag;
  for (char c : aSource) {
    const auto u = static_cast<unsigned char>(c);
    // Spaces, control and non-ASCII bytes, ':' and the brackets become '_', so "My App:1" gives
    // the tag "My_App_1".
    tag += (u > 32 && u < 127 && c != ':' && c != '[' && c != ']') ? c : '_';
  }
  // Tags longer than 48 characters are cut to 48.
  return tag.substr(0, 48);
}

std::string ShortHostName() {
  char buf[256] = {};
  // The buffer is zeroed and one byte is held back, so the name stays zero-terminated even when
  // gethostname truncates it.
  if (::gethostname(buf, sizeof buf - 1) != 0) return "localhost";
  std::string host = buf;
  // With no dot, find returns npos and the whole name is kept; "web1.lan" gives "web1".
  return host.substr(0, host.find('.'));
}

std::string HeaderTime() {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // The day is padded with a space, not a zero, giving for example "Mar  5 09:07:03".
  return fmt::format("{} {:>2} {:02}:{:02}:{:02}", kMonths[tm.tm_mon], tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

void CloseFd(int& aFd) {
  if (aFd >= 0) ::close(aFd);
  // Resetting to -1 makes a repeated close a no-op and lets fd_ < 0 mean closed.
  aFd = -1;
}
}  // namespace

int EventTypeSeverity(uint16_t aType) {
  switch (aType) {
    case EVENTLOG_ERROR_TYPE:
      return 3;  // LOG_ERR
    case EVENTLOG_WARNING_TYPE:
      return 4;  // LOG_WARNING
    case EVENTLOG_AUDIT_SUCCESS:
      return 5;  // LOG_NOTICE
    case EVENTLOG_AUDIT_FAILURE:
      return 4;  // LOG_WARNING
    default:
      // EVENTLOG_INFORMATION_TYPE and any unknown type map to 6.
      return 6;  // LOG_INFO
  }
}

TEventLog::TEventLog() = default;

TEventLog::~TEventLog() {
  MarkDestroying();
  try {
    // Close may throw, but an exception must not leave a destructor, so it is swallowed.
    Close();
  } catch (...) {
  }
}

void TEventLog::SetAutoOpen(bool aValue) {
  CheckInactive();
  autoOpen_ = aValue;
}

void TEventLog::SetServerName(const std::string& aName) {
  CheckInactive();
  serverName_ = aName;
}

void TEventLog::SetSourceName(const std::string& aName) {
  CheckInactive();
  sourceName_ = aName;
}

void TEventLog::SetSocketPath(const std::string& aPath) {
  CheckInactive();
  socketPath_ = aPath;
}

void TEventLog::OpenConn() {
  // An empty server name selects the local socket and any other name selects UDP.
  if (sourceName_.empty()) throw EConnectError("Event source name is empty");
  if (serverName_.empty())
    OpenLocal();
  else
    OpenRemote();
}

void TEventLog::OpenLocal() {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must fit together with its terminating zero, which the memcpy also copies.
  if (socketPath_.size() >= sizeof addr.sun_path)
    throw EConnectError(fmt::format("Event log socket path is too long: {}", socketPath_));
  std::memcpy(addr.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // errno is saved first because close inside CloseFd may overwrite it.
    const int err = errno;
    CloseFd(fd_);
    throw EConnectError(fmt::format("Cannot open the event log for \"{}\" at {}: {}", sourceName_,
                                    socketPath_, std::strerror(err)));
  }
}

void TEventLog::OpenRemote() {
  // "host", "host:port", "[v6-address]:port"; a leading "\\" is tolerated.
  std::string host = serverName_;
  while (!host.empty() && host.front() == '\\') host.erase(0, 1);
  std::string port = std::to_string(kDefaultSyslogPort);
  // "[::1]:6514" gives host "::1" and port "6514", while "[::1]" keeps port 514.
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string::npos)
      throw EConnectError(fmt::format("Invalid event log server name \"{}\"", serverName_));
    if (close + 1 < host.size() && host[close + 1] == ':') port = host.substr(close + 2);
    host = host.substr(1, close - 1);
  } else if (const auto colon = host.find(':');
             colon != std::string::npos && host.find(':', colon + 1) == std::string::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  // "host:" leaves an empty port and is rejected here.
  if (host.empty() || port.empty())
    throw EConnectError(fmt::format("Invalid event log server name \"{}\"", serverName_));

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list); rc != 0)
    throw EConnectError(fmt::format("Cannot reach the event log of \"{}\" for \"{}\": {}",
                                    serverName_, sourceName_, ::gai_strerror(rc)));
  int err = 0;
  // Each resolved address is tried until one connects, and err keeps the errno of the last failure
  // for the message.
  for (addrinfo* a = list; a && fd_ < 0; a = a->ai_next) {
    fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd_ >= 0 && ::connect(fd_, a->ai_addr, a->ai_addrlen) != 0) {
      err = errno;
      CloseFd(fd_);
    } else if (fd_ < 0) {
      err = errno;
    }
  }
  ::freeaddrinfo(list);
  if (fd_ < 0)
    throw EConnectError(fmt::format("Cannot reach the event log of \"{}\" for \"{}\": {}",
                                    serverName_, sourceName_, std::strerror(err)));
}

void TEventLog::CloseConn() { CloseFd(fd_); }

std::string TEventLog::FormatEntry(uint16_t aType, uint16_t aCategory,
                                   const std::vector<std::string>& aText, uint32_t aRawLength,
                                   const void* aRawData) const {
  std::string msg;
  for (std::size_t i = 0; i < aText.size(); ++i) {
    if (i > 0) msg += ' ';
    // Each text ends at its first NUL, and the texts are joined by single spaces.
    msg += aText[i].substr(0, aText[i].find('\0'));  // entries carry zero-terminated texts
  }
  if (aCategory != 0) msg += fmt::format(" (category {})", aCategory);
  if (aRawData && aRawLength > 0)
    msg += " [data " + Bin2Hex(std::string(static_cast<const char*>(aRawData), aRawLength)) + "]";

  const int pri = kFacilityUser * 8 + EventTypeSeverity(aType);
  // The host field is added only for a remote server, giving for example "<11>Mar  5 09:07:03 web1
  // MyApp[1234]: disk full (category 2)".
  const std::string host = serverName_.empty() ? std::string() : ShortHostName() + " ";
  return fmt::format("<{}>{} {}{}[{}]: {}", pri, HeaderTime(), host, SyslogTag(sourceName_),
                     ::getpid(), msg);
}

void TEventLog::Log(uint16_t aType, uint16_t aCategory, const std::vector<std::string>& aText,
                    uint32_t aRawLength, const void* aRawData) {
  // While the log is closed and auto-open is off, entries are dropped without any report.
  if (!Active() && !autoOpen_) return;
  // A null data pointer forces the length to 0, so FormatEntry never reads through it.
  if (!aRawData) aRawLength = 0;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  try {
    // Remembering wasActive lets an auto-opened connection close again after each entry, on
    // success and on failure alike.
    const bool wasActive = Active();
    try {
      Open();
      // The id is increased before formatting, so a failed attempt also consumes a number, which
      // DoOnException receives.
      ++id_;
      const std::string entry = FormatEntry(aType, aCategory, aText, aRawLength, aRawData);
      if (::send(fd_, entry.data(), entry.size(), MSG_NOSIGNAL) < 0)
        throw EConnectError(fmt::format("Cannot write to the event log for \"{}\": {}", sourceName_,
                                        std::strerror(errno)));
    } catch (...) {
      try {
        SetActive(wasActive);
      } catch (...) {
      }
      throw;
    }
    SetActive(wasActive);
  } catch (const std::exception& e) {
    try {
      // Anything the handler throws is swallowed, so Log never throws a std::exception.
      DoOnException(e, aType, aCategory, id_, aText, aRawLength, aRawData);
    } catch (...) {
    }
  }
}

void TEventLog::Log(uint16_t aType, uint16_t aCategory, const std::vector<std::string>& aText) {
  Log(aType, aCategory, aText, 0, nullptr);
}

void TEventLog::Log(uint16_t aType, uint16_t aCategory, const std::vector<std::string>& aText,
                    const std::vector<char>& aRaw) {
  // An empty vector is passed as a null pointer, so no data block is appended.
  Log(aType, aCategory, aText, static_cast<uint32_t>(aRaw.size()),
      aRaw.empty() ? nullptr : aRaw.data());
}

void TEventLog::Log(uint16_t aType, uint16_t aCategory, const std::vector<std::string>& aText,
                    TStream* aStream) {
  std::string raw;
  if (aStream) {
    try {
      raw = StreamToString(*aStream);
    } catch (const std::exception& e) {
      try {
        // If reading the stream fails, the error is reported and the entry is not written at all.
        DoOnException(e, aType, aCategory, id_, aText, 0, nullptr);
      } catch (...) {
      }
      return;
    }
  }
  Log(aType, aCategory, aText, static_cast<uint32_t>(raw.size()),
      raw.empty() ? nullptr : raw.data());
}

void TEventLog::DoOnException(const std::exception& E, uint16_t aType, uint16_t aCategory,
                              uint32_t aId, const std::vector<std::string>& aText,
                              uint32_t aRawLength, const void* aRawData) {
  // With no handler assigned, the failure is dropped.
  if (OnException) OnException(*this, E, aType, aCategory, aId, aText, aRawLength, aRawData);
}
