#include "support/TlsSink.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "platform/net/Socket.h"
#include "platform/net/Tls.h"
#include "support/TestCertificates.h"
#include "support/WsTestClient.h"

namespace pellion::test {

int StartTlsSink(size_t bytesPerConnection) {
  static TcpSocket listener;
  if (!listener.Bind(0, false) || !listener.Listen())
    return -1;
  std::thread([bytesPerConnection] {
    auto context = std::make_shared<TlsServerContext>(
        TlsServerSettings{{}, {}, GetTestCertificates().credentials});
    std::vector<uint8_t> buffer(256 * 1024);
    for (;;) {
      auto socket = listener.Accept(1000);
      if (!socket)
        continue;
      TlsSession session(context, *socket);
      size_t received = 0;
      while (received < bytesPerConnection) {
        size_t done = 0;
        IoStatus status = session.Read(buffer.data(), buffer.size(), done);
        if (status == IoStatus::Ok)
          received += done;
        else if (status == IoStatus::WouldBlock)
          session.WaitReady(1000);
        else
          break;
      }
      uint8_t ack = 1;
      size_t done = 0;
      while (session.Write(&ack, 1, done) == IoStatus::WouldBlock)
        session.WaitReady(1000);
      socket->CloseGraceful(10000);
    }
  }).detach();
  return listener.LocalPort();
}

std::optional<double> TimeTlsTransfer(int port, const void* data, size_t count) {
  WsTestClient raw;
  if (!raw.OpenRaw(port, true)) {
    std::fprintf(stderr, "cannot connect to the TLS sink: %s\n", raw.Error().c_str());
    return std::nullopt;
  }
  auto start = std::chrono::steady_clock::now();
  uint8_t ack = 0;
  if (!raw.WriteAll(data, count) || raw.ReadSome(&ack, 1) != 1) {
    std::fprintf(stderr, "the TLS sink did not answer\n");
    return std::nullopt;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace pellion::test
