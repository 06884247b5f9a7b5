/*
 * Helpers that drive the server under test from the client side, either through external programs
 * or through a TcpSocket carrying hand-built bytes. RunWsClient and RunSClient start the Python
 * client or openssl as child processes and return their output, while RawConnect opens a socket
 * that the read helpers and the frame builder then work on. ReadUntilClosed and ReadHttpHead wait
 * in steps of 100 ms and ReadServerFrame through ReceiveExactly, so a silent server ends them by
 * time instead of hanging the test.
 */
#include "support/WebSocketClients.h"

#include <optional>
#include <sstream>
#include <stdexcept>

#include "support/ReachableCopies.h"
#include "support/TestSupport.h"

namespace pellion::test {

std::vector<Json> RunWsClient(const std::string& url, const std::vector<std::string>& args,
                              const ProcessOptions& options) {
  // A client run as another user runs a copy it can reach.
  std::optional<ReachableCopies> copies;
  // copies is declared outside the if, so it lasts until the function returns, past the child's
  // whole run.
  if (options.uid)
    copies.emplace();
  std::string script =
      copies ? copies->Add(HarnessPath("ws_client.py")) : HarnessPath("ws_client.py");
  std::vector<std::string> argv = {script, url};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions runOptions = options;
  // A negative timeout counts as unset and becomes 120 s; zero or a positive value from the caller
  // is kept.
  if (runOptions.timeoutMs < 0)
    runOptions.timeoutMs = 120000;
  auto result = RunProcess("/usr/bin/python3", argv, runOptions);
  std::vector<Json> events;
  std::istringstream lines(result.output);
  std::string line;
  // Each non-empty output line is parsed as one JSON event; blank lines are skipped.
  while (std::getline(lines, line))
    if (!line.empty())
      events.push_back(Json::parse(line));
  // A failed run still returns the events it printed, followed by one extra object whose "error"
  // member holds its standard error.
  if (!result.Succeeded())
    events.push_back(Json{{"error", "client failed: " + result.errorOutput}});
  return events;
}

ProcessResult RunSClient(int port, const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> argv = {"s_client", "-connect", "127.0.0.1:" + std::to_string(port)};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.input = input;
  options.timeoutMs = 60000;
  return RunProcess("/usr/bin/openssl", argv, options);
}

std::unique_ptr<TcpSocket> RawConnect(int port) {
  auto socket = std::make_unique<TcpSocket>();
  // 10000 is passed as the connect limit; a failure throws instead of returning null, so callers
  // can use the result directly.
  if (!socket->Connect(TcpSocket::kLoopback, static_cast<uint16_t>(port), 10000))
    throw std::runtime_error("Cannot connect to port " + std::to_string(port));
  return socket;
}

std::string ReadUntilClosed(TcpSocket& socket, int timeoutMs) {
  std::string received;
  char buffer[65536];
  // waited grows only on WouldBlock, so the limit counts idle time and a peer that keeps sending
  // holds the loop until it closes or fails; any status other than Ok or WouldBlock ends the loop
  // with what has come so far.
  for (int waited = 0; waited < timeoutMs;) {
    size_t done = 0;
    IoStatus status = socket.Receive(buffer, sizeof buffer, done);
    if (status == IoStatus::Ok) {
      received.append(buffer, done);
    } else if (status == IoStatus::WouldBlock) {
      socket.WaitReadable(100);
      waited += 100;
    } else {
      break;
    }
  }
  return received;
}

std::string ReadHttpHead(TcpSocket& socket, int timeoutMs) {
  std::string received;
  // One byte per Receive, so nothing past the blank line is consumed and a frame sent right after
  // the head stays in the socket for ReadServerFrame; on time-out or failure the text may lack the
  // blank line.
  for (int waited = 0; waited < timeoutMs && received.find("\r\n\r\n") == std::string::npos;) {
    char byte;
    size_t done = 0;
    IoStatus status = socket.Receive(&byte, 1, done);
    if (status == IoStatus::Ok) {
      received += byte;
    } else if (status == IoStatus::WouldBlock) {
      socket.WaitReadable(100);
      waited += 100;
    } else {
      break;
    }
  }
  return received;
}

std::string UpgradeRequest(const std::string& path, const std::string& extraHeaders) {
  // The key header is fixed, so every run sends the same key; each line in extraHeaders must end
  // in CRLF because the final CRLF here only closes the head.
  return "GET " + path +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
         extraHeaders + "\r\n";
}

std::string ClientFrame(uint8_t opcode, const std::string& payload, bool fin) {
  std::string frame;
  // First byte: FIN in bit 7, opcode in the low four bits; a final text frame gives 0x81, a
  // non-final one 0x01.
  frame += static_cast<char>((fin ? 0x80 : 0) | opcode);
  const uint8_t mask[4] = {0x12, 0x34, 0x56, 0x78};
  // The second byte always carries the mask bit 0x80. Lengths below 126 fit in it; up to 0xffff
  // use marker 126 and two big-endian bytes (200 bytes gives 0xFE 0x00 0xC8); larger ones use 127
  // and eight bytes.
  if (payload.size() < 126) {
    frame += static_cast<char>(0x80 | payload.size());
  } else if (payload.size() <= 0xffff) {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(payload.size() >> 8);
    frame += static_cast<char>(payload.size() & 0xff);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8)
      frame += static_cast<char>((uint64_t(payload.size()) >> shift) & 0xff);
  }
  frame.append(reinterpret_cast<const char*>(mask), 4);
  // After the four mask bytes, payload byte i is XORed with mask byte i % 4.
  for (size_t i = 0; i < payload.size(); ++i)
    frame += static_cast<char>(payload[i] ^ mask[i % 4]);
  return frame;
}

std::optional<ServerFrame> ReadServerFrame(TcpSocket& socket, int timeoutMs) {
  uint8_t head[2];
  if (!socket.ReceiveExactly(head, 2, timeoutMs))
    return std::nullopt;
  // The low seven bits hold the length or the markers 126 and 127; the mask bit is not read, as
  // server frames are taken to be unmasked.
  uint64_t length = head[1] & 0x7f;
  int lengthBytes = length == 126 ? 2 : length == 127 ? 8 : 0;
  if (lengthBytes > 0) {
    uint8_t extended[8];
    if (!socket.ReceiveExactly(extended, static_cast<size_t>(lengthBytes), timeoutMs))
      return std::nullopt;
    length = 0;
    // Extended length bytes are big-endian: 0x01 0x00 gives 256.
    for (int i = 0; i < lengthBytes; ++i)
      length = length << 8 | extended[i];
  }
  ServerFrame frame{static_cast<uint8_t>(head[0] & 0x0f), (head[0] & 0x80) != 0, {}};
  frame.payload.resize(length);
  // A zero-length payload skips the read and returns an empty string.
  if (length > 0 && !socket.ReceiveExactly(frame.payload.data(), length, timeoutMs))
    return std::nullopt;
  return frame;
}

} // namespace pellion::test
