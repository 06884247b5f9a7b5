// The sending side of the WebSocket session over a channel that records its writes: small frames
// are gathered into one write, large ones keep their order behind them, and a channel that takes
// a few bytes at a time or would block still gets every byte once, in order.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/net/WebSocketSession.h"

using namespace pellion;

namespace {

class RecordingChannel : public ByteChannel {
public:
  // At most this many bytes per write; every other write would block when `stutter` is set.
  size_t maxWrite = SIZE_MAX;
  bool stutter = false;
  std::vector<std::string> writes;

  IoStatus Read(void*, size_t, size_t& done) override {
    done = 0;
    return IoStatus::WouldBlock;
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
std::string Frame(uint8_t opcode, const std::string& payload) {
  std::string frame(1, static_cast<char>(0x80 | opcode));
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
  std::string expected = Frame(1, "first") + Frame(2, large) + Frame(1, "last");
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
    ASSERT_TRUE(session.SendText("last")) << c.name;
    EXPECT_EQ(channel.All(), expected) << c.name;
  }
}
