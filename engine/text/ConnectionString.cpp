/*
 * Turns a database connection string into a protocol, server, path, host and port, then uses that
 * result to refuse forms this system cannot reach, to name the server's service manager, and to
 * refuse local databases off the main thread. Every public function parses the string again
 * through ParseConnectionString rather than keeping state. The parse tries named pipe, bracketed
 * IPv6, SPX, local and finally TCP/IP, in that order, and the first match wins.
 */
#include "ConnectionString.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include "TextError.h"

namespace tandor::text {

namespace {

// Splits "host/port" (host possibly "[v6addr]") into host and port.
void SplitServer(ConnectionTarget& target) {
  // In the bracketed case the host is the text inside the brackets, and a port is taken only when
  // "/" follows "]" directly, so "[::1]/3050" gives host "::1" and port "3050". The early return
  // keeps the generic split below from leaving the brackets in the host. An unclosed "[" falls
  // through to that split.
  std::string_view server = target.server;
  std::size_t hostEnd = server.find('/');
  if (!server.empty() && server.front() == '[') {
    const auto close = server.find(']');
    if (close != std::string_view::npos) {
      target.host = std::string(server.substr(1, close - 1));
      if (close + 1 < server.size() && server[close + 1] == '/')
        target.port = std::string(server.substr(close + 2));
      return;
    }
  }
  // Without "/", substr(0, npos) gives the whole server as host and the port stays empty:
  // "srv/3050" gives "srv" and "3050", while "srv" gives "srv" and "".
  target.host = std::string(server.substr(0, hostEnd));
  if (hostEnd != std::string_view::npos) target.port = std::string(server.substr(hostEnd + 1));
}

ConnectionTarget Tcp(std::string_view server, std::string_view path) {
  ConnectionTarget target;
  target.protocol = ConnectionProtocol::TcpIp;
  target.server = std::string(server);
  target.path = std::string(path);
  SplitServer(target);
  return target;
}

std::string ContextSuffix(std::string_view context) {
  // The leading space lets the error message read "\"x\" [DBId:5]: ..." and lets an empty context
  // add nothing.
  return context.empty() ? std::string() : fmt::format(" [{}]", context);
}

}  // namespace

ConnectionTarget ParseConnectionString(std::string_view cs) {
  ConnectionTarget target;
  // "\\srv\db" gives server and host "srv" and path "db". Without a second backslash the whole
  // rest is the server and the path stays empty.
  if (cs.size() >= 2 && cs[0] == '\\' && cs[1] == '\\') {
    const std::string_view rest = cs.substr(2);
    const auto slash = rest.find('\\');
    target.protocol = ConnectionProtocol::NamedPipe;
    target.server = std::string(rest.substr(0, slash));
    target.host = target.server;
    if (slash != std::string_view::npos) target.path = std::string(rest.substr(slash + 1));
    return target;
  }
  // "[v6addr]:path" or "[v6addr]/port:path": the colons of the address do
  // not separate the server from the path.
  if (!cs.empty() && cs.front() == '[') {
    const auto close = cs.find(']');
    if (close != std::string_view::npos) {
      const auto colon = cs.find(':', close);
      const auto slash = cs.find('/', close);
      // colon is the first ":" after "]". For "[::1]:db" it directly follows "]", and for
      // "[::1]/3050:db" the "/" does. Either way the server keeps the brackets and port, and Tcp
      // splits them apart. Other bracketed text falls through to the rules below.
      if (colon != std::string_view::npos && (colon == close + 1 || slash == close + 1))
        return Tcp(cs.substr(0, colon), cs.substr(colon + 1));
    }
  }
  const auto at = cs.find('@');
  if (at != std::string_view::npos && at > 0 &&
      cs.substr(0, at).find_first_of(":/\\") == std::string_view::npos) {
    target.protocol = ConnectionProtocol::Spx;
    target.server = std::string(cs.substr(0, at));
    target.host = target.server;
    target.path = std::string(cs.substr(at + 1));
    return target;
  }
  const auto colon = cs.find(':');
  // A colon at index 0 or 1 is a drive letter or nothing, so "C:\db.fdb" is local. Local targets
  // leave host and port empty.
  if (colon == std::string_view::npos || colon <= 1) {
    target.protocol = ConnectionProtocol::Local;
    target.server = std::string(kLocalServerName);
    target.path = std::string(cs);
    return target;
  }
  return Tcp(cs.substr(0, colon), cs.substr(colon + 1));
}

bool IsLocalConnection(std::string_view connectionString) {
  return ParseConnectionString(connectionString).protocol == ConnectionProtocol::Local;
}

void CheckReachable(std::string_view connectionString, std::string_view context) {
  const ConnectionTarget target = ParseConnectionString(connectionString);
  const char* form = nullptr;
  // TCP/IP and local return without error. Only named pipes and SPX set form and reach the throw,
  // whose message suggests the same server and path joined by ":".
  switch (target.protocol) {
    case ConnectionProtocol::NamedPipe:
      form = "named pipes (\\\\server\\path)";
      break;
    case ConnectionProtocol::Spx:
      form = "SPX (server@path)";
      break;
    case ConnectionProtocol::TcpIp:
    case ConnectionProtocol::Local:
      return;
  }
  throw TextError(
      fmt::format("Cannot reach database \"{}\"{}: {} cannot be used on this system; "
                  "write the connection string as \"{}:{}\" (TCP/IP)",
                  connectionString, ContextSuffix(context), form, target.server, target.path));
}

std::string ServiceManagerName(const ConnectionTarget& target) {
  switch (target.protocol) {
    case ConnectionProtocol::Local:
      return "service_mgr";
    case ConnectionProtocol::TcpIp:
      return target.server + ":service_mgr";
    case ConnectionProtocol::NamedPipe:
    // These protocols leave the switch and reach the throw below, since only local and TCP/IP map
    // to a service manager name.
    case ConnectionProtocol::Spx:
      break;
  }
  throw TextError(
      fmt::format("Cannot reach the service manager of server \"{}\": only TCP/IP and local "
                  "servers can be used on this system",
                  target.server));
}

void CheckLocalServerThread(std::string_view connectionString, std::string_view context,
                            bool onMainThread) {
  // The main thread may open anything, and other threads may open only non-local strings, so the
  // string is parsed only when off the main thread.
  if (onMainThread || !IsLocalConnection(connectionString)) return;
  const std::string bracketed = context.empty() ? std::string() : fmt::format("[{}]", context);
  // The context is written in brackets after the quoted string. An empty context leaves only the
  // separating space.
  throw TextError(fmt::sprintf("Cannot open local server database \"%s\" %s in non-VCL thread",
                               std::string(connectionString), bracketed),
                  0);
}

}  // namespace tandor::text
