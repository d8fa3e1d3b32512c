/*
 * Stands in for a system logger by opening a single datagram socket in the constructor. The socket
 * is either a Unix socket bound to "log" inside its own temporary folder or a UDP socket bound to
 * loopback. Path or Port tells the logger under test where to send. Receive waits for one datagram
 * at a time. The destructor closes the socket, and then dir_ removes the folder.
 */
#pragma once
// Receives syslog datagrams the way a system logger would: on a Unix
// datagram socket in a private folder, or on a loopback UDP port.

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "TempDir.h"

class SyslogReceiver {
 public:
  enum Kind { kUnix, kUdp };

  explicit SyslogReceiver(Kind aKind = kUnix) {
    if (aKind == kUnix) {
      path_ = dir_.File("log");
      fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      // The zero-initialised address keeps the final byte as the terminator; a longer path would
      // be cut short.
      std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("bind " + path_);
    } else {
      // The port stays 0 from the zeroed address, so the kernel picks a free one, and getsockname
      // reads it back.
      fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("bind udp");
      socklen_t len = sizeof addr;
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
      port_ = ntohs(addr.sin_port);
    }
  }
  ~SyslogReceiver() { ::close(fd_); }

  const std::string& Path() const { return path_; }
  int Port() const { return port_; }
  const TempDir& Dir() const { return dir_; }

  // The next datagram, or nothing within the timeout.
  std::optional<std::string> Receive(int aTimeoutMs = 2000) {
    pollfd p{fd_, POLLIN, 0};
    // poll returns 0 on timeout and a negative value on error; both give nullopt.
    if (::poll(&p, 1, aTimeoutMs) <= 0) return std::nullopt;
    // A datagram longer than the buffer is truncated by recv.
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
  }

 private:
  TempDir dir_;
  std::string path_;
  int port_ = 0;
  int fd_ = -1;
};
