/*
 * Collects and checks the head of a WebSocket upgrade request. HttpHeadParser::Feed buffers bytes,
 * at most kMaxHttpHeadSize, until the blank line, then Parse splits and validates the request line
 * and header lines into an HttpRequestHead. WebSocketAcceptFor checks that head for a version 13
 * upgrade and derives the accept key, and the response helpers build the 101 answer or an error
 * refusal.
 */
#include "platform/net/HttpHead.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <strings.h>

#include <algorithm>

namespace pellion {

namespace {

bool IsTokenChar(char c) {
  if (c >= '0' && c <= '9')
    return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
    return true;
  // HTTP token characters: digits, letters and these symbols; no blanks, separators or control
  // bytes.
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

// Header values: visible characters, blanks and tabs, and bytes above 0x7F (obs-text).
bool IsFieldValue(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    // Tabs and bytes from 0x20 up pass, except 0x7F; other control bytes, CR and LF included,
    // fail.
    return byte == '\t' || byte >= 0x20 ? byte != 0x7F : false;
  });
}

std::string TrimBlanks(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos)
    return {};
  size_t end = text.find_last_not_of(" \t");
  return std::string(text.substr(begin, end - begin + 1));
}

std::string Base64(const unsigned char* data, size_t count) {
  // Four characters per three input bytes, rounded up: a 20-byte SHA-1 digest becomes 28
  // characters.
  std::string text(4 * ((count + 2) / 3), '\0');
  int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data, static_cast<int>(count));
  text.resize(static_cast<size_t>(written));
  return text;
}

// Does the comma list in `value` hold `token` (letter case ignored)?
bool ListHasToken(const std::string& value, const char* token) {
  size_t start = 0;
  // The <= lets a trailing comma yield one last empty item; items are trimmed, so "keep-alive,
  // Upgrade" matches "upgrade".
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    std::string item = TrimBlanks(std::string_view(value).substr(
        start, comma == std::string::npos ? std::string::npos : comma - start));
    if (strcasecmp(item.c_str(), token) == 0)
      return true;
    if (comma == std::string::npos)
      break;
    start = comma + 1;
  }
  return false;
}

} // namespace

std::optional<std::string> HttpRequestHead::Header(const std::string& name) const {
  for (const auto& header : headers)
    if (strcasecmp(header.name.c_str(), name.c_str()) == 0)
      return header.value;
  return std::nullopt;
}

std::optional<std::string> HttpRequestHead::Origin() const {
  for (const auto& header : headers)
    if (header.name == "Origin")
      return header.value;
  return std::nullopt;
}

HttpHeadParser::State HttpHeadParser::Fail(const std::string& error) {
  error_ = error;
  state_ = State::Invalid;
  return state_;
}

HttpHeadParser::State HttpHeadParser::Feed(const uint8_t* data, size_t count, size_t& consumed) {
  consumed = 0;
  if (state_ != State::NeedMore)
    return state_;
  // Starting three bytes before the old end finds a CRLFCRLF split between two Feeds.
  size_t searchFrom = buffer_.size() >= 3 ? buffer_.size() - 3 : 0;
  size_t room = kMaxHttpHeadSize - buffer_.size();
  // Never more than the cap is buffered; bytes beyond it stay unconsumed.
  size_t take = std::min(count, room);
  buffer_.append(reinterpret_cast<const char*>(data), take);
  size_t end = buffer_.find("\r\n\r\n", searchFrom);
  if (end == std::string::npos) {
    consumed = take;
    if (buffer_.size() >= kMaxHttpHeadSize)
      return Fail("The request head is larger than " + std::to_string(kMaxHttpHeadSize) + " bytes");
    return state_;
  }
  size_t headSize = end + 4;
  // Bytes after the blank line are not consumed. Example: 10 bytes buffered, 50 taken, blank line
  // at 40: head size 44, consumed 50 - (60 - 44) = 34.
  consumed = take - (buffer_.size() - headSize);
  buffer_.resize(headSize);
  return Parse();
}

HttpHeadParser::State HttpHeadParser::Parse() {
  std::string_view text(buffer_);
  text.remove_suffix(2); // the empty line; every line now ends with CRLF
  size_t lineEnd = text.find("\r\n");
  std::string_view requestLine = text.substr(0, lineEnd);
  // Only CRLF ends a line; a lone CR or LF inside the line is refused.
  if (requestLine.find_first_of("\r\n") != std::string_view::npos)
    return Fail("Bare line break in the request line");
  size_t firstSpace = requestLine.find(' ');
  size_t lastSpace = requestLine.rfind(' ');
  // Needs two distinct spaces; the target between them is then checked for blanks and control
  // bytes.
  if (firstSpace == std::string_view::npos || firstSpace == lastSpace)
    return Fail("Malformed request line");
  head_.method = std::string(requestLine.substr(0, firstSpace));
  head_.target = std::string(requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1));
  head_.version = std::string(requestLine.substr(lastSpace + 1));
  if (!IsToken(head_.method) || head_.target.empty() ||
      head_.target.find_first_of(" \t") != std::string::npos ||
      !std::all_of(head_.target.begin(), head_.target.end(),
                   [](char c) { return static_cast<unsigned char>(c) > 0x20 && c != 0x7F; }) ||
      (head_.version != "HTTP/1.1" && head_.version != "HTTP/1.0"))
    return Fail("Malformed request line");

  size_t position = lineEnd + 2;
  while (position < text.size()) {
    // Every line ends with CRLF, so next is never npos; the head ends at the first blank line, so
    // no line here is empty and front() always has a character.
    size_t next = text.find("\r\n", position);
    std::string_view line = text.substr(position, next - position);
    position = next + 2;
    if (line.find_first_of("\r\n") != std::string_view::npos)
      return Fail("Bare line break in a header line");
    if (line.front() == ' ' || line.front() == '\t')
      return Fail("Folded header lines are not accepted");
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon)))
      return Fail("Malformed header line");
    std::string_view value = line.substr(colon + 1);
    if (!IsFieldValue(value))
      return Fail("Invalid characters in a header value");
    // Names keep their case; values lose surrounding blanks.
    head_.headers.push_back({std::string(line.substr(0, colon)), TrimBlanks(value)});
  }
  // The raw bytes are released once parsed; later Feeds return Complete without taking anything.
  buffer_.clear();
  buffer_.shrink_to_fit();
  state_ = State::Complete;
  return state_;
}

std::string WebSocketAcceptKey(const std::string& key) {
  std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return Base64(digest, sizeof digest);
}

std::optional<std::string> WebSocketAcceptFor(const HttpRequestHead& head, std::string& error) {
  if (head.method != "GET" || head.version != "HTTP/1.1") {
    error = "Only GET over HTTP/1.1 can be upgraded";
    return std::nullopt;
  }
  // Exactly one Host: two of them make the request ambiguous (RFC 7230 5.4).
  auto hosts = std::count_if(head.headers.begin(), head.headers.end(), [](const HttpHeader& h) {
    return strcasecmp(h.name.c_str(), "Host") == 0;
  });
  if (hosts != 1) {
    error = hosts == 0 ? "No Host header" : "More than one Host header";
    return std::nullopt;
  }
  auto upgrade = head.Header("Upgrade");
  auto connection = head.Header("Connection");
  // Both headers are comma lists compared without case, so "Connection: keep-alive, Upgrade" is
  // accepted.
  if (!upgrade || !ListHasToken(*upgrade, "websocket") || !connection ||
      !ListHasToken(*connection, "upgrade")) {
    error = "Not a WebSocket upgrade request";
    return std::nullopt;
  }
  auto version = head.Header("Sec-WebSocket-Version");
  // The trimmed value must equal "13" exactly; a list of versions is refused.
  if (!version || *version != kWebSocketVersion) {
    error = "Unsupported WebSocket version";
    return std::nullopt;
  }
  // The key is 16 bytes in base64: 22 characters and "==" (the decoder counts the padding in).
  auto key = head.Header("Sec-WebSocket-Key");
  unsigned char decoded[32];
  // A non-'=' 22nd character keeps the padding at exactly two; EVP_DecodeBlock returns -1 for
  // characters outside base64, so the count of 18 rejects those too.
  if (!key || key->size() != 24 || (*key)[21] == '=' || key->compare(22, 2, "==") != 0 ||
      EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(key->data()), 24) != 18) {
    error = "Invalid Sec-WebSocket-Key";
    return std::nullopt;
  }
  return WebSocketAcceptKey(*key);
}

std::string UpgradeResponse(const std::string& acceptKey) {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " +
         acceptKey + "\r\n\r\n";
}

std::string ErrorResponse(int status, const std::string& reason, const std::string& extraHeaders) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + extraHeaders +
         "Content-Length: 0\r\nConnection: close\r\n\r\n";
}

std::string UpgradeRefusal(const HttpRequestHead& head) {
  auto version = head.Header("Sec-WebSocket-Version");
  // The version header is added only when the request named another version or none.
  return ErrorResponse(400, "Bad Request",
                       version && *version == kWebSocketVersion
                           ? ""
                           : std::string("Sec-WebSocket-Version: ") + kWebSocketVersion + "\r\n");
}

} // namespace pellion
