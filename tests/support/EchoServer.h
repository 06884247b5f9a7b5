#pragma once
// A TCP endpoint on 127.0.0.1 (a free port) for link tests and benchmarks: one connection at a
// time, everything it receives is sent back unless echoing is off; the test may send bytes of
// its own and close the connection.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace pellion::test {

class EchoServer {
public:
  explicit EchoServer(bool echo = true);
  ~EchoServer();
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;

  int Port() const { return port_; }
  // Waits (generously) for a connection; false when none came.
  bool WaitForConnection();
  // To the connected peer; false when there is none.
  bool Send(const std::string& bytes);
  // Ends the current connection (the peer sees its end; the serving thread then closes it).
  void CloseConnection();
  // The peer of the last connection has closed it.
  bool PeerClosed() const { return peerClosed_; }
  // Everything the connections received so far.
  std::string Received();

private:
  void Run();
  void CloseOwnConnection();

  bool echo_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> connection_{-1};
  std::atomic<bool> peerClosed_{false};
  std::atomic<bool> shutDown_{false};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

} // namespace pellion::test
