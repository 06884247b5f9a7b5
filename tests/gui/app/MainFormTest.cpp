/*
 * Checks the main form's tray menu, status captions, master-port problem message, autostart toggle
 * and About box, each on a fresh TMainForm built after TConfigManager::Initialize inside a scoped
 * home. Tests that read captions or the menu first call LoadImagesAndCaptions and SetUpTrayMenu,
 * while the status tests drive ServerStatus, ServerInstanceType and ServerMasterPortProblem
 * directly and read the srvStatusMenu caption, its check mark and the tray tooltip. MenuNames
 * turns a menu into a list of object names, with "-" for each separator, so the whole order can be
 * compared as one vector.
 */
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "core/ConfigManager.h"
#include "app/MainForm.h"
#include "core/Utils.h"

using namespace pellion;
using namespace pellion::test;

namespace {

class MainFormTest : public ::testing::Test {
protected:
  void SetUp() override { TConfigManager::Initialize(); }
  // Object names rather than captions are used so the order check does not depend on the caption
  // texts, which the test checks separately below.
  static std::vector<std::string> MenuNames(QMenu* menu) {
    std::vector<std::string> names;
    for (QAction* action : menu->actions())
      names.push_back(action->isSeparator() ? "-" : action->objectName().toStdString());
    return names;
  }
  ScopedHome home;
};

TEST_F(MainFormTest, TrayMenuItemsInOrderWithCaptions) {
  TMainForm form;
  form.LoadImagesAndCaptions();
  form.SetUpTrayMenu();
  EXPECT_EQ(MenuNames(form.PopupMenu1),
            (std::vector<std::string>{"InstanceTypeMenu", "VersionMenu", "srvStatusMenu", "-",
                                      "About", "sitesMgrMenuItm", "viewLogsMenu",
                                      "ReconfigCertsItem", "-", "AutoRestartItem", "ExitItem"}));
  EXPECT_EQ(form.InstanceTypeMenu->text().toStdString(), "Worker");
  EXPECT_FALSE(form.InstanceTypeMenu->isEnabled());
  EXPECT_EQ(form.VersionMenu->text().toStdString(), "Version: " + GetAppVersion());
  EXPECT_FALSE(form.VersionMenu->isEnabled());
  EXPECT_FALSE(form.srvStatusMenu->isEnabled());
  EXPECT_EQ(form.About->text().toStdString(), "About Pellion");
  EXPECT_EQ(form.sitesMgrMenuItm->text().toStdString(), "Settings...");
  EXPECT_EQ(form.viewLogsMenu->text().toStdString(), "Logs...");
  EXPECT_TRUE(form.viewLogsMenu->isVisible());
  EXPECT_EQ(form.ReconfigCertsItem->text().toStdString(), "Reconfigure SSL Certificates...");
  // Reconfigure SSL Certificates is created with its caption but is expected to stay hidden,
  // unlike the visible Logs item above it.
  EXPECT_FALSE(form.ReconfigCertsItem->isVisible());
  EXPECT_EQ(form.AutoRestartItem->text().toStdString(), "Autostart");
  EXPECT_TRUE(form.AutoRestartItem->isCheckable());
  EXPECT_EQ(form.ExitItem->text().toStdString(), "Quit");
  EXPECT_EQ(form.TrayIcon1->toolTip().toStdString(), "Pellion " + GetAppVersionShort());
  EXPECT_FALSE(form.TrayIcon1->icon().isNull());
  EXPECT_EQ(form.size(), QSize(500, 300));
}

TEST_F(MainFormTest, StatusAndInstanceTypeCaptions) {
  TMainForm form;
  // The waiting caption embeds the form's own Port(), so the expected text is built from that call
  // rather than a fixed number.
  form.ServerStatus(ssWaiting);
  EXPECT_EQ(form.srvStatusMenu->text().toStdString(),
            "WSS is waiting for port " + std::to_string(form.Port()) + " to be ready...");
  form.ServerStatus(ssListening);
  EXPECT_EQ(form.srvStatusMenu->text().toStdString().rfind("WSS Port: ", 0), 0u);
  EXPECT_NE(form.srvStatusMenu->text().toStdString().find(" - " + GetHostName()),
            std::string::npos);
  EXPECT_TRUE(form.srvStatusMenu->isChecked());
  form.ServerStatus(ssDownloading);
  EXPECT_EQ(form.srvStatusMenu->text().toStdString(), "WSS is downloading data...");
  // The raw value 7 is passed instead of a named status, and the caption is expected to keep the
  // downloading text set just before.
  form.ServerStatus(7);
  EXPECT_EQ(form.srvStatusMenu->text().toStdString(), "WSS is downloading data...");
  form.ServerInstanceType(true);
  EXPECT_EQ(form.InstanceTypeMenu->text().toStdString(), "Master");
  form.ServerInstanceType(false);
  EXPECT_EQ(form.InstanceTypeMenu->text().toStdString(), "Worker");
}

TEST_F(MainFormTest, MasterPortProblemShowsWhileItLasts) {
  TMainForm form;
  form.LoadImagesAndCaptions();
  // The problem is set while listening: it replaces the "WSS Port: " caption, clears the check
  // mark and is appended to the tooltip after a newline.
  form.ServerStatus(ssListening);
  const std::string problem = "Port 30555 is held by another program, not by an agent (it did not "
                              "answer within 2000 ms): pages cannot connect there";
  const std::string toolTip = "Pellion " + GetAppVersionShort();
  form.ServerMasterPortProblem(problem);
  EXPECT_EQ(form.srvStatusMenu->text().toStdString(), problem);
  EXPECT_FALSE(form.srvStatusMenu->isChecked());
  EXPECT_EQ(form.TrayIcon1->toolTip().toStdString(), toolTip + "\n" + problem);
  // A page on the instance's own port does not hide it.
  form.ServerStatus(ssDownloading);
  form.ServerStatus(ssListening);
  EXPECT_EQ(form.srvStatusMenu->text().toStdString(), problem);
  // An empty problem string clears it, and the listening caption, check mark and plain tooltip
  // come back.
  form.ServerMasterPortProblem("");
  EXPECT_EQ(form.srvStatusMenu->text().toStdString().rfind("WSS Port: ", 0), 0u);
  EXPECT_TRUE(form.srvStatusMenu->isChecked());
  EXPECT_EQ(form.TrayIcon1->toolTip().toStdString(), toolTip);
}

TEST_F(MainFormTest, AutoRestartStartsCheckedAndTheFirstClickStoresFalse) {
  TMainForm form;
  form.SetUpTrayMenu();
  EXPECT_TRUE(form.AutoRestartItem->isChecked());
  form.AutoRestartItem->trigger();
  EXPECT_FALSE(form.AutoRestartItem->isChecked());
  EXPECT_EQ(TConfigManager::GetValue("AutoRestart", "<none>"), "False");
  form.AutoRestartItem->trigger();
  EXPECT_TRUE(form.AutoRestartItem->isChecked());
  EXPECT_EQ(TConfigManager::GetValue("AutoRestart", "<none>"), "True");
}

// The modal window caught is itself a TMainForm. A click on its image, on its label or on the
// window ends it each time, and the same form is reused over all three rounds because closing only
// hides it.
TEST_F(MainFormTest, AboutBoxEndsOnAClickAndOnlyHides) {
  TMainForm form;
  for (int target = 0; target < 3; ++target) {
    WhenModal<TMainForm>([&](TMainForm* shown) {
      QWidget* widget = target == 0   ? static_cast<QWidget*>(shown->Image1)
                        : target == 1 ? static_cast<QWidget*>(shown->lblAbout)
                                      : static_cast<QWidget*>(shown);
      // The point (5, 5) lies inside each of the three widgets, so the click lands on the widget
      // under test and not on a neighbour.
      QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(5, 5));
    });
    form.About->trigger();
    EXPECT_FALSE(form.isVisible()) << target;
  }
}

} // namespace
