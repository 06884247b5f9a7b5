// The receiving side of the WebSocket session over a channel that hands out prepared client
// bytes: what it answers on the wire to pings, closes and broken frames, and that bytes read
// behind the HTTP head count as the start of the stream.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/net/WebSocketSession.h"
#include "support/WebSocketClients.h"

using namespace pellion;
using test::ClientFrame;

namespace {

// Hands out the scripted input as reads, then reports WouldBlock, and keeps every write whole in
// written.
class ScriptedChannel : public ByteChannel {
public:
  explicit ScriptedChannel(std::string input) : input_(std::move(input)) {}
  std::string written;

  IoStatus Read(void* buffer, size_t count, size_t& done) override {
    // Zero bytes left means the script is used up; WouldBlock then tells the session there is
    // nothing more to read for now.
    done = std::min(count, input_.size() - offset_);
    if (done == 0)
      return IoStatus::WouldBlock;
    std::memcpy(buffer, input_.data() + offset_, done);
    offset_ += done;
    return IoStatus::Ok;
  }
  IoStatus Write(const void* buffer, size_t count, size_t& done) override {
    written.append(static_cast<const char*>(buffer), count);
    done = count;
    return IoStatus::Ok;
  }
  bool WaitReady(int) override { return true; }

private:
  std::string input_;
  size_t offset_ = 0;
};

} // namespace

TEST(WebSocketSessionReceive, AnswersOnTheWire) {
  struct Case {
    const char* name;
    std::string input;
    std::string answer; // what the session writes back
    bool goesOn;        // ProcessIncoming's result
  } cases[] = {
      {"ping gets its pong", ClientFrame(0x9, "pp"), "\x8a\x02pp", true},
      {"close is echoed with its reason",
       ClientFrame(0x8, "\x03\xe8"
                        "bye"),
       "\x88\x05\x03\xe8"
       "bye",
       false},
      {"empty close gets an empty close", ClientFrame(0x8, ""), std::string("\x88\x00", 2), false},
      {"protocol error", ClientFrame(0x3, "x"), "\x88\x02\x03\xea", false},
      {"invalid text", ClientFrame(0x1, "\xff"), "\x88\x02\x03\xef", false},
  };
  // Answers are unmasked server frames: 0x8a is a final pong and 0x88 a final close. The close
  // codes 0x03e8, 0x03ea and 0x03ef are 1000, 1002 and 1007, which RFC 6455 names normal closure,
  // protocol error and invalid payload data.
  for (const Case& c : cases) {
    ScriptedChannel channel(c.input);
    WebSocketSession session(channel);
    // False once a close ends the session, true while it can go on.
    EXPECT_EQ(session.ProcessIncoming(), c.goesOn) << c.name;
    EXPECT_EQ(channel.written, c.answer) << c.name;
  }
}

TEST(WebSocketSessionReceive, BytesBehindTheHeadStartTheStream) {
  std::string stream =
      ClientFrame(0x1, "first") + ClientFrame(0x2, "bin") + ClientFrame(0x1, "second");
  // The first initial bytes are passed in as already read behind the HTTP head and the rest come
  // through the channel, from none to all of the stream.
  for (size_t initial : {size_t(0), size_t(3), size_t(11), stream.size()}) {
    ScriptedChannel channel(stream.substr(initial));
    WebSocketSession session(channel,
                             std::vector<uint8_t>(stream.begin(), stream.begin() + initial));
    std::vector<std::string> events;
    session.OnText = [&](std::string text) { events.push_back(text); };
    // Non-final calls record their bytes, the final call records "end".
    session.OnBinaryPiece = [&](const uint8_t* data, size_t count, bool final, uint64_t) {
      events.push_back(final ? "end" : std::string(reinterpret_cast<const char*>(data), count));
    };
    EXPECT_TRUE(session.ProcessIncoming());
    EXPECT_EQ(events, (std::vector<std::string>{"first", "bin", "end", "second"})) << initial;
  }
}

TEST(WebSocketSessionReceive, OurCloseThenThePeersEndsTheSession) {
  ScriptedChannel channel(ClientFrame(0x8, "\x03\xe8"));
  WebSocketSession session(channel);
  // Our close with code 1000 is written first; the scripted peer close then answers it.
  ASSERT_TRUE(session.Close(1000));
  EXPECT_FALSE(session.Active());
  EXPECT_FALSE(session.ProcessIncoming());
  EXPECT_TRUE(session.CloseSent());
  EXPECT_TRUE(session.CloseReceived());
  EXPECT_EQ(channel.written, "\x88\x02\x03\xe8"); // one close only: no second answer
}
