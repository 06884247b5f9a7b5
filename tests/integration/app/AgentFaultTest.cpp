// The real agent when things around it fail: the settings restart the server under 20 pages,
// the master instance dies while a satellite runs beside it, and a page goes away in the middle
// of a large upload.

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <set>
#include <vector>

#include "AgentTestSetup.h"
#include "support/LodexPayload.h"
#include "support/WsTestClient.h"

using namespace pellion::test;
using namespace std::chrono_literals;

namespace {

// Each Receive in the helpers below waits at most this long, so one reply that never comes fails a
// step after two minutes instead of hanging the test.
constexpr int kReplyWaitMs = 120000; // only catches a hang on a loaded machine
constexpr const char* kOrigin = "http://localhost:8000";

// True only when the upgrade succeeds and the first frame mentions "CONNECTED"; a timed-out read
// gives an empty optional and so false.
bool OpenPage(WsTestClient& client, int port) {
  if (!client.Open(port, true, "/", kOrigin))
    return false;
  auto first = client.Receive(kReplyWaitMs);
  return first && first->find("\"CONNECTED\"") != std::string::npos;
}

// A ping answered with its data and its closing reply.
bool Pinged(WsTestClient& client) {
  // Reads exactly two frames in order: the pong data first, then the closing reply with "last" :
  // true. Any other frame in between makes this false.
  if (!client.SendText(R"({"id": 5, "type": "ping", "data": "{}"})"))
    return false;
  auto data = client.Receive(kReplyWaitMs);
  auto last = client.Receive(kReplyWaitMs);
  return data && data->find("\"pong\"") != std::string::npos && last &&
         last->find("\"last\" : true") != std::string::npos;
}

// The agent has closed the connection (nothing but its close comes any more).
bool ClosedByAgent(WsTestClient& client) {
  // Frames that still arrive are thrown away. The first empty read, whether a close or a timeout,
  // counts as closed. After 100 frames that all arrived, the connection is treated as still open.
  for (int read = 0; read < 100; ++read)
    if (!client.Receive(kReplyWaitMs))
      return true;
  return false;
}

// A fatal assertion inside this void helper returns only from Quit. When the agent does not exit,
// the exit-code check is skipped and the calling test goes on.
void Quit(ChildProcess& agent) {
  agent.Signal(SIGUSR1);
  auto status = agent.WaitForExit(60s);
  ASSERT_TRUE(status.has_value()) << "Quit did not end the agent";
  EXPECT_EQ(status->code, 200) << agent.StandardError();
}

// Every path below `folder`.
std::set<std::string> Contents(const std::string& folder) {
  std::set<std::string> paths;
  std::error_code error;
  // Errors end the walk quietly rather than throwing, so a missing folder gives an empty set.
  // Entries in subfolders are included as full paths.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    paths.insert(it->path().string());
  return paths;
}

class AgentFaultTest : public ::testing::Test {
protected:
  // The allow list admits the origin kOrigin uses. Both files must be written before StartAgent,
  // which reads them from the sandbox home.
  void Prepare(AgentTestSetup& agentSetup) {
    WriteFile(agentSetup.ConfigFolder() + "allow_list", "localhost:8000\n");
    agentSetup.WriteConfig();
  }
  bool WaitForPort(int port) {
    return WaitUntil([&] { return PortAcceptsConnections(port); }, 120s);
  }
  AgentTestSetup setup;
};

TEST_F(AgentFaultTest, ServerRestartUnderTwentyPagesClosesThemAllAndServesAgain) {
  Prepare(setup);
  auto agent = setup.StartAgent();
  ASSERT_TRUE(WaitForPort(setup.masterPort)) << agent->StandardError() << setup.Log();
  // The 20 pages are opened one after another, and each must get its CONNECTED frame before the
  // restart is triggered.
  std::vector<WsTestClient> pages(20);
  for (auto& page : pages)
    ASSERT_TRUE(OpenPage(page, setup.masterPort)) << page.Error() << setup.Log();

  agent->Signal(SIGUSR2); // the settings form with its server group applied
  ASSERT_TRUE(
      WaitForText([&] { return agent->StandardError(); }, "Server settings were saved!", 120s))
      << agent->StandardError();
  // Each page is checked on its own, so the message names every page that did not get a close.
  for (size_t i = 0; i < pages.size(); ++i)
    EXPECT_TRUE(ClosedByAgent(pages[i])) << "page " << i << " stays with the old server";
  ASSERT_TRUE(agent->Running()) << agent->StandardError() << setup.Log();

  ASSERT_TRUE(WaitForPort(setup.masterPort)) << setup.Log();
  // The same client objects are opened again against the restarted server, and each must answer a
  // ping.
  for (auto& page : pages) {
    ASSERT_TRUE(OpenPage(page, setup.masterPort)) << page.Error() << setup.Log();
    EXPECT_TRUE(Pinged(page));
  }
  Quit(*agent);
}

TEST_F(AgentFaultTest, SatelliteTakesTheMasterPortOverWhenTheMasterIsKilled) {
  // The satellite has its own sandbox and config folder but is given the master's port, so both
  // agents contend for one port.
  AgentTestSetup satelliteSetup;
  satelliteSetup.masterPort = setup.masterPort;
  Prepare(setup);
  Prepare(satelliteSetup);
  auto master = setup.StartAgent();
  ASSERT_TRUE(WaitForPort(setup.masterPort)) << master->StandardError() << setup.Log();
  // Started only once the master is serving, so the master holds the port while the satellite runs
  // beside it.
  auto satellite = satelliteSetup.StartAgent();
  ASSERT_TRUE(satelliteSetup.sandbox.WaitUntilServing(*satellite))
      << satellite->StandardError() << satelliteSetup.Log();
  {
    WsTestClient page;
    ASSERT_TRUE(OpenPage(page, setup.masterPort)) << page.Error();
    EXPECT_TRUE(Pinged(page));
  }

  // SIGKILL gives the master no chance to shut down, so the port is only freed when the process is
  // gone.
  master->Signal(SIGKILL);
  ASSERT_TRUE(master->WaitForExit(60s).has_value());
  ASSERT_TRUE(satellite->Running()) << satellite->StandardError();
  // The satellite probes the port now and then; pages reach it there once it has taken over.
  EXPECT_TRUE(WaitUntil(
      [&] {
        // A fresh client for each attempt. The cheap port check runs first, and the &&
        // short-circuits so no upgrade is tried while nothing listens.
        WsTestClient attempt;
        return PortAcceptsConnections(setup.masterPort) && OpenPage(attempt, setup.masterPort) &&
               Pinged(attempt);
      },
      120s))
      << satellite->StandardError() << satelliteSetup.Log();
  ASSERT_TRUE(satellite->Running()) << satellite->StandardError();
  Quit(*satellite);
}

TEST_F(AgentFaultTest, PageClosingInTheMiddleOfA50MiBUploadLeavesNoTempFiles) {
  Prepare(setup);
  auto agent = setup.StartAgent();
  ASSERT_TRUE(WaitForPort(setup.masterPort)) << agent->StandardError() << setup.Log();
  WsTestClient page;
  ASSERT_TRUE(OpenPage(page, setup.masterPort)) << page.Error() << setup.Log();
  // A snapshot taken before the upload, so files that were there at start-up do not count as
  // leftovers.
  std::set<std::string> before = Contents(setup.sandbox.TempFolder());

  // The payload is 50 << 20 = 52,428,800 bytes of 'x'.
  std::string message = BuildLodexMessage(
      {{"id", "job10001"},
       {"job",
        {{"json", {{"type", 1}, {"name", "pellion_raw"}}},
         {"data_hex", HexOf(std::string(50 << 20, 'x'))}}}});
  std::vector<uint8_t> frame;
  // Opcode 0x2 is a binary WebSocket frame. The whole frame is built first, header included, so
  // its length field announces the full payload.
  WsTestClient::BuildFrame(0x2, reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                           frame);
  message.clear();
  // Only the first half of the frame is sent and the page then closes, so the agent is left with a
  // payload that was cut off partway.
  ASSERT_TRUE(page.WriteAll(frame.data(), frame.size() / 2));
  page.Close();

  // The sets must be equal, so both an extra file and a file that went missing keep the wait going
  // until the time runs out.
  EXPECT_TRUE(WaitUntil([&] { return Contents(setup.sandbox.TempFolder()) == before; }, 120s))
      << "left behind in the temp folder: " << Contents(setup.sandbox.TempFolder()).size() -
                                                   before.size();
  // After the aborted upload, the agent must still be running and must serve a new page.
  ASSERT_TRUE(agent->Running()) << agent->StandardError() << setup.Log();
  WsTestClient next;
  ASSERT_TRUE(OpenPage(next, setup.masterPort)) << next.Error();
  EXPECT_TRUE(Pinged(next));
  Quit(*agent);
}

} // namespace
