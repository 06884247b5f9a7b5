/*
 * Tests the site prompt: each case answers the shown form from the WhenModal callback by button,
 * key or closing, with or without ticking remember, then checks what AskSite returned and what the
 * allow_list and block_list files hold under a scoped home. The stored site is the host,
 * lowercased and with any port, without scheme, path or query. Other tests check the fixed
 * captions and size, and that an origin without a host shows "Unknown Website" and cannot be
 * remembered.
 */
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

#include "GuiTestSupport.h"
#include "app/WhiteListForm.h"
#include "support/TestSupport.h"

using namespace pellion;
using namespace pellion::test;

namespace {

// A missing list file reads as "", so a case expecting "" passes whether the form wrote an empty
// file or none at all.
std::string ReadIfExists(const std::string& path) {
  return std::filesystem::exists(path) ? ReadFile(path) : "";
}

// One prompt case: the expected list contents hold one stored site per line with its newline, or
// "" when that list must stay empty.
struct PromptCase {
  const char* name;
  const char* origin;
  bool remember;
  // "allow", "block", "escape", "enter", "close"
  const char* answer;
  bool expectAllowed;
  const char* expectAllowList;
  const char* expectBlockList;
};

class WhiteListFormTest : public ::testing::TestWithParam<PromptCase> {};

TEST_P(WhiteListFormTest, AnswerAndRemember) {
  const PromptCase& c = GetParam();
  ScopedHome home;
  TWhiteListAskForm form;
  std::string shownSite;
  bool rememberEnabled = false;
  // The callback gets the form once it is shown; it has to be set before AskSite, since the prompt
  // it answers is opened by that call.
  WhenModal<TWhiteListAskForm>([&](TWhiteListAskForm* shown) {
    shownSite = shown->lblSite->text().toStdString();
    // The controls take effect once the prompt has been shown for a while.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown->btnBlock->isEnabled(); }, 5000));
    rememberEnabled = shown->chkRemember->isEnabled();
    // The click lands 4 pixels in from the left at half height, on the box itself rather than in
    // the middle of the caption.
    if (c.remember)
      QTest::mouseClick(shown->chkRemember, Qt::LeftButton, {},
                        QPoint(4, shown->chkRemember->height() / 2));
    std::string answer = c.answer;
    if (answer == "allow")
      QTest::mouseClick(shown->btnAllow, Qt::LeftButton);
    else if (answer == "block")
      QTest::mouseClick(shown->btnBlock, Qt::LeftButton);
    else if (answer == "escape")
      QTest::keyClick(shown, Qt::Key_Escape);
    else if (answer == "enter")
      QTest::keyClick(shown, Qt::Key_Return);
    else
      shown->close();
  });
  bool allowed = form.AskSite(c.origin);
  EXPECT_EQ(allowed, c.expectAllowed);
  EXPECT_EQ(ReadIfExists(home.ConfigFile("allow_list")), c.expectAllowList);
  EXPECT_EQ(ReadIfExists(home.ConfigFile("block_list")), c.expectBlockList);
  // Remember must be disabled only when it was ticked and still nothing was stored; otherwise it
  // has to be enabled.
  if (std::string(c.expectAllowList).empty() && std::string(c.expectBlockList).empty() &&
      c.remember)
    EXPECT_FALSE(rememberEnabled) << "nothing stored although remember was ticked";
  else
    EXPECT_TRUE(rememberEnabled);
  (void)shownSite;
}

// Each case's name becomes the suffix of its test name, as in AnswerAndRemember/AllowRemembered.
INSTANTIATE_TEST_SUITE_P(
    Cases, WhiteListFormTest,
    ::testing::Values(PromptCase{"AllowRemembered", "https://Shop.Example.com:8443", true, "allow",
                                 true, "shop.example.com:8443\n", ""},
                      PromptCase{"AllowOnce", "https://shop.example.com", false, "allow", true, "",
                                 ""},
                      PromptCase{"EnterAllows", "https://shop.example.com", true, "enter", true,
                                 "shop.example.com\n", ""},
                      PromptCase{"BlockRemembered", "http://shop.example.com", true, "block", false,
                                 "", "shop.example.com\n"},
                      PromptCase{"EscapeBlocks", "http://shop.example.com", true, "escape", false,
                                 "", "shop.example.com\n"},
                      PromptCase{"CloseBlocksAndRemembers", "https://shop.example.com:8443", true,
                                 "close", false, "", "shop.example.com:8443\n"},
                      PromptCase{"CloseWithoutRemember", "https://shop.example.com", false, "close",
                                 false, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WhiteListForm, ShowsSiteAndCaptions) {
  ScopedHome home;
  TWhiteListAskForm form;
  EXPECT_EQ(form.windowTitle().toStdString(), "Pellion");
  EXPECT_EQ(form.Label1->text().toStdString(), "This website is trying to connect to Pellion");
  EXPECT_EQ(form.chkRemember->text().toStdString(), "Don't ask again for this site");
  EXPECT_EQ(form.btnAllow->text().toStdString(), "Allow");
  EXPECT_EQ(form.btnBlock->text().toStdString(), "Block");
  EXPECT_EQ(form.size(), QSize(442, 228));
  std::string shown;
  WhenModal<TWhiteListAskForm>([&](TWhiteListAskForm* f) {
    shown = f->lblSite->text().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return f->btnBlock->isEnabled(); }, 5000));
    f->btnBlock->click();
  });
  form.AskSite("https://Shop.Example.com:8443/path?q=1");
  EXPECT_EQ(shown, "shop.example.com:8443");
}

TEST(WhiteListForm, OriginWithoutHostCannotBeRemembered) {
  ScopedHome home;
  TWhiteListAskForm form;
  std::string shown;
  bool rememberEnabled = true;
  WhenModal<TWhiteListAskForm>([&](TWhiteListAskForm* f) {
    shown = f->lblSite->text().toStdString();
    rememberEnabled = f->chkRemember->isEnabled();
    f->chkRemember->setChecked(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return f->btnAllow->isEnabled(); }, 5000));
    f->btnAllow->click();
  });
  EXPECT_TRUE(form.AskSite("file://"));
  EXPECT_EQ(shown, "Unknown Website");
  EXPECT_FALSE(rememberEnabled);
  EXPECT_EQ(ReadIfExists(home.ConfigFile("allow_list")), "");
}

} // namespace
