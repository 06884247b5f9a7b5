// What a page's large messages cost the agent, through the real connection server: a failed
// allocation ends only the connection it happened on, and the memory of a large message goes
// back to the system once the message is handled.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

#include "core/AgentStartup.h"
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

// The address space a desktop agent of many pages was tried under.
constexpr rlim_t kChildAddressSpace = rlim_t(2560) << 20;
constexpr const char* kChildAgentVariable = "PELLION_TEST_CHILD_AGENT";

// This test program again, as a child agent under kChildAddressSpace: its connection server on
// a port it reports on its standard output, until its standard input closes.
class ChildAgent {
public:
  ChildAgent() {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0)
      return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      close(toChild[1]);
      close(fromChild[0]);
      setenv(kChildAgentVariable, "1", 1);
      execl("/proc/self/exe", "child-agent", "--gtest_also_run_disabled_tests",
            "--gtest_filter=ConnectionMemory.DISABLED_ChildAgent", nullptr);
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    input_ = toChild[1];
    output_ = fromChild[0];
    // The port is its first line of the form "port <n>".
    std::string line;
    char c = 0;
    while (read(output_, &c, 1) == 1) {
      if (c != '\n') {
        line += c;
        continue;
      }
      if (line.rfind("port ", 0) == 0) {
        port_ = std::atoi(line.c_str() + 5);
        break;
      }
      line.clear();
    }
  }
  ~ChildAgent() { Stop(); }
  int Port() const { return port_; }
  pid_t Pid() const { return pid_; }
  // Still running (not ended by a crash or an abort).
  bool Alive() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  // Ends it; its exit status.
  int Stop() {
    if (pid_ <= 0)
      return status_;
    close(input_);
    int status = 0;
    for (int waited = 0; waited < 30000 && waitpid(pid_, &status, WNOHANG) == 0; waited += 50)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    close(output_);
    pid_ = -1;
    status_ = status;
    return status_;
  }

private:
  pid_t pid_ = -1;
  int input_ = -1, output_ = -1;
  int port_ = 0;
  int status_ = -1;
};

// The text frame of `text`'s length, then `text` itself, written by `page` (no copy held).
bool SendLargeText(WsTestClient& page, const std::string& text) {
  std::string head = TextFrameHead(text.size());
  return page.WriteAll(head.data(), head.size()) && page.WriteAll(text.data(), text.size());
}

} // namespace

// The agent of the tests below, run as a child (ChildAgent); skipped when run otherwise.
TEST(ConnectionMemory, DISABLED_ChildAgent) {
  if (!std::getenv(kChildAgentVariable))
    GTEST_SKIP() << "run by the tests below as their child agent";
  rlimit limit{kChildAddressSpace, kChildAddressSpace};
  ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
  StartAgentProcess(); // the allocator's settings of the agent
  DispatchingServer server;
  std::cout << "port " << server.Port() << std::endl;
  char c;
  while (read(0, &c, 1) > 0) {
  }
}

// Many pages send large messages at once, more than the agent's memory budget holds together,
// to an agent under a 2.5 GiB address space: each waits for room or is refused with an answer,
// none ends the agent, and a page after them is answered.
TEST(ConnectionMemory, ManyPagesWithLargeMessagesAtOnceDoNotEndTheAgent) {
  if (kSanitizerHoldsMemory)
    GTEST_SKIP() << "the sanitizer reserves terabytes of address space: no limit on it can hold";
  ChildAgent agent;
  ASSERT_GT(agent.Port(), 0);
  // 10.5 MiB of integers: within a message's own parse budget, about 70 MiB each once parsed.
  constexpr int kPages = 40;
  std::string numbers = R"({"id": "many", "type": "ping", "x": [)";
  while (numbers.size() < (size_t(21) << 19))
    numbers += "1234567,";
  numbers += "0]}";
  std::vector<std::unique_ptr<WsTestClient>> pages;
  for (int i = 0; i < kPages; ++i) {
    pages.push_back(std::make_unique<WsTestClient>());
    ASSERT_TRUE(pages.back()->Open(agent.Port(), true, "/", kMemoryPageOrigin))
        << pages.back()->Error();
    ASSERT_TRUE(pages.back()->Receive(60000));
  }
  std::vector<std::thread> senders;
  std::atomic<int> answered{0};
  for (auto& page : pages)
    senders.emplace_back([&, client = page.get()] {
      if (!SendLargeText(*client, numbers))
        return;
      // The pong or an error reply (refused for want of room), by its id.
      if (auto reply = client->Receive(180000);
          reply && reply->find("\"many\"") != std::string::npos)
        ++answered;
    });
  for (auto& sender : senders)
    sender.join();
  EXPECT_TRUE(agent.Alive()) << "the agent ended";
  EXPECT_EQ(answered.load(), kPages);
  PageClient other(agent.Port(), kMemoryPageOrigin);
  std::vector<Json> replies = other.Ask("p", "ping", Json::object());
  ASSERT_EQ(replies.size(), 2u) << Json(replies).dump();
  EXPECT_EQ(replies[0]["data"], (Json{{"pong", nullptr}}));
  EXPECT_TRUE(agent.Alive());
}

// One page sends a text of 450 MiB of empty strings, whose values need more than the agent's
// memory budget has: it is refused with an error reply by its id, the agent goes on and gives
// the memory back.
TEST(ConnectionMemory, AMessageTheBudgetCannotHoldIsAnsweredAndTheAgentGoesOn) {
  if (kSanitizerHoldsMemory)
    GTEST_SKIP() << "the sanitizer reserves terabytes of address space: no limit on it can hold";
  ChildAgent agent;
  ASSERT_GT(agent.Port(), 0);
  const int64_t before = ResidentBytes(agent.Pid());
  {
    std::string text = R"({"id": "huge", "type": "ping", "x": [)";
    text.reserve(size_t(451) << 20);
    while (text.size() < (size_t(450) << 20))
      text += "\"\",";
    text += "0]}";
    WsTestClient page;
    ASSERT_TRUE(page.Open(agent.Port(), true, "/", kMemoryPageOrigin)) << page.Error();
    ASSERT_TRUE(page.Receive(60000));
    ASSERT_TRUE(SendLargeText(page, text));
    auto reply = page.Receive(180000);
    ASSERT_TRUE(reply) << "no answer";
    EXPECT_NE(reply->find("\"huge\""), std::string::npos) << *reply;
    EXPECT_NE(reply->find("\"error\""), std::string::npos) << *reply;
  }
  EXPECT_TRUE(agent.Alive()) << "the agent ended";
  PageClient other(agent.Port(), kMemoryPageOrigin);
  std::vector<Json> replies = other.Ask("p", "ping", Json::object());
  ASSERT_EQ(replies.size(), 2u) << Json(replies).dump();
  // What the message held goes back to the system within a few seconds.
  constexpr int64_t kSlack = int64_t(96) << 20;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int64_t now = ResidentBytes(agent.Pid());
  while (now - before > kSlack && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    now = ResidentBytes(agent.Pid());
  }
  EXPECT_LE(now - before, kSlack) << "MiB before " << (before >> 20) << ", after " << (now >> 20);
}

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

// After a print job whose JSON is many small values (accepted by the budgets: a parse of
// about 200 MiB in small blocks) the agent gives the memory of its parse back: its size returns
// close to where it was. The blocks stay with the allocator unless it is told to let them go.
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
    while (json.size() < (size_t(100) << 20))
      json += "\"abcdefghijklmnopqrstuvwxyz0123456789\",";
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
  // Parsed whole: refused for what it asks, not for its size.
  EXPECT_EQ(reply->find("more values than"), std::string::npos) << *reply;
  // The page stays: its finished handler, which holds the message, goes all the same.
  const auto deadline = std::chrono::steady_clock::now() + kGiveBackWithin;
  int64_t now = ResidentBytes();
  while (now - before > kSlack && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    now = ResidentBytes();
  }
  EXPECT_LE(now - before, kSlack) << "MiB before " << (before >> 20) << ", after " << (now >> 20);
  page.Close();
}
