/*
 * A blocking WebSocket client on a raw socket, optionally wrapped in an OpenSSL session, that
 * tests use to send exact frames and read the server's answers. Connect builds the TCP and TLS
 * link, Open adds the HTTP upgrade on top, and every send and read goes through WriteAll and
 * ReadSome, which use SSL_write and SSL_read when ssl_ is set and plain send and recv otherwise.
 * Receive parses frames, joins fragments and records the close code that Leave checks. Close and
 * Reset release ssl_, context_ and fd_ and set them back to empty, so an object can be connected
 * again or destroyed after either.
 */
#include "support/WsTestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <openssl/err.h>

namespace pellion::test {

WsTestClient::~WsTestClient() {
  Close();
}

void WsTestClient::Close() {
  // The session is freed before the context it was made from, and the socket is closed on its own
  // because SSL_set_fd leaves it open when the session is freed.
  if (ssl_)
    SSL_free(ssl_);
  if (context_)
    SSL_CTX_free(context_);
  if (fd_ >= 0)
    close(fd_);
  // Resetting the members makes a second Close, such as the destructor's after an explicit one, do
  // nothing.
  ssl_ = nullptr;
  context_ = nullptr;
  fd_ = -1;
}

void WsTestClient::Reset() {
  if (fd_ >= 0) {
    // Lingering on with zero seconds makes the close() inside Close drop unsent data and send a
    // TCP reset instead of a FIN.
    linger now{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  }
  Close();
}

bool WsTestClient::Leave(PageLeaving how) {
  switch (how) {
  case PageLeaving::Fin:
    Close();
    return true;
  case PageLeaving::Reset:
    Reset();
    return true;
  case PageLeaving::CloseFrame:
    break;
  }
  constexpr uint16_t kGoingAway = 1001;
  // Cleared so a close code left by an earlier Receive cannot count as the answer to this close.
  closeCode_.reset();
  // A text message goes out first, so the server still has data to handle when the close arrives.
  if (!SendText("sent before the close") || !SendClose(kGoingAway))
    return false;
  // Messages sent before the close may still come; the close's answer ends them.
  while (Receive(20000)) {
  }
  // closeCode_ is set only when a close frame arrives; on time-out or error it stays empty and the
  // result is false. Each Receive in the drain waits up to 20 s per frame.
  return closeCode_ == kGoingAway;
}

bool WsTestClient::Connect(int port, bool tls) {
  Close();
  // A server that closes must show up as a failed write, not end the test program (OpenSSL
  // writes with write()).
  signal(SIGPIPE, SIG_IGN);
  // Ready before connecting, as a browser's is: the context costs far more than a handshake
  // step, and the server closes a connection that stays silent too long.
  if (tls)
    context_ = SSL_CTX_new(TLS_client_method());
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On a failed connect fd_ stays open with error_ set; Close, the next Connect or the destructor
  // releases it.
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    error_ = std::string("connect: ") + std::strerror(errno);
    return false;
  }
  int one = 1;
  // TCP_NODELAY sends each small write, such as a short frame, at once instead of holding it to
  // join later data.
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A server that waits for something else must not hang the client.
  timeval limit{20, 0};
  // After 20 s without data a read on this socket fails, so ReadSome returns a negative value and
  // ReadExactly, Open and Receive give up.
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (!tls)
    return true;
  ssl_ = SSL_new(context_);
  SSL_set_fd(ssl_, fd_);
  // On a failed handshake the first error on OpenSSL's error queue becomes the text of Error();
  // ssl_ stays set until Close.
  if (SSL_connect(ssl_) != 1) {
    char reason[256] = "";
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    error_ = std::string("TLS handshake failed: ") + reason;
    return false;
  }
  return true;
}

bool WsTestClient::OpenRaw(int port, bool tls) {
  // Connect alone: no upgrade request is sent, so the caller's bytes are the first the server sees
  // after the handshake.
  return Connect(port, tls);
}

bool WsTestClient::WriteAll(const void* data, size_t count) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (count > 0) {
    // SSL_write takes an int count, so each call sends at most 1 << 30 bytes; partial writes on
    // either path advance the pointer and loop. MSG_NOSIGNAL keeps a closed peer from raising
    // SIGPIPE on the plain path.
    long n = ssl_ ? SSL_write(ssl_, bytes, static_cast<int>(std::min<size_t>(count, 1 << 30)))
                  : send(fd_, bytes, count, MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

long WsTestClient::ReadSome(void* data, size_t count) {
  // Returns the bytes read, 0 when the peer closed, and a negative value on error or on the
  // receive time-out set in Connect.
  return ssl_ ? SSL_read(ssl_, data, static_cast<int>(count)) : recv(fd_, data, count, 0);
}

bool WsTestClient::ReadExactly(void* data, size_t count) {
  auto* bytes = static_cast<uint8_t*>(data);
  while (count > 0) {
    long n = ReadSome(bytes, count);
    // Zero or negative ends the read with false; bytes already copied stay in the buffer.
    if (n <= 0)
      return false;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool WsTestClient::Open(int port, bool tls, const std::string& path, const std::string& origin,
                        const std::string&) {
  if (!Connect(port, tls))
    return false;
  std::string request = "GET " + path +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                        "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                        "Sec-WebSocket-Version: 13\r\n" +
                        (origin.empty() ? "" : "Origin: " + origin + "\r\n") + "\r\n";
  if (!WriteAll(request.data(), request.size())) {
    error_ = "cannot send the request";
    return false;
  }
  std::string head;
  // Reading one byte at a time leaves any frame that follows the head unread, for Receive.
  while (head.find("\r\n\r\n") == std::string::npos) {
    char byte;
    if (ReadSome(&byte, 1) != 1) {
      error_ = "no answer to the upgrade";
      return false;
    }
    head += byte;
  }
  // Only the first twelve characters of the status line are checked; the headers are not examined,
  // and Error() carries the whole head.
  if (head.compare(0, 12, "HTTP/1.1 101") != 0) {
    error_ = "upgrade refused: " + head;
    return false;
  }
  return true;
}

void WsTestClient::BuildFrame(uint8_t opcode, const uint8_t* data, size_t count,
                              std::vector<uint8_t>& frame) {
  frame.clear();
  // FIN is always set; the length bytes follow the usual rules, so 70000 bytes gives 0xFF then 00
  // 00 00 00 00 01 11 70.
  frame.push_back(static_cast<uint8_t>(0x80 | opcode));
  if (count < 126) {
    frame.push_back(static_cast<uint8_t>(0x80 | count));
  } else if (count < 65536) {
    frame.push_back(0x80 | 126);
    frame.push_back(static_cast<uint8_t>(count >> 8));
    frame.push_back(static_cast<uint8_t>(count));
  } else {
    frame.push_back(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8)
      frame.push_back(static_cast<uint8_t>(uint64_t(count) >> shift));
  }
  const uint8_t mask[4] = {0x5a, 0xa5, 0x3c, 0xc3};
  frame.insert(frame.end(), mask, mask + 4);
  size_t start = frame.size();
  frame.resize(start + count);
  for (size_t i = 0; i < count; ++i)
    frame[start + i] = data[i] ^ mask[i & 3];
}

bool WsTestClient::SendFrame(uint8_t opcode, const uint8_t* data, size_t count) {
  // frame_ is reused across sends, so its buffer only allocates when a frame is larger than any
  // before.
  BuildFrame(opcode, data, count, frame_);
  return WriteAll(frame_.data(), frame_.size());
}

bool WsTestClient::SendClose(uint16_t statusCode) {
  // The status goes big-endian: 1001 becomes 0x03 0xE9.
  const uint8_t payload[2] = {static_cast<uint8_t>(statusCode >> 8),
                              static_cast<uint8_t>(statusCode)};
  return SendFrame(0x8, payload, sizeof payload);
}

bool WsTestClient::SendText(const std::string& text) {
  return SendFrame(0x1, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

bool WsTestClient::SendBinary(const uint8_t* data, size_t count) {
  return SendFrame(0x2, data, count);
}

std::optional<std::string> WsTestClient::Receive(int timeoutMs, bool* isText) {
  // A fragmented message is gathered from its frames, as a browser does.
  std::string message;
  bool started = false;
  for (;;) {
    // Bytes already decrypted inside OpenSSL do not make the socket readable, so poll is skipped
    // while SSL_pending reports some; otherwise it could wait for data that has already come. The
    // timeout applies to each frame, so a message of many frames can take longer in all.
    if (!ssl_ || SSL_pending(ssl_) == 0) {
      pollfd wait{fd_, POLLIN, 0};
      if (poll(&wait, 1, timeoutMs) <= 0)
        return std::nullopt;
    }
    uint8_t header[2];
    if (!ReadExactly(header, 2))
      return std::nullopt;
    // The mask bit is ignored; lengths 126 and 127 read two or eight big-endian extended bytes.
    uint64_t length = header[1] & 0x7f;
    if (length >= 126) {
      uint8_t extended[8];
      size_t size = length == 126 ? 2 : 8;
      if (!ReadExactly(extended, size))
        return std::nullopt;
      length = 0;
      for (size_t i = 0; i < size; ++i)
        length = (length << 8) | extended[i];
    }
    std::string payload(length, '\0');
    if (!ReadExactly(payload.data(), length))
      return std::nullopt;
    const bool fin = (header[0] & 0x80) != 0;
    uint8_t opcode = header[0] & 0x0f;
    if (opcode == 0x8) {
      // A close payload shorter than two bytes is recorded as 1005; a close returns nullopt just
      // as an error does, so callers tell them apart through CloseCode.
      closeCode_ = payload.size() >= 2
                       ? static_cast<uint16_t>((static_cast<uint8_t>(payload[0]) << 8) |
                                               static_cast<uint8_t>(payload[1]))
                       : 1005;
      return std::nullopt;
    }
    // Other control frames, such as ping and pong, are read and dropped without an answer.
    if (opcode >= 0x8)
      continue; // pings are not expected from the server
    if (!started) {
      started = true;
      // The type comes from the first frame; continuation frames carry opcode 0 and only add their
      // payload.
      if (isText)
        *isText = opcode == 0x1;
      message = std::move(payload);
    } else {
      message += payload;
    }
    if (fin)
      return message;
  }
}

} // namespace pellion::test
