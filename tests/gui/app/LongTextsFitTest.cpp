// Texts of a language file longer than the English ones: the site prompt and the settings form
// grow or wrap so that each text is shown whole and no control covers another; the default texts
// keep the designed sizes and places. On a real X server with a window manager (ctest runs it as
// gui_app.OnADesktop); skipped on the offscreen platform.
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdio>

#include "GuiTestSupport.h"
#include "app/LanguageStrings.h"
#include "app/SiteManager.h"
#include "app/WhiteListForm.h"
#include "core/ConfigManager.h"
#include "platform/MessageBox.h"
#include "platform/qt/WindowFrame.h"
#include "support/TestSupport.h"

using namespace pellion;
using namespace pellion::test;

namespace {

// Longer texts for the test's lifetime, from a language file (tests/fixtures/langs).
class LongerTexts {
public:
  // saved_ is copied in the initializer, before LoadLanguageFrom replaces UITexts with the "de"
  // fixture texts. This lets the destructor restore the English texts for the tests that run later
  // in the same program.
  LongerTexts() : saved_(UITexts) { LoadLanguageFrom(FixturePath("langs/"), "de"); }
  ~LongerTexts() { UITexts = saved_; }

private:
  // decltype keeps the copy the same type as the global UITexts, whatever container that is.
  decltype(UITexts) saved_;
};

class OnADesktopLongTexts : public ::testing::Test {
protected:
  void SetUp() override {
    if (!HasScreen())
      GTEST_SKIP() << "needs an X server and a window manager";
    // home_ is a member, so it is built before SetUp runs: HOME already names the private folder
    // when the configuration is initialized.
    TConfigManager::Initialize();
  }
  // Lays the text out the way the label would, inside its contents rectangle, with word wrap only
  // if the label wraps. If the drawn bounds spill outside, part of the text is cut. For example, a
  // non-wrapping label 100 pixels wide whose text measures 130 fails.
  static void ExpectWhole(QLabel* label) {
    const QRect box = label->contentsRect();
    const QRect drawn = label->fontMetrics().boundingRect(
        box, int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0), label->text());
    EXPECT_TRUE(box.contains(drawn))
        << label->objectName().toStdString() << " cuts \"" << label->text().toStdString() << "\"";
  }
  // A button's or combo box's sizeHint width covers its caption, so anything narrower clips the
  // caption or elides it.
  static void ExpectWide(QWidget* control) {
    EXPECT_GE(control->width(), control->sizeHint().width())
        << control->objectName().toStdString() << " cuts its caption";
  }
  // Each control is first mapped into form coordinates to check that it lies inside the form. The
  // pairwise overlap test then compares geometry(), which is relative to each control's parent, so
  // the controls passed here must share one parent.
  static void ExpectApart(const std::vector<QWidget*>& controls, QWidget& form) {
    for (size_t i = 0; i < controls.size(); ++i) {
      EXPECT_TRUE(
          form.rect().contains(QRect(controls[i]->mapTo(&form, QPoint(0, 0)), controls[i]->size())))
          << controls[i]->objectName().toStdString() << " reaches out of the form";
      for (size_t j = i + 1; j < controls.size(); ++j)
        EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
            << controls[i]->objectName().toStdString() << " covers "
            << controls[j]->objectName().toStdString();
    }
  }
  // The controls on `container` (a page or a group) and those in its groups.
  static void ExpectEveryCaptionWhole(QWidget* container) {
    // Only direct children that would be visible within the container are kept. Controls nested in
    // group boxes are reached by the recursive call below.
    std::vector<QWidget*> controls;
    for (QWidget* control : container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (control->isVisibleTo(container))
        controls.push_back(control);
    for (QWidget* control : controls) {
      SCOPED_TRACE(control->objectName().toStdString());
      if (auto* label = qobject_cast<QLabel*>(control))
        ExpectWhole(label);
      else if (qobject_cast<QAbstractButton*>(control) || qobject_cast<QComboBox*>(control))
        ExpectWide(control);
      else if (auto* group = qobject_cast<QGroupBox*>(control)) {
        // A group box's minimumSizeHint width includes its title, so a narrower box cuts it.
        EXPECT_GE(group->width(), group->minimumSizeHint().width()) << "the title is cut";
        ExpectEveryCaptionWhole(group);
      }
    }
    // All these controls are direct children of the container, so their geometry() is already in
    // its coordinates and can be compared with its rect and with each other.
    for (size_t i = 0; i < controls.size(); ++i) {
      EXPECT_TRUE(container->rect().contains(controls[i]->geometry()))
          << controls[i]->objectName().toStdString() << " reaches out of "
          << container->objectName().toStdString();
      for (size_t j = i + 1; j < controls.size(); ++j)
        EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
            << controls[i]->objectName().toStdString() << " covers "
            << controls[j]->objectName().toStdString();
    }
  }
  ScopedHome home_;
};

// The default-text form is built in its own scope, so it is gone before LongerTexts swaps the
// texts. The second form is then built with the long texts.
TEST_F(OnADesktopLongTexts, ThePromptGrowsForLongerTextsAndKeepsItsSizeForTheDefaults) {
  {
    TWhiteListAskForm form;
    EXPECT_EQ(form.size(), QSize(442, 228));
    EXPECT_EQ(form.btnBlock->geometry(), QRect(320, 184, 104, 32));
  }
  // From here until the end of the test, UITexts holds the fixture's longer texts.
  LongerTexts texts;
  TWhiteListAskForm form;
  bool answered = false;
  form.AskSiteLater("https://shop.example.com:8443", [&](bool) { answered = true; });
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 10000));
  ExpectWhole(form.Label1);
  ExpectWide(form.chkRemember);
  ExpectWide(form.btnAllow);
  ExpectWide(form.btnBlock);
  ExpectApart({form.Label1, form.lblSite, form.chkRemember, form.btnAllow, form.btnBlock}, form);
  // Dismiss answers the prompt; the wait makes sure the callback has run before answered and the
  // form go out of scope.
  form.Dismiss();
  EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 10000));
}

TEST_F(OnADesktopLongTexts, ALongProxyLabelIsNotCoveredByItsField) {
  LongerTexts texts;
  TSettingsForm form;
  // The page is chosen before show, so it is already laid out when the window is exposed and
  // measured.
  form.pageControl->setCurrentIndex(1);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 10000));
  // The label is looked up by object name and is null if none has that name, hence the ASSERT.
  auto* label = form.findChild<QLabel*>("lblProxyAuth");
  ASSERT_NE(label, nullptr);
  ExpectWhole(label);
  EXPECT_FALSE(label->geometry().intersects(form.cmbProxyAuth->geometry()))
      << "the combo box covers its label";
  // Each field is checked against its own parent's rect, because geometry() is relative to that
  // parent.
  for (QWidget* field :
       std::initializer_list<QWidget*>{form.edtProxyHost, form.edtProxyPort, form.edtProxyUser,
                                       form.edtProxyPass, form.cmbProxyAuth})
    EXPECT_TRUE(field->parentWidget()->rect().contains(field->geometry()))
        << field->objectName().toStdString() << " reaches out of its page";
}

// Every caption of every page whole, each control within its page or group and clear of the
// others; the default texts keep the designed size and places.
TEST_F(OnADesktopLongTexts, EverySettingsCaptionIsWholeAndTheDefaultsKeepTheDesignedPlaces) {
  {
    // This form is never shown; the expected rectangles are the designed places produced by
    // construction alone.
    TSettingsForm form;
    EXPECT_EQ(form.findChild<QWidget*>("settingsContent")->size(), QSize(615, 447));
    EXPECT_EQ(form.btnSitesManagerAdd->geometry(), QRect(470, 343, 110, 30));
    EXPECT_EQ(form.pageControl1->geometry(), QRect(10, 34, 450, 300));
    EXPECT_EQ(form.edtProxyHost->geometry(), QRect(170, 20, 300, 28));
    EXPECT_EQ(form.btnProxyClearAll->geometry(), QRect(340, 340, 110, 30));
    EXPECT_EQ(form.edtPFXPassword->geometry(), QRect(130, 64, 320, 28));
    EXPECT_EQ(form.btnSecCertGenCert->geometry(), QRect(305, 356, 280, 32));
    EXPECT_EQ(form.cmbMinLevel->geometry(), QRect(395, 112, 168, 26));
    EXPECT_EQ(form.lvCiphers->geometry(), QRect(12, 144, 551, 193));
  }
  LongerTexts texts;
  // How long it takes to show is a figure for the log, not a pass mark.
  QElapsedTimer clock;
  clock.start();
  TSettingsForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 10000));
  std::printf("settings form with long texts shown after %lld ms\n",
              static_cast<long long>(clock.elapsed()));
  // The long texts must widen the content beyond the designed 615 pixels checked above.
  EXPECT_GT(form.findChild<QWidget*>("settingsContent")->width(), 615) << "the form did not grow";
  for (int page = 0; page < form.pageControl->count(); ++page) {
    form.pageControl->setCurrentIndex(page);
    QWidget* shown = form.pageControl->currentWidget();
    // The page is measured only once it is visible, so its layout has been applied.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown->isVisible(); }, 10000));
    ExpectEveryCaptionWhole(shown);
  }
  // The tab bar must be at least as wide as its sizeHint; otherwise tab captions are cut or
  // scrolled.
  for (QTabWidget* pages : {form.pageControl, form.pageControl1})
    EXPECT_GE(pages->tabBar()->width(), pages->tabBar()->sizeHint().width())
        << pages->objectName().toStdString() << " cuts its tabs";
  QHeaderView* header = form.lvCiphers->header();
  // Each column must be at least its header's size hint, or the long column caption is clipped.
  for (int column : {TSettingsForm::colSuite, TSettingsForm::colLevelName, TSettingsForm::colLevel})
    EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column))
        << "the cipher list cuts the caption of column " << column;
  // The wider form still keeps within the screen.
  const QRect screen = form.screen()->availableGeometry();
  // WindowFrame includes the window manager's frame, which comes after the form is shown, so the
  // check waits for it.
  EXPECT_TRUE(QTest::qWaitFor([&] { return screen.contains(WindowFrame(&form)); }, 5000))
      << WindowFrame(&form).width() << " x " << WindowFrame(&form).height();
}

} // namespace
