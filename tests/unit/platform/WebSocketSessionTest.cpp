// The sending side of the WebSocket session over a channel that records its writes: small frames
// are gathered into one write, large ones keep their order behind them, and a channel that takes
// a few bytes at a time or would block still gets every byte once, in order.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/WebSocketSession.h"
#include "support/WebSocketClients.h"

using namespace pellion;

namespace {

class RecordingChannel : public ByteChannel {
public:
  // At most this many bytes per write; every other write would block when `stutter` is set.
  size_t maxWrite = SIZE_MAX;
  bool stutter = false;
  std::vector<std::string> writes;

  // What the next reads give (then they would block).
  std::string incoming;

  IoStatus Read(void* buffer, size_t count, size_t& done) override {
    done = std::min(count, incoming.size());
    if (done == 0)
      return IoStatus::WouldBlock;
    std::copy_n(incoming.data(), done, static_cast<char*>(buffer));
    incoming.erase(0, done);
    return IoStatus::Ok;
  }
  IoStatus Write(const void* buffer, size_t count, size_t& done) override {
    if (stutter && (calls_++ % 2 == 0))
      return IoStatus::WouldBlock;
    done = std::min(count, maxWrite);
    writes.emplace_back(static_cast<const char*>(buffer), done);
    return IoStatus::Ok;
  }
  bool WaitReady(int) override { return true; }
  std::string All() const {
    std::string all;
    for (const auto& write : writes)
      all += write;
    return all;
  }

private:
  size_t calls_ = 0;
};

// An unmasked server frame.
std::string Frame(uint8_t opcode, const std::string& payload, bool final = true) {
  std::string frame(1, static_cast<char>((final ? 0x80 : 0) | opcode));
  if (payload.size() < 126) {
    frame += static_cast<char>(payload.size());
  } else if (payload.size() < 65536) {
    frame += static_cast<char>(126);
    frame += static_cast<char>(payload.size() >> 8);
    frame += static_cast<char>(payload.size() & 0xff);
  } else {
    frame += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8)
      frame += static_cast<char>((uint64_t(payload.size()) >> shift) & 0xff);
  }
  return frame + payload;
}

// A message source that hands out its bytes in pieces of at most `piece`.
class PieceSource : public IMessageSource {
public:
  PieceSource(std::string bytes, size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
  ssize_t Read(uint8_t* into, size_t length, bool& end) override {
    size_t count = std::min({length, piece_, bytes_.size() - at_});
    std::copy_n(bytes_.data() + at_, count, into);
    at_ += count;
    end = at_ == bytes_.size();
    return static_cast<ssize_t>(count);
  }

private:
  std::string bytes_;
  size_t piece_;
  size_t at_ = 0;
};

std::string StreamedPayload(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(i * 7 + 3);
  return bytes;
}

// `payload` as the frames of a streamed binary message: full ones, the last one final.
std::string ExpectedStreamedFrames(const std::string& payload) {
  std::string frames;
  size_t at = 0;
  do {
    std::string part = payload.substr(at, WebSocketSession::kStreamedFrameSize);
    at += part.size();
    frames += Frame(frames.empty() ? 2 : 0, part, at == payload.size());
  } while (at < payload.size());
  return frames;
}

} // namespace

TEST(WebSocketSession, QueuedSmallMessagesLeaveInOneWrite) {
  RecordingChannel channel;
  WebSocketSession session(channel);
  ASSERT_TRUE(session.QueueText(R"({ "id" : "1", "pong" : null })"));
  ASSERT_TRUE(session.QueueText(R"({ "id" : "1", "last" : true })"));
  EXPECT_TRUE(channel.writes.empty()); // nothing leaves before the flush
  ASSERT_TRUE(session.Flush());
  ASSERT_EQ(channel.writes.size(), 1u);
  EXPECT_EQ(channel.writes[0], Frame(1, R"({ "id" : "1", "pong" : null })") +
                                   Frame(1, R"({ "id" : "1", "last" : true })"));
}

TEST(WebSocketSession, EveryByteArrivesOnceInOrder) {
  std::string large(100000, '\0');
  for (size_t i = 0; i < large.size(); ++i)
    large[i] = static_cast<char>(i * 7 + 3);
  // A large text is taken as it is, behind its own header.
  std::string text(70000, 'x');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char>('a' + i % 26);
  std::string expected = Frame(1, "first") + Frame(2, large) + Frame(1, text) + Frame(1, "last");
  struct Case {
    const char* name;
    size_t maxWrite;
    bool stutter;
  } cases[] = {
      {"whole writes", SIZE_MAX, false},
      {"three bytes a write", 3, false},
      {"every other write blocks", 4096, true},
  };
  for (const Case& c : cases) {
    RecordingChannel channel;
    channel.maxWrite = c.maxWrite;
    channel.stutter = c.stutter;
    WebSocketSession session(channel);
    ASSERT_TRUE(session.QueueText("first")) << c.name;
    ASSERT_TRUE(session.QueueBinary(reinterpret_cast<const uint8_t*>(large.data()), large.size()))
        << c.name;
    ASSERT_TRUE(session.QueueText(text)) << c.name;
    ASSERT_TRUE(session.SendText("last")) << c.name;
    EXPECT_EQ(channel.All(), expected) << c.name;
  }
}

// A large message's start fills the write of the small ones before it (a whole TLS record),
// its rest goes out from where it lies.
TEST(WebSocketSession, ALargeMessageFillsTheGatheredWrite) {
  RecordingChannel channel;
  WebSocketSession session(channel);
  const std::string text(100000, 't');
  ASSERT_TRUE(session.QueueText("small"));
  ASSERT_TRUE(session.SendText(text));
  ASSERT_EQ(channel.writes.size(), 2u);
  EXPECT_EQ(channel.writes[0].size(), 16384u);
  EXPECT_EQ(channel.All(), Frame(1, "small") + Frame(1, text));
}

TEST(WebSocketSession, AStreamedMessageLeavesInLargeFramesInItsPlace) {
  const size_t frame = WebSocketSession::kStreamedFrameSize;
  struct Case {
    const char* name;
    size_t size, piece, maxWrite;
    bool stutter;
  } cases[] = {
      {"four frames and a bit", 4 * frame + 5, 4096, SIZE_MAX, false},
      {"exactly two frames", 2 * frame, frame, SIZE_MAX, false},
      {"a small message", 100, 7, SIZE_MAX, false},
      {"empty", 0, 1, SIZE_MAX, false},
      {"a source of odd pieces, a channel of odd writes", frame + 1000, 999, 65537, true},
  };
  for (const Case& c : cases) {
    RecordingChannel channel;
    channel.maxWrite = c.maxWrite;
    channel.stutter = c.stutter;
    WebSocketSession session(channel);
    const std::string payload = StreamedPayload(c.size);
    ASSERT_TRUE(session.QueueText("first")) << c.name;
    ASSERT_TRUE(session.QueueBinarySource(std::make_shared<PieceSource>(payload, c.piece)))
        << c.name;
    ASSERT_TRUE(session.QueueText("last")) << c.name;
    ASSERT_TRUE(session.Flush()) << c.name;
    EXPECT_TRUE(channel.All() ==
                Frame(1, "first") + ExpectedStreamedFrames(payload) + Frame(1, "last"))
        << c.name;
  }
}

// Control frames (here the answer to a ping) go between the data frames of a streamed message,
// never into one.
TEST(WebSocketSession, APongGoesBetweenTheFramesOfAStreamedMessage) {
  RecordingChannel channel;
  channel.maxWrite = 1000;
  channel.stutter = true;
  WebSocketSession session(channel);
  const std::string payload = StreamedPayload(3 * WebSocketSession::kStreamedFrameSize);
  ASSERT_TRUE(session.QueueBinarySource(std::make_shared<PieceSource>(payload, payload.size())));
  // The flush stops part of the way into the first frame.
  size_t waits = 0;
  EXPECT_FALSE(session.Flush([&] { return ++waits == 10; }));
  ASSERT_GT(channel.All().size(), 0u);
  ASSERT_LT(channel.All().size(), WebSocketSession::kStreamedFrameSize);
  channel.incoming = test::ClientFrame(9, "are you there");
  ASSERT_TRUE(session.ProcessIncoming());
  const std::string streamed = ExpectedStreamedFrames(payload);
  const size_t firstFrame = WebSocketSession::kStreamedFrameSize + 10;
  EXPECT_TRUE(channel.All() == streamed.substr(0, firstFrame) + Frame(10, "are you there") +
                                   streamed.substr(firstFrame));
}
