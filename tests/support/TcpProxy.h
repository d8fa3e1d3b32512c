#pragma once
// A TCP forwarder on loopback in front of the private server. Its
// connections can be cut (as a network that goes down cuts them) or frozen
// (every connection stays open but nothing passes, as when a peer or a
// firewall silently stops answering).
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace tandor::test {

class TcpProxy {
 public:
  explicit TcpProxy(int serverPort);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  int Port() const { return port_; }
  // Closes every forwarded connection; new ones are still accepted.
  void Cut();
  // Stops forwarding on every connection without closing any.
  void Freeze() { frozen_ = true; }

 private:
  void Accept();
  void Pump(int client, int server);

  int serverPort_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> frozen_{false};
  std::mutex m_;
  std::vector<int> fds_;
  std::vector<std::thread> pumps_;
  std::thread acceptor_;
};

}  // namespace tandor::test
