// The site prompt driven by real key strokes (xdotool through the X server): keys meant for the
// page that land in the prompt as it opens decide nothing. Needs a real X server and a window
// manager (ctest runs it as gui_app.OnADesktop under Xvfb with openbox); skipped on the
// offscreen platform.
#include <QApplication>
#include <QCheckBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "GuiTestSupport.h"
#include "app/WhiteListForm.h"
#include "platform/MessageBox.h"

using namespace pellion;
using namespace pellion::test;

namespace {

class OnADesktopSitePrompt : public ::testing::Test {
protected:
  void SetUp() override {
    if (!HasScreen())
      GTEST_SKIP() << "needs an X server and a window manager";
  }

  // Asks about a site with the given guard time; `drive` runs once the prompt is the active
  // window. Escape follows the keys: the X server delivers keys in order, so the prompt has
  // taken every earlier key when Escape closes it.
  struct Outcome {
    bool allowed = false;
    int result = -1;
    bool ticked = false;
  };
  Outcome Ask(int guardMs, const std::function<void(TWhiteListAskForm*)>& drive) {
    TWhiteListAskForm form;
    form.KeyGuardMs = guardMs;
    WhenModal<TWhiteListAskForm>([&](TWhiteListAskForm* shown) {
      EXPECT_TRUE(QTest::qWaitFor([shown] { return shown->isActiveWindow(); }, 10000));
      drive(shown);
      PressKey("Escape");
      // A prompt that ignores Escape too would stay for ever.
      QTimer::singleShot(30000, shown, [shown] {
        ADD_FAILURE() << "the prompt is still open";
        shown->reject();
      });
    });
    Outcome outcome;
    outcome.allowed = form.AskSite("https://keys.example");
    outcome.result = form.result();
    outcome.ticked = form.chkRemember->isChecked();
    return outcome;
  }
  static std::string ListText(const ScopedHome& home, const char* name) {
    std::string path = home.ConfigFile(name);
    return std::filesystem::exists(path) ? ReadFile(path) : "";
  }
};

TEST_F(OnADesktopSitePrompt, KeysInItsFirstSecondDecideNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"space"}, {"Tab", "space"}, {"Tab", "Tab", "space"}, {"Return"}};
  for (const auto& keys : cases) {
    std::string name;
    for (const std::string& key : keys)
      name += key + " ";
    SCOPED_TRACE(name + "Escape");
    ScopedHome home;
    // However slow the machine, every key lands inside the guard.
    Outcome outcome = Ask(60000, [&](TWhiteListAskForm*) {
      for (const std::string& key : keys)
        PressKey(key);
    });
    EXPECT_FALSE(outcome.allowed);
    EXPECT_EQ(outcome.result, QDialog::Rejected) << "a key pressed a button";
    EXPECT_FALSE(outcome.ticked) << "a key ticked the remember box";
    EXPECT_EQ(ListText(home, "allow_list"), "");
    EXPECT_EQ(ListText(home, "block_list"), "");
  }
}

// The same keys once the guard has passed reach the controls (the keys above were delivered).
TEST_F(OnADesktopSitePrompt, AfterItsFirstSecondTheKeysWork) {
  ScopedHome home;
  Outcome outcome = Ask(TWhiteListAskForm::kKeyGuardMs, [](TWhiteListAskForm* prompt) {
    EXPECT_TRUE(QTest::qWaitFor([prompt] { return prompt->chkRemember->isEnabled(); }, 10000));
    PressKey("Tab");
    EXPECT_TRUE(QTest::qWaitFor([prompt] { return prompt->chkRemember->hasFocus(); }, 10000));
    PressKey("space");
    EXPECT_TRUE(QTest::qWaitFor([prompt] { return prompt->chkRemember->isChecked(); }, 10000));
  });
  EXPECT_FALSE(outcome.allowed);
  EXPECT_TRUE(outcome.ticked);
  // Escape with the box ticked refuses and remembers, as closing the window does.
  EXPECT_EQ(ListText(home, "block_list"), "keys.example\n");
}

} // namespace
