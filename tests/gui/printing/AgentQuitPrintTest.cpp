// The built agent with a page's job at the print dialog, on a real X server with a window manager
// (ctest runs it as gui_printing.OnADesktop): Quit from the tray menu over the dialog, and SIGTERM
// (logout), end the agent as Quit does: the page gets the cancel error, nothing is printed and
// the job's folder with the document is gone.
#include <gtest/gtest.h>

#include "gui/app/DesktopAgent.h"
#include "platform/MessageBox.h"
#include "support/Cupsd.h"
#include "support/LodexPayload.h"

namespace pellion::test {
namespace {

const char* const kAllowedOrigin = "https://shop.example";

size_t JobsOnQueue(const PrivateCupsd& scheduler, const std::string& queue) {
  std::string jobs = scheduler.RunTool("lpstat", {"-W", "all", "-o", queue});
  size_t count = 0;
  for (size_t at = jobs.find(queue + "-"); at != std::string::npos;
       at = jobs.find(queue + "-", at + 1))
    ++count;
  return count;
}

// The description of the first error reply; empty when the page got none before its end.
std::string ErrorReply(WsTestClient& page) {
  while (auto text = page.Receive(static_cast<int>(kDesktopWait.count()) * 1000)) {
    Json reply = Json::parse(*text, nullptr, false);
    if (reply.is_object() && reply.value("type", "") == "error")
      return Json::parse(reply["data"].get<std::string>())["description"];
  }
  return "";
}

class OnADesktopAgentQuitPrinting : public ::testing::Test {
protected:
  void SetUp() override {
    if (!HasScreen())
      GTEST_SKIP() << "needs an X server and a window manager";
  }
};

TEST_F(OnADesktopAgentQuitPrinting, QuitOrSigtermOverThePrintDialogCancelsTheJob) {
  const PrivateCupsd& scheduler = CupsdEnvironment::Get();
  for (bool fromTray : {true, false}) {
    SCOPED_TRACE(fromTray ? "Quit from the tray menu" : "SIGTERM");
    const size_t jobsBefore = JobsOnQueue(scheduler, scheduler.RawQueue());
    DesktopAgent agent(std::getenv("DISPLAY"), {{"CUPS_SERVER", scheduler.Server()}});
    WriteFile(agent.Sandbox().Home() + GetConfigFolder() + "allow_list", "shop.example\n");
    if (fromTray) {
      ASSERT_TRUE(agent.StartTrayHost()) << "no tray host";
    }
    ASSERT_TRUE(agent.Start()) << agent.Output();
    WsTestClient page;
    ASSERT_TRUE(page.Open(agent.Port(), false, "/", kAllowedOrigin)) << page.Error();
    ASSERT_TRUE(page.Receive(60000).has_value()) << "not connected";
    Json layout = {{"id", "job10001"},
                   {"job", {{"json", {{"type", 5}}}, {"data_hex", HexOf("never printed")}}}};
    const std::string message = BuildLodexMessage(layout);
    ASSERT_TRUE(page.SendBinary(reinterpret_cast<const uint8_t*>(message.data()), message.size()));
    ASSERT_TRUE(agent.WaitForForm()) << "no print dialog\n" << agent.Output();
    EXPECT_FALSE(agent.JobFolders().empty()) << "the job keeps no folder: the check sees nothing";
    if (fromTray) {
      ASSERT_TRUE(agent.ChooseQuit()) << "the tray menu did not open over the dialog";
    } else {
      agent.Process().Signal(SIGTERM);
    }
    EXPECT_EQ(ErrorReply(page), "Job cancelled: User has cancelled the operation.");
    std::optional<ExitStatus> status = agent.WaitForExit();
    ASSERT_TRUE(status.has_value()) << "the agent did not end";
    EXPECT_TRUE(status->exited) << "ended by signal " << status->signal;
    EXPECT_EQ(status->code, 200) << agent.Output();
    EXPECT_TRUE(agent.JobFolders().empty()) << "the job's folder with the document is left";
    EXPECT_EQ(JobsOnQueue(scheduler, scheduler.RawQueue()), jobsBefore) << "a job was printed";
  }
}

} // namespace
} // namespace pellion::test
