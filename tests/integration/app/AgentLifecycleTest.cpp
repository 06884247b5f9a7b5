// The real agent binary in a sandbox: a start-up failure, Quit, and the server restart of the
// settings, each while a page is connected.

#include <gtest/gtest.h>

#include <signal.h>

#include "AgentTestSetup.h"

using namespace pellion::test;
using namespace std::chrono_literals;

namespace {

class AgentLifecycleTest : public ::testing::Test {
protected:
  // Only the allow list is shared. Each test writes its own config, because the first test needs a
  // bad attribute in it.
  void SetUp() override { WriteFile(setup.ConfigFolder() + "allow_list", "localhost:8000\n"); }
  // Runs the Python page client as a child process. The tests judge it by its standard output,
  // waiting for "CONNECTED" and later "closed".
  std::unique_ptr<ChildProcess> StartPage(const std::string& mode) {
    return setup.StartPage("http://localhost:8000", mode);
  }
  bool WaitForPort() {
    return WaitUntil([&] { return PortAcceptsConnections(setup.masterPort); }, 120s);
  }
  AgentTestSetup setup;
};

TEST_F(AgentLifecycleTest, UseSslThatIsNoBooleanEndsTheStartWithTheMessage) {
  // The extra text goes straight into the CONFIG element as the attribute UseSSL="maybe".
  setup.WriteConfig("UseSSL=\"maybe\"");
  auto agent = setup.StartAgent();
  auto status = agent->WaitForExit(120s);
  ASSERT_TRUE(status.has_value()) << "the agent did not end";
  EXPECT_TRUE(status->exited);
  EXPECT_NE(status->code, 0);
  EXPECT_NE(agent->StandardError().find("\"maybe\" is not a valid boolean value"),
            std::string::npos)
      << agent->StandardError();
  // The failed start must not have left anything listening on the master port.
  EXPECT_FALSE(PortAcceptsConnections(setup.masterPort));
}

TEST_F(AgentLifecycleTest, QuitEndsWith200WhileAPageIsConnected) {
  setup.WriteConfig();
  auto agent = setup.StartAgent();
  ASSERT_TRUE(WaitForPort()) << agent->StandardError() << setup.Log();
  auto page = StartPage("hold");
  ASSERT_TRUE(WaitForText([&] { return page->StandardOutput(); }, "\"CONNECTED\"", 60s))
      << page->StandardError() << setup.Log();
  agent->Signal(SIGUSR1); // the tray menu's Quit
  auto status = agent->WaitForExit(60s);
  ASSERT_TRUE(status.has_value()) << "Quit did not end the agent";
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 200) << agent->StandardError();
  // The held page must see its connection end, so Quit does not leave the page hanging.
  EXPECT_TRUE(WaitForText([&] { return page->StandardOutput(); }, "closed", 60s))
      << page->StandardOutput() << page->StandardError();
}

TEST_F(AgentLifecycleTest, ServerRestartFromTheSettingsKeepsServing) {
  setup.WriteConfig();
  auto agent = setup.StartAgent();
  ASSERT_TRUE(WaitForPort()) << agent->StandardError() << setup.Log();
  auto held = StartPage("hold");
  ASSERT_TRUE(WaitForText([&] { return held->StandardOutput(); }, "\"CONNECTED\"", 60s))
      << held->StandardError() << setup.Log();

  agent->Signal(SIGUSR2); // the settings form with its server group applied
  ASSERT_TRUE(
      WaitForText([&] { return agent->StandardError(); }, "Server settings were saved!", 60s))
      << agent->StandardError();
  // The held page must lose its connection, since it belonged to the server that was replaced.
  EXPECT_TRUE(WaitForText([&] { return held->StandardOutput(); }, "closed", 60s))
      << "the old connection ends with the old server";
  ASSERT_TRUE(agent->Running()) << agent->StandardError() << setup.Log();
  // The restarted server has to listen again on the same master port.
  ASSERT_TRUE(WaitForPort()) << setup.Log();

  // The "ping" page exits on its own, so its whole standard output can be read after the wait.
  auto page = StartPage("ping");
  ASSERT_TRUE(page->WaitForExit(120s).has_value());
  std::string frames = page->StandardOutput();
  EXPECT_NE(frames.find("\"connection\" : \"CONNECTED\""), std::string::npos)
      << frames << page->StandardError();
  // The numeric id 17 comes back as the string "17" in both the data and the text checked here.
  EXPECT_NE(frames.find("{ \"id\" : \"17\", \"type\" : \"message\", \"data\" : { \"pong\" : "
                        "null } }"),
            std::string::npos)
      << frames;
  // The initial config had no UseSSL attribute, so this value must have been written when the
  // server settings were saved.
  EXPECT_NE(ReadFile(setup.ConfigFolder() + "pellion.config").find("UseSSL=\"true\""),
            std::string::npos);

  agent->Signal(SIGUSR1);
  auto status = agent->WaitForExit(60s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 200);
}

} // namespace
