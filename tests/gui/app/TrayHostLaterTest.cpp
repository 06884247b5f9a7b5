// The tray icon comes with the notification area, whenever that appears: an agent started
// before any tray host (as after a login where the agent starts before the panel) gets its icon
// into the tray host that starts later, and again into the next one when that host is restarted;
// its menu then works (Quit). The built agent on a real X server with a window manager (ctest runs
// it as gui_app.OnADesktop); skipped on the offscreen platform.
#include <gtest/gtest.h>

#include "DesktopAgent.h"

using namespace pellion;
using namespace pellion::test;

namespace {

class OnADesktopTrayLater : public AgentOnTheDesktop {};

TEST_F(OnADesktopTrayLater, TheIconGoesIntoEveryTrayHostThatStartsAfterTheAgent) {
  DesktopAgent agent(display_);
  ASSERT_TRUE(agent.Start()) << agent.Output();
  EXPECT_FALSE(agent.TrayIcon().has_value()) << "an icon without a tray host";
  for (int host = 1; host <= 2; ++host) {
    SCOPED_TRACE("tray host " + std::to_string(host));
    ASSERT_TRUE(agent.StartTrayHost()) << "no tray host";
    ASSERT_TRUE(agent.WaitForTrayIcon()) << "no icon in the tray host\n" << agent.Output();
    if (host == 1) {
      agent.StopTrayHost();
      EXPECT_TRUE(WaitFor([&] {
        std::optional<XWindow> icon = agent.TrayIcon();
        return !icon || !agent.InTrayHost(icon->id);
      }));
    }
  }
  ASSERT_TRUE(agent.ChooseQuit()) << "the tray menu did not open";
  std::optional<ExitStatus> status = agent.WaitForExit();
  ASSERT_TRUE(status.has_value()) << "the agent did not end";
  EXPECT_TRUE(status->exited && status->code == 200) << agent.Output();
}

} // namespace
