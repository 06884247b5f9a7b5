// Texts of a language file longer than the English ones: the site prompt and the settings form
// grow or wrap so that each text is shown whole and no control covers another; the default texts
// keep the designed sizes. On a real X server with a window manager (ctest runs it as
// gui_app.OnADesktop); skipped on the offscreen platform.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "app/LanguageStrings.h"
#include "app/SiteManager.h"
#include "app/WhiteListForm.h"
#include "core/ConfigManager.h"
#include "platform/MessageBox.h"

using namespace pellion;
using namespace pellion::test;

namespace {

// Longer texts for the test's lifetime, as a language file would give them.
class LongerTexts {
public:
  LongerTexts() : saved_(UITexts) {
    UITexts.main.lblWebsiteConnect = "Diese Webseite versucht gerade, eine Verbindung zu der auf "
                                     "diesem Rechner laufenden Anwendung herzustellen:";
    UITexts.main.chkDoNotAskAgain =
        "Für diese Webseite nicht mehr nachfragen und die Antwort dauerhaft speichern";
    UITexts.main.btnWebsiteAllow = "Verbindung zulassen";
    UITexts.main.btnWebsiteBlock = "Verbindung blockieren";
    UITexts.settings.tabProxy.lblProxyAuth = "Authentifizierungsverfahren des Proxyservers";
  }
  ~LongerTexts() { UITexts = saved_; }

private:
  decltype(UITexts) saved_;
};

class OnADesktopLongTexts : public ::testing::Test {
protected:
  void SetUp() override {
    if (!HasScreen())
      GTEST_SKIP() << "needs an X server and a window manager";
    TConfigManager::Initialize();
  }
  static void ExpectWhole(QLabel* label) {
    const QRect box = label->contentsRect();
    const QRect drawn = label->fontMetrics().boundingRect(
        box, int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0), label->text());
    EXPECT_TRUE(box.contains(drawn))
        << label->objectName().toStdString() << " cuts \"" << label->text().toStdString() << "\"";
  }
  static void ExpectWide(QWidget* control) {
    EXPECT_GE(control->width(), control->sizeHint().width())
        << control->objectName().toStdString() << " cuts its caption";
  }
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
  ScopedHome home_;
};

TEST_F(OnADesktopLongTexts, ThePromptGrowsForLongerTextsAndKeepsItsSizeForTheDefaults) {
  {
    TWhiteListAskForm form;
    EXPECT_EQ(form.size(), QSize(442, 228));
    EXPECT_EQ(form.btnBlock->geometry(), QRect(320, 184, 104, 32));
  }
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
  form.Dismiss();
  EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 10000));
}

TEST_F(OnADesktopLongTexts, ALongProxyLabelIsNotCoveredByItsField) {
  LongerTexts texts;
  TSettingsForm form;
  form.pageControl->setCurrentIndex(1);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 10000));
  auto* label = form.findChild<QLabel*>("lblProxyAuth");
  ASSERT_NE(label, nullptr);
  ExpectWhole(label);
  EXPECT_FALSE(label->geometry().intersects(form.cmbProxyAuth->geometry()))
      << "the combo box covers its label";
  for (QWidget* field :
       std::initializer_list<QWidget*>{form.edtProxyHost, form.edtProxyPort, form.edtProxyUser,
                                       form.edtProxyPass, form.cmbProxyAuth})
    EXPECT_TRUE(field->parentWidget()->rect().contains(field->geometry()))
        << field->objectName().toStdString() << " reaches out of its page";
}

} // namespace
