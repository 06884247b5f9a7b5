#pragma once
// The one HTTP request the agent serves: the head of a WebSocket upgrade. A strict parser
// (request line, header lines, CRLF endings, a size cap) and the 101 answer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/InputLimits.h"

namespace pellion {

struct HttpHeader {
  std::string name;
  std::string value; // blanks around it removed
};

struct HttpRequestHead {
  std::string method;
  std::string target;
  std::string version;
  std::vector<HttpHeader> headers; // in the order received

  // First header with this name, letter case ignored.
  std::optional<std::string> Header(const std::string& name) const;
  // The first header named exactly "Origin" (letter case counts: a page's browser sends it so).
  std::optional<std::string> Origin() const;
};

class HttpHeadParser {
public:
  enum class State { NeedMore, Complete, Invalid };

  // Takes bytes until the head is complete; `consumed` tells how many belonged to the head
  // (the rest is the start of the WebSocket stream).
  State Feed(const uint8_t* data, size_t count, size_t& consumed);
  State CurrentState() const { return state_; }
  const HttpRequestHead& Head() const { return head_; }
  const std::string& Error() const { return error_; }

private:
  State Parse();
  State Fail(const std::string& error);

  std::string buffer_;
  State state_ = State::NeedMore;
  HttpRequestHead head_;
  std::string error_;
};

constexpr const char* kWebSocketVersion = "13";

// Checks that the head asks for a WebSocket (version 13), names its Host, and gives the value of
// Sec-WebSocket-Accept; an explanation in `error` otherwise.
std::optional<std::string> WebSocketAcceptFor(const HttpRequestHead& head, std::string& error);
// RFC 6455: base64(SHA-1(key + the protocol's GUID)).
std::string WebSocketAcceptKey(const std::string& key);
std::string UpgradeResponse(const std::string& acceptKey);
// A plain error answer for a request that cannot be upgraded ("400 Bad Request"); each extra
// header line ends in CRLF.
std::string ErrorResponse(int status, const std::string& reason,
                          const std::string& extraHeaders = "");
// The answer to a head that WebSocketAcceptFor refused: 400, naming the one version the agent
// speaks when the page asked for another or none (RFC 6455 4.2.2).
std::string UpgradeRefusal(const HttpRequestHead& head);

} // namespace pellion
