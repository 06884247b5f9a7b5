// The settings form, the site prompt and the About box stay within the screen's available area,
// and every button of every settings page is reached by Tab (real key strokes through the X
// server) and is then in view where a mouse click lands on it; the About box shows its picture
// and its text whole. ctest runs it as gui_app.OnADesktop (640x480), gui_app.OnASmallDesktop
// (1024x600), gui_app.OnALargeDesktop (1280x900), gui_app.OnAScaledDesktop (1280x900 at
// QT_SCALE_FACTOR=2) and gui_app.OnASmallScaledDesktop (1024x600 at QT_SCALE_FACTOR=2); skipped
// on the offscreen platform.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <set>

#include "GuiTestSupport.h"
#include "app/MainForm.h"
#include "app/SiteManager.h"
#include "app/WhiteListForm.h"
#include "core/ConfigManager.h"
#include "platform/MessageBox.h"
#include "platform/qt/WindowFrame.h"

using namespace pellion;
using namespace pellion::test;

namespace {

class OnADesktopFitsForms : public ::testing::Test {
protected:
  void SetUp() override {
    if (!HasScreen())
      GTEST_SKIP() << "needs an X server and a window manager";
    TConfigManager::Initialize();
  }
  static void ExpectWithinTheScreen(QWidget& form) {
    const QRect screen = form.screen()->availableGeometry();
    // The window manager's frame arrives after the window is shown.
    (void)QTest::qWaitFor(
        [&] {
          return WindowFrame(&form).size() != form.size() &&
                 screen.contains(WindowFrame(&form));
        },
        5000);
    const QRect frame = WindowFrame(&form);
    EXPECT_TRUE(screen.contains(frame))
        << form.objectName().toStdString() << ": " << frame.width() << " x " << frame.height()
        << " on " << screen.width() << " x " << screen.height();
  }
  // A click at the button's middle lands on it: it is on the screen and nothing covers it.
  static void ExpectClickable(QPushButton* button) {
    const QPoint middle = button->mapToGlobal(button->rect().center());
    EXPECT_TRUE(button->screen()->availableGeometry().contains(middle))
        << button->objectName().toStdString() << " is off screen";
    EXPECT_EQ(QApplication::widgetAt(middle), button)
        << button->objectName().toStdString() << " is out of view";
  }
  ScopedHome home_;
};

TEST_F(OnADesktopFitsForms, TheSitePromptStaysWithinTheScreen) {
  TWhiteListAskForm form;
  bool answered = false;
  form.AskSiteLater("https://shop.example.com:8443", [&](bool) { answered = true; });
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 10000));
  ExpectWithinTheScreen(form);
  for (QPushButton* button : {form.btnAllow, form.btnBlock})
    ExpectClickable(button);
  form.Dismiss();
  EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 10000));
}

TEST_F(OnADesktopFitsForms, TheAboutBoxStaysWithinTheScreenWithItsPictureAndTextWhole) {
  TMainForm form;
  form.LoadImagesAndCaptions();
  bool shown = false;
  WhenModal<TMainForm>([&](TMainForm* box) {
    shown = true;
    EXPECT_TRUE(QTest::qWaitForWindowActive(box, 10000));
    QTest::qWait(200); // the window manager's last word on the size
    ExpectWithinTheScreen(*box);
    Screenshot("about");
    // The designed size where the screen has room for it.
    const QSize designed(500, 300);
    const QSize frame = WindowFrame(box).size() - box->size();
    const QSize room = box->screen()->availableGeometry().size();
    if (designed.width() + frame.width() <= room.width() &&
        designed.height() + frame.height() <= room.height()) {
      EXPECT_EQ(box->size(), designed);
    }
    EXPECT_EQ(box->Image1->geometry(), box->rect()) << "the picture does not fill the box";
    QLabel* label = box->lblAbout;
    EXPECT_TRUE(box->rect().contains(label->geometry()));
    const QRect drawn = label->fontMetrics().boundingRect(
        label->contentsRect(), int(label->alignment()) | Qt::TextWordWrap, label->text());
    EXPECT_TRUE(label->contentsRect().contains(drawn))
        << "the text takes " << drawn.width() << " x " << drawn.height() << " of " << label->width()
        << " x " << label->height();
    QTest::mouseClick(box->Image1, Qt::LeftButton, {}, QPoint(5, 5));
  });
  form.AboutClick();
  EXPECT_TRUE(shown);
  EXPECT_FALSE(form.isVisible());
}

TEST_F(OnADesktopFitsForms, EverySettingsButtonIsReachedByTabAndInViewThen) {
  TSettingsForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form, 10000));
  ExpectWithinTheScreen(form);
  // Where the screen has room for it, the form keeps its designed size and does not scroll.
  const QSize designed(615, 447);
  const QSize frame = WindowFrame(&form).size() - form.size();
  const QSize room = form.screen()->availableGeometry().size();
  if (designed.width() + frame.width() <= room.width() &&
      designed.height() + frame.height() <= room.height()) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.size() == designed; }, 5000))
        << form.width() << " x " << form.height();
  }
  for (int page = 0; page < form.pageControl->count(); ++page) {
    form.pageControl->setCurrentIndex(page);
    QWidget* shown = form.pageControl->currentWidget();
    SCOPED_TRACE(shown->objectName().toStdString());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return shown->isAncestorOf(QApplication::focusWidget()); }, 10000))
        << "the page's first field has no focus";
    std::set<QPushButton*> buttons;
    for (QPushButton* button : shown->findChildren<QPushButton*>())
      if (button->isVisibleTo(shown) && button->isEnabled())
        buttons.insert(button);
    TabRound([&](QWidget* focus) {
      if (auto* button = qobject_cast<QPushButton*>(focus); button && buttons.count(button)) {
        ExpectClickable(button);
        buttons.erase(button);
      }
      return !buttons.empty();
    });
    for (QPushButton* button : buttons)
      ADD_FAILURE() << button->objectName().toStdString() << " is never reached by Tab";
  }
}

} // namespace
