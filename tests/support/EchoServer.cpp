/*
 * Serves one TCP connection at a time on a loopback port from a background thread, recording every
 * received byte and, if asked, echoing it back. The constructor binds to port 0, reads the port
 * the kernel picked back with getsockname, and then starts Run. connection_ is the shared state:
 * only Run sets and closes it, while Send and CloseConnection just read it. stop_ ends Run within
 * one 50 ms poll.
 */
#include "support/EchoServer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "platform/net/TcpConnect.h"
#include "support/Polling.h"

namespace pellion::test {

EchoServer::EchoServer(bool echo) : echo_(echo) {
  // The zeroed address has port 0, so bind chooses a free port.
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener_, 4) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("the echo server cannot listen");
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Run(); });
}

EchoServer::~EchoServer() {
  stop_ = true;
  // Joined before any descriptor is closed, so the thread no longer polls them.
  thread_.join();
  CloseOwnConnection();
  close(listener_);
}

void EchoServer::Run() {
  // One 256 KiB buffer reused for every read.
  std::string buffer(256 * 1024, '\0');
  while (!stop_) {
    // Read once per round so that poll, recv and the echo all use the same descriptor, even if
    // connection_ changes meanwhile.
    int connection = connection_;
    pollfd waiter{connection >= 0 ? connection : listener_, POLLIN, 0};
    if (poll(&waiter, 1, 50) <= 0)
      continue;
    if (connection < 0) {
      // Both flags are reset for the new peer before it is published in connection_.
      int accepted = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (accepted >= 0) {
        peerClosed_ = false;
        shutDown_ = false;
        connection_ = accepted;
      }
      continue;
    }
    ssize_t got = recv(connection, buffer.data(), buffer.size(), 0);
    // End of stream or error counts as the peer closing only when CloseConnection did not shut the
    // connection down first.
    if (got <= 0) {
      peerClosed_ = !shutDown_;
      CloseOwnConnection();
      continue;
    }
    {
      std::lock_guard lock(mutex_);
      received_.append(buffer.data(), static_cast<size_t>(got));
    }
    if (echo_)
      SendAll(connection, buffer.data(), static_cast<size_t>(got));
  }
}

bool EchoServer::WaitForConnection() {
  // Waits up to 60 s.
  return WaitUntil([&] { return connection_ >= 0; }, std::chrono::seconds(60));
}

bool EchoServer::Send(const std::string& bytes) {
  int connection = connection_;
  return connection >= 0 && SendAll(connection, bytes.data(), bytes.size()) == 0;
}

void EchoServer::CloseConnection() {
  // Only the serving thread closes the descriptor: closed here, its number could be reused
  // while that thread still polls it.
  shutDown_ = true;
  int connection = connection_;
  if (connection >= 0)
    shutdown(connection, SHUT_RDWR);
}

void EchoServer::CloseOwnConnection() {
  // exchange hands the descriptor to exactly one caller; any later caller sees -1 and closes
  // nothing.
  int connection = connection_.exchange(-1);
  if (connection >= 0)
    close(connection);
}

std::string EchoServer::Received() {
  std::lock_guard lock(mutex_);
  return received_;
}

} // namespace pellion::test
