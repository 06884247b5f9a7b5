/*
 * Wraps non-blocking IPv4 TCP sockets. TcpSocket owns one descriptor and tracks whether it is
 * listening or connected; WaitFd polls it, optionally with a wake descriptor, against a deadline;
 * Transfer turns recv and send results into IoStatus values. ReceiveExactly, SendAll and
 * CloseGraceful loop over those steps under deadlines or cancellation. Bind only uses the loopback
 * address, and peers and local ends are reported as TcpEndpoint values, IPv4 ones in IPv6-mapped
 * form.
 */
#include "platform/net/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/WriteWait.h"

namespace pellion {

namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Clamped at zero, so a passed deadline gives poll a zero timeout rather than a negative one,
  // which would wait forever.
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

int NewStreamSocket() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  return fd;
}

sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

TcpEndpoint EndpointOf(const sockaddr_storage& storage) {
  TcpEndpoint endpoint;
  // Other families return the endpoint without setting valid.
  if (storage.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(storage);
    endpoint = TcpEndpoint::FromIPv4(ntohl(in.sin_addr.s_addr), ntohs(in.sin_port));
  } else if (storage.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
    std::memcpy(endpoint.address.data(), &in6.sin6_addr, 16);
    endpoint.port = ntohs(in6.sin6_port);
    endpoint.valid = true;
  }
  return endpoint;
}

} // namespace

TcpEndpoint TcpEndpoint::FromIPv4(uint32_t hostOrderAddress, uint16_t port) {
  TcpEndpoint endpoint;
  endpoint.address[10] = 0xff;
  endpoint.address[11] = 0xff;
  endpoint.address[12] = static_cast<uint8_t>(hostOrderAddress >> 24);
  endpoint.address[13] = static_cast<uint8_t>(hostOrderAddress >> 16);
  endpoint.address[14] = static_cast<uint8_t>(hostOrderAddress >> 8);
  endpoint.address[15] = static_cast<uint8_t>(hostOrderAddress);
  endpoint.port = port;
  endpoint.valid = true;
  return endpoint;
}

std::string TcpEndpoint::ToString() const {
  char text[INET6_ADDRSTRLEN] = {};
  static const uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(address.data(), kMappedPrefix, 12) == 0)
    inet_ntop(AF_INET, address.data() + 12, text, sizeof text);
  else
    inet_ntop(AF_INET6, address.data(), text, sizeof text);
  return std::string(text) + ":" + std::to_string(port);
}

bool WaitFd(int fd, bool read, bool write, int timeoutMs, int wakeFd, bool* woken) {
  pollfd fds[2] = {};
  fds[0].fd = fd;
  fds[0].events = static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0));
  nfds_t count = 1;
  if (wakeFd >= 0) {
    fds[1].fd = wakeFd;
    fds[1].events = POLLIN;
    count = 2;
  }
  if (woken)
    *woken = false;
  // For a negative timeout the deadline is unused and poll waits without limit.
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // After EINTR the wait resumes with what is left of the deadline, not the whole timeout again.
    int rc = poll(fds, count, timeoutMs < 0 ? -1 : RemainingMs(deadline));
    if (rc > 0) {
      if (count == 2 && fds[1].revents && woken)
        *woken = true;
      // Any event on fd counts, errors and hang-ups included, so the caller's next transfer finds
      // the state; when only the wake descriptor fired this returns false with *woken set.
      return fds[0].revents != 0;
    }
    if (rc == 0)
      return false;
    if (errno != EINTR)
      return true; // let the next transfer report the failure
  }
}

TcpSocket::TcpSocket(int fd, bool connected) : fd_(fd), connected_(connected) {
  // Every socket runs non-blocking; transfers report WouldBlock instead of waiting.
  if (fd_ >= 0)
    SetNonBlocking(fd_);
}

TcpSocket::~TcpSocket() {
  CloseForced();
}

bool TcpSocket::Bind(uint16_t port, bool reuseAddress) {
  CloseForced();
  int fd = NewStreamSocket();
  if (fd < 0)
    return false;
  int one = 1;
  if (reuseAddress)
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address = LoopbackAddress(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

bool TcpSocket::Listen(int backlog) {
  if (fd_ < 0 || listen(fd_, backlog) != 0)
    return false;
  listening_ = true;
  return true;
}

std::unique_ptr<TcpSocket> TcpSocket::Accept(int timeoutMs) {
  if (!Listening())
    return nullptr;
  if (!WaitReadable(timeoutMs))
    return nullptr;
  // accept4 sets non-blocking and close-on-exec on the new descriptor at once; TCP_NODELAY sends
  // small writes without delay.
  int fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0)
    return nullptr;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return std::make_unique<TcpSocket>(fd, true);
}

bool TcpSocket::Connect(const std::string& ipv4Address, uint16_t port, int timeoutMs) {
  CloseForced();
  sockaddr_in address = LoopbackAddress(port);
  // Only the family and port of the loopback default are kept; inet_pton replaces the address, and
  // a malformed string fails before any socket is made.
  if (inet_pton(AF_INET, ipv4Address.c_str(), &address.sin_addr) != 1)
    return false;
  int fd = NewStreamSocket();
  if (fd < 0)
    return false;
  // Set first so that CloseForced on each failure path closes it.
  fd_ = fd;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // A non-blocking connect normally returns EINPROGRESS; writability then means it finished, and
    // SO_ERROR tells whether it succeeded.
    if (errno != EINPROGRESS || !WaitFd(fd, false, true, timeoutMs)) {
      CloseForced();
      return false;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      CloseForced();
      return false;
    }
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  connected_ = true;
  return true;
}

bool TcpSocket::WaitReadable(int timeoutMs) const {
  return fd_ >= 0 && WaitFd(fd_, true, false, timeoutMs);
}

bool TcpSocket::WaitWritable(int timeoutMs) const {
  return fd_ >= 0 && WaitFd(fd_, false, true, timeoutMs);
}

bool TcpSocket::PeerHungUp() const {
  if (fd_ < 0)
    return true;
  pollfd entry{fd_, POLLRDHUP, 0};
  // A zero timeout makes this a check, not a wait; POLLRDHUP reports the peer shutting its write
  // side even while unread data remains.
  return poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// One transfer with retries on EINTR; `n` bytes moved, 0 for the peer's end (reads only).
template <typename Step>
IoStatus TcpSocket::Transfer(size_t count, size_t& done, bool reading, Step step) {
  done = 0;
  if (!Connected())
    return IoStatus::Closed;
  for (;;) {
    ssize_t n = step();
    // A 0 from send or from a zero-length receive is a normal empty transfer; only a read of 0 for
    // a non-empty request means the peer ended the stream.
    if (n > 0 || (n == 0 && (!reading || count == 0))) {
      done = static_cast<size_t>(n);
      return IoStatus::Ok;
    }
    if (n == 0) {
      connected_ = false;
      return IoStatus::Closed;
    }
    if (errno == EINTR)
      continue;
    // Would-block keeps the socket connected; any other error disconnects it.
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      return IoStatus::WouldBlock;
    connected_ = false;
    return IoStatus::Failed;
  }
}

IoStatus TcpSocket::Receive(void* buffer, size_t count, size_t& done) {
  return Transfer(count, done, true, [&] { return recv(fd_, buffer, count, 0); });
}

IoStatus TcpSocket::Send(const void* buffer, size_t count, size_t& done) {
  return Transfer(count, done, false, [&] { return send(fd_, buffer, count, MSG_NOSIGNAL); });
}

IoStatus TcpSocket::Peek(uint8_t& byte) {
  size_t done = 0;
  return Transfer(1, done, true, [&] { return recv(fd_, &byte, 1, MSG_PEEK); });
}

bool TcpSocket::SendAll(const void* buffer, size_t count, const std::function<bool()>& cancelled) {
  TWriteWait wait;
  wait.Cancelled = cancelled;
  // Through Send, so that a peer gone marks the socket disconnected.
  auto step = [this](const char* bytes, size_t size) -> ssize_t {
    size_t done = 0;
    switch (Send(bytes, size, done)) {
    case IoStatus::Ok:
      return static_cast<ssize_t>(done);
    case IoStatus::WouldBlock:
      // Statuses map back to the -1-and-errno form of a plain send: EAGAIN for a full buffer,
      // ENOTCONN once the socket is closed.
      errno = EAGAIN;
      return -1;
    case IoStatus::Closed:
      errno = ENOTCONN;
      return -1;
    case IoStatus::Failed:
      break;
    }
    return -1;
  };
  return WriteWaiting(fd_, static_cast<const char*>(buffer), count, step, wait) == 0;
}

bool TcpSocket::ReceiveExactly(void* buffer, size_t count, int timeoutMs) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  // One deadline covers the whole read, not each wait.
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t received = 0;
  while (received < count) {
    size_t done = 0;
    IoStatus status = Receive(bytes + received, count - received, done);
    if (status == IoStatus::Ok) {
      received += done;
      continue;
    }
    // A closed or failed socket ends the read with false; bytes already received stay in the
    // buffer.
    if (status != IoStatus::WouldBlock)
      return false;
    int left = RemainingMs(deadline);
    if (left == 0 || !WaitReadable(left))
      return false;
  }
  return true;
}

TcpEndpoint TcpSocket::LocalEndpoint() const {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
    return {};
  return EndpointOf(storage);
}

TcpEndpoint TcpSocket::PeerEndpoint() const {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (fd_ < 0 || getpeername(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
    return {};
  return EndpointOf(storage);
}

void TcpSocket::CloseForced() {
  if (fd_ >= 0)
    close(fd_);
  fd_ = -1;
  connected_ = false;
  listening_ = false;
}

void TcpSocket::CloseGraceful(int timeoutMs, const std::function<bool()>& cancelled) {
  if (fd_ < 0)
    return;
  // Shutting the write side tells the peer no more data comes; reads are then drained and
  // discarded until the peer closes too, an error, the deadline or cancellation.
  if (connected_ && shutdown(fd_, SHUT_WR) == 0) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t discard[4096];
    for (;;) {
      if (cancelled && cancelled())
        break;
      int left = RemainingMs(deadline);
      if (left == 0)
        break;
      // Waits of at most 100 ms keep cancelled checked at least that often.
      if (!WaitFd(fd_, true, false, left < 100 ? left : 100))
        continue;
      ssize_t n = recv(fd_, discard, sizeof discard, 0);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
        break;
    }
  }
  // The descriptor is closed on every path, even when shutdown fails or the socket was never
  // connected.
  CloseForced();
}

} // namespace pellion
