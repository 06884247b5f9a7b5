// Under a virtual X server with a tray host, the agent's icon sits in the tray. The screenshot
// is kept as a test artifact in the build folder (test-artifacts/tray.png).

#include <gtest/gtest.h>

#include <filesystem>

#include "AgentTestSetup.h"

using namespace pellion::test;
using namespace std::chrono_literals;

TEST(TrayScreenshot, TrayIconShowsUnderATrayHost) {
  AgentTestSetup setup;
  setup.WriteConfig();
  std::string artifacts = BuildDir() + "/test-artifacts";
  std::filesystem::create_directories(artifacts);
  std::string shot = artifacts + "/tray.png";
  std::filesystem::remove(shot);

  auto changes = setup.Changes();
  changes["QT_QPA_PLATFORM"] = "xcb";
  ChildProcess session("/usr/bin/xvfb-run",
                       {"-a", "-s", "-screen 0 640x200x24", "/bin/bash",
                        HarnessPath("tray_screenshot.sh"), PellionBinary(),
                        std::to_string(setup.masterPort), shot},
                       setup.sandbox.Environment(changes));
  auto status = session.WaitForExit(300s);
  ASSERT_TRUE(status.has_value()) << "the X session did not end";
  EXPECT_EQ(status->code, 200) << session.StandardOutput() << session.StandardError();
  EXPECT_TRUE(std::filesystem::exists(shot)) << session.StandardError();
  std::string log = setup.Log();
  EXPECT_EQ(log.find("No system tray is available"), std::string::npos)
      << "the agent found no tray: " << log;
}
