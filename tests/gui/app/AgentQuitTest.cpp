// The built agent on a real X server with a window manager (ctest runs it as gui_app.OnADesktop):
// Quit reached from the tray menu while a form is open, SIGTERM and SIGHUP (logout) and a display
// that goes all end it as Quit does, every open form answered as cancelled; at start it removes
// the job folders that an earlier run of the same user left behind, and nothing else.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "DesktopAgent.h"
#include "platform/MessageBox.h"

using namespace pellion;
using namespace pellion::test;

namespace {

namespace fs = std::filesystem;

const char* const kUndecidedOrigin = "https://undecided.example";

// A page of a site on neither list: the agent asks the user about it.
struct AskingPage {
  WsTestClient client;
  bool Open(DesktopAgent& agent) { return client.Open(agent.Port(), false, "/", kUndecidedOrigin); }
  // How the agent answered: the close code of the connection's end (0: no close frame).
  int Answer() {
    while (client.Receive(static_cast<int>(kDesktopWait.count()) * 1000))
      ;
    return client.CloseCode().value_or(0);
  }
};

void ExpectEndedAsQuit(DesktopAgent& agent) {
  std::optional<ExitStatus> status = agent.WaitForExit();
  ASSERT_TRUE(status.has_value()) << "the agent did not end";
  EXPECT_TRUE(status->exited) << "ended by signal " << status->signal << "\n" << agent.Output();
  EXPECT_EQ(status->code, 200) << agent.Output();
}

class OnADesktopAgentQuit : public AgentOnTheDesktop {};

TEST_F(OnADesktopAgentQuit, SigtermAndSighupEndItAsQuitWithTheSitePromptAnswered) {
  for (int number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(number == SIGTERM ? "SIGTERM" : "SIGHUP");
    DesktopAgent agent(display_);
    ASSERT_TRUE(agent.Start()) << agent.Output();
    AskingPage page;
    ASSERT_TRUE(page.Open(agent)) << page.client.Error();
    ASSERT_TRUE(agent.WaitForForm()) << "no site prompt\n" << agent.Output();
    agent.Process().Signal(number);
    ExpectEndedAsQuit(agent);
    EXPECT_EQ(page.Answer(), 403) << "the page was not refused";
  }
}

TEST_F(OnADesktopAgentQuit, ALostDisplayEndsItAsQuitWithTheSitePromptAnswered) {
  // The agent's own X server: this test program keeps its display.
  PrivateXServer x;
  ASSERT_TRUE(x.Up());
  DesktopAgent agent(x.Display());
  ASSERT_TRUE(agent.Start()) << agent.Output();
  AskingPage page;
  ASSERT_TRUE(page.Open(agent)) << page.client.Error();
  ASSERT_TRUE(agent.WaitForForm()) << "no site prompt\n" << agent.Output();
  x.Stop();
  ExpectEndedAsQuit(agent);
  EXPECT_EQ(page.Answer(), 403) << "the page was not refused";
}

TEST_F(OnADesktopAgentQuit, TheTrayMenuQuitsWhileAnyFormIsOpen) {
  struct Case {
    const char* form;
    std::vector<std::string> menuKeys; // open it from the tray menu; none: a page asks
  };
  const Case cases[] = {
      {"site prompt", {}},
      {"About box", {"Down", "Return"}},
      {"settings form", {"Down", "Down", "Return"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    DesktopAgent agent(display_);
    ASSERT_TRUE(agent.StartTrayHost()) << "no tray host";
    ASSERT_TRUE(agent.Start()) << agent.Output();
    AskingPage page;
    if (c.menuKeys.empty()) {
      ASSERT_TRUE(page.Open(agent)) << page.client.Error();
    } else {
      ASSERT_TRUE(agent.UseTrayMenu(c.menuKeys)) << "the tray menu did not open";
    }
    ASSERT_TRUE(agent.WaitForForm()) << "no form\n" << agent.Output();
    ASSERT_TRUE(agent.ChooseQuit()) << "the tray menu did not open over the form";
    ExpectEndedAsQuit(agent);
    if (c.menuKeys.empty()) {
      EXPECT_EQ(page.Answer(), 403) << "the page was not refused";
    }
  }
}

// The settings form's message box and its file dialog belong to the form alone: while a page
// waits on its site prompt, the tray menu opens over them and Quit answers the page.
TEST_F(OnADesktopAgentQuit, TheTrayMenuQuitsOverTheSettingsFormsBoxesWhileAPageWaits) {
  struct Case {
    const char* box;
    std::vector<std::vector<std::string>> formKeys; // xdotool commands typed into the form
  };
  const Case cases[] = {
      {"message box", {{"type", "intranet:abc"}, {"key", "Return"}}}, // an address refused
      {"file dialog",
       {{"key", "ctrl+Next"},
        {"key", "ctrl+Next"},
        {"key", "shift+Tab"},
        {"key", "space"}}}, // the vault's Open, beside the first field
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    DesktopAgent agent(display_);
    ASSERT_TRUE(agent.StartTrayHost()) << "no tray host";
    ASSERT_TRUE(agent.Start()) << agent.Output();
    AskingPage page;
    ASSERT_TRUE(page.Open(agent)) << page.client.Error();
    ASSERT_TRUE(agent.WaitForForm()) << "no site prompt\n" << agent.Output();
    ASSERT_TRUE(agent.UseTrayMenu({"Down", "Down", "Return"})) << "the tray menu did not open";
    ASSERT_TRUE(agent.WaitForActiveForm(2)) << "no settings form\n" << agent.Output();
    for (const auto& command : c.formKeys)
      XTool("/usr/bin/xdotool", command, display_);
    ASSERT_TRUE(agent.WaitForActiveForm(3)) << "no " << c.box << "\n" << agent.Output();
    ASSERT_TRUE(agent.ChooseQuit()) << "the tray menu did not open over the " << c.box;
    ExpectEndedAsQuit(agent);
    EXPECT_EQ(page.Answer(), 403) << "the page was not refused";
  }
}

// What an earlier run left in the temporary folder; only this user's own job folders go.
TEST_F(OnADesktopAgentQuit, AtStartTheJobFoldersLeftByThisUserGo) {
  DesktopAgent agent(display_);
  const std::string temp = agent.Sandbox().TempFolder() + "/";
  const std::string hex(32, 'A');
  const std::string left = "pfg" + hex;
  fs::create_directories(temp + left + "/sub");
  WriteFile(temp + left + "/sub/document.pdf", "the page's document");
  // A link named as a job folder, to a folder of someone: neither followed nor counted.
  TempDir elsewhere{"elsewhere"};
  WriteFile(elsewhere.Path() + "/keep", "kept");
  const std::string link = "pfg" + std::string(31, 'B') + "C";
  fs::create_directory_symlink(elsewhere.Path(), temp + link);
  // Another user's job folder, and names that are not job folders.
  const std::string foreign = "pfg" + std::string(32, 'D');
  fs::create_directory(temp + foreign);
  ASSERT_EQ(chown((temp + foreign).c_str(), 65534, 65534), 0);
  const std::vector<std::string> others = {"pfg" + std::string(32, 'e'), "pfg" + hex + "0",
                                           "pfgnotajobfolder", "raw" + hex};
  for (const std::string& name : others)
    fs::create_directory(temp + name);

  ASSERT_TRUE(agent.Start()) << agent.Output();
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp + left))) << "the left job folder is there";
  EXPECT_TRUE(fs::is_symlink(temp + link));
  EXPECT_TRUE(fs::exists(elsewhere.Path() + "/keep")) << "the link was followed";
  EXPECT_TRUE(fs::is_directory(temp + foreign)) << "another user's folder went";
  for (const std::string& name : others)
    EXPECT_TRUE(fs::is_directory(temp + name)) << name;
  agent.Process().Signal(SIGTERM);
  ExpectEndedAsQuit(agent);
  RunProcess("/bin/chown", {"-R", "0:0", temp + foreign});
}

} // namespace
