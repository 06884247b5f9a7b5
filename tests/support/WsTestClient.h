#pragma once
// A small blocking WebSocket client over plain TCP or TLS (OpenSSL), for tests and benchmarks
// that need the client's bytes right after the connect, or more speed than Python's client.

#include <openssl/ssl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pellion::test {

// How a page leaves: by FIN, by its close frame (its TCP end stays open), or by a TCP reset, as
// a browser does that drops a connection with data still unread.
enum class PageLeaving { Fin, CloseFrame, Reset };
struct PageLeavingCase {
  const char* name;
  PageLeaving how;
};
inline constexpr PageLeavingCase kPageLeavings[] = {{"FIN", PageLeaving::Fin},
                                                    {"close frame", PageLeaving::CloseFrame},
                                                    {"reset", PageLeaving::Reset}};

class WsTestClient {
public:
  WsTestClient() = default;
  ~WsTestClient();
  WsTestClient(const WsTestClient&) = delete;
  WsTestClient& operator=(const WsTestClient&) = delete;

  // Connects to 127.0.0.1:port and upgrades `path` with the Origin given (none when empty).
  // With TLS, the ClientHello goes out at once after the TCP connect.
  bool Open(int port, bool tls, const std::string& path, const std::string& origin,
            const std::string& caFile = "");
  const std::string& Error() const { return error_; }

  bool SendText(const std::string& text);
  bool SendBinary(const uint8_t* data, size_t count);
  // One final client frame (masked) of `count` bytes into `frame`: benchmarks build it before
  // their clock starts and send it with WriteAll.
  static void BuildFrame(uint8_t opcode, const uint8_t* data, size_t count,
                         std::vector<uint8_t>& frame);
  // The next data message (text or binary payload); nullopt on close, error or time-out.
  std::optional<std::string> Receive(int timeoutMs, bool* isText = nullptr);

  // Raw TLS byte stream (no WebSocket): for the bulk-transfer floor of the benchmarks
  // (support/TlsSink).
  bool OpenRaw(int port, bool tls);
  bool WriteAll(const void* data, size_t count);
  long ReadSome(void* data, size_t count);

  // A close frame with `statusCode`; the connection stays open for the answer.
  bool SendClose(uint16_t statusCode);
  // The status code of the close frame that ended the last Receive (1005 when it had none).
  std::optional<uint16_t> CloseCode() const { return closeCode_; }

  // Ends the TCP connection with a FIN (Close) or at once with a reset (Reset).
  void Close();
  void Reset();
  // Leaves `how`; with a close frame (after a message), waits up to 20 s for the answer. False
  // when the close frame got no answer with its own status code.
  bool Leave(PageLeaving how);
  // The connection's socket, for socket options (-1 when not open).
  int Fd() const { return fd_; }

private:
  bool Connect(int port, bool tls);
  bool SendFrame(uint8_t opcode, const uint8_t* data, size_t count);
  bool ReadExactly(void* data, size_t count);

  int fd_ = -1;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string error_;
  std::vector<uint8_t> frame_;
  std::optional<uint16_t> closeCode_;
};

} // namespace pellion::test
