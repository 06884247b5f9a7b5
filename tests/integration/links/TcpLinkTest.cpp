// TCP links to a loopback echo server that the allow list names.
#include <gtest/gtest.h>

#include <thread>

#include "LinkPage.h"
#include "server/SiteLists.h"
#include "support/EchoServer.h"
#include "support/Polling.h"

namespace pellion::test {
namespace {

class TcpLink : public testing::Test {
protected:
  std::string Endpoint() const { return "127.0.0.1:" + std::to_string(server_.Port()); }
  Json Request() const { return {{"address", "127.0.0.1"}, {"port", server_.Port()}}; }
  void Open() {
    AddSiteToList(Endpoint(), true);
    page_.Send("t", "tcp", Request());
    ASSERT_EQ(page_.Frames(), std::vector<Json>{Reply("t", {{"result", "Connected"}})});
    ASSERT_TRUE(server_.WaitForConnection());
    page_.ClearFrames();
  }

  LinkPage page_;
  EchoServer server_;
};

TEST_F(TcpLink, DataGoesBothWays) {
  Open();
  page_.Send("t", "tcp", {{"data", "hello"}});
  EXPECT_EQ(page_.WaitForData("t", 5), "hello");
  // Bytes of the endpoint come as their code points: always a valid text frame.
  ASSERT_TRUE(server_.Send(std::string("\xE9\x00\xFF", 3)));
  EXPECT_EQ(page_.WaitForData("t", 8), std::string("hello\xC3\xA9\x00\xC3\xBF", 10));
  EXPECT_EQ(server_.Received(), "hello");
}

TEST_F(TcpLink, ASteadyStreamArrivesInPiecesOfAtMostOneMebibyte) {
  Open();
  std::string stream;
  for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i)
    stream += static_cast<char>('a' + i % 26);
  ASSERT_TRUE(server_.Send(stream));
  EXPECT_EQ(page_.WaitForData("t", stream.size()), stream);
  std::vector<std::string> pieces = DataOf(page_.Frames(), "t");
  EXPECT_GE(pieces.size(), 3u);
  for (const std::string& piece : pieces)
    EXPECT_LE(piece.size(), 1024u * 1024u + 8192u);
}

TEST_F(TcpLink, RefusedParameters) {
  const char* invalid = "TCP Comm required parameters were not specified or are invalid";
  struct Case {
    Json data;
    const char* why;
  } cases[] = {
      {{{"address", "127.0.0.1"}, {"port", 0}}, "port 0"},
      {{{"address", "127.0.0.1"}, {"port", "8080"}}, "port as text"},
      {{{"address", "127.0.0.1"}, {"port", 70000}}, "port beyond 65535"},
      {{{"port", 8080}}, "no address"},
      {{{"address", "evil.example/x@127.0.0.1"}, {"port", 8080}}, "slash and at sign"},
      {{{"address", "127.0.0.1#.allowed.example"}, {"port", 8080}}, "hash"},
      {{{"address", "[::1]"}, {"port", 8080}}, "brackets"},
      {{{"address", "127.0.0.1?x"}, {"port", 8080}}, "question mark"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string id = "r" + std::to_string(n++);
    page_.ClearFrames();
    page_.Send(id, "tcp", c.data);
    EXPECT_EQ(page_.Frames(), Refusal(id, invalid)) << c.why;
  }
}

TEST_F(TcpLink, AnEndpointNotOnTheAllowListIsRefused) {
  std::string text = "Cannot connect to `" + Endpoint() + "` because it's not in the allow list.";
  page_.Send("a", "tcp", Request());
  EXPECT_EQ(page_.Frames(), Refusal("a", text));
  AddSiteToList(Endpoint(), false);
  page_.ClearFrames();
  page_.Send("b", "tcp", Request());
  EXPECT_EQ(page_.Frames(), Refusal("b", text));
}

TEST_F(TcpLink, AClosedPortIsRefusedWithTheSocketsError) {
  int closed = FreeLocalPort();
  std::string endpoint = "127.0.0.1:" + std::to_string(closed);
  AddSiteToList(endpoint, true);
  page_.Send("c", "tcp", {{"address", "127.0.0.1"}, {"port", closed}});
  EXPECT_EQ(page_.Frames(), Refusal("c", "Could not connect to `" + endpoint + "` - Error: 111"));
}

TEST_F(TcpLink, NoReplyAfterClose) {
  Open();
  page_.Send("t", "tcp", {{"close", true}});
  EXPECT_EQ(page_.Frames(), std::vector<Json>{Closing("t")});
  // The endpoint's connection is closed at once.
  EXPECT_TRUE(WaitUntil([&] { return server_.PeerClosed(); }, std::chrono::seconds(60)));
  server_.Send("late");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(page_.Frames(), std::vector<Json>{Closing("t")});
}

TEST_F(TcpLink, ThePeerClosingEndsTheReadThreadQuietly) {
  int before = ThreadCount();
  Open();
  EXPECT_EQ(ThreadCount(), before + 1);
  server_.CloseConnection();
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == before; }, std::chrono::seconds(60)));
  EXPECT_TRUE(page_.Frames().empty());
  // A later write reaches a socket the peer has closed: it fails with an error reply (once the
  // kernel has seen the reset) or goes nowhere; it never closes the page's connection.
  page_.Send("t", "tcp", {{"data", "x"}});
  page_.Send("p", "ping", Json::object());
  EXPECT_EQ(page_.Frames().back(), Closing("p"));
}

} // namespace
} // namespace pellion::test
