// What a page's large messages cost the agent, through the real connection server: a failed
// allocation ends only the connection it happened on, and the memory of a large message goes
// back to the system once the message is handled.

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/InputLimits.h"
#include "platform/SpareBuffer.h"
#include "server/SubscriberManager.h"
#include "support/DispatchingServer.h"
#include "support/PrintingRouter.h"
#include "support/ResidentSize.h"
#include "support/WsTestClient.h"

using namespace pellion;
using namespace pellion::test;

namespace {

constexpr const char* kMemoryPageOrigin = "https://page.example";

// This process's address space in use (VmSize), in bytes.
int64_t AddressSpaceBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmSize:", 0) == 0)
      return std::stoll(line.substr(7)) * 1024;
  return -1;
}

// Lowers the soft limit of the address space for its life.
class AddressSpaceLimit {
public:
  explicit AddressSpaceLimit(int64_t bytes) {
    getrlimit(RLIMIT_AS, &old_);
    rlimit limited = old_;
    limited.rlim_cur = static_cast<rlim_t>(bytes);
    set_ = setrlimit(RLIMIT_AS, &limited) == 0;
  }
  ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &old_); }
  bool Set() const { return set_; }

private:
  rlimit old_{};
  bool set_ = false;
};

// A masked text frame's header for `length` bytes, with a zero mask: the payload goes as it is.
std::string TextFrameHead(uint64_t length) {
  std::string head = {'\x81', static_cast<char>(0x80 | 127)};
  for (int shift = 56; shift >= 0; shift -= 8)
    head += static_cast<char>((length >> shift) & 0xff);
  return head + std::string(4, '\0');
}

} // namespace

// Under a limit on the address space, a page sends a text far larger than what is left: the
// allocation that fails ends that page's connection; another page keeps being answered.
TEST(ConnectionMemory, AFailedAllocationEndsOnlyItsConnection) {
  if (kSanitizerHoldsMemory)
    GTEST_SKIP() << "the sanitizer reserves terabytes of address space: no limit on it can hold";
  DispatchingServer server;
  PageClient other(server.Port(), kMemoryPageOrigin);
  WsTestClient large;
  ASSERT_TRUE(large.Open(server.Port(), true, "/", kMemoryPageOrigin)) << large.Error();
  ASSERT_TRUE(large.Receive(60000));
  // The text alone needs more than the room left; its parse would need more again.
  constexpr uint64_t kTextSize = uint64_t(1) << 30;
  constexpr int64_t kRoom = int64_t(768) << 20;
  const std::string start = R"({"id": "big", "type": "ping", "x": ")";
  const std::string end = "\"}";
  const std::string piece(1 << 20, 'x');
  {
    AddressSpaceLimit limit(AddressSpaceBytes() + kRoom);
    ASSERT_TRUE(limit.Set());
    std::string head = TextFrameHead(kTextSize) + start;
    bool sending = large.WriteAll(head.data(), head.size());
    for (uint64_t sent = start.size(); sending && sent + end.size() < kTextSize;) {
      size_t count =
          static_cast<size_t>(std::min<uint64_t>(piece.size(), kTextSize - end.size() - sent));
      sending = large.WriteAll(piece.data(), count);
      sent += count;
    }
    if (sending)
      large.WriteAll(end.data(), end.size());
    EXPECT_EQ(large.Receive(120000), std::nullopt) << "the large text was answered";
    std::vector<Json> replies = other.Ask("p", "ping", Json::object());
    ASSERT_EQ(replies.size(), 2u) << Json(replies).dump();
    EXPECT_EQ(replies[0]["data"], (Json{{"pong", nullptr}}));
  }
}

// After a print job whose JSON is all small values (refused once past the parse budget) the
// agent gives the memory of its parse back: its size returns close to where it was.
TEST(ConnectionMemory, TheMemoryOfALargeMessageIsGivenBack) {
  if (kSanitizerHoldsMemory)
    GTEST_SKIP() << "the sanitizer keeps freed memory for its checks: the size says nothing";
  DispatchingServer server([router = PrintingRouter(nullptr, nullptr)](
                               TSubscriberManager& dispatcher) { dispatcher.RouteTo(router); });
  WsTestClient page;
  ASSERT_TRUE(page.Open(server.Port(), true, "/", kMemoryPageOrigin)) << page.Error();
  ASSERT_TRUE(page.Receive(60000));
  // Within this of where it was; the message's own buffer is kept a while for the next one.
  constexpr int64_t kSlack = int64_t(64) << 20;
  constexpr auto kGiveBackWithin = SpareBuffer::kKeepFor + std::chrono::seconds(5);
  const std::string id = "memjob01";
  auto job = [&] {
    std::string json = R"({"type": 0, "x": [)";
    while (json.size() < (size_t(33) << 20))
      json += "\"\",";
    json += "0]}";
    std::string payload = std::string("\x02\0\0\0ab", 6) + json;
    return std::string("ldj\x02", 4) + payload + std::string(2, '\0') + id;
  };
  const int64_t before = ResidentBytes();
  {
    // Built here, not kept in the client, so that only the agent's memory counts.
    std::string message = job();
    std::vector<uint8_t> frame;
    WsTestClient::BuildFrame(0x2, reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                             frame);
    ASSERT_TRUE(page.WriteAll(frame.data(), frame.size()));
  }
  auto reply = page.Receive(120000);
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->find("more values than the text's size allows"), std::string::npos) << *reply;
  // The page leaves: its finished handler, which holds the message, goes with its connection.
  page.Close();
  const auto deadline = std::chrono::steady_clock::now() + kGiveBackWithin;
  int64_t now = ResidentBytes();
  while (now - before > kSlack && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    now = ResidentBytes();
  }
  EXPECT_LE(now - before, kSlack) << "MiB before " << (before >> 20) << ", after " << (now >> 20);
}
