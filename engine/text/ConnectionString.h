#pragma once

#include <string>
#include <string_view>

namespace tandor::text {

// Protocol of a connection string; the numbers are those of the service
// components' protocol setting.
enum class ConnectionProtocol : int {
  TcpIp = 0,
  Spx = 1,
  NamedPipe = 2,
  Local = 3,
};

// Server name reported for local (server-less) connection strings.
inline constexpr std::string_view kLocalServerName = "Local Server";

struct ConnectionTarget {
  ConnectionProtocol protocol = ConnectionProtocol::Local;
  std::string
      server;  // as written: "host", "host/port", "[v6addr]/port"; kLocalServerName when local
  std::string path;  // database path on that server
  std::string host;  // server without "/port" and without the brackets of an IPv6 address
  std::string port;  // port number or service name after "/"; empty when none
};

// Parses DATABASES.FILENAME (after macro expansion):
//   "\\server\path"      named pipe: server up to the next "\", path after it
//   "server@path"        SPX, when the text before the first "@" is a plain
//                        server name (no ":", "/" or "\")
//   "path", "C:\path"    local: no ":" or ":" as first or second character
//   "server:path"        TCP/IP: server before the first ":", path after it;
//                        the server may be "host/port" and, in brackets, an
//                        IPv6 address: "[::1]/3050:path"
// Never throws; see CheckReachable for forms that cannot be used here.
ConnectionTarget ParseConnectionString(std::string_view connectionString);

// The connection string names a database without a server part.
bool IsLocalConnection(std::string_view connectionString);

// Throws TextError when the form cannot be reached from this system (named
// pipes and SPX), with a message that names the connection string, the
// context (for example "DBId:5") and the TCP/IP form to use instead.
void CheckReachable(std::string_view connectionString, std::string_view context = {});

// Name to attach the service manager of the target's server:
// "service_mgr" for local, server + ":service_mgr" for TCP/IP.
// REQUIRES: target reachable (TCP/IP or local); TextError otherwise.
std::string ServiceManagerName(const ConnectionTarget& target);

// CheckLocalServerThread: off the main thread a local connection string is
// refused with "Cannot open local server database \"%s\" %s in non-VCL thread"
// (TextError of kind 0), the context written in "[" "]" when not empty.
void CheckLocalServerThread(std::string_view connectionString, std::string_view context,
                            bool onMainThread);

}  // namespace tandor::text
