// The site prompt as pages meet it: the main form's own server, real TLS WebSocket clients on
// threads of their own, and the prompt answered the way a user would. The prompt needs a real
// display (ctest runs the OnADesktop suites under Xvfb with openbox); without one an undecided
// site is refused at once.

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <optional>
#include <thread>

#include "GuiTestSupport.h"
#include "app/CommandLine.h"
#include "app/LanguageStrings.h"
#include "app/MainForm.h"
#include "app/WhiteListForm.h"
#include "core/ConfigManager.h"
#include "core/EventLog.h"
#include "platform/MessageBox.h"
#include "server/ServerThread.h"
#include "server/Vault.h"
#include "support/CertTestSupport.h"
#include "support/Polling.h"
#include "support/WsTestClient.h"

using namespace pellion;
using namespace pellion::test;
using namespace std::chrono_literals;

namespace {

size_t EntriesOf(const char* folder) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
    ++count;
  return count;
}

// A page that connects on a thread of its own, so that the main thread can serve the form.
class ThreadPage {
public:
  ThreadPage(int port, const std::string& origin)
      : thread_([this, port, origin] {
          if (client_.Open(port, true, "/", origin))
            first_ = client_.Receive(60000);
          done_ = true;
        }) {}
  ~ThreadPage() {
    client_.Close();
    thread_.join();
  }
  bool Done() const { return done_; }
  // The first frame ("CONNECTED"); nothing when the agent refused or closed.
  const std::optional<std::string>& First() const { return first_; }

private:
  WsTestClient client_;
  std::optional<std::string> first_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class SitePromptServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    TConfigManager::Initialize();
    constexpr time_t kDay = 24 * 60 * 60;
    std::string vault = home.Path() + "/test.vault";
    WriteVault(vault, MakeSelfSignedCA("Prompt CA", time(nullptr) - kDay, time(nullptr) + kDay),
               GetVaultPassword());
    TConfigManager::SetValue("VaultFilePath", vault);
    port_ = FreeLocalPort();
    TConfigManager::SetValue("Port", std::to_string(port_));
    savedCommandLine_ = GetCommandLine();
    GetCommandLine() = TCommandLine(std::vector<std::string>{PellionBinary()});
    form_ = std::make_unique<TMainForm>();
    ASSERT_FALSE(form_->FormCreate().has_value());
    ASSERT_TRUE(ServeUntil([&] { return PortAcceptsConnections(port_); }, 60s));
    // Every prompt that shows up is handed to the test's answer.
    promptWatch_.setInterval(10);
    QObject::connect(&promptWatch_, &QTimer::timeout, [this] {
      auto* prompt = qobject_cast<TWhiteListAskForm*>(QApplication::activeModalWidget());
      // Marked rather than remembered: a new prompt may take an old one's place in memory.
      if (!prompt || prompt->property("seen").toBool())
        return;
      prompt->setProperty("seen", true);
      ++prompts_;
      if (answer_)
        answer_(prompt);
    });
    promptWatch_.start();
  }
  void TearDown() override {
    promptWatch_.stop();
    if (form_)
      form_->CloseThreads();
    form_.reset();
    GetCommandLine() = savedCommandLine_;
  }
  // Runs the event loop until `condition` holds or the time is up.
  static bool ServeUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end)
        return false;
      QTest::qWait(10);
    }
    return true;
  }
  std::optional<std::string> Visit(const std::string& origin) {
    ThreadPage page(port_, origin);
    EXPECT_TRUE(ServeUntil([&] { return page.Done(); }, 120s)) << origin;
    return page.First();
  }

  ScopedHome home;
  int port_ = 0;
  TCommandLine savedCommandLine_;
  std::unique_ptr<TMainForm> form_;
  QTimer promptWatch_;
  std::function<void(TWhiteListAskForm*)> answer_;
  int prompts_ = 0;
};

bool ListHasEntries(const ScopedHome& home, const char* name) {
  return std::filesystem::exists(home.ConfigFile(name)) && !ReadFile(home.ConfigFile(name)).empty();
}

// Nobody could answer a prompt on the offscreen platform: the page is refused at once, nothing
// is remembered, and the log says once how sites are allowed there.
TEST_F(SitePromptServerTest, WithoutADisplayAnUndecidedSiteIsRefusedAtOnce) {
  if (HasScreen())
    GTEST_SKIP() << "runs on the offscreen platform";
  ASSERT_TRUE(form_->FLogger());
  const std::string logFile = form_->FLogger()->FileName();
  const size_t logBefore = ReadFile(logFile).size();
  for (const char* origin : {"https://first.example", "https://second.example"}) {
    SCOPED_TRACE(origin);
    EXPECT_FALSE(Visit(origin)) << "the page was accepted";
  }
  EXPECT_EQ(prompts_, 0) << "a prompt was shown that nobody can answer";
  EXPECT_FALSE(ListHasEntries(home, "allow_list"));
  EXPECT_FALSE(ListHasEntries(home, "block_list"));
  std::string log = ReadFile(logFile).substr(logBefore);
  const std::string note = "Without a display, allow sites beforehand in the allow list file " +
                           home.ConfigFile("allow_list");
  size_t at = log.find(note);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(note, at + 1), std::string::npos) << "logged more than once:\n" << log;
}

// The prompt itself, on a real desktop.
class OnADesktopSitePromptServer : public SitePromptServerTest {
protected:
  void SetUp() override {
    if (!HasScreen())
      GTEST_SKIP() << "needs an X server and a window manager";
    SitePromptServerTest::SetUp();
  }
  void TearDown() override {
    if (HasScreen())
      SitePromptServerTest::TearDown();
  }
};

TEST_F(OnADesktopSitePromptServer, AnOpaqueOriginIsAnUnknownWebsiteAndNeverOnAList) {
  WriteFile(home.ConfigFile("allow_list"), "null\n");
  std::string shown;
  bool rememberEnabled = true;
  answer_ = [&](TWhiteListAskForm* prompt) {
    shown = prompt->lblSite->text().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return prompt->btnBlock->isEnabled(); }, 5000));
    rememberEnabled = prompt->chkRemember->isEnabled();
    prompt->chkRemember->setChecked(true);
    prompt->btnBlock->click();
  };
  EXPECT_FALSE(Visit("null")) << "an opaque origin was accepted";
  EXPECT_EQ(prompts_, 1) << "an opaque origin must be asked about";
  EXPECT_EQ(shown, UITexts.main.lblWebsiteUnkown);
  EXPECT_FALSE(rememberEnabled);
  EXPECT_FALSE(ListHasEntries(home, "block_list"));
}

// A keystroke or click meant for the page, landing in the prompt the moment it opens, allows
// nothing: Allow works once the prompt has been shown for a second. (Real key strokes:
// SitePromptKeysTest.)
TEST_F(OnADesktopSitePromptServer, AllowTakesEffectOnlyAfterTheDelay) {
  bool openAfterEarlyAnswers = false;
  answer_ = [&](TWhiteListAskForm* prompt) {
    QTest::keyClick(prompt, Qt::Key_Return);
    QTest::mouseClick(prompt->btnAllow, Qt::LeftButton);
    openAfterEarlyAnswers = prompt->isVisible() && QApplication::activeModalWidget() == prompt;
    QTest::qWait(TWhiteListAskForm::kKeyGuardMs + 200);
    QTest::keyClick(prompt, Qt::Key_Return);
  };
  auto first = Visit("https://new.example");
  EXPECT_TRUE(openAfterEarlyAnswers) << "an early Enter or click allowed the site";
  ASSERT_TRUE(first) << "Enter after the delay did not allow the site";
  EXPECT_NE(first->find("CONNECTED"), std::string::npos);
}

// Thirty connections of one undecided site make one prompt; pages that leave meanwhile end
// their connections at once, and the one answer decides the others.
TEST_F(OnADesktopSitePromptServer, OnePromptPerSiteDecidesEveryWaitingConnection) {
  TWhiteListAskForm* first = nullptr;
  answer_ = [&](TWhiteListAskForm* prompt) {
    if (!first) {
      first = prompt;
      // Should the test go wrong, the prompt still ends.
      QTimer::singleShot(60000, prompt, [prompt] { prompt->reject(); });
    } else {
      prompt->reject(); // a second prompt for the site: the fault under test
    }
  };
  ASSERT_TRUE(ServeUntil([] { return LiveConnectionThreads() == 0; }, 30s));
  const size_t threadsBefore = EntriesOf("/proc/self/task");
  const size_t descriptorsBefore = EntriesOf("/proc/self/fd");

  constexpr int kPages = 30, kLeaving = 10;
  // Opened on a thread of their own: the server's threads may need the main thread meanwhile.
  std::vector<std::unique_ptr<WsTestClient>> pages;
  std::atomic<bool> opened{false};
  std::thread opener([&] {
    for (int i = 0; i < kPages; ++i) {
      pages.push_back(std::make_unique<WsTestClient>());
      EXPECT_TRUE(pages.back()->Open(port_, true, "/", "https://crowd.example"))
          << pages.back()->Error();
    }
    opened = true;
  });
  bool allOpened = ServeUntil([&] { return opened.load(); }, 120s);
  opener.join();
  ASSERT_TRUE(allOpened);
  ASSERT_TRUE(ServeUntil([] { return LiveConnectionThreads() == kPages; }, 60s));
  ASSERT_TRUE(ServeUntil([&] { return first != nullptr; }, 60s));
  QTest::qWait(500); // room for any further prompt to show up
  EXPECT_EQ(prompts_, 1);

  for (int i = 0; i < kLeaving; ++i)
    pages[i]->Close();
  EXPECT_TRUE(ServeUntil([] { return LiveConnectionThreads() == kPages - kLeaving; }, 30s))
      << LiveConnectionThreads() << " connections while the prompt is open";

  ASSERT_TRUE(ServeUntil([&] { return first->btnAllow->isEnabled(); }, 10s));
  first->btnAllow->click();
  int connected = 0;
  for (int i = kLeaving; i < kPages; ++i) {
    std::optional<std::string> frame;
    ServeUntil([&] { return (frame = pages[i]->Receive(1)).has_value(); }, 60s);
    connected += frame && frame->find("CONNECTED") != std::string::npos;
  }
  EXPECT_EQ(connected, kPages - kLeaving);
  EXPECT_EQ(prompts_, 1);

  pages.clear();
  EXPECT_TRUE(ServeUntil([] { return LiveConnectionThreads() == 0; }, 30s));
  EXPECT_TRUE(ServeUntil([&] { return EntriesOf("/proc/self/task") <= threadsBefore; }, 30s))
      << EntriesOf("/proc/self/task") << " threads, " << threadsBefore << " before";
  EXPECT_TRUE(ServeUntil([&] { return EntriesOf("/proc/self/fd") <= descriptorsBefore; }, 30s))
      << EntriesOf("/proc/self/fd") << " descriptors, " << descriptorsBefore << " before";
}

// A prompt whose page has gone, by FIN, close frame or reset, closes as refused and remembers
// nothing, even with the remember box ticked; a close frame is answered meanwhile. The next page
// of the site is asked again.
TEST_F(OnADesktopSitePromptServer, APromptWhosePagesHaveAllGoneCloses) {
  for (const PageLeavingCase& item : kPageLeavings) {
    SCOPED_TRACE(item.name);
    QPointer<TWhiteListAskForm> prompt;
    answer_ = [&](TWhiteListAskForm* shown) { prompt = shown; };
    const int promptsBefore = prompts_;
    auto page = std::make_unique<WsTestClient>();
    std::atomic<bool> opened{false};
    std::thread opener([&] {
      EXPECT_TRUE(page->Open(port_, true, "/", "https://leaving.example")) << page->Error();
      opened = true;
    });
    bool open = ServeUntil([&] { return opened.load(); }, 60s);
    opener.join();
    ASSERT_TRUE(open);
    ASSERT_TRUE(ServeUntil([&] { return !prompt.isNull(); }, 60s));
    ASSERT_TRUE(ServeUntil([&] { return prompt && prompt->chkRemember->isEnabled(); }, 10s));
    prompt->chkRemember->setChecked(true);

    std::atomic<bool> left{false}, answered{false};
    std::thread leaver([&] {
      answered = page->Leave(item.how);
      left = true;
    });
    EXPECT_TRUE(ServeUntil([&] { return prompt.isNull() || !prompt->isVisible(); }, 30s))
        << "the prompt stays although its page has gone";
    ServeUntil([&] { return left.load(); }, 60s);
    leaver.join();
    EXPECT_TRUE(answered.load()) << "the close frame got no answer";
    if (prompt && prompt->isVisible()) {
      prompt->chkRemember->setChecked(false);
      prompt->reject();
    }
    page.reset();
    EXPECT_FALSE(ListHasEntries(home, "block_list"));
    EXPECT_FALSE(ListHasEntries(home, "allow_list"));

    answer_ = [](TWhiteListAskForm* shown) {
      QTimer::singleShot(TWhiteListAskForm::kKeyGuardMs + 200, shown, [shown] { shown->reject(); });
    };
    EXPECT_FALSE(Visit("https://leaving.example"));
    EXPECT_EQ(prompts_, promptsBefore + 2) << "the site was not asked about again";
  }
}

} // namespace
