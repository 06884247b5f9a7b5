// The real agent under many pages at once: 200 wss connections open together, 100 pings on each,
// every ping answered; once they are gone the agent's threads and descriptors are back where they
// were when it was idle.

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <semaphore>
#include <thread>
#include <vector>

#include "AgentTestSetup.h"
#include "support/WsTestClient.h"

using namespace pellion::test;
using namespace std::chrono_literals;

namespace {

constexpr int connectionCount = 200;
constexpr int requestsPerConnection = 100;
constexpr int receiveTimeoutMs = 120000; // only catches a hang on a loaded machine
constexpr int kOpeningAtOnce = 25;

size_t EntriesIn(const std::string& folder) {
  std::error_code error;
  size_t count = 0;
  for (auto it = std::filesystem::directory_iterator(folder, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++count;
  return count;
}

size_t Threads(pid_t pid) {
  return EntriesIn("/proc/" + std::to_string(pid) + "/task");
}
size_t Descriptors(pid_t pid) {
  return EntriesIn("/proc/" + std::to_string(pid) + "/fd");
}

bool Ping(WsTestClient& client, long id) {
  std::string text = std::to_string(id);
  if (!client.SendText(R"({"id": )" + text + R"(, "type": "ping", "data": "{}"})"))
    return false;
  auto data = client.Receive(receiveTimeoutMs);
  auto last = client.Receive(receiveTimeoutMs);
  return data && last &&
         *data ==
             R"({ "id" : ")" + text + R"(", "type" : "message", "data" : { "pong" : null } })" &&
         *last == R"({ "id" : ")" + text + R"(", "type" : "message", "last" : true })";
}

class AgentLoadTest : public ::testing::Test {
protected:
  void SetUp() override {
    WriteFile(setup.ConfigFolder() + "allow_list", "localhost:8000\n");
    setup.WriteConfig();
    agent = setup.StartAgent();
    ASSERT_TRUE(WaitUntil([&] { return PortAcceptsConnections(setup.masterPort); }, 120s))
        << agent->StandardError() << setup.Log();
  }
  void TearDown() override {
    if (agent && agent->Running()) {
      agent->Signal(SIGUSR1);
      agent->WaitForExit(60s);
    }
  }
  bool OpenPage(WsTestClient& client) {
    return client.Open(setup.masterPort, true, "/", "http://localhost:8000") &&
           client.Receive(receiveTimeoutMs).has_value();
  }

  AgentTestSetup setup;
  std::unique_ptr<ChildProcess> agent;
};

TEST_F(AgentLoadTest, TwoHundredPagesAtOnceAreAllAnsweredAndLeaveNothingBehind) {
  // One page first, so that whatever the agent sets up on its first connection counts as idle.
  {
    WsTestClient warmUp;
    ASSERT_TRUE(OpenPage(warmUp)) << warmUp.Error();
    ASSERT_TRUE(Ping(warmUp, 1));
  }
  pid_t pid = agent->Pid();
  size_t idleThreads = 0, idleDescriptors = 0;
  // The warm-up page's connection ends in the agent a little after the client closed it.
  ASSERT_TRUE(WaitUntil(
      [&] {
        size_t threads = Threads(pid), descriptors = Descriptors(pid);
        bool settled = threads == idleThreads && descriptors == idleDescriptors;
        idleThreads = threads;
        idleDescriptors = descriptors;
        std::this_thread::sleep_for(500ms);
        return settled;
      },
      60s));

  std::vector<WsTestClient> clients(connectionCount);
  std::atomic<int> opened{0}, answered{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> pages;
  // The agent closes a connection whose upgrade has not finished in 10 s: on two loaded cores,
  // 200 handshakes begun at the same moment do not all finish in that time, so at most
  // kOpeningAtOnce are under way together (all 200 are open together all the same).
  std::counting_semaphore<kOpeningAtOnce> opening(kOpeningAtOnce);
  for (int i = 0; i < connectionCount; ++i) {
    pages.emplace_back([&, i] {
      opening.acquire();
      const bool open = OpenPage(clients[i]);
      opening.release();
      if (!open) {
        failed = true;
        return;
      }
      ++opened;
      // Every page waits for all the others, so all 200 are open while the pings run.
      while (opened < connectionCount && !failed)
        std::this_thread::sleep_for(10ms);
      for (int r = 0; r < requestsPerConnection && !failed; ++r) {
        if (!Ping(clients[i], long(i) * requestsPerConnection + r)) {
          failed = true;
          return;
        }
        ++answered;
      }
    });
  }
  for (auto& page : pages)
    page.join();
  EXPECT_EQ(opened, connectionCount);
  EXPECT_EQ(answered, connectionCount * requestsPerConnection) << setup.Log();
  ASSERT_TRUE(agent->Running()) << agent->StandardError();
  for (auto& client : clients)
    client.Close();

  EXPECT_TRUE(WaitUntil(
      [&] { return Threads(pid) <= idleThreads && Descriptors(pid) <= idleDescriptors; }, 120s))
      << "threads " << Threads(pid) << " (idle " << idleThreads << "), descriptors "
      << Descriptors(pid) << " (idle " << idleDescriptors << ")";

  // And the agent still serves.
  WsTestClient after;
  ASSERT_TRUE(OpenPage(after)) << after.Error();
  EXPECT_TRUE(Ping(after, 7));
}

} // namespace
