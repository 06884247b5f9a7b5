// The strict parser of the upgrade request head: what it accepts, what it refuses, and that the
// way the bytes are split over reads changes nothing.

#include <gtest/gtest.h>

#include "platform/net/HttpHead.h"

using namespace pellion;

namespace {

using State = HttpHeadParser::State;

// A complete upgrade head using the sample key from RFC 6455. The Origin value has extra blanks
// and a tab, which the parser trims.
const std::string kUpgrade = "GET /chat?x=1 HTTP/1.1\r\n"
                             "Host: 127.0.0.1\r\n"
                             "Upgrade: websocket\r\n"
                             "Connection: Upgrade\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                             "Sec-WebSocket-Version: 13\r\n"
                             "Origin:   https://page.example \t\r\n"
                             "\r\n";

// Feeds the whole string in one call; `consumed` receives how many bytes the parser took.
State FeedAll(HttpHeadParser& parser, const std::string& bytes, size_t& consumed) {
  return parser.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), consumed);
}

// A one-shot parse that reports only the final state.
State Parse(const std::string& bytes) {
  HttpHeadParser parser;
  size_t consumed = 0;
  return FeedAll(parser, bytes, consumed);
}

TEST(HttpHeadParser, AcceptsOnlyWellFormedHeads) {
  struct Case {
    const char* what;
    std::string head;
    State expected;
  };
  // The refusals cover each part of the request line and the header lines. Bytes above 0x7F are
  // allowed in values, but NUL and DEL are not. The NUL case gives an explicit length so the
  // string keeps its embedded zero byte.
  const Case cases[] = {
      {"the upgrade request", kUpgrade, State::Complete},
      {"HTTP/1.0", "GET / HTTP/1.0\r\nHost: x\r\n\r\n", State::Complete},
      {"no header lines", "GET / HTTP/1.1\r\n\r\n", State::Complete},
      {"empty value", "GET / HTTP/1.1\r\nX-Empty:\r\n\r\n", State::Complete},
      {"bytes above 0x7F in a value", "GET / HTTP/1.1\r\nX: caf\xc3\xa9\r\n\r\n", State::Complete},
      {"no head at all", "\r\n\r\n", State::Invalid},
      {"request line of two parts", "GET /\r\nHost: x\r\n\r\n", State::Invalid},
      {"blank inside the target", "GET / x HTTP/1.1\r\n\r\n", State::Invalid},
      {"double blank", "GET  / HTTP/1.1\r\n\r\n", State::Invalid},
      {"no method", " / HTTP/1.1\r\n\r\n", State::Invalid},
      {"method with a separator", "GE:T / HTTP/1.1\r\n\r\n", State::Invalid},
      {"unknown version", "GET / HTTP/2\r\n\r\n", State::Invalid},
      {"version in lower case", "GET / http/1.1\r\n\r\n", State::Invalid},
      {"control character in the target", "GET /\x01 HTTP/1.1\r\n\r\n", State::Invalid},
      {"bare LF ending the request line", "GET / HTTP/1.1\nHost: x\r\n\r\n", State::Invalid},
      {"bare LF inside a header line", "GET / HTTP/1.1\r\nA: b\nC: d\r\n\r\n", State::Invalid},
      {"bare CR inside a header line", "GET / HTTP/1.1\r\nA: b\rC: d\r\n\r\n", State::Invalid},
      {"folded header line", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", State::Invalid},
      {"header line without colon", "GET / HTTP/1.1\r\nOrigin\r\n\r\n", State::Invalid},
      {"blank before the colon", "GET / HTTP/1.1\r\nOrigin : x\r\n\r\n", State::Invalid},
      {"empty header name", "GET / HTTP/1.1\r\n: x\r\n\r\n", State::Invalid},
      {"NUL in a value", std::string("GET / HTTP/1.1\r\nA: b\0c\r\n\r\n", 27), State::Invalid},
      {"DEL in a value", "GET / HTTP/1.1\r\nA: b\x7f\r\n\r\n", State::Invalid},
  };
  for (const auto& item : cases)
    EXPECT_EQ(Parse(item.head), item.expected) << item.what;
}

TEST(HttpHeadParser, KeepsTheRequestLineAndTrimmedHeadersInOrder) {
  HttpHeadParser parser;
  size_t consumed = 0;
  ASSERT_EQ(FeedAll(parser, kUpgrade, consumed), State::Complete);
  const HttpRequestHead& head = parser.Head();
  EXPECT_EQ(head.method, "GET");
  EXPECT_EQ(head.target, "/chat?x=1");
  EXPECT_EQ(head.version, "HTTP/1.1");
  // Six headers, in request order, with Host first and Origin last.
  ASSERT_EQ(head.headers.size(), 6u);
  EXPECT_EQ(head.headers[0].name, "Host");
  EXPECT_EQ(head.headers[5].name, "Origin");
  // The leading blanks and the trailing blank and tab are trimmed from the value.
  EXPECT_EQ(head.headers[5].value, "https://page.example");
}

TEST(HttpHeadParser, OriginIsCaseSensitiveOtherHeadersAreNot) {
  struct Case {
    const char* headers;
    std::optional<std::string> origin;
    std::optional<std::string> upgrade;
  };
  // Origin matches only its exact spelling, while Upgrade matches any letter case. For both, the
  // first matching header wins.
  const Case cases[] = {
      {"Origin: a\r\nOrigin: b\r\n", "a", std::nullopt},
      {"origin: a\r\nORIGIN: b\r\n", std::nullopt, std::nullopt},
      {"origin: a\r\nOrigin: b\r\nuPgRaDe: websocket\r\n", "b", "websocket"},
      {"Origins: a\r\nUpgrade: x\r\nupgrade: y\r\n", std::nullopt, "x"},
  };
  for (const auto& item : cases) {
    HttpHeadParser parser;
    size_t consumed = 0;
    ASSERT_EQ(FeedAll(parser, std::string("GET / HTTP/1.1\r\n") + item.headers + "\r\n", consumed),
              State::Complete);
    EXPECT_EQ(parser.Head().Origin(), item.origin) << item.headers;
    EXPECT_EQ(parser.Head().Header("Upgrade"), item.upgrade) << item.headers;
  }
}

// However the head and the first WebSocket bytes behind it are cut into reads, the parser ends
// the head at the same byte and leaves the rest to the WebSocket.
TEST(HttpHeadParser, AnySplitOverReadsGivesTheSameHeadAndRest) {
  // A masked text frame that follows the head; the parser must leave these bytes untouched.
  const std::string rest = "\x81\x85\x01\x02\x03\x04" + std::string(5, 'x');
  const std::string stream = kUpgrade + rest;
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    HttpHeadParser parser;
    size_t consumed = 0;
    State first = parser.Feed(reinterpret_cast<const uint8_t*>(stream.data()), cut, consumed);
    std::string left;
    // When the first read already holds the whole head, consumed marks where the head ends inside
    // that read. The leftover is the rest of that read plus the rest of the stream.
    if (first == State::Complete) {
      left = stream.substr(consumed, cut - consumed) + stream.substr(cut);
    } else {
      // Otherwise the parser must take the whole first read and finish in the second read, where
      // consumed counts from that read's start.
      ASSERT_EQ(first, State::NeedMore) << cut;
      ASSERT_EQ(consumed, cut);
      ASSERT_EQ(parser.Feed(reinterpret_cast<const uint8_t*>(stream.data()) + cut,
                            stream.size() - cut, consumed),
                State::Complete)
          << cut;
      left = stream.substr(cut + consumed);
    }
    EXPECT_EQ(left, rest) << cut;
    EXPECT_EQ(parser.Head().Origin(), "https://page.example") << cut;
  }
}

TEST(HttpHeadParser, ByteByByteFeedingEndsAtTheBlankLine) {
  HttpHeadParser parser;
  for (size_t i = 0; i < kUpgrade.size(); ++i) {
    size_t consumed = 0;
    State state = parser.Feed(reinterpret_cast<const uint8_t*>(kUpgrade.data()) + i, 1, consumed);
    // Every byte of the head is taken, including the last one, which completes it.
    EXPECT_EQ(consumed, 1u) << i;
    EXPECT_EQ(state, i + 1 == kUpgrade.size() ? State::Complete : State::NeedMore) << i;
  }
  size_t consumed = 0;
  // A finished parser keeps reporting Complete but takes no further bytes.
  EXPECT_EQ(parser.Feed(reinterpret_cast<const uint8_t*>("x"), 1, consumed), State::Complete);
  EXPECT_EQ(consumed, 0u) << "nothing is taken after the head";
}

TEST(HttpHeadParser, HeadSizeIsCapped) {
  const std::string start = "GET / HTTP/1.1\r\nX: ";
  const size_t cap = kMaxHttpHeadSize;
  struct Case {
    const char* what;
    size_t headSize; // including the final blank line
    State expected;
  };
  const Case cases[] = {
      {"exactly at the cap", cap, State::Complete},
      {"one byte over", cap + 1, State::Invalid},
      {"far over", 4 * cap, State::Invalid},
  };
  for (const auto& item : cases) {
    // Fills a single header value so the head is exactly headSize bytes; the 4 subtracted is the
    // closing \r\n\r\n.
    std::string head = start + std::string(item.headSize - start.size() - 4, 'a') + "\r\n\r\n";
    ASSERT_EQ(head.size(), item.headSize);
    EXPECT_EQ(Parse(head), item.expected) << item.what;
    // In reads of 1000 bytes the outcome is the same.
    HttpHeadParser parser;
    State state = State::NeedMore;
    // Feeding stops as soon as the state leaves NeedMore, so nothing is fed after the head is
    // completed or refused.
    for (size_t at = 0; at < head.size() && state == State::NeedMore; at += 1000) {
      size_t consumed = 0;
      state = parser.Feed(reinterpret_cast<const uint8_t*>(head.data()) + at,
                          std::min<size_t>(1000, head.size() - at), consumed);
    }
    EXPECT_EQ(state, item.expected) << item.what << " in pieces";
  }
  // Without its end, a head under the cap waits for more.
  EXPECT_EQ(Parse(start + std::string(cap - start.size() - 1, 'a')), State::NeedMore);
}

TEST(WebSocketUpgrade, AcceptKeyAndRefusedRequests) {
  HttpHeadParser parser;
  size_t consumed = 0;
  ASSERT_EQ(FeedAll(parser, kUpgrade, consumed), State::Complete);
  std::string error;
  // The example of RFC 6455.
  EXPECT_EQ(WebSocketAcceptFor(parser.Head(), error), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");

  struct Case {
    const char* what;
    std::string from, to; // replaced in the upgrade request
    bool accepted;
  };
  // Each case edits one piece of the otherwise valid request. Accepted requests allow a token list
  // and any letter case in tokens. Refused requests must also leave an error text.
  const Case cases[] = {
      {"connection list", "Connection: Upgrade", "Connection: keep-alive, Upgrade", true},
      {"letter case of the tokens", "Upgrade: websocket", "Upgrade: WebSocket", true},
      {"POST", "GET /chat", "POST /chat", false},
      {"HTTP/1.0", "HTTP/1.1\r\nHost", "HTTP/1.0\r\nHost", false},
      {"no upgrade token", "Upgrade: websocket", "Upgrade: h2c", false},
      {"connection without upgrade", "Connection: Upgrade", "Connection: keep-alive", false},
      {"old protocol version", "Sec-WebSocket-Version: 13", "Sec-WebSocket-Version: 8", false},
      {"key of 17 bytes", "dGhlIHNhbXBsZSBub25jZQ==", "dGhlIHNhbXBsZSBub25jZXg=", false},
      {"key of 24 characters without padding",
       "dGhlIHNhbXBsZSBub25jZQ==", "dGhlIHNhbXBsZSBub25jZXhh", false},
      {"key not base64", "dGhlIHNhbXBsZSBub25jZQ==", "dGhlIHNhbXBsZSBub25j!Q==", false},
      {"no key",
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "X-Key: dGhlIHNhbXBsZSBub25jZQ==", false},
      {"two Host headers", "Host: 127.0.0.1\r\n", "Host: 127.0.0.1\r\nhost: evil.example\r\n",
       false},
  };
  for (const auto& item : cases) {
    std::string request = kUpgrade;
    // Only the first occurrence of `from` is replaced.
    size_t at = request.find(item.from);
    ASSERT_NE(at, std::string::npos) << item.what;
    request.replace(at, item.from.size(), item.to);
    HttpHeadParser changed;
    // Every edited request still parses, so each refusal comes from WebSocketAcceptFor's checks,
    // not from the parser.
    ASSERT_EQ(FeedAll(changed, request, consumed), State::Complete) << item.what;
    error.clear();
    EXPECT_EQ(WebSocketAcceptFor(changed.Head(), error).has_value(), item.accepted)
        << item.what << ": " << error;
    // The error text is filled exactly when the request is refused.
    EXPECT_EQ(error.empty(), item.accepted) << item.what;
  }
}

} // namespace
