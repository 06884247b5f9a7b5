// The selection form for a printer whose administrator wrote a long description and location
// stays within the screen's available area, collapsed and expanded, and its buttons take a real
// click (xdotool through the X server). ctest runs it as gui_printing.OnADesktop under Xvfb with
// openbox on a small screen; skipped on the offscreen platform.
#include <gtest/gtest.h>

#include <cstdio>

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include "gui/app/GuiTestSupport.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "printing/dialogs/DlgSelectPrinter.h"
#include "printing/printers/OSPrinters.h"
#include "support/Cupsd.h"

namespace pellion::test {
namespace {

// A queue with a 172-character description and a 100-character location; removed at the end.
class LongTextsQueue {
public:
  static constexpr const char* kName = "pellion_long_texts";
  LongTextsQueue() {
    std::string description;
    while (description.size() < 172)
      description += "Colour laser on the second floor next to the kitchen ";
    description.resize(172);
    std::string location;
    while (location.size() < 100)
      location += "Building C, east wing, room ";
    location.resize(100);
    CupsdEnvironment::Get().RunTool("lpadmin", {"-p", kName, "-E", "-v", "file:///dev/null", "-D",
                                                description, "-L", location});
  }
  ~LongTextsQueue() {
    try {
      CupsdEnvironment::Get().RunTool("lpadmin", {"-x", kName});
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
  }
};

class OnADesktopFits : public ::testing::Test {
protected:
  void SetUp() override {
    if (!HasScreen())
      GTEST_SKIP() << "needs an X server and a window manager";
  }
  static void ExpectWithinTheScreen(QWidget& form) {
    const QRect screen = form.screen()->availableGeometry();
    (void)QTest::qWaitFor([&] { return screen.contains(form.frameGeometry()); }, 5000);
    EXPECT_TRUE(screen.contains(form.frameGeometry()))
        << form.frameGeometry().width() << " x " << form.frameGeometry().height() << " on "
        << screen.width() << " x " << screen.height();
  }
  static void ExpectInView(QWidget& form, QWidget* control) {
    const QRect screen = form.screen()->availableGeometry();
    const QRect shown(control->mapToGlobal(QPoint(0, 0)), control->size());
    EXPECT_TRUE(control->isVisible()) << control->objectName().toStdString();
    EXPECT_TRUE(screen.contains(shown)) << control->objectName().toStdString() << " is off screen";
    EXPECT_TRUE(QRect(form.mapToGlobal(QPoint(0, 0)), form.size()).contains(shown))
        << control->objectName().toStdString() << " is cut off by the form";
  }
};

TEST_F(OnADesktopFits, LongPrinterTextsKeepTheSelectionFormOnTheScreen) {
  LongTextsQueue queue;
  TCUPSPrinter printer;
  printer.SetPrinter(LongTextsQueue::kName);
  // How long it takes to show is a figure for the log, not a pass mark (shared, noisy machines).
  QElapsedTimer clock;
  clock.start();
  TdlgSelectPrinter form(printer, {});
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 10000));
  std::printf("selection form with long printer texts shown after %lld ms\n",
              static_cast<long long>(clock.elapsed()));
  RecordProperty("shown_ms", static_cast<int>(clock.elapsed()));
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form, 10000));
  QTest::qWait(200); // the window manager's last word on the size
  ASSERT_EQ(form.labComment->text().size(), 172);
  ExpectWithinTheScreen(form);
  for (QWidget* button :
       {static_cast<QWidget*>(form.btnProp), static_cast<QWidget*>(form.btnCancel),
        static_cast<QWidget*>(form.btnPrint), static_cast<QWidget*>(form.btnReduc)})
    ExpectInView(form, button);

  form.btnReduc->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.NbOpts->isVisible(); }, 10000));
  QTest::qWait(200);
  ExpectWithinTheScreen(form);
  for (QWidget* button :
       {static_cast<QWidget*>(form.btnCancel), static_cast<QWidget*>(form.btnPrint)})
    ExpectInView(form, button);
  // What does not fit scrolls into view.
  auto* area = form.findChild<QScrollArea*>();
  ASSERT_NE(area, nullptr);
  area->ensureWidgetVisible(form.edCopies);
  QTest::qWait(100);
  ExpectInView(form, form.edCopies);

  // A real click on Print lands on it.
  const QPoint print = form.btnPrint->mapToGlobal(form.btnPrint->rect().center());
  ProcessResult click = RunProcess("/usr/bin/xdotool", {"mousemove", std::to_string(print.x()),
                                                        std::to_string(print.y()), "click", "1"});
  ASSERT_EQ(click.exitCode, 0) << click.output;
  EXPECT_TRUE(QTest::qWaitFor([&] { return !form.isVisible(); }, 10000)) << "the click missed";
  EXPECT_EQ(form.result(), QDialog::Accepted);
}

} // namespace
} // namespace pellion::test
