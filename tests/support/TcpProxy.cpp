/*
 * Forwards TCP connections on loopback. The constructor binds a listener to a port the system
 * picks and starts an acceptor thread. Each accepted client gets its own connection to the server
 * port and a pump thread that copies bytes both ways. The acceptor, Cut and the destructor share
 * fds_ and pumps_ under m_, while pumps read frozen_ without the lock. The destructor ends the
 * pumps and the acceptor before it joins them, and it closes descriptors last.
 */
#include "TcpProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tandor::test {
namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

}  // namespace

TcpProxy::TcpProxy(int serverPort) : serverPort_(serverPort) {
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back into port_.
  sockaddr_in a = Loopback(0);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listener_, 8) != 0) {
    close(listener_);
    throw std::runtime_error("proxy: cannot listen on loopback");
  }
  socklen_t len = sizeof a;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // The acceptor starts only after listener_ and port_ are set, because Accept uses listener_ at
  // once.
  acceptor_ = std::thread([this] { Accept(); });
}

TcpProxy::~TcpProxy() {
  Cut();
  // Shutting down the listener makes the blocked accept fail, so Accept returns and acceptor_ can
  // be joined. Cut runs first so that every pump leaves its loop.
  shutdown(listener_, SHUT_RDWR);
  close(listener_);
  acceptor_.join();
  // pumps_ is walked without m_ only after the acceptor has joined, so no pump can be added
  // meanwhile.
  for (auto& t : pumps_) t.join();
  // Descriptors are closed only after every pump has joined, so no pump reads a number that has
  // been closed or reused.
  for (int fd : fds_) close(fd);
}

void TcpProxy::Cut() {
  std::lock_guard<std::mutex> lock(m_);
  // shutdown rather than close: pumps see end of stream and quit, while the descriptors stay valid
  // until the destructor.
  for (int fd : fds_) shutdown(fd, SHUT_RDWR);
}

void TcpProxy::Accept() {
  for (;;) {
    const int client = accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = Loopback(serverPort_);
    // If the server refuses, both sockets are closed at once and the listener keeps accepting.
    if (connect(server, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
      close(client);
      close(server);
      continue;
    }
    std::lock_guard<std::mutex> lock(m_);
    fds_.push_back(client);
    fds_.push_back(server);
    pumps_.emplace_back([this, client, server] { Pump(client, server); });
  }
}

void TcpProxy::Pump(int client, int server) {
  char buf[65536];
  for (;;) {
    // Frozen: data waits in the socket buffers; only a cut ends the loop.
    const short events = frozen_ ? 0 : POLLIN;
    pollfd p[2] = {{client, events, 0}, {server, events, 0}};
    // Even with events 0, poll reports POLLHUP and POLLERR, so a cut still wakes a frozen pump.
    // The 100 ms timeout lets the loop see frozen_ soon after Freeze.
    if (poll(p, 2, 100) < 0) break;
    bool done = false;
    for (int i = 0; i < 2 && !done; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(p[i].fd, buf, sizeof buf);
      // Data read from p[i] goes to the other socket p[1 - i]. End of stream, a read error or a
      // short write ends the pump.
      if (n <= 0 || write(p[1 - i].fd, buf, static_cast<size_t>(n)) != n) done = true;
    }
    if (done) break;
  }
  // Both ends are shut down so that the peer on the other side sees the close too.
  shutdown(client, SHUT_RDWR);
  shutdown(server, SHUT_RDWR);
}

}  // namespace tandor::test
