// Whose site it is stays readable however long the host name: the site prompt and the settings
// form's site lists always show the end of the name (its registrable domain) and the port. On a
// real X server with a window manager (ctest runs it as gui_app.OnADesktop, the lists also on the
// other desktops); skipped on the offscreen platform.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "GuiTestSupport.h"
#include "app/SiteManager.h"
#include "app/SiteText.h"
#include "app/WhiteListForm.h"
#include "core/ConfigManager.h"
#include "platform/AtomicFile.h"
#include "platform/MessageBox.h"
#include "platform/qt/WindowFrame.h"

using namespace pellion;
using namespace pellion::test;

namespace {

const std::string kAttacker = ".attacker.example";

struct LongHost {
  const char* name;
  std::string host;
};

// Valid DNS names that a browser sends as they are, up to the longest one (253 characters).
std::vector<LongHost> LongHosts() {
  const std::string label(63, 'a');
  return {
      {"155 characters", "login.trusted-bank.example.session-verification-step-one-of-three-"
                         "please-wait.id-" +
                             std::string(57, '0') + kAttacker},
      {"244 characters", "login.trusted-bank.example." + label + "." + label + "." +
                             std::string(56, '0') + "." + std::string(15, 'x') + kAttacker},
      {"253 characters, the longest",
       label + "." + label + "." + label + "." + std::string(44, 'w') + kAttacker},
  };
}

QString WithoutBreaks(QString shown) {
  return shown.remove('\n');
}

class OnADesktopSiteShown : public ::testing::Test {
protected:
  void SetUp() override {
    if (!HasScreen())
      GTEST_SKIP() << "needs an X server and a window manager";
    TConfigManager::Initialize();
  }
  ScopedHome home_;
};

TEST_F(OnADesktopSiteShown, ThePromptShowsTheEndOfEveryHostAndItsPort) {
  for (const LongHost& c : LongHosts()) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.host.size(), 253u);
    const std::string site = c.host + ":65535";
    // How long it takes to show is a figure for the log, not a pass mark.
    QElapsedTimer clock;
    clock.start();
    TWhiteListAskForm form;
    bool answered = false;
    form.AskSiteLater("https://" + c.host + ":65535", [&](bool) { answered = true; });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 10000));
    std::printf("site prompt for %s shown after %lld ms\n", c.name,
                static_cast<long long>(clock.elapsed()));
    QLabel* label = form.lblSite;
    const QString shown = label->text();
    // The text as the label draws it: every line within the box, no line left below it.
    const QRect box = label->contentsRect();
    const QRect drawn =
        label->fontMetrics().boundingRect(box, int(label->alignment()) | Qt::TextWordWrap, shown);
    EXPECT_TRUE(box.contains(drawn))
        << "drawn in " << drawn.width() << " x " << drawn.height() << " of " << box.width() << " x "
        << box.height() << ": " << shown.toStdString();
    const QString text = WithoutBreaks(shown);
    EXPECT_TRUE(text.endsWith(QString::fromStdString(kAttacker + ":65535"))) << text.toStdString();
    EXPECT_TRUE(text.startsWith(QString::fromStdString(site.substr(0, 8)))) << text.toStdString();
    // Nothing but breaks is added, and what is left out is marked.
    if (text.size() != static_cast<qsizetype>(site.size()))
      EXPECT_TRUE(text.contains(kSiteEllipsis)) << text.toStdString();
    else
      EXPECT_EQ(text.toStdString(), site);
    EXPECT_EQ(label->toolTip().toStdString(), site);
    // The buttons stay where they are.
    EXPECT_EQ(form.btnAllow->geometry(), QRect(16, 184, 103, 32));
    EXPECT_EQ(form.btnBlock->geometry(), QRect(320, 184, 104, 32));
    form.Dismiss();
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 10000));
  }
}

// The site lists, at every screen size the desktop tests run at (their fixture is one of the
// fitting ones): each entry is drawn in the width its list shows, its middle left out, and its
// tooltip, shown where the pointer rests on it, is the whole entry within the screen.
class OnADesktopFitsSiteLists : public OnADesktopSiteShown {
protected:
  // The tooltip shown now, if any.
  static QLabel* ShownToolTip() {
    for (QWidget* window : QApplication::topLevelWidgets())
      if (window->inherits("QTipLabel") && window->isVisible())
        return qobject_cast<QLabel*>(window);
    return nullptr;
  }
};

TEST_F(OnADesktopFitsSiteLists, TheSiteListsShowTheEndOfEveryHostAndItsTooltipWithinTheScreen) {
  std::string lines;
  for (const LongHost& c : LongHosts())
    lines += c.host + ":8443\n";
  WriteFileAtomically(home_.ConfigFile("allow_list"), lines, 0600);
  WriteFileAtomically(home_.ConfigFile("block_list"), lines, 0600);
  TSettingsForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form, 10000));
  for (int tab : {0, 1}) {
    form.pageControl1->setCurrentIndex(tab);
    QListWidget* list = tab == 0 ? form.lstAllowed : form.lstBlocked;
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, 10000));
    ASSERT_EQ(list->count(), 3);
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible()) << "the list scrolls sideways";
    for (int row = 0; row < list->count(); ++row) {
      QListWidgetItem* item = list->item(row);
      SCOPED_TRACE(item->text().toStdString());
      // The entry is drawn in its row, which the list shows whole.
      const QRect rect = list->visualItemRect(item);
      EXPECT_TRUE(list->viewport()->rect().contains(rect))
          << "a row of " << rect.width() << " in a list of " << list->viewport()->width();
      const QString drawn =
          list->fontMetrics().elidedText(item->text(), list->textElideMode(), rect.width());
      EXPECT_TRUE(drawn.endsWith(QString::fromStdString(kAttacker + ":8443")))
          << drawn.toStdString();
      EXPECT_TRUE(drawn.contains(kSiteEllipsis)) << drawn.toStdString();
      EXPECT_EQ(item->toolTip(), item->text());

      // The pointer rests on the row (the X server counts device pixels).
      QToolTip::hideText();
      const QPoint middle =
          list->viewport()->mapToGlobal(rect.intersected(list->viewport()->rect()).center()) *
          list->devicePixelRatio();
      ProcessResult moved = RunProcess("/usr/bin/xdotool", {"mousemove", std::to_string(middle.x()),
                                                            std::to_string(middle.y())});
      ASSERT_EQ(moved.exitCode, 0) << moved.output;
      QLabel* tip = nullptr;
      ASSERT_TRUE(QTest::qWaitFor(
          [&] {
            tip = ShownToolTip();
            return tip && WithoutBreaks(tip->text()) == item->text();
          },
          10000))
          << "no tooltip of the entry";
      Screenshot("sites-" + std::to_string(tab) + "-" + std::to_string(row));
      const QRect screen = tip->screen()->availableGeometry();
      const QRect frame = WindowFrame(tip);
      EXPECT_TRUE(screen.contains(frame))
          << "a tooltip of " << frame.width() << " x " << frame.height() << " at " << frame.x()
          << ", " << frame.y() << " on " << screen.width() << " x " << screen.height();
    }
  }
}

} // namespace
