/*
 * TLS endpoints on loopback for timing transfers. A sink takes a byte count and answers with one
 * byte; a source sends a byte count once the client sends one byte; client functions time each
 * direction. ServeTls keeps the listening sockets for the whole process and serves connections one
 * after another on a detached thread with the test certificates, while the sink and source supply
 * only the work done per connection. The client side connects with WsTestClient and measures from
 * after the connection opens until the answer or the last byte arrives.
 */
#include "support/TlsSink.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/net/Socket.h"
#include "platform/net/Tls.h"
#include "support/TestCertificates.h"
#include "support/WsTestClient.h"

namespace pellion::test {

namespace {

// Serves each connection in turn with `serve` on a thread of its own; the port, -1 when it
// cannot listen.
int ServeTls(std::function<void(TlsSession&)> serve) {
  // A static list that is never emptied, so the detached thread's reference to its listener stays
  // valid until the process ends.
  static std::vector<std::unique_ptr<TcpSocket>> listeners;
  auto listener = std::make_unique<TcpSocket>();
  if (!listener->Bind(0, false) || !listener->Listen())
    return -1;
  TcpSocket& listening = *listener;
  listeners.push_back(std::move(listener));
  // The thread never ends and handles one connection at a time, so a second client waits until the
  // first is served. An empty Accept result just starts the next wait.
  std::thread([&listening, serve] {
    auto context = std::make_shared<TlsServerContext>(
        TlsServerSettings{{}, {}, GetTestCertificates().credentials});
    for (;;) {
      auto socket = listening.Accept(1000);
      if (!socket)
        continue;
      TlsSession session(context, *socket);
      serve(session);
      socket->CloseGraceful(10000);
    }
  }).detach();
  return listening.LocalPort();
}

} // namespace

int StartTlsSink(size_t bytesPerConnection) {
  // One 256 KiB buffer is shared by all connections of this sink, which ServeTls serves one after
  // another.
  auto buffer = std::make_shared<std::vector<uint8_t>>(256 * 1024);
  return ServeTls([bytesPerConnection, buffer](TlsSession& session) {
    size_t received = 0;
    // Reads until the count has arrived or a read neither succeeds nor would block. The
    // acknowledgement byte is written in either case.
    while (received < bytesPerConnection) {
      size_t done = 0;
      IoStatus status = session.Read(buffer->data(), buffer->size(), done);
      if (status == IoStatus::Ok)
        received += done;
      else if (status == IoStatus::WouldBlock)
        session.WaitReady(1000);
      else
        break;
    }
    uint8_t ack = 1;
    size_t done = 0;
    // Any Write result other than WouldBlock ends the wait, whether the write succeeded or failed.
    while (session.Write(&ack, 1, done) == IoStatus::WouldBlock)
      session.WaitReady(1000);
  });
}

int StartTlsSource(size_t bytesPerConnection) {
  auto pattern = std::make_shared<std::vector<uint8_t>>(256 * 1024);
  for (size_t i = 0; i < pattern->size(); ++i)
    (*pattern)[i] = static_cast<uint8_t>(i * 7 + 3);
  return ServeTls([bytesPerConnection, pattern](TlsSession& session) {
    uint8_t go = 0;
    size_t done = 0;
    IoStatus status;
    while ((status = session.Read(&go, 1, done)) == IoStatus::WouldBlock)
      session.WaitReady(1000);
    // Nothing is sent unless exactly one go byte arrived.
    if (status != IoStatus::Ok || done != 1)
      return;
    size_t sent = 0;
    while (sent < bytesPerConnection) {
      // Writes at most one pattern's length per call. For example, 600 KiB goes as 256, 256 and 88
      // KiB when each call takes all it is given.
      size_t count = std::min(pattern->size(), bytesPerConnection - sent);
      status = session.Write(pattern->data(), count, done);
      if (status == IoStatus::Ok)
        sent += done;
      else if (status == IoStatus::WouldBlock)
        session.WaitReady(1000);
      else
        return;
    }
  });
}

std::optional<double> TimeTlsTransfer(int port, const void* data, size_t count) {
  WsTestClient raw;
  if (!raw.OpenRaw(port, true)) {
    std::fprintf(stderr, "cannot connect to the TLS sink: %s\n", raw.Error().c_str());
    return std::nullopt;
  }
  // Timing starts after OpenRaw has returned, so the connection set-up is not counted.
  auto start = std::chrono::steady_clock::now();
  uint8_t ack = 0;
  // The sink answers only once it has read its bytesPerConnection bytes or a read failed, so the
  // time covers delivery to the sink, not just buffering on this side.
  if (!raw.WriteAll(data, count) || raw.ReadSome(&ack, 1) != 1) {
    std::fprintf(stderr, "the TLS sink did not answer\n");
    return std::nullopt;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::optional<double> TimeTlsReceive(int port, size_t count) {
  WsTestClient raw;
  if (!raw.OpenRaw(port, true)) {
    std::fprintf(stderr, "cannot connect to the TLS source: %s\n", raw.Error().c_str());
    return std::nullopt;
  }
  std::vector<uint8_t> buffer(256 * 1024);
  auto start = std::chrono::steady_clock::now();
  uint8_t go = 1;
  if (!raw.WriteAll(&go, 1))
    return std::nullopt;
  size_t received = 0;
  while (received < count) {
    // Asks for no more than is still missing, so no bytes beyond count are read.
    long got = raw.ReadSome(buffer.data(), std::min(buffer.size(), count - received));
    if (got <= 0) {
      std::fprintf(stderr, "the TLS source stopped after %zu bytes\n", received);
      return std::nullopt;
    }
    received += static_cast<size_t>(got);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace pellion::test
