#pragma once
// TCP sockets on the loopback address: non-blocking descriptors with timed waits. Everything the
// agent listens on is bound to 127.0.0.1: its pages run on the same machine.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pellion {

// One end of a TCP connection. IPv4 addresses are kept in their IPv4-mapped IPv6 form, so ends
// seen through IPv4 and IPv6 sockets compare equal.
struct TcpEndpoint {
  std::array<uint8_t, 16> address{};
  uint16_t port = 0;
  bool valid = false;

  static TcpEndpoint FromIPv4(uint32_t hostOrderAddress, uint16_t port);
  std::string ToString() const;
  bool operator==(const TcpEndpoint&) const = default;
};

enum class IoStatus { Ok, WouldBlock, Closed, Failed };

class TcpSocket {
public:
  static constexpr const char* kLoopback = "127.0.0.1";

  TcpSocket() = default;
  explicit TcpSocket(int fd, bool connected);
  ~TcpSocket();
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Binds a new socket to 127.0.0.1:port (0 = the system chooses). Address reuse lets the bind
  // pass over TIME_WAIT entries; it still fails while another socket listens there.
  bool Bind(uint16_t port, bool reuseAddress);
  bool Listen(int backlog = 128);
  // Accepts one connection when one arrives within timeoutMs; nullptr otherwise.
  std::unique_ptr<TcpSocket> Accept(int timeoutMs);
  bool Connect(const std::string& ipv4Address, uint16_t port, int timeoutMs);

  // Waits for data (or the peer's end) up to timeoutMs; false on time-out.
  bool WaitReadable(int timeoutMs) const;
  bool WaitWritable(int timeoutMs) const;
  // The peer has closed (or reset) its end; asks without waiting and reads nothing.
  bool PeerHungUp() const;

  // One non-blocking step; `done` is the count moved. Closed: the peer ended the stream.
  IoStatus Receive(void* buffer, size_t count, size_t& done);
  IoStatus Send(const void* buffer, size_t count, size_t& done);
  // Looks at the next byte without taking it.
  IoStatus Peek(uint8_t& byte);

  // Sends everything, waiting for room as needed; stops when `cancelled` says so or the peer is
  // gone. True when all was sent.
  bool SendAll(const void* buffer, size_t count, const std::function<bool()>& cancelled = {});
  // Receives exactly `count` bytes within timeoutMs (counted from the call).
  bool ReceiveExactly(void* buffer, size_t count, int timeoutMs);

  bool Connected() const { return fd_ >= 0 && connected_; }
  bool Listening() const { return fd_ >= 0 && listening_; }
  int Fd() const { return fd_; }
  int LocalPort() const { return LocalEndpoint().port; }
  int PeerPort() const { return PeerEndpoint().port; }
  TcpEndpoint LocalEndpoint() const;
  TcpEndpoint PeerEndpoint() const;

  // Closes at once (a pending send may be dropped).
  void CloseForced();
  // Ends our side, then waits up to timeoutMs for the peer to end its side (its data is
  // discarded), then closes. `cancelled` cuts the wait short.
  void CloseGraceful(int timeoutMs = 60000, const std::function<bool()>& cancelled = {});
  // Marks the connection as gone after a failed or ended transfer on the descriptor.
  void MarkDisconnected() { connected_ = false; }

private:
  template <typename Step> IoStatus Transfer(size_t count, size_t& done, bool reading, Step step);

  int fd_ = -1;
  bool connected_ = false;
  bool listening_ = false;
};

// Waits for the descriptor: POLLIN when `read`, POLLOUT when `write`; also returns true for errors
// and hang-ups (the next transfer reports them). `wakeFd`, when >= 0, ends the wait early when
// readable (its readiness is reported through `woken`).
// A negative timeout waits until the descriptor or the wake descriptor is ready.
bool WaitFd(int fd, bool read, bool write, int timeoutMs, int wakeFd = -1, bool* woken = nullptr);

} // namespace pellion
