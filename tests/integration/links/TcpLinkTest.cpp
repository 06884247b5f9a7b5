// TCP links to a loopback echo server that the allow list names.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "LinkPage.h"
#include "devices/links/TcpClient.h"
#include "platform/MainThread.h"
#include "server/SiteLists.h"
#include "server/SubscriberManager.h"
#include "support/DispatchingServer.h"
#include "support/EchoServer.h"
#include "support/Polling.h"

namespace pellion::test {
namespace {

// A loopback listener (IPv4 or IPv6) with a small receive buffer. Connects complete in its
// backlog; Stream accepts one connection and writes `total` bytes of a known pattern to it,
// counting what the kernel took.
class LoopbackPeer {
public:
  explicit LoopbackPeer(bool ipv6 = false) {
    listener_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_storage address{};
    socklen_t length;
    if (ipv6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
      in6->sin6_family = AF_INET6;
      in6->sin6_addr = in6addr_loopback;
      length = sizeof *in6;
    } else {
      auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
      in4->sin_family = AF_INET;
      in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *in4;
    }
    bound_ = bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
             listen(listener_, 4) == 0;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  }
  ~LoopbackPeer() {
    stop_ = true;
    if (streamer_.joinable())
      streamer_.join();
    if (connection_ >= 0)
      close(connection_);
    close(listener_);
  }
  bool Bound() const { return bound_; }
  int Port() const { return port_; }
  void Stream(size_t total) {
    streamer_ = std::thread([this, total] {
      pollfd waiter{listener_, POLLIN, 0};
      while (!stop_ && poll(&waiter, 1, 100) <= 0) {
      }
      if (stop_)
        return;
      connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      // What the kernel holds on this side stays small beside what the agent holds.
      int small = 16 * 1024;
      setsockopt(connection_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
      WritePattern(connection_, total, sent_, stop_);
    });
  }
  size_t Sent() const { return sent_; }
  // Accepts one connection and reads it at about 1.6 MB/s (16 KiB every 10 ms), counting what
  // it took, until it ends.
  void ReadSlowly() {
    streamer_ = std::thread([this] {
      pollfd waiter{listener_, POLLIN, 0};
      while (!stop_ && poll(&waiter, 1, 100) <= 0) {
      }
      if (stop_)
        return;
      connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      std::string buffer(16 * 1024, '\0');
      while (!stop_) {
        pollfd reader{connection_, POLLIN, 0};
        if (poll(&reader, 1, 100) <= 0)
          continue;
        ssize_t got = read(connection_, buffer.data(), buffer.size());
        if (got <= 0)
          return;
        sent_ += static_cast<size_t>(got);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }

private:
  int listener_ = -1;
  int connection_ = -1;
  int port_ = 0;
  bool bound_ = false;
  std::atomic<size_t> sent_{0};
  std::atomic<bool> stop_{false};
  std::thread streamer_;
};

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

// The queues of the established loopback connection to `port`, as the kernel lists them in
// /proc/net/tcp: what the server's end has sent that the link's end has not acknowledged, and
// what lies in the link's socket that its read thread has not taken.
struct LinkQueues {
  bool found = false;
  unsigned long unacknowledged = 0;
  unsigned long unread = 0;
};

LinkQueues QueuesOfConnectionTo(int port) {
  LinkQueues queues;
  bool serverEnd = false, linkEnd = false;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line); // the heading
  while (std::getline(table, line)) {
    unsigned localPort = 0, remotePort = 0, state = 0;
    unsigned long tx = 0, rx = 0;
    if (std::sscanf(line.c_str(), " %*d: %*x:%x %*x:%x %x %lx:%lx", &localPort, &remotePort, &state,
                    &tx, &rx) != 5 ||
        state != 1) // established
      continue;
    if (static_cast<int>(localPort) == port) {
      serverEnd = true;
      queues.unacknowledged = tx;
    } else if (static_cast<int>(remotePort) == port) {
      linkEnd = true;
      queues.unread = rx;
    }
  }
  queues.found = serverEnd && linkEnd;
  return queues;
}

// Looks at `condition` until it holds; true when it held before `deadline`.
bool HeldBefore(std::chrono::steady_clock::time_point deadline,
                const std::function<bool()>& condition) {
  for (;;) {
    const bool held = condition();
    const auto now = std::chrono::steady_clock::now();
    if (held || now >= deadline)
      return held && now < deadline;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The read thread hands bytes over once the stream has paused for kTcpReceivePause: pieces with
// shorter gaps make one data reply, a pause ends it. In an attempt, the second piece is sent
// once the read thread has taken the first; when it is in the link's socket less than the pause
// after the first one was sent, the read thread's wait for more cannot have run out. An attempt
// that the machine slowed down past that proves nothing and is made again.
TEST_F(TcpLink, BytesWithShortGapsGatherIntoOneReplyAndAPauseEndsIt) {
  Open();
  auto queues = [&] { return QueuesOfConnectionTo(server_.Port()); };
  constexpr int kAttempts = 20;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    page_.ClearFrames();
    const auto first = std::chrono::steady_clock::now();
    const auto pauseEnds = first + kTcpReceivePause;
    ASSERT_TRUE(server_.Send("0123456789"));
    bool inTime = HeldBefore(pauseEnds, [&] {
      LinkQueues now = queues();
      return now.found && now.unacknowledged == 0 && now.unread == 0;
    });
    if (inTime) {
      ASSERT_TRUE(server_.Send("abcde"));
      inTime = HeldBefore(pauseEnds, [&] {
        LinkQueues now = queues();
        return now.found && (now.unacknowledged == 0 || now.unread > 0);
      });
    } else {
      ASSERT_TRUE(server_.Send("abcde"));
    }
    EXPECT_EQ(page_.WaitForData("t", 15), "0123456789abcde");
    if (!inTime)
      continue;
    EXPECT_EQ(DataOf(page_.Frames(), "t"), std::vector<std::string>{"0123456789abcde"});
    // The reply left once the stream had paused: what comes after it is a reply of its own.
    ASSERT_TRUE(server_.Send("later"));
    EXPECT_EQ(page_.WaitForData("t", 20), "0123456789abcdelater");
    EXPECT_EQ(DataOf(page_.Frames(), "t"), (std::vector<std::string>{"0123456789abcde", "later"}));
    return;
  }
  GTEST_SKIP() << "the machine never let both pieces reach the link within the pause";
}

// An endpoint that reports without a pause (10 bytes every half pause: a scale or a sensor at
// 20 Hz) is heard while it sends: what has gathered goes to the page at the latest
// kLatestLinkDelivery after its first byte, not once the stream stops.
TEST_F(TcpLink, AStreamWithoutPausesIsDeliveredWhileItLasts) {
  Open();
  const auto pace = kTcpReceivePause / 2;
  // Ten deliveries' worth of stream; it ends early once the page has had three.
  const size_t most = 10 * static_cast<size_t>(kLatestLinkDelivery / pace);
  std::string sent;
  size_t pieces = 0;
  for (; pieces < most && DataOf(page_.Frames(), "t").size() < 3; ++pieces) {
    std::string piece(10, static_cast<char>('a' + pieces % 26));
    ASSERT_TRUE(server_.Send(piece));
    sent += piece;
    std::this_thread::sleep_for(pace); // the device's pace
  }
  EXPECT_LT(pieces, most) << "nothing came while the stream lasted";
  EXPECT_EQ(page_.WaitForData("t", sent.size()), sent);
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
      {{{"address", "[localhost]"}, {"port", 8080}}, "a name in brackets"},
      {{{"address", "127.0.0.1:80"}, {"port", 8080}}, "a colon outside an IPv6 address"},
      {{{"address", "[::1"}, {"port", 8080}}, "an unclosed bracket"},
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
  std::vector<Json> frames = page_.Frames();
  EXPECT_NE(std::find(frames.begin(), frames.end(), Closing("p")), frames.end());
}

TEST_F(TcpLink, IPv6AddressesAreCheckedInBracketsAndConnect) {
  LoopbackPeer peer(true);
  if (!peer.Bound())
    GTEST_SKIP() << "no IPv6 loopback here";
  std::string endpoint = "[::1]:" + std::to_string(peer.Port());
  page_.Send("a", "tcp", {{"address", "::1"}, {"port", peer.Port()}});
  EXPECT_EQ(page_.Frames(), Refusal("a", "Cannot connect to `" + endpoint +
                                             "` because it's not in the allow list."));
  AddSiteToList("[::1]:*", true);
  for (const char* address : {"::1", "[::1]"}) {
    page_.ClearFrames();
    page_.Send(address, "tcp", {{"address", address}, {"port", peer.Port()}});
    EXPECT_EQ(page_.Frames(), std::vector<Json>{Reply(address, {{"result", "Connected"}})})
        << address;
  }
}

TEST_F(TcpLink, AWriteThePeerDoesNotTakeGivesUpAndThePageIsServed) {
  LoopbackPeer peer; // never reads
  AddSiteToList("127.0.0.1:" + std::to_string(peer.Port()), true);
  page_.Send("w", "tcp", {{"address", "127.0.0.1"}, {"port", peer.Port()}});
  ASSERT_EQ(page_.Frames(), std::vector<Json>{Reply("w", {{"result", "Connected"}})});
  ExpectAWriteNotTakenToGiveUp(page_, "w", "tcp", "Could not send data. Error code: 110");
}

TEST(TcpClient, TheReceiveBufferSizeIsTheSocketsReceiveBuffer) {
  EchoServer server;
  for (int size : {4096, 8192, 65536}) {
    TTcpClient client;
    client.Address = "127.0.0.1";
    client.Port = server.Port();
    client.SetReceiveBufferSize(size);
    client.Connect();
    int buffer = 0;
    socklen_t length = sizeof buffer;
    ASSERT_EQ(getsockopt(client.Socket(), SOL_SOCKET, SO_RCVBUF, &buffer, &length), 0);
    // The kernel doubles what it is given, for its own bookkeeping.
    EXPECT_EQ(buffer, 2 * size);
  }
}

// A page that does not read while its endpoint streams: the link stops reading at its bound,
// so the endpoint stalls long before it has sent everything; once the page reads, every byte
// comes, in order.
TEST(TcpLinkOverWebSocket, AnEndpointStreamingToAPageThatDoesNotReadIsHeldBack) {
  constexpr size_t kTotal = 64 * 1024 * 1024;
  WebSocketLinkPage page;
  LoopbackPeer peer;
  AddSiteToList("127.0.0.1:" + std::to_string(peer.Port()), true);
  peer.Stream(kTotal);
  ASSERT_TRUE(page.Send("t", "tcp", {{"address", "127.0.0.1"}, {"port", peer.Port()}}));
  ExpectAStreamToWaitForThePage(
      page.Client(), "t", [&] { return peer.Sent(); }, kTotal);
}

// Opens the TCP link `id` of `page` to the loopback `port` (which the allow list names).
testing::AssertionResult ConnectTcpLink(WebSocketLinkPage& page, const std::string& id, int port) {
  if (!page.Send(id, "tcp", {{"address", "127.0.0.1"}, {"port", port}}))
    return testing::AssertionFailure() << "the request was not sent";
  Json answer = page.Next(id);
  if (answer != Reply(id, {{"result", "Connected"}}))
    return testing::AssertionFailure() << answer.dump();
  return testing::AssertionSuccess();
}

// "close" sent behind a write the endpoint does not take ends the link at once with the closing
// reply alone: the write does not wait out the stall first and no error reply comes.
TEST(TcpLinkOverWebSocket, CloseEndsAWaitingWriteWithOnlyTheClosingReply) {
  WebSocketLinkPage page;
  LoopbackPeer peer; // never reads
  AddSiteToList("127.0.0.1:" + std::to_string(peer.Port()), true);
  ASSERT_TRUE(ConnectTcpLink(page, "c", peer.Port()));
  ASSERT_TRUE(page.Send("c", "tcp", {{"data", std::string(16 * 1024 * 1024, 'w')}}));
  ASSERT_TRUE(page.Send("c", "tcp", {{"data", "after the write"}}));
  ASSERT_TRUE(page.Send("c", "tcp", {{"close", true}}));
  EXPECT_EQ(page.Receive(), Closing("c"));
  // Neither the data behind the write nor the close itself is answered; the page is served.
  std::vector<Json> next = page.Ask("v", "ping", Json::object());
  ASSERT_FALSE(next.empty());
  EXPECT_EQ(next.back(), Closing("v"));
}

// A page that writes 16 MiB at once to an echoing endpoint and reads its replies all along:
// while the link's write waits for the endpoint, which waits for its answers to be taken, the
// link's replies keep going to the page (and the reply bound keeps holding).
TEST(TcpLinkOverWebSocket, AWriteToAnEchoFarAboveTheReplyBoundComesBackWhole) {
  constexpr size_t kTotal = 16 * 1024 * 1024;
  WebSocketLinkPage page;
  EchoServer echo;
  AddSiteToList("127.0.0.1:" + std::to_string(echo.Port()), true);
  ASSERT_TRUE(ConnectTcpLink(page, "e", echo.Port()));
  auto letterAt = [](size_t i) { return static_cast<char>('a' + i % 26); };
  std::string bytes(kTotal, '\0');
  for (size_t i = 0; i < kTotal; ++i)
    bytes[i] = letterAt(i);
  ASSERT_TRUE(page.Send("e", "tcp", {{"data", bytes}}));
  size_t received = 0;
  bool inOrder = true;
  std::vector<std::string> others;
  while (received < kTotal && others.empty()) {
    Json frame = page.Receive();
    ASSERT_FALSE(frame.is_null()) << "after " << received << " bytes";
    if (frame.value("id", "") != "e" || !frame["data"].is_object() ||
        !frame["data"].contains("data")) {
      others.push_back(frame.dump());
      continue;
    }
    const std::string& data = frame["data"]["data"].get_ref<const std::string&>();
    for (size_t i = 0; i < data.size() && inOrder; ++i)
      inOrder = data[i] == letterAt(received + i);
    received += data.size();
  }
  EXPECT_EQ(others, std::vector<std::string>{});
  EXPECT_EQ(received, kTotal);
  EXPECT_TRUE(inOrder);
}

// A page's string cut inside an emoji reaches the agent as a surrogate's escape without its
// other half, in the data text (JSON.stringify twice) or in the message itself: the write goes
// on with U+FFFD in its place and the page keeps its connection.
TEST(TcpLinkOverWebSocket, ALoneSurrogateIsWrittenAsTheReplacementCharacter) {
  WebSocketLinkPage page;
  EchoServer endpoint(false);
  AddSiteToList("127.0.0.1:" + std::to_string(endpoint.Port()), true);
  ASSERT_TRUE(ConnectTcpLink(page, "t", endpoint.Port()));
  ASSERT_TRUE(page.Client().Client().SendText(
      R"({"id":"t","type":"tcp","data":"{\"data\":\"a\\ud800b\"}"})"));
  ASSERT_TRUE(page.Client().Client().SendText(
      R"({"id":"t","type":"tcp","data":"{\"data\":\"c\udc00d\"}"})"));
  std::vector<Json> pong = page.Ask("p", "ping", Json::object());
  ASSERT_FALSE(pong.empty()) << "the connection was closed";
  EXPECT_EQ(pong.back(), Closing("p"));
  const std::string expected = "a\xEF\xBF\xBD"
                               "bc\xEF\xBF\xBD"
                               "d";
  EXPECT_TRUE(WaitUntil([&] { return endpoint.Received().size() >= expected.size(); },
                        std::chrono::seconds(60)));
  EXPECT_EQ(endpoint.Received(), expected);
}

// The frames of `page` up to the closing reply of `id`, each parsed as a page would; false when
// it does not come while data keeps coming for `most`.
bool ClosingReplyComes(WebSocketLinkPage& page, const std::string& id,
                       std::chrono::seconds most = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + most;
  while (std::chrono::steady_clock::now() < deadline) {
    Json frame = page.Receive();
    if (frame.is_null())
      return false;
    if (frame == Closing(id))
      return true;
  }
  return false;
}

// Opens `count` links of `page` (ids `prefix` and a number) to endpoints that each stream
// `total` bytes.
testing::AssertionResult OpenStreamingLinks(WebSocketLinkPage& page, const std::string& prefix,
                                            int count, size_t total,
                                            std::vector<std::unique_ptr<LoopbackPeer>>& peers) {
  for (int i = 0; i < count; ++i) {
    peers.push_back(std::make_unique<LoopbackPeer>());
    AddSiteToList("127.0.0.1:" + std::to_string(peers.back()->Port()), true);
    peers.back()->Stream(total);
    if (!page.Send(prefix + std::to_string(i), "tcp",
                   {{"address", "127.0.0.1"}, {"port", peers.back()->Port()}}))
      return testing::AssertionFailure() << "link " << i << " was not asked for";
  }
  return testing::AssertionSuccess();
}

// Six endpoints flood a page that reads as fast as it can: its pings and each link's "close"
// are read and answered between the links' data, while the endpoints still send.
TEST(TcpLinkOverWebSocket, APageIsServedBetweenTheDataOfItsFloodingLinks) {
  constexpr int kLinks = 6;
  constexpr size_t kEndless = size_t(1) << 40;
  WebSocketLinkPage page;
  std::vector<std::unique_ptr<LoopbackPeer>> peers;
  ASSERT_TRUE(OpenStreamingLinks(page, "f", kLinks, kEndless, peers));
  // The page reads as fast as it can; the links flood before it asks.
  size_t received = 0;
  while (received < 32 * 1024 * 1024) {
    auto text = page.Client().Client().Receive(60000);
    ASSERT_TRUE(text) << "after " << received << " bytes";
    received += text->size();
  }
  for (int ping = 0; ping < 5; ++ping) {
    const std::string id = "p" + std::to_string(ping);
    ASSERT_TRUE(page.Send(id, "ping", Json::object()));
    EXPECT_TRUE(ClosingReplyComes(page, id)) << id << " was not answered while the links flood";
  }
  for (int i = 0; i < kLinks; ++i) {
    const std::string id = "f" + std::to_string(i);
    ASSERT_TRUE(page.Send(id, "tcp", {{"close", true}}));
    EXPECT_TRUE(ClosingReplyComes(page, id)) << id << " was not closed while the others flood";
  }
}

// A write far over what the page once let a link hold (16 MiB to an endpoint reading 1.6 MB/s)
// holds that link only: the page's ping is answered while the write goes on, and "close" ends
// the link with the closing reply alone, the rest of the write dropped.
TEST(TcpLinkOverWebSocket, ALargeWriteToASlowEndpointHoldsOnlyItsLink) {
  constexpr size_t kWrite = 16 * 1024 * 1024;
  WebSocketLinkPage page;
  LoopbackPeer peer;
  AddSiteToList("127.0.0.1:" + std::to_string(peer.Port()), true);
  peer.ReadSlowly();
  ASSERT_TRUE(ConnectTcpLink(page, "w", peer.Port()));
  ASSERT_TRUE(page.Send("w", "tcp", {{"data", std::string(kWrite, 'w')}}));
  std::vector<Json> pong = page.Ask("p", "ping", Json::object());
  ASSERT_FALSE(pong.empty());
  EXPECT_EQ(pong.front().value("id", ""), "p") << pong.front().dump();
  EXPECT_EQ(pong.back(), Closing("p"));
  EXPECT_LT(peer.Sent(), kWrite / 2) << "the page was answered only once the write had gone on";
  ASSERT_TRUE(page.Send("w", "tcp", {{"close", true}}));
  EXPECT_EQ(page.Next("w"), Closing("w"));
  const size_t atClose = peer.Sent();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // What was already on its way in the kernel's buffers may still come; the queue does not.
  EXPECT_LT(peer.Sent() - atClose, size_t(4) * 1024 * 1024);
}

// However many links flood a page that does not read, what the agent holds for it stays within
// one bound: the endpoints together stall far below what each link once held on its own.
TEST(TcpLinkOverWebSocket, ManyLinksToAPageThatDoesNotReadStayWithinOneBound) {
  constexpr int kLinks = 20;
  constexpr size_t kEach = 64 * 1024 * 1024;
  // The links' bound, the page's replies, and what the sockets between hold (the page's
  // connection's own kernel buffers most); each link once held 4-5 MiB on its own.
  constexpr size_t kFarAboveOneBound = 40 * 1024 * 1024;
  WebSocketLinkPage page;
  std::vector<std::unique_ptr<LoopbackPeer>> peers;
  ASSERT_TRUE(OpenStreamingLinks(page, "m", kLinks, kEach, peers));
  auto sent = [&] {
    size_t all = 0;
    for (auto& peer : peers)
      all += peer->Sent();
    return all;
  };
  const size_t stalled = WaitForTheDevicesToStall(sent, kFarAboveOneBound);
  EXPECT_LT(stalled, kFarAboveOneBound) << "the endpoints stalled at " << stalled;
  std::printf("The endpoints stalled at %zu bytes\n", stalled);
  // The page is still served.
  std::vector<Json> pong = page.Ask("p", "ping", Json::object());
  ASSERT_FALSE(pong.empty());
  EXPECT_EQ(pong.back(), Closing("p"));
}

// A page that goes while its links' read threads wait for the main thread: every link is told
// to end at once, so each endpoint sees its connection end before any link has been waited for.
TEST(TcpLinks, APageThatGoesEndsAllItsLinksTogether) {
  constexpr int kLinks = 3;
  LinkPage page;
  std::vector<std::unique_ptr<EchoServer>> endpoints;
  for (int i = 0; i < kLinks; ++i) {
    endpoints.push_back(std::make_unique<EchoServer>());
    AddSiteToList("127.0.0.1:" + std::to_string(endpoints.back()->Port()), true);
    page.Send("e" + std::to_string(i), "tcp",
              {{"address", "127.0.0.1"}, {"port", endpoints.back()->Port()}});
    ASSERT_TRUE(endpoints.back()->WaitForConnection());
  }
  // The main thread is held: each link's read thread waits there with its hand-over.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  GetMainThread().Post([released] { released.wait(); });
  for (auto& endpoint : endpoints)
    ASSERT_TRUE(endpoint->Send("x"));
  std::thread going([&] { page.Close(); });
  bool allEnded = WaitUntil(
      [&] {
        for (auto& endpoint : endpoints)
          if (!endpoint->PeerClosed())
            return false;
        return true;
      },
      std::chrono::seconds(60));
  release.set_value();
  going.join();
  EXPECT_TRUE(allEnded) << "the links ended one after the other";
}

} // namespace
} // namespace pellion::test
