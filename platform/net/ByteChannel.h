#pragma once
// A non-blocking byte stream over a connection, plain or TLS: what the HTTP and WebSocket layers
// read from and write to.

#include <cstddef>

#include "platform/net/Socket.h"

namespace pellion {

class ByteChannel {
public:
  virtual ~ByteChannel() = default;
  // One step each; WouldBlock when nothing can move now (then WaitReady before trying again).
  virtual IoStatus Read(void* buffer, size_t count, size_t& done) = 0;
  virtual IoStatus Write(const void* buffer, size_t count, size_t& done) = 0;
  // Waits until the last WouldBlock can make progress; false on time-out.
  virtual bool WaitReady(int timeoutMs) = 0;
  // Ends the stream on our side (TLS: the close notification); the socket stays open.
  virtual void Shutdown() {}
};

// The plain channel: the socket's bytes as they are.
class PlainChannel : public ByteChannel {
public:
  explicit PlainChannel(TcpSocket& socket) : socket_(socket) {}
  IoStatus Read(void* buffer, size_t count, size_t& done) override {
    lastWasWrite_ = false;
    return socket_.Receive(buffer, count, done);
  }
  IoStatus Write(const void* buffer, size_t count, size_t& done) override {
    lastWasWrite_ = true;
    return socket_.Send(buffer, count, done);
  }
  bool WaitReady(int timeoutMs) override {
    return lastWasWrite_ ? socket_.WaitWritable(timeoutMs) : socket_.WaitReadable(timeoutMs);
  }

private:
  TcpSocket& socket_;
  bool lastWasWrite_ = false;
};

} // namespace pellion
