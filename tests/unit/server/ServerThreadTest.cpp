// The connection server against real clients: Python's websockets, openssl s_client and raw
// sockets for exact bytes.

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/InputLimits.h"
#include "platform/MainThread.h"
#include "server/ServerThread.h"
#include "server/SocketUtils.h"
#include "server/TlsSettings.h"
#include "support/ResidentSize.h"
#include "support/TestCertificates.h"
#include "support/TestSupport.h"
#include "support/WebSocketClients.h"
#include "support/WsTestClient.h"

namespace pellion {
namespace {

using test::GetTestCertificates;

constexpr const char* kAllowedOrigin = "https://page.example";
constexpr const char* kBlockedOrigin = "https://blocked.example";
// A site on neither list: its connections wait for the answer in asked_.
constexpr const char* kAskedOrigin = "https://asked.example";

std::string Sha256Hex(const ByteBuffer& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes.Data(), bytes.Size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (unsigned char c : digest) {
    text += hex[c >> 4];
    text += hex[c & 15];
  }
  return text;
}

template <typename Condition> bool WaitFor(Condition condition, int timeoutMs = 20000) {
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    if (condition())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

class ServerThreadTest : public ::testing::Test {
protected:
  void SetUp() override {
    mainThread_ = std::make_shared<LoopMainThread>();
    SetMainThread(mainThread_);
    masterPort_ = test::FreeLocalPort();
  }

  void TearDown() override {
    // Connection threads add workers under the lock; the client's end says nothing about them.
    std::vector<std::thread> workers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      workers.swap(workers_);
    }
    for (auto& worker : workers)
      worker.join();
    listener_.reset();
    mainThread_->Stop();
    SetMainThread(nullptr);
  }

  // Starts a listener whose connection event accepts every origin but the blocked one, answers
  // the info path getClientAppInfo, and echoes text messages through OnText.
  void StartListener(bool useTls, bool waitForMaster = true) {
    listener_ = std::make_unique<THTTPSServerListeningThread>(masterPort_);
    listener_->UseTLS = useTls;
    listener_->CertStorage = GetTestCertificates().credentials;
    listener_->SslTlsVersions = versions_;
    listener_->CipherSuites = cipherSuites_;
    listener_->Events.OnConnect =
        [this](const std::string& origin, const std::shared_ptr<IWebSocketConnection>& connection,
               std::string& firstText) { return Connect(origin, connection, firstText); };
    listener_->Events.OnStatus = [this](TServerStatus status) {
      std::lock_guard<std::mutex> lock(mutex_);
      statuses_.push_back(status);
    };
    listener_->Events.OnLog = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      logLines_.push_back(line);
    };
    listener_->Events.OnMasterPortProblem = [this](const std::string& problem) {
      std::lock_guard<std::mutex> lock(mutex_);
      portProblems_.push_back(problem);
    };
    listener_->Start();
    ASSERT_TRUE(WaitFor([&] { return listener_->OwnPort() != 0; }));
    if (waitForMaster) {
      ASSERT_TRUE(WaitFor([&] { return listener_->IsMaster(); }));
    }
  }

  TConnectAnswer Connect(const std::string& origin,
                         const std::shared_ptr<IWebSocketConnection>& connection,
                         std::string& firstText) {
    EXPECT_TRUE(mainThread_->IsMainThread());
    if (origin == kAskedOrigin) {
      std::lock_guard<std::mutex> lock(mutex_);
      asked_->AddWaiter();
      return TConnectAnswer(asked_);
    }
    if (connection->RequestPath().find("getClientAppInfo") != std::string::npos) {
      firstText = R"({"info":"about"})";
      return true;
    }
    if (origin == kBlockedOrigin)
      return false;
    firstText = R"({"connection":"CONNECTED"})";
    std::weak_ptr<IWebSocketConnection> weak = connection;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lastAccepted_ = std::static_pointer_cast<THTTPSServerThread>(connection);
    }
    connection->OnTextMessage = [this, weak](const std::string& text) {
      if (auto live = weak.lock())
        OnText(*live, text);
    };
    connection->OnBinaryMessage = [this, weak](std::shared_ptr<TMemoryStream> message) {
      ++binaryMessages_;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        binaryMemory_.push_back(message->Bytes().Data());
      }
      if (auto live = weak.lock())
        live->SendText(std::to_string(message->GetSize()) + " " + Sha256Hex(message->Bytes()));
    };
    return true;
  }

  virtual void OnText(IWebSocketConnection& connection, const std::string& text) {
    connection.SendText("echo:" + text);
  }

  std::string Url(const std::string& path, bool tls, int port = 0) const {
    return std::string(tls ? "wss" : "ws") +
           "://127.0.0.1:" + std::to_string(port ? port : listener_->OwnPort()) + path;
  }

  std::vector<Json> Client(const std::string& url, std::vector<std::string> args) {
    args.insert(args.end(), {"--cafile", GetTestCertificates().caPath});
    return test::RunWsClient(url, args);
  }

  // The first text on the master port from an in-process client whose first bytes follow the
  // connect at once: the first byte decides only when it comes within 100 ms of the accept, and
  // a loaded machine may still delay it (the configured mode then applies), hence the retries.
  std::string PromptFirstText(bool tls) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      test::WsTestClient client;
      if (client.Open(masterPort_, tls, "/", kAllowedOrigin))
        if (auto text = client.Receive(20000))
          return *text;
    }
    return "none";
  }

  // A page on a raw socket of the own port (plain), upgraded and past its first text; null when
  // it is not served.
  std::unique_ptr<TcpSocket> OpenRawPage() {
    auto socket = test::RawConnect(listener_->OwnPort());
    std::string upgrade =
        test::UpgradeRequest("/", std::string("Origin: ") + kAllowedOrigin + "\r\n");
    if (!socket || !socket->SendAll(upgrade.data(), upgrade.size()) ||
        test::ReadHttpHead(*socket).substr(0, 12) != "HTTP/1.1 101" ||
        !test::ReadServerFrame(*socket))
      return nullptr;
    return socket;
  }

  // Passes of the last accepted connection's loop (0 when none is live).
  uint64_t PassesOfLast() {
    std::lock_guard<std::mutex> lock(mutex_);
    auto live = lastAccepted_.lock();
    return live ? live->Passes() : 0;
  }

  // Times the last accepted connection held the page back (-1 when none is live).
  int ReadingHoldsOfLast() {
    std::lock_guard<std::mutex> lock(mutex_);
    auto live = lastAccepted_.lock();
    return live ? live->ReadingHolds() : -1;
  }

  std::shared_ptr<LoopMainThread> mainThread_;
  std::weak_ptr<THTTPSServerThread> lastAccepted_;
  std::unique_ptr<THTTPSServerListeningThread> listener_;
  int masterPort_ = 0;
  TlsVersionSet versions_;
  std::string cipherSuites_;
  std::mutex mutex_;
  std::vector<TServerStatus> statuses_;
  std::vector<std::string> logLines_;
  std::vector<std::string> portProblems_;
  std::atomic<int> binaryMessages_{0};
  std::vector<const uint8_t*> binaryMemory_; // where each binary message was received
  std::vector<std::thread> workers_;
  std::shared_ptr<TDeferredAnswer> asked_ = std::make_shared<TDeferredAnswer>();
};

Json TextEvent(const std::string& text) {
  return Json{{"text", text}};
}
Json CloseEvent(int code) {
  return Json{{"close", code}};
}

TEST_F(ServerThreadTest, InfoPathGetsOneTextFrameThenNormalClose) {
  StartListener(true);
  auto events = Client(Url("/x/getClientAppInfo?a=1", true), {"--origin", kBlockedOrigin});
  EXPECT_EQ(events, (std::vector<Json>{TextEvent(R"({"info":"about"})"), CloseEvent(1000)}));
}

TEST_F(ServerThreadTest, AcceptedPageGetsFirstFrameAndEchoes) {
  StartListener(true);
  auto events = Client(Url("/", true), {"--origin", kAllowedOrigin, "--send", "hello", "--send",
                                        "again", "--expect", "3"});
  EXPECT_EQ(events,
            (std::vector<Json>{TextEvent(R"({"connection":"CONNECTED"})"), TextEvent("echo:hello"),
                               TextEvent("echo:again"), CloseEvent(1000)}));
}

class OrderedRepliesTest : public ServerThreadTest {
protected:
  void OnText(IWebSocketConnection& connection, const std::string& text) override {
    for (int i = 1; i <= 3; ++i)
      connection.SendText(text + std::to_string(i));
    // Nothing went out yet: replies of a running handler wait for the end of the pass.
    queuedWhileRunning_ = static_cast<THTTPSServerThread&>(connection).PendingCount();
  }
  std::atomic<size_t> queuedWhileRunning_{0};
};

TEST_F(OrderedRepliesTest, HandlerRepliesArriveInSendOrderAfterTheHandlerReturns) {
  StartListener(false);
  auto events =
      Client(Url("/", false), {"--origin", kAllowedOrigin, "--send", "r", "--expect", "4"});
  EXPECT_EQ(events, (std::vector<Json>{TextEvent(R"({"connection":"CONNECTED"})"), TextEvent("r1"),
                                       TextEvent("r2"), TextEvent("r3"), CloseEvent(1000)}));
  EXPECT_EQ(queuedWhileRunning_.load(), 3u);
}

class LateReplyTest : public ServerThreadTest {
protected:
  void OnText(IWebSocketConnection& connection, const std::string&) override {
    auto live = std::static_pointer_cast<THTTPSServerThread>(
        static_cast<THTTPSServerThread&>(connection).shared_from_this());
    std::lock_guard<std::mutex> lock(mutex_);
    workers_.emplace_back([live] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      live->SendText("from another thread");
    });
  }
};

TEST_F(LateReplyTest, ReplyFromAnotherThreadReachesAnIdlePage) {
  StartListener(true);
  auto events =
      Client(Url("/", true), {"--origin", kAllowedOrigin, "--send", "go", "--expect", "2"});
  EXPECT_EQ(events, (std::vector<Json>{TextEvent(R"({"connection":"CONNECTED"})"),
                                       TextEvent("from another thread"), CloseEvent(1000)}));
}

// A page that sends and never reads: while the connection's unsent replies pass their bound it
// stops reading the page, so TCP holds the page back instead of the agent holding all it sent
// and all its replies; once the page reads, every reply comes, in order.
TEST_F(ServerThreadTest, APageThatDoesNotReadIsHeldBackAndThenGetsEveryReplyInOrder) {
  StartListener(false);
  auto socket = OpenRawPage();
  ASSERT_TRUE(socket);
  // Each text is echoed whole: were they all read, the echoes would pass the bound many times.
  constexpr size_t kMessageSize = 1 << 20;
  constexpr int kMessages = 96;
  static_assert(kMessages * kMessageSize > 8 * kMaxConnectionBacklog);
  // Beyond the bound: the read in progress, a text being gathered and its echo, the test's own
  // frames.
  constexpr int64_t kFixedAmount = 32 << 20;
  auto text = [](int i) {
    std::string message(kMessageSize, 'p');
    std::string number = std::to_string(i);
    return message.replace(0, number.size(), number);
  };
  // All of it built first and sent as one stream, so that the page is never slower than the
  // agent (which then would find nothing to read and stop by itself).
  std::string stream;
  for (int i = 0; i < kMessages; ++i)
    stream += test::ClientFrame(0x1, text(i));
  const size_t frameSize = stream.size() / kMessages;
  ASSERT_TRUE(test::ResetPeakResident());
  const int64_t before = test::PeakResidentBytes();
  std::atomic<size_t> sentBytes{0};
  std::atomic<bool> stop{false};
  std::thread page([&] {
    for (size_t at = 0; at < stream.size() && !stop.load();) {
      size_t done = 0;
      IoStatus status = socket->Send(stream.data() + at, stream.size() - at, done);
      if (status == IoStatus::Ok)
        sentBytes = at += done;
      else if (status == IoStatus::WouldBlock)
        socket->WaitWritable(100);
      else
        return;
    }
  });
  // Held back once the bound is passed, however slow the machine (under the sanitizers, too).
  const bool held = WaitFor([&] { return ReadingHoldsOfLast() > 0; }, 60000);
  const int sentUnread = static_cast<int>(sentBytes.load() / frameSize);
  const int64_t grown = test::PeakResidentBytes() - before;
  int inOrder = 0;
  for (; inOrder < kMessages; ++inOrder) {
    auto frame = test::ReadServerFrame(*socket, 60000);
    if (!frame || frame->payload != "echo:" + text(inOrder))
      break;
  }
  stop = true;
  page.join();
  EXPECT_EQ(inOrder, kMessages);
  EXPECT_TRUE(held) << "the page was never held back";
  EXPECT_LT(sentUnread, kMessages) << "the page was never held back";
  if (!test::kSanitizerHoldsMemory) {
    EXPECT_LT(grown, static_cast<int64_t>(kMaxConnectionBacklog) + kFixedAmount);
  }
}

// A page that sends pings and never reads: the pongs it is owed count in its backlog like
// replies, so it is held back as well instead of the agent queueing a pong for every ping.
TEST_F(ServerThreadTest, APageThatPingsAndDoesNotReadIsHeldBack) {
  StartListener(false);
  auto socket = OpenRawPage();
  ASSERT_TRUE(socket);
  // Empty pings: the owed pongs pass the backlog's bound after about 100,000 of them.
  const std::string ping = test::ClientFrame(0x9, "");
  std::string burst;
  for (int i = 0; i < 4096; ++i)
    burst += ping;
  std::atomic<bool> stop{false};
  std::thread page([&] {
    for (size_t at = 0; !stop.load();) {
      size_t done = 0;
      IoStatus status = socket->Send(burst.data() + at, burst.size() - at, done);
      if (status == IoStatus::Ok)
        at = (at + done) % burst.size();
      else if (status == IoStatus::WouldBlock)
        socket->WaitWritable(100);
      else
        return;
    }
  });
  const bool held = WaitFor([&] { return ReadingHoldsOfLast() > 0; }, 60000);
  stop = true;
  page.join();
  EXPECT_TRUE(held) << "the page was never held back";
  // Once the page reads, its pongs come.
  auto frame = test::ReadServerFrame(*socket, 60000);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->opcode, 0xA);
}

// Past kMaxConnections pages a new connection is refused at accept, with one log line for the
// run of refusals; once a page leaves, the next one is served.
TEST_F(ServerThreadTest, ConnectionsPastTheBoundAreRefusedAtAccept) {
  StartListener(false);
  std::vector<std::unique_ptr<TcpSocket>> pages;
  for (int i = 0; i < kMaxConnections; ++i) {
    pages.push_back(OpenRawPage());
    ASSERT_TRUE(pages.back()) << "page " << i;
  }
  auto refusals = [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::count_if(logLines_.begin(), logLines_.end(), [](const std::string& line) {
      return line.find("Connections refused") != std::string::npos;
    });
  };
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(OpenRawPage()) << "served past the bound";
  EXPECT_EQ(refusals(), 1);
  pages.pop_back();
  std::unique_ptr<TcpSocket> next;
  EXPECT_TRUE(WaitFor([&] { return (next = OpenRawPage()) != nullptr; }, 60000));
}

// An idle page costs no CPU: its connection waits for the page or for a reply to send, and
// does not wake by itself; a reply from another thread still goes out at once.
TEST_F(LateReplyTest, AnIdlePageMakesNoPassesOfItsLoop) {
  StartListener(false);
  auto socket = OpenRawPage();
  ASSERT_TRUE(socket);
  // Once the spare buffer of a large message is gone (none here) the loop waits for good.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const uint64_t before = PassesOfLast();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(PassesOfLast(), before) << "the idle connection woke by itself";
  const std::string go = test::ClientFrame(0x1, "go");
  ASSERT_TRUE(socket->SendAll(go.data(), go.size()));
  auto frame = test::ReadServerFrame(*socket, 20000);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->payload, "from another thread");
}

// A message larger than the agent's memory budget could ever hold is refused with close 1009 at
// its frame's header, before its payload is read.
TEST_F(ServerThreadTest, AMessageBeyondTheMemoryBudgetIsRefusedAtItsHeader) {
  StartListener(false);
  auto socket = OpenRawPage();
  ASSERT_TRUE(socket);
  const uint64_t length = uint64_t(kAgentMemoryBudget) + 1;
  std::string head = {'\x81', static_cast<char>(0x80 | 127)};
  for (int shift = 56; shift >= 0; shift -= 8)
    head += static_cast<char>((length >> shift) & 0xff);
  head += std::string(4, '\0');
  ASSERT_TRUE(socket->SendAll(head.data(), head.size()));
  auto frame = test::ReadServerFrame(*socket, 20000);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->opcode, 0x8);
  ASSERT_GE(frame->payload.size(), 2u);
  EXPECT_EQ((static_cast<uint8_t>(frame->payload[0]) << 8) |
                static_cast<uint8_t>(frame->payload[1]),
            1009);
}

TEST_F(ServerThreadTest, LargeBinaryMessageIsDeliveredOnceAndWhole) {
  StartListener(true);
  const int size = 20 * 1024 * 1024;
  auto events = Client(Url("/", true), {"--origin", kAllowedOrigin, "--send-binary-size",
                                        std::to_string(size), "--expect", "2"});
  ASSERT_EQ(events.size(), 4u) << Json(events).dump();
  std::string sent = events[0].value("sent_sha256", "");
  EXPECT_EQ(events[2], TextEvent(std::to_string(size) + " " + sent));
  EXPECT_EQ(binaryMessages_.load(), 1);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(mutex_);
    return !statuses_.empty() && statuses_.back() == TServerStatus::Listening &&
           std::find(statuses_.begin(), statuses_.end(), TServerStatus::Downloading) !=
               statuses_.end();
  }));
}

TEST_F(ServerThreadTest, LargeMessagesOnOneConnectionKeepTheirOwnBytesInReusedMemory) {
  StartListener(true);
  test::WsTestClient client;
  ASSERT_TRUE(client.Open(listener_->OwnPort(), true, "/", kAllowedOrigin)) << client.Error();
  ASSERT_TRUE(client.Receive(20000));
  // A smaller message after a larger one must not end with the first one's bytes.
  const size_t mib = size_t(1) << 20;
  const size_t sizes[] = {3 * mib, 3 * mib, 2 * mib + 5, 6 * mib, 1};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    ByteBuffer payload;
    payload.Resize(sizes[i]);
    for (size_t b = 0; b < sizes[i]; ++b)
      payload.Data()[b] = static_cast<uint8_t>(b * 13 + i * 101);
    ASSERT_TRUE(client.SendBinary(payload.Data(), payload.Size()));
    EXPECT_EQ(client.Receive(60000), std::to_string(sizes[i]) + " " + Sha256Hex(payload)) << i;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ASSERT_EQ(binaryMemory_.size(), std::size(sizes));
  // The second and third message are received in the memory of the first.
  EXPECT_EQ(binaryMemory_[1], binaryMemory_[0]);
  EXPECT_EQ(binaryMemory_[2], binaryMemory_[0]);
}

TEST_F(ServerThreadTest, RefusedOriginGetsCloseFrame403) {
  StartListener(false);
  auto socket = test::RawConnect(listener_->OwnPort());
  std::string request =
      test::UpgradeRequest("/", std::string("Origin: ") + kBlockedOrigin + "\r\n");
  ASSERT_TRUE(socket->SendAll(request.data(), request.size()));
  EXPECT_EQ(test::ReadHttpHead(*socket).substr(0, 12), "HTTP/1.1 101");
  char close[4] = {};
  ASSERT_TRUE(socket->ReceiveExactly(close, 4, 20000));
  EXPECT_EQ(std::string(close, 4), std::string("\x88\x02\x01\x93", 4));
  std::string answer = test::ClientFrame(0x8, std::string("\x01\x93", 2));
  socket->SendAll(answer.data(), answer.size());
  EXPECT_EQ(test::ReadUntilClosed(*socket), "");
}

TEST_F(ServerThreadTest, MissingOrLowerCaseOriginIsClosedWithoutAnswer) {
  StartListener(false);
  for (const char* headers : {"", "origin: https://page.example\r\n", "Origins: x\r\n"}) {
    auto socket = test::RawConnect(listener_->OwnPort());
    std::string request = test::UpgradeRequest("/", headers);
    ASSERT_TRUE(socket->SendAll(request.data(), request.size()));
    EXPECT_EQ(test::ReadUntilClosed(*socket), "") << headers;
  }
}

TEST_F(ServerThreadTest, MalformedInputEndsOnlyThatConnection) {
  StartListener(false);
  struct Case {
    const char* name;
    std::string send;
    std::string expectStart;
  };
  std::string origin = std::string("Origin: ") + kAllowedOrigin + "\r\n";
  std::string upgrade = test::UpgradeRequest("/", origin);
  std::string firstFrame = std::string("\x81\x1a", 2) + R"({"connection":"CONNECTED"})";
  const Case cases[] = {
      {"head over the cap",
       upgrade.substr(0, upgrade.size() - 2) + "X-Big: " + std::string(17000, 'a') + "\r\n\r\n",
       "HTTP/1.1 400"},
      {"no upgrade", "GET / HTTP/1.1\r\nHost: x\r\n" + origin + "\r\n", "HTTP/1.1 400"},
      {"garbage request line", "GARBAGE\r\n" + origin + "\r\n", "HTTP/1.1 400"},
      {"unmasked frame", upgrade + std::string("\x81\x02hi", 4), "\x88\x02\x03\xea"},
      {"invalid UTF-8 text", upgrade + test::ClientFrame(0x1, "\xff\xfe"), "\x88\x02\x03\xef"},
      {"invalid close code", upgrade + test::ClientFrame(0x8, std::string("\x03\xec", 2)),
       "\x88\x02\x03\xea"},
  };
  for (const auto& item : cases) {
    auto socket = test::RawConnect(listener_->OwnPort());
    ASSERT_TRUE(socket->SendAll(item.send.data(), item.send.size()));
    std::string received = test::ReadUntilClosed(*socket);
    size_t head = received.find("\r\n\r\n");
    if (received.compare(0, 12, "HTTP/1.1 101") == 0 && head != std::string::npos) {
      received = received.substr(head + 4);
      ASSERT_EQ(received.compare(0, firstFrame.size(), firstFrame), 0) << item.name;
      received = received.substr(firstFrame.size());
    }
    EXPECT_EQ(received.substr(0, item.expectStart.size()), item.expectStart) << item.name;
  }
  auto events =
      Client(Url("/", false), {"--origin", kAllowedOrigin, "--send", "ok", "--expect", "2"});
  EXPECT_EQ(events.at(1), TextEvent("echo:ok"));
}

// RFC 6455: what the handshake answer must carry, and a close frame that breaks the rules.
TEST_F(ServerThreadTest, HandshakeAndCloseDetailsOfTheProtocol) {
  StartListener(false);
  std::string origin = std::string("Origin: ") + kAllowedOrigin + "\r\n";
  auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  std::string upgrade = test::UpgradeRequest("/", origin);
  struct Case {
    const char* name;
    std::string send;
    std::vector<std::string> expected; // each found in what the agent sends before it closes
  };
  const Case cases[] = {
      {"unsupported version",
       replaced(upgrade, "Version: 13", "Version: 8"),
       {"HTTP/1.1 400 ", "\r\nSec-WebSocket-Version: 13\r\n"}},
      {"no version",
       replaced(upgrade, "Sec-WebSocket-Version: 13\r\n", ""),
       {"HTTP/1.1 400 ", "\r\nSec-WebSocket-Version: 13\r\n"}},
      {"no Host", replaced(upgrade, "Host: 127.0.0.1\r\n", ""), {"HTTP/1.1 400 "}},
      {"two Host headers",
       replaced(upgrade, "Host: 127.0.0.1\r\n", "Host: 127.0.0.1\r\nHost: 127.0.0.1:1\r\n"),
       {"HTTP/1.1 400 "}},
      {"close with a lone status byte",
       upgrade + test::ClientFrame(0x8, "\x03"),
       {"HTTP/1.1 101 ", std::string("\x88\x02\x03\xea", 4)}},
  };
  for (const auto& item : cases) {
    auto socket = test::RawConnect(listener_->OwnPort());
    ASSERT_TRUE(socket->SendAll(item.send.data(), item.send.size()));
    std::string received = test::ReadUntilClosed(*socket);
    for (const std::string& part : item.expected)
      EXPECT_NE(received.find(part), std::string::npos) << item.name << ": " << received;
  }
  // A refusal for another reason names no version.
  auto socket = test::RawConnect(listener_->OwnPort());
  std::string post = replaced(upgrade, "GET /", "POST /");
  ASSERT_TRUE(socket->SendAll(post.data(), post.size()));
  EXPECT_EQ(test::ReadUntilClosed(*socket).find("Sec-WebSocket-Version"), std::string::npos);
}

TEST_F(ServerThreadTest, DroppedTlsConnectionsCostNothing) {
  StartListener(true);
  int baseline = LiveConnectionThreads();
  for (int i = 0; i < 20; ++i) {
    auto socket = test::RawConnect(listener_->OwnPort());
    if (i % 2 == 0) {
      const char partialHello[] = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03";
      socket->SendAll(partialHello, sizeof partialHello - 1);
    }
  }
  EXPECT_TRUE(WaitFor([&] { return LiveConnectionThreads() == baseline; }));
  auto events = Client(Url("/", true), {"--origin", kAllowedOrigin, "--expect", "1"});
  EXPECT_EQ(events.at(0), TextEvent(R"({"connection":"CONNECTED"})"));
}

size_t ProcEntries(const char* folder) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
    ++count;
  return count;
}

// The peer closed (or reset) the connection.
bool ClosedByPeer(TcpSocket& socket) {
  char byte;
  ssize_t got = recv(socket.Fd(), &byte, 1, MSG_DONTWAIT);
  return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Half-open connections (a ClientHello cut short, or one dripped a byte at a time) cost at most
// kMaxHandshakes threads, each for at most the upgrade deadline; an established page goes on.
TEST_F(ServerThreadTest, UnfinishedHandshakesAreCappedAndEndAtTheirDeadline) {
  StartListener(true);
  ASSERT_TRUE(WaitFor([] { return LiveConnectionThreads() == 0; }));
  const size_t threadsBefore = ProcEntries("/proc/self/task");
  const size_t descriptorsBefore = ProcEntries("/proc/self/fd");
  auto page = std::make_unique<test::WsTestClient>();
  ASSERT_TRUE(page->Open(listener_->OwnPort(), true, "/", kAllowedOrigin)) << page->Error();
  ASSERT_TRUE(page->Receive(20000));

  constexpr int kHalfOpen = kMaxHandshakes + 44;
  const std::string partialHello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
  std::vector<std::unique_ptr<TcpSocket>> held;
  for (int i = 0; i < kHalfOpen; ++i) {
    held.push_back(test::RawConnect(listener_->OwnPort()));
    held.back()->SendAll(partialHello.data(), partialHello.size());
  }
  auto closedCount = [&] {
    return std::count_if(held.begin(), held.end(),
                         [](auto& socket) { return ClosedByPeer(*socket); });
  };
  EXPECT_TRUE(WaitFor([&] { return closedCount() >= kHalfOpen - kMaxHandshakes; }))
      << "connections over the cap were not closed";
  // A connection that gave way ends on its own thread a little after its socket was shut.
  EXPECT_TRUE(WaitFor([] { return LiveConnectionThreads() <= kMaxHandshakes + 1; }))
      << LiveConnectionThreads() << " connection threads";
  held.clear();
  ASSERT_TRUE(WaitFor([] { return LiveConnectionThreads() == 1; }, 30000));

  // A ClientHello dripped a byte every 0.5 s never completes: it ends at the deadline.
  auto dripper = test::RawConnect(listener_->OwnPort());
  bool closed = false;
  for (int i = 0; i < 60 && !closed; ++i) {
    char byte = i < 11 ? partialHello[i] : '\0';
    dripper->SendAll(&byte, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    closed = ClosedByPeer(*dripper);
  }
  EXPECT_TRUE(closed) << "a dripped handshake was still open after 30 s";
  dripper.reset();

  ASSERT_TRUE(page->SendText("still here"));
  EXPECT_EQ(page->Receive(20000), "echo:still here");
  page.reset();
  EXPECT_TRUE(WaitFor([] { return LiveConnectionThreads() == 0; }, 30000));
  EXPECT_TRUE(WaitFor([&] { return ProcEntries("/proc/self/task") <= threadsBefore; }, 30000))
      << ProcEntries("/proc/self/task") << " threads, " << threadsBefore << " before";
  EXPECT_TRUE(WaitFor([&] { return ProcEntries("/proc/self/fd") <= descriptorsBefore; }, 30000))
      << ProcEntries("/proc/self/fd") << " descriptors, " << descriptorsBefore << " before";
}

TEST_F(ServerThreadTest, MasterPortDecidesByTheFirstByte) {
  StartListener(true);
  // A byte outside the table: closed at once, nothing said.
  for (char byte : {'\x01', 'a', '\xff'}) {
    auto socket = test::RawConnect(masterPort_);
    socket->SendAll(&byte, 1);
    EXPECT_EQ(test::ReadUntilClosed(*socket), "");
  }
  // Plain HTTP is served in plain although TLS is switched on.
  EXPECT_EQ(PromptFirstText(false), R"({"connection":"CONNECTED"})");
  // A client silent for the first 100 ms gets the configured mode: TLS here.
  auto late = Client(Url("/", true, masterPort_),
                     {"--origin", kAllowedOrigin, "--expect", "1", "--delay-ms", "400"});
  EXPECT_EQ(late.at(0), TextEvent(R"({"connection":"CONNECTED"})"));
}

TEST_F(ServerThreadTest, MasterPortServesTlsAlthoughSwitchedOff) {
  StartListener(false);
  EXPECT_EQ(PromptFirstText(true), R"({"connection":"CONNECTED"})");
  auto late = Client(Url("/", false, masterPort_),
                     {"--origin", kAllowedOrigin, "--expect", "1", "--delay-ms", "400"});
  EXPECT_EQ(late.at(0), TextEvent(R"({"connection":"CONNECTED"})"));
  // The own port follows the switch: plain.
  auto own = Client(Url("/", false), {"--origin", kAllowedOrigin, "--expect", "1"});
  EXPECT_EQ(own.at(0), TextEvent(R"({"connection":"CONNECTED"})"));
}

// A program that is not an agent listens on the master port: silent, or answering as an HTTP
// server does. It accepts until it is stopped.
class ForeignHolder {
public:
  ForeignHolder(int port, std::string answer) : answer_(std::move(answer)) {
    socket_.Bind(static_cast<uint16_t>(port), true);
    socket_.Listen();
    thread_ = std::thread([this] {
      std::vector<std::unique_ptr<TcpSocket>> accepted;
      while (!stop_)
        if (auto client = socket_.Accept(50)) {
          if (!answer_.empty())
            client->SendAll(answer_.data(), answer_.size());
          accepted.push_back(std::move(client)); // kept open, unanswered
        }
    });
  }
  ~ForeignHolder() { Release(); }
  void Release() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
    socket_.CloseForced();
  }

private:
  std::string answer_;
  TcpSocket socket_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(ServerThreadTest, MasterPortHeldByAnotherProgramIsLoggedOnceAndReported) {
  struct Case {
    std::string answer;
    std::string reason;
  } cases[] = {
      {"", "it did not answer within 2000 ms"},
      {"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", "its answer is not an agent's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    masterPort_ = test::FreeLocalPort();
    ForeignHolder holder(masterPort_, c.answer);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      logLines_.clear();
      portProblems_.clear();
    }
    StartListener(true, false);
    const std::string expected = "Port " + std::to_string(masterPort_) +
                                 " is held by another program, not by an agent (" + c.reason +
                                 "): pages cannot connect there";
    ASSERT_TRUE(WaitFor([&] {
      std::lock_guard<std::mutex> lock(mutex_);
      return !portProblems_.empty();
    }));
    // Several more rounds of the satellite: still one line, one report.
    std::this_thread::sleep_for(std::chrono::milliseconds(7000));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      EXPECT_EQ(portProblems_, std::vector<std::string>{expected});
      EXPECT_EQ(std::count(logLines_.begin(), logLines_.end(), expected), 1) << logLines_.size();
    }
    EXPECT_FALSE(listener_->IsMaster());
    // The port comes free: the agent takes it and the problem has ended.
    holder.Release();
    EXPECT_TRUE(WaitFor([&] { return listener_->IsMaster(); }));
    EXPECT_TRUE(WaitFor([&] {
      std::lock_guard<std::mutex> lock(mutex_);
      return portProblems_.size() == 2 && portProblems_.back().empty();
    })) << portProblems_.size()
        << " reports, the last: " << portProblems_.back();
    listener_.reset();
  }
}

TEST_F(ServerThreadTest, OwnPortIsNeverTheMasterPort) {
  StartListener(true);
  EXPECT_NE(listener_->OwnPort(), masterPort_);
}

// A registration frame: 0x02, the length big-endian, the text.
std::string RegistrationFrame(const std::string& text) {
  auto length = static_cast<uint32_t>(text.size());
  return std::string{'\x02', static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                     static_cast<char>(length >> 8), static_cast<char>(length)} +
         text;
}

// Frames on the master port as the master reads them: whole, split over many writes, several in
// one write, and the lengths it refuses (the connection then ends without an answer, and the
// master goes on serving).
TEST_F(ServerThreadTest, MasterReadsRegistrationFramesHoweverTheyArrive) {
  StartListener(false);
  const std::string uid = std::to_string(getuid());
  const std::string health = R"({"action":"check_health_instance","sid":")" + uid + R"("})";
  const std::string ok = RegistrationFrame(R"({"action":"check_health_instance","status":"ok"})");
  const std::string frame = RegistrationFrame(health);
  std::string largest = R"({"action":"check_health_instance","sid":")" + uid + R"(","pad":")";
  largest += std::string(1048576 - largest.size() - 2, 'a') + "\"}";
  struct Case {
    const char* what;
    std::vector<std::string> pieces; // written one after the other with a pause between
    std::string answer;              // everything the master sends until it closes
  };
  // A byte other than 0x02 where a frame should start ends the connection: after the answers
  // (the sender check needs the connection established, so the client never half-closes).
  const Case cases[] = {
      {"one frame", {frame + "G"}, ok},
      {"three frames and an unknown action in one write",
       {frame + frame + RegistrationFrame(R"({"action":"hello"})") + frame + "G"},
       ok + ok + ok},
      {"a frame cut into pieces",
       {frame.substr(0, 1), frame.substr(1, 2), frame.substr(3, 4), frame.substr(7, 10),
        frame.substr(17), "G"},
       ok},
      {"a frame, then a second split inside its length",
       {frame + frame.substr(0, 3), frame.substr(3) + "G"},
       ok + ok},
      {"the largest text", {RegistrationFrame(largest) + "G"}, ok},
      {"length 0", {std::string("\x02\x00\x00\x00\x00", 5) + frame}, ""},
      {"length above 1048576", {std::string("\x02\x00\x10\x00\x01", 5) + frame}, ""},
      {"highest length bit set", {std::string("\x02\x80\x00\x00\x05", 5) + "hello"}, ""},
      {"a text shorter than its length (the master gives up waiting)",
       {frame.substr(0, frame.size() - 1)},
       ""},
  };
  for (const auto& item : cases) {
    auto socket = test::RawConnect(masterPort_);
    for (size_t i = 0; i < item.pieces.size(); ++i) {
      if (i > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      // A refused frame may end the connection before the rest is written.
      socket->SendAll(item.pieces[i].data(), item.pieces[i].size());
    }
    EXPECT_EQ(test::ReadUntilClosed(*socket, 60000), item.answer) << item.what;
  }
  EXPECT_EQ(listener_->GetInstancesJSON().at("instances").size(), 1u) << "nothing registered";
}

// Open descriptors this test may use: the soft limit raised to the hard one.
size_t DescriptorRoom() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  getrlimit(RLIMIT_NOFILE, &limit);
  return static_cast<size_t>(limit.rlim_cur);
}

// A local program that keeps 1,000 half-open connections (a ClientHello cut short) and renews
// them: the oldest in their handshake give way, so a page still gets through.
TEST_F(ServerThreadTest, PageIsServedWhileHalfOpenConnectionsAreRenewedAroundIt) {
  StartListener(true);
  const size_t halfOpen = std::min<size_t>(1000, (DescriptorRoom() - 512) / 2);
  ASSERT_GT(halfOpen, size_t(kMaxHandshakes) * 2);
  const std::string partialHello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
  std::deque<std::unique_ptr<TcpSocket>> held;
  int opened = 0;
  auto openOne = [&] {
    // Both ports share the slots; the own port takes a burst fastest.
    held.push_back(test::RawConnect(opened++ % 4 == 3 ? masterPort_ : listener_->OwnPort()));
    held.back()->SendAll(partialHello.data(), partialHello.size());
  };
  for (size_t i = 0; i < halfOpen; ++i)
    openOne();
  EXPECT_TRUE(WaitFor([&] {
    return std::count_if(held.begin(), held.end(), [](auto& s) { return ClosedByPeer(*s); }) >=
           std::ptrdiff_t(halfOpen) - kMaxHandshakes;
  }));
  // Every slot is taken; the renewal goes on while the page connects: each connection the agent
  // closed is replaced by a new one. The page gives way after 256 newer ones: at this pace that
  // leaves it some ten seconds for its handshake on a loaded machine.
  std::atomic<bool> renewing{true};
  std::thread renewer([&] {
    while (renewing) {
      std::erase_if(held, [](auto& s) { return ClosedByPeer(*s); });
      openOne();
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  });
  for (int port : {masterPort_, listener_->OwnPort()}) {
    test::WsTestClient page;
    EXPECT_TRUE(page.Open(port, true, "/", kAllowedOrigin)) << page.Error();
    EXPECT_EQ(page.Receive(20000), R"({"connection":"CONNECTED"})") << "port " << port;
  }
  renewing = false;
  renewer.join();
  EXPECT_TRUE(WaitFor([] { return LiveConnectionThreads() <= kMaxHandshakes; }));
  held.clear();
  EXPECT_TRUE(WaitFor([] { return LiveConnectionThreads() == 0; }, 30000));
}

// Registration connections that start a frame and send nothing more count among the handshakes
// and end at the deadline, although the peer keeps its end open.
TEST_F(ServerThreadTest, UnfinishedRegistrationFramesAreCappedAndEndAtTheirDeadline) {
  StartListener(false);
  ASSERT_TRUE(WaitFor([] { return LiveConnectionThreads() == 0; }));
  std::vector<std::unique_ptr<TcpSocket>> held;
  for (int i = 0; i < kMaxHandshakes + 144; ++i) {
    held.push_back(test::RawConnect(masterPort_));
    held.back()->SendAll("\x02", 1);
  }
  EXPECT_TRUE(WaitFor([] { return LiveConnectionThreads() <= kMaxHandshakes; }))
      << LiveConnectionThreads() << " connection threads";
  test::WsTestClient page;
  EXPECT_TRUE(page.Open(masterPort_, false, "/", kAllowedOrigin)) << page.Error();
  EXPECT_EQ(page.Receive(20000), R"({"connection":"CONNECTED"})");
  page.Close();
  EXPECT_TRUE(WaitFor([] { return LiveConnectionThreads() == 0; }, 40000))
      << LiveConnectionThreads() << " connection threads after the deadline";
}

// A page's close frame ends its requests at once, also while a handler is busy with a long send
// on the connection thread, and is answered with the agent's close frame; the page keeps its TCP
// end open all along.
class CloseFrameTest : public ServerThreadTest {
protected:
  void OnText(IWebSocketConnection& connection, const std::string& text) override {
    connection.OnClose = [this] { requestsEnded_ = true; };
    {
      std::lock_guard<std::mutex> lock(mutex_);
      texts_.push_back(text);
    }
    if (text != "long send")
      return;
    // A send to a device that asks between its blocks whether the page is still there.
    for (int block = 0; block < 3000 && !connection.PeerGone(); ++block) {
      sending_ = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sendStopped_ = connection.PeerGone();
  }
  // Whether the request's handler has taken it: an idle one is done, a long send is under way.
  bool Handling(const std::string& request) {
    if (request == "long send")
      return sending_;
    std::lock_guard<std::mutex> lock(mutex_);
    return !texts_.empty();
  }
  std::atomic<bool> sending_{false};
  std::atomic<bool> requestsEnded_{false};
  std::atomic<bool> sendStopped_{false};
  std::vector<std::string> texts_;
};

TEST_F(CloseFrameTest, CloseFrameStopsSendsAndIsAnswered) {
  StartListener(false);
  for (const char* request : {"long send", "idle"}) {
    SCOPED_TRACE(request);
    requestsEnded_ = false;
    sendStopped_ = false;
    sending_ = false;
    auto socket = test::RawConnect(listener_->OwnPort());
    std::string upgrade =
        test::UpgradeRequest("/", std::string("Origin: ") + kAllowedOrigin + "\r\n");
    ASSERT_TRUE(socket->SendAll(upgrade.data(), upgrade.size()));
    ASSERT_NE(test::ReadHttpHead(*socket).find("HTTP/1.1 101 "), std::string::npos);
    std::string frames = test::ClientFrame(0x1, request);
    ASSERT_TRUE(socket->SendAll(frames.data(), frames.size()));
    ASSERT_TRUE(WaitFor([&] { return Handling(request); }, 60000));
    // A message read ahead while the send was busy is still handled, in its place.
    std::string close = test::ClientFrame(0x1, "then") + test::ClientFrame(0x8, "\x03\xe8");
    ASSERT_TRUE(socket->SendAll(close.data(), close.size()));
    // The agent's close frame, then its end of the stream; the requests ended before that.
    std::string received = test::ReadUntilClosed(*socket);
    EXPECT_NE(received.find(std::string("\x88\x02\x03\xe8", 4)), std::string::npos);
    EXPECT_TRUE(requestsEnded_.load());
    if (std::string(request) == "long send") {
      EXPECT_TRUE(sendStopped_.load());
    }
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_EQ(texts_, (std::vector<std::string>{request, "then"}));
    texts_.clear();
  }
}

// A handler busy on the connection thread finds the texts the page sent behind its message,
// each offered once, also after a page-gone question read ahead first; they are still handled
// afterwards, in their order.
class TextAheadTest : public ServerThreadTest {
protected:
  void OnText(IWebSocketConnection& connection, const std::string& text) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      texts_.push_back(text);
    }
    if (text != "wait for stop")
      return;
    waiting_ = true;
    bool stopped = false;
    for (int check = 0; check < 3000 && !stopped && !connection.PeerGone(); ++check) {
      stopped = connection.TextArrivedMeanwhile([this](const std::string& ahead) {
        std::lock_guard<std::mutex> lock(mutex_);
        offered_.push_back(ahead);
        return ahead == "stop";
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stopped_ = stopped;
  }
  std::atomic<bool> waiting_{false};
  std::atomic<bool> stopped_{false};
  std::vector<std::string> texts_;
  std::vector<std::string> offered_;
};

TEST_F(TextAheadTest, TextsBehindABusyHandlerAreOfferedOnceAndHandledLater) {
  StartListener(false);
  test::WsTestClient page;
  ASSERT_TRUE(page.Open(listener_->OwnPort(), false, "/", kAllowedOrigin)) << page.Error();
  ASSERT_TRUE(page.Receive(20000));
  ASSERT_TRUE(page.SendText("wait for stop"));
  ASSERT_TRUE(WaitFor([&] { return waiting_.load(); }, 60000));
  ASSERT_TRUE(page.SendText("first"));
  // "stop" comes behind a look that has offered "first" already.
  ASSERT_TRUE(WaitFor(
      [&] {
        std::lock_guard<std::mutex> lock(mutex_);
        return !offered_.empty();
      },
      60000));
  ASSERT_TRUE(page.SendText("stop"));
  ASSERT_TRUE(page.SendText("after"));
  ASSERT_TRUE(WaitFor(
      [&] {
        std::lock_guard<std::mutex> lock(mutex_);
        return texts_.size() == 4;
      },
      60000));
  EXPECT_TRUE(stopped_.load());
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(texts_, (std::vector<std::string>{"wait for stop", "first", "stop", "after"}));
  EXPECT_EQ(offered_, (std::vector<std::string>{"first", "stop"}));
}

// A page that leaves while the user is asked about its site, by FIN, close frame or reset,
// stops waiting for the answer at once; its close frame is answered meanwhile.
TEST_F(ServerThreadTest, APageThatLeavesWhileItsSiteIsAskedAboutStopsWaiting) {
  StartListener(true);
  for (const test::PageLeavingCase& item : test::kPageLeavings) {
    SCOPED_TRACE(item.name);
    std::shared_ptr<TDeferredAnswer> asked = std::make_shared<TDeferredAnswer>();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      asked_ = asked;
    }
    test::WsTestClient page;
    ASSERT_TRUE(page.Open(listener_->OwnPort(), true, "/", kAskedOrigin)) << page.Error();
    ASSERT_TRUE(WaitFor([&] { return !asked->NobodyWaits(); }));
    EXPECT_TRUE(page.Leave(item.how)) << "the close frame got no answer";
    EXPECT_TRUE(WaitFor([&] { return asked->NobodyWaits(); }))
        << "the connection still waits for the answer";
    page.Close();
    EXPECT_TRUE(WaitFor([] { return LiveConnectionThreads() == 0; }));
  }
}

TEST_F(ServerThreadTest, StopWhileAConnectionWaitsOnTheMainThreadIsSafe) {
  std::mutex gate;
  std::condition_variable opened;
  bool release = false;
  std::atomic<bool> entered{false};
  StartListener(false);
  listener_->Stop();
  listener_.reset();
  listener_ = std::make_unique<THTTPSServerListeningThread>(masterPort_);
  listener_->UseTLS = false;
  listener_->Events.OnConnect = [&](const std::string&,
                                    const std::shared_ptr<IWebSocketConnection>&, std::string&) {
    entered = true;
    std::unique_lock<std::mutex> lock(gate);
    opened.wait(lock, [&] { return release; });
    return true;
  };
  listener_->Start();
  ASSERT_TRUE(WaitFor([&] { return listener_->OwnPort() != 0; }));
  auto socket = test::RawConnect(listener_->OwnPort());
  std::string request =
      test::UpgradeRequest("/", std::string("Origin: ") + kAllowedOrigin + "\r\n");
  socket->SendAll(request.data(), request.size());
  ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
  // The main thread is busy in OnConnect: the stop gives up waiting after its 5000 ms.
  listener_->Stop();
  listener_.reset();
  {
    std::lock_guard<std::mutex> lock(gate);
    release = true;
  }
  opened.notify_all();
  // The connection goes on against a stopped server and ends without touching freed state.
  EXPECT_TRUE(WaitFor([&] { return LiveConnectionThreads() == 0; }));
}

} // namespace
} // namespace pellion

namespace pellion {
namespace {

class TlsSettingsTest : public ServerThreadTest {
protected:
  ProcessResult Handshake(const std::vector<std::string>& args, const std::string& input = "",
                          bool brief = true) {
    std::vector<std::string> all = {"-CAfile", GetTestCertificates().caPath,
                                    "-verify_return_error"};
    if (brief)
      all.push_back("-brief");
    all.insert(all.end(), args.begin(), args.end());
    return test::RunSClient(listener_->OwnPort(), all, input);
  }
  void Restart(const std::string& versions, const std::string& ciphers) {
    listener_.reset();
    versions_ = ParseSslTlsVersions(versions);
    cipherSuites_ = ciphers;
    StartListener(true, false);
  }
};

TEST_F(TlsSettingsTest, VersionsAndCipherSuitesFollowTheSettings) {
  struct Case {
    const char* versions;
    const char* ciphers;
    std::vector<std::string> client;
    bool connects;
    const char* expect; // in s_client's report when it connects
  };
  const std::string oldClient = "DEFAULT@SECLEVEL=0";
  const Case cases[] = {
      {"", "", {"-tls1_3"}, true, "Protocol version: TLSv1.3"},
      {"", "", {"-tls1_2"}, true, "Protocol version: TLSv1.2"},
      // By default TLS 1.2 offers only forward-secret AEAD suites, in the server's order.
      {"", "", {"-tls1_2", "-cipher", "AES128-GCM-SHA256"}, false, ""},
      {"", "", {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA256"}, false, ""},
      {"", "", {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA"}, false, ""},
      {"",
       "",
       {"-tls1_2", "-cipher", "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256"},
       true,
       "Ciphersuite: ECDHE-RSA-AES128-GCM-SHA256"},
      {"",
       "",
       {"-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"},
       true,
       "Ciphersuite: ECDHE-RSA-CHACHA20-POLY1305"},
      // A suite the user checks is served, also one the defaults leave out.
      {"",
       "TLS_RSA_WITH_AES_128_GCM_SHA256",
       {"-tls1_2", "-cipher", "AES128-GCM-SHA256"},
       true,
       "Ciphersuite: AES128-GCM-SHA256"},
      {"TLS12", "", {"-tls1_3"}, false, ""},
      {"tls12", "", {"-tls1_2"}, true, "Protocol version: TLSv1.2"},
      {"TLS13", "", {"-tls1_2"}, false, ""},
      {"TLS1, TLS12", "", {"-tls1", "-cipher", oldClient}, true, "Protocol version: TLSv1\n"},
      {"TLS1, TLS12", "", {"-tls1_1", "-cipher", oldClient}, false, ""},
      {"SSL3", "", {"-tls1_2"}, false, ""},
      {"",
       "tls_ecdhe_rsa_with_aes_128_gcm_sha256",
       {"-tls1_2"},
       true,
       "Ciphersuite: ECDHE-RSA-AES128-GCM-SHA256"},
      {"",
       "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256",
       {"-tls1_2", "-cipher", "ECDHE-RSA-AES256-GCM-SHA384"},
       false,
       ""},
      {"", "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", {"-tls1_3"}, false, ""},
      {"", "TLS_AES_128_GCM_SHA256", {"-tls1_3"}, true, "Ciphersuite: TLS_AES_128_GCM_SHA256"},
      {"",
       "TLS_AES_128_GCM_SHA256",
       {"-tls1_3", "-ciphersuites", "TLS_AES_256_GCM_SHA384"},
       false,
       ""},
      {"", "TLS_AES_128_GCM_SHA256", {"-tls1_2"}, false, ""},
      {"",
       "\"ECDHE-RSA-AES256-GCM-SHA384\" TLS_AES_256_GCM_SHA384",
       {"-tls1_2"},
       true,
       "Ciphersuite: ECDHE-RSA-AES256-GCM-SHA384"},
  };
  for (const auto& item : cases) {
    Restart(item.versions, item.ciphers);
    auto result = Handshake(item.client);
    std::string report = result.output + result.errorOutput;
    std::string label = std::string(item.versions) + " / " + item.ciphers + " / " + item.client[0];
    EXPECT_EQ(result.Succeeded(), item.connects) << label << "\n" << report;
    if (item.connects) {
      std::string expect = item.expect;
      bool lineEnd = expect.size() > 2 && expect.substr(expect.size() - 2) == "\\n";
      if (lineEnd)
        expect = expect.substr(0, expect.size() - 2) + "\n";
      EXPECT_NE(report.find(expect), std::string::npos) << label << "\n" << report;
    }
  }
}

// A version that is switched off is refused as a version (alert 70, protocol_version), never as
// an internal error of the server (80).
TEST_F(TlsSettingsTest, AnOldVersionIsRefusedWithTheProtocolVersionAlert) {
  const std::string oldClient = "DEFAULT@SECLEVEL=0";
  struct Case {
    const char* versions;
    const char* client;
  } cases[] = {{"", "-tls1"}, {"", "-tls1_1"}, {"TLS12, TLS13", "-tls1"}, {"TLS13", "-tls1_1"}};
  for (const auto& item : cases) {
    Restart(item.versions, "");
    {
      std::lock_guard<std::mutex> lock(mutex_);
      logLines_.clear();
    }
    auto result = Handshake({item.client, "-cipher", oldClient});
    std::string label = std::string("\"") + item.versions + "\" / " + item.client;
    EXPECT_FALSE(result.Succeeded()) << label;
    EXPECT_NE((result.output + result.errorOutput).find("alert protocol version"),
              std::string::npos)
        << label << "\n"
        << result.output << result.errorOutput;
    EXPECT_TRUE(WaitFor([&] {
      std::lock_guard<std::mutex> lock(mutex_);
      return std::any_of(logLines_.begin(), logLines_.end(), [](const std::string& line) {
        return line.find("SSL Error - Code: 70, Fatal: true, Remote: false") != std::string::npos;
      });
    })) << label;
  }
}

TEST_F(TlsSettingsTest, UnusableSettingsAreLoggedAndRefuseTls) {
  Restart("SSL2,SSL3", "");
  EXPECT_FALSE(Handshake({"-tls1_2"}).Succeeded());
  std::lock_guard<std::mutex> lock(mutex_);
  ASSERT_FALSE(logLines_.empty());
  EXPECT_NE(logLines_[0].find("TLS connections cannot be served"), std::string::npos);
}

TEST_F(TlsSettingsTest, SessionsAreNeverResumed) {
  StartListener(true, false);
  auto result = Handshake({"-tls1_2", "-reconnect"}, "", false);
  std::string report = result.output + result.errorOutput;
  EXPECT_NE(report.find("New, TLSv1.2"), std::string::npos) << report;
  EXPECT_EQ(report.find("Reused"), std::string::npos) << report;
  test::TempDir dir;
  Handshake({"-tls1_3", "-sess_out", dir / "session"}, "", false);
  if (std::filesystem::exists(dir / "session")) {
    auto second = Handshake({"-tls1_3", "-sess_in", dir / "session"}, "", false);
    std::string secondReport = second.output + second.errorOutput;
    EXPECT_EQ(secondReport.find("Reused"), std::string::npos) << secondReport;
  }
}

TEST_F(TlsSettingsTest, RenegotiationIsRefused) {
  StartListener(true, false);
  auto result = Handshake({"-tls1_2"}, "R\n", false);
  std::string report = result.output + result.errorOutput;
  EXPECT_NE(report.find("RENEGOTIATING"), std::string::npos) << report;
  EXPECT_NE(report.find("no renegotiation"), std::string::npos) << report;
  // Our refusal is the TLS error event: a warning alert 100 that we sent.
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(logLines_.begin(), logLines_.end(), [](const std::string& line) {
      return line.find("SSL Error - Code: 100, Fatal: false, Remote: false, WSActive: false") !=
             std::string::npos;
    });
  }));
}

} // namespace
} // namespace pellion
