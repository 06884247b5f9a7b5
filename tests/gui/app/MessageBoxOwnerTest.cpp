// The settings form stays on top, so each of its message boxes must belong to it: otherwise the
// box opens behind the form, which then looks frozen. Needs a real X server and a window manager
// (ctest runs it as gui_app.OnADesktop under Xvfb with openbox); skipped on the offscreen
// platform.
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <sstream>

#include "GuiTestSupport.h"
#include "app/SiteManager.h"
#include "core/ConfigManager.h"
#include "core/Elevation.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"

using namespace pellion;
using namespace pellion::test;

namespace {

// Client windows from the bottom up, as the window manager stacks them.
std::vector<WId> StackingOrder() {
  ProcessResult result = RunProcess("/usr/bin/xprop", {"-root", "_NET_CLIENT_LIST_STACKING"});
  std::vector<WId> windows;
  std::string text = result.output;
  size_t hash = text.find('#');
  if (hash == std::string::npos)
    return windows;
  std::istringstream ids(text.substr(hash + 1));
  for (std::string id; std::getline(ids, id, ',');)
    windows.push_back(static_cast<WId>(std::stoul(id, nullptr, 16)));
  return windows;
}

int StackPosition(WId window) {
  std::vector<WId> order = StackingOrder();
  for (size_t i = 0; i < order.size(); ++i)
    if (order[i] == window)
      return static_cast<int>(i);
  return -1;
}

class OnADesktop : public ::testing::Test {
protected:
  void SetUp() override {
    if (!HasScreen())
      GTEST_SKIP() << "needs an X server and a window manager";
    TConfigManager::Initialize();
  }

  // Clicks `button` and checks the box it opens: owned by the form, above it, active.
  void ExpectBoxAboveTheForm(TSettingsForm& form, QPushButton* button) {
    form.show();
    ASSERT_TRUE(WaitUntilShown(form));
    bool seen = false;
    WhenModal<QMessageBox>([&](QMessageBox* box) {
      seen = true;
      EXPECT_EQ(box->parentWidget(), &form) << box->text().toStdString();
      WaitUntilShown(*box);
      int boxPosition = StackPosition(box->winId());
      int formPosition = StackPosition(form.winId());
      EXPECT_GE(formPosition, 0);
      EXPECT_GT(boxPosition, formPosition) << "the box opens above the form";
      box->accept();
    });
    button->click();
    EXPECT_TRUE(seen) << "no message box";
  }

  static bool WaitUntilShown(QWidget& window) {
    for (int i = 0; i < 500; ++i) {
      QApplication::processEvents(QEventLoop::AllEvents, 10);
      if (window.isVisible() && StackPosition(window.winId()) >= 0)
        return true;
    }
    return false;
  }

  ScopedHome home;
};

TEST_F(OnADesktop, EveryBoxOfTheSettingsFormOpensAboveIt) {
  {
    SCOPED_TRACE("a site that is refused");
    TSettingsForm form;
    form.edtSite->setText("intranet:abc");
    ExpectBoxAboveTheForm(form, form.btnSitesManagerAdd);
  }
  {
    SCOPED_TRACE("proxy Apply");
    TSettingsForm form;
    ExpectBoxAboveTheForm(form, form.btnProxyApply);
  }
  {
    SCOPED_TRACE("Generate Server Certificate...");
    // No vault and no way to make one: the error box.
    TConfigManager::SetValue("VaultFilePath", home.Path() + "/missing/vault.db");
    std::string elevation = ElevationProgram();
    SetElevationProgram("/bin/false");
    TSettingsForm form;
    ExpectBoxAboveTheForm(form, form.btnSecCertGenCert);
    SetElevationProgram(elevation);
  }
  {
    SCOPED_TRACE("server Apply");
    TSettingsForm form;
    ExpectBoxAboveTheForm(form, form.btnAdvOptionsServerApply);
  }
}

} // namespace
