/*
 * Resolves the host with getaddrinfo and tries each returned address in order under one shared
 * deadline until a connect succeeds. Each attempt is a non-blocking connect bounded by poll, and
 * the socket is switched back to blocking before it is returned. SendAll passes the send to
 * SendWaiting, with a wait whose Cancelled is the caller's predicate.
 */
#include "platform/net/TcpConnect.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/WriteWait.h"

namespace pellion {

namespace {

int ConnectOne(const addrinfo& address, int timeoutMs, int receiveBufferSize, int& error) {
  // Non-blocking, so connect returns EINPROGRESS at once and the wait can be bounded by poll
  // below.
  int fd = socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                  address.ai_protocol);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  if (receiveBufferSize > 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferSize, sizeof receiveBufferSize);
  if (connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      error = errno;
      close(fd);
      return -1;
    }
    pollfd waiter{fd, POLLOUT, 0};
    int ready;
    do {
      ready = poll(&waiter, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
      error = ready == 0 ? ETIMEDOUT : errno;
      close(fd);
      return -1;
    }
    int result = 0;
    socklen_t length = sizeof result;
    // Becoming writable only means the attempt ended. SO_ERROR tells whether it ended in success
    // or in a refusal.
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &length);
    if (result != 0) {
      error = result;
      close(fd);
      return -1;
    }
  }
  // Callers get a blocking descriptor. Only the connect itself was non-blocking.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

} // namespace

int ConnectTcp(const std::string& host, int port, int timeoutMs, int& error,
               int receiveBufferSize) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* addresses = nullptr;
  std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses) != 0 || !addresses) {
    error = EHOSTUNREACH;
    return -1;
  }
  // One deadline for all addresses. With 3000 ms, if the first address times out after 2500 ms,
  // the second gets the remaining 500 ms.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int fd = -1;
  // Each failed attempt overwrites this, so the errno reported is that of the last address tried.
  error = ECONNREFUSED;
  for (addrinfo* address = addresses; address && fd < 0; address = address->ai_next) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      error = ETIMEDOUT;
      break;
    }
    fd = ConnectOne(*address, static_cast<int>(left), receiveBufferSize, error);
  }
  freeaddrinfo(addresses);
  return fd;
}

std::string TcpEndpointText(const std::string& host, int port) {
  bool ipv6 = host.find(':') != std::string::npos;
  // Any colon is taken as an IPv6 literal, so "::1" with port 9100 becomes "[::1]:9100".
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

int SendAll(int socket, const void* data, size_t size, const std::function<bool()>& cancelled) {
  TWriteWait wait;
  wait.Cancelled = cancelled;
  return SendWaiting(socket, static_cast<const char*>(data), size, wait);
}

} // namespace pellion
