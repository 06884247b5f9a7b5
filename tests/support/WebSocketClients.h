#pragma once
// Clients for the server tests: the Python WebSocket client of tests/harness, openssl s_client,
// and raw sockets for exact bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/JsonWriter.h"
#include "platform/Process.h"
#include "platform/net/Socket.h"

namespace pellion::test {

// Runs tests/harness/ws_client.py with `args` after the URL; one JSON object per event.
std::vector<Json> RunWsClient(const std::string& url, const std::vector<std::string>& args,
                              const ProcessOptions& options = {});

// openssl s_client against 127.0.0.1:port with the extra arguments; stdin is empty unless given.
ProcessResult RunSClient(int port, const std::vector<std::string>& args,
                         const std::string& input = "");

// A connected raw socket to 127.0.0.1:port (throws when it cannot connect).
std::unique_ptr<TcpSocket> RawConnect(int port);
// Everything the peer sends until it closes (or the time is up).
std::string ReadUntilClosed(TcpSocket& socket, int timeoutMs = 20000);
// Reads up to and including the blank line that ends an HTTP head.
std::string ReadHttpHead(TcpSocket& socket, int timeoutMs = 20000);
// An upgrade request for `path` with the given extra header lines (each ending in CRLF).
std::string UpgradeRequest(const std::string& path, const std::string& extraHeaders);
// A masked client frame.
std::string ClientFrame(uint8_t opcode, const std::string& payload, bool fin = true);
// One frame as the server sends it (unmasked); nullopt when it does not come whole in time.
struct ServerFrame {
  uint8_t opcode;
  bool fin;
  std::string payload;
};
std::optional<ServerFrame> ReadServerFrame(TcpSocket& socket, int timeoutMs = 20000);

} // namespace pellion::test
