// The settings form by keyboard alone, with real key strokes through the X server (xdotool):
// typing goes to the first field of the form and of every page the keyboard opens, Ctrl+Tab and
// Ctrl+PageDown change pages from any field, every Tab stop can show its focus, Enter in the site
// field adds the site to the list shown (once), and the vault's file dialog opens in the user's
// home. Needs a real X server and a window manager (ctest runs it as gui_app.OnADesktop); skipped
// on the offscreen platform.
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <set>

#include "GuiTestSupport.h"
#include "app/SiteManager.h"
#include "core/ConfigManager.h"
#include "platform/MessageBox.h"

using namespace pellion;
using namespace pellion::test;

namespace {

void TypeText(const std::string& text) {
  ProcessResult result = RunProcess("/usr/bin/xdotool", {"type", "--delay", "20", text});
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

class OnADesktopSettingsKeys : public ::testing::Test {
protected:
  void SetUp() override {
    if (!HasScreen())
      GTEST_SKIP() << "needs an X server and a window manager";
    TConfigManager::Initialize();
  }
  ScopedHome home_;
};

TEST_F(OnADesktopSettingsKeys, TypingReachesTheFirstFieldOfEveryPage) {
  TSettingsForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form, 10000));
  TypeText("intranet");
  EXPECT_TRUE(QTest::qWaitFor([&] { return form.edtSite->text() == "intranet"; }, 10000))
      << "typed into nothing: \"" << form.edtSite->text().toStdString() << "\"";
  PressKey("ctrl+Tab");
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.pageControl->currentIndex() == 1; }, 10000));
  TypeText("proxy.example");
  EXPECT_TRUE(QTest::qWaitFor([&] { return form.edtProxyHost->text() == "proxy.example"; }, 10000))
      << "typed into nothing: \"" << form.edtProxyHost->text().toStdString() << "\"";
  // From a text field, both ways.
  ASSERT_TRUE(form.edtProxyHost->hasFocus());
  PressKey("ctrl+Next");
  EXPECT_TRUE(QTest::qWaitFor([&] { return form.pageControl->currentIndex() == 2; }, 10000))
      << "Ctrl+PageDown changed no page";
  PressKey("ctrl+Prior");
  EXPECT_TRUE(QTest::qWaitFor([&] { return form.pageControl->currentIndex() == 1; }, 10000))
      << "Ctrl+PageUp changed no page";
}

TEST_F(OnADesktopSettingsKeys, EnterInTheSiteFieldPressesAdd) {
  TSettingsForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form, 10000));
  int pressed = 0;
  QObject::connect(form.btnSitesManagerAdd, &QPushButton::clicked, [&] { ++pressed; });
  struct Case {
    int tab;
    const char* typed;
    const char* key;
  };
  for (const Case& c : {Case{0, "intranet", "Return"}, Case{1, "ads.example:8080", "KP_Enter"}}) {
    SCOPED_TRACE(c.typed);
    pressed = 0;
    form.pageControl1->setCurrentIndex(c.tab);
    QListWidget* list = c.tab == 0 ? form.lstAllowed : form.lstBlocked;
    form.edtSite->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.edtSite->hasFocus(); }, 10000));
    TypeText(c.typed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.edtSite->text() == c.typed; }, 10000));
    PressKey(c.key);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pressed > 0; }, 10000)) << "Add was not pressed";
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->count() > 0; }, 10000)) << "nothing added";
    QTest::qWait(300);
    EXPECT_EQ(pressed, 1);
    ASSERT_EQ(list->count(), 1) << "the site was added more than once";
    EXPECT_EQ(list->item(0)->text().toStdString(), c.typed);
    EXPECT_TRUE(form.edtSite->text().isEmpty());
    EXPECT_TRUE(form.isVisible()) << "Enter closed the form";
  }
}

TEST_F(OnADesktopSettingsKeys, TheVaultFileDialogOpensInTheUsersHome) {
  TSettingsForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form, 10000));
  form.pageControl->setCurrentIndex(2);
  ASSERT_TRUE(form.btnSecCertCAOpen->isEnabled());
  bool opened = false;
  WhenModal<QFileDialog>([&](QFileDialog* dialog) {
    opened = true;
    EXPECT_EQ(dialog->directory().absolutePath().toStdString(),
              QDir(QString::fromStdString(home_.Path())).absolutePath().toStdString());
    dialog->reject();
  });
  form.btnSecCertCAOpen->click();
  EXPECT_TRUE(opened);
}

TEST_F(OnADesktopSettingsKeys, EveryTabStopOfAdvancedOptionsShowsItsFocusWithSslOff) {
  TConfigManager::SetValue("UseSSL", "false");
  TSettingsForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form, 10000));
  form.pageControl->setCurrentIndex(3);
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.chkUseSSL->hasFocus(); }, 10000))
      << "the page's first field has no focus";
  ASSERT_FALSE(form.chkUseSSL->isChecked());
  std::set<QWidget*> seen;
  for (int i = 0; i < 20; ++i) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    if (!seen.insert(focus).second)
      break; // round the form once
    SCOPED_TRACE(focus->objectName().toStdString());
    EXPECT_TRUE(focus->isVisible() && focus->isEnabled());
    // A list shows the focus on its current row, which must be one that can have it.
    if (auto* view = qobject_cast<QAbstractItemView*>(focus)) {
      EXPECT_TRUE(view->currentIndex().isValid() &&
                  (view->model()->flags(view->currentIndex()) & Qt::ItemIsEnabled))
          << "a Tab stop that shows no focus";
    }
    PressKey("Tab");
    (void)QTest::qWaitFor([&] { return QApplication::focusWidget() != focus; }, 5000);
  }
}

} // namespace
