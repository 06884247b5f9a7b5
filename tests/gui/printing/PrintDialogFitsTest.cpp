// The print dialog's forms take the size their content needs wherever the screen has room for
// it, and scroll only where it has not: the selection form with short and with long printer
// texts, collapsed and expanded, shows every control of its pages whole; for a printer whose
// administrator wrote a long description and location it stays within the screen's available
// area, its buttons are reached by Tab (real key strokes) and are then in view where a mouse
// lands on them, and Print takes a real click (xdotool through the X server); the properties form
// keeps Ok and Cancel in view. ctest runs it under Xvfb with openbox as gui_printing.OnADesktop
// (640x480), gui_printing.OnASmallDesktop (1024x600), gui_printing.OnALargeDesktop (1280x900),
// gui_printing.OnAScaledDesktop (1280x900 at QT_SCALE_FACTOR=2) and
// gui_printing.OnASmallScaledDesktop (1024x600 at QT_SCALE_FACTOR=2); skipped on the offscreen
// platform.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include "gui/app/GuiTestSupport.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/qt/WindowFrame.h"
#include "printing/dialogs/DlgPropertiesPrinter.h"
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

// Three more queues with short names and texts: with the scheduler's own three, six; removed at
// the end.
class ShortQueues {
public:
  static constexpr const char* kNames[] = {"hall", "desk", "lab"};
  ShortQueues() {
    for (const char* name : kNames)
      CupsdEnvironment::Get().RunTool(
          "lpadmin", {"-p", name, "-E", "-v", "file:///dev/null", "-D", "Laser", "-L", "Room 2"});
  }
  ~ShortQueues() {
    for (const char* name : kNames)
      try {
        CupsdEnvironment::Get().RunTool("lpadmin", {"-x", name});
      } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
      }
  }
};

// The scroll area whose content is `content`.
QScrollArea* AreaOf(QWidget& form, QWidget* content) {
  for (QScrollArea* area : form.findChildren<QScrollArea*>())
    if (area->widget() == content)
      return area;
  ADD_FAILURE() << "no scroll area round " << content->objectName().toStdString();
  return nullptr;
}

class OnADesktopFits : public ::testing::Test {
protected:
  void SetUp() override {
    if (!HasScreen())
      GTEST_SKIP() << "needs an X server and a window manager";
  }
  static void ExpectWithinTheScreen(QWidget& form) {
    const QRect screen = form.screen()->availableGeometry();
    (void)QTest::qWaitFor([&] { return screen.contains(WindowFrame(&form)); }, 5000);
    const QRect frame = WindowFrame(&form);
    EXPECT_TRUE(screen.contains(frame))
        << frame.width() << " x " << frame.height() << " on " << screen.width() << " x "
        << screen.height();
  }
  static void ExpectInView(QWidget& form, QWidget* control) {
    const QRect screen = form.screen()->availableGeometry();
    const QRect shown(control->mapToGlobal(QPoint(0, 0)), control->size());
    EXPECT_TRUE(control->isVisible()) << control->objectName().toStdString();
    EXPECT_TRUE(screen.contains(shown)) << control->objectName().toStdString() << " is off screen";
    EXPECT_TRUE(QRect(form.mapToGlobal(QPoint(0, 0)), form.size()).contains(shown))
        << control->objectName().toStdString() << " is cut off by the form";
    // Nothing covers its middle: a click there lands on it (or on its own field).
    QWidget* hit = QApplication::widgetAt(control->mapToGlobal(control->rect().center()));
    EXPECT_TRUE(hit == control || control->isAncestorOf(hit))
        << control->objectName().toStdString() << " is out of view";
  }
  // A scroll bar only where the form takes the whole room of the screen that way: where the
  // screen has room for the content, the form is as large as the content asks.
  static void ExpectScrollingOnlyWithoutRoom(QWidget& form, QScrollArea* area) {
    const QRect screen = form.screen()->availableGeometry();
    const QRect frame = WindowFrame(&form);
    // (a frame of an odd number of device pixels at twice the scale)
    constexpr int kRounding = 1;
    if (area->horizontalScrollBar()->isVisible()) {
      EXPECT_GE(frame.width() + kRounding, screen.width())
          << "scrolls across in a form of " << frame.width() << " on " << screen.width();
    }
    if (area->verticalScrollBar()->isVisible()) {
      EXPECT_GE(frame.height() + kRounding, screen.height())
          << "scrolls down in a form of " << frame.height() << " on " << screen.height();
    }
  }
  // Without scroll bars every control shown in the area is whole and inside it.
  static void ExpectEveryControlWhole(QScrollArea* area) {
    if (area->horizontalScrollBar()->isVisible() || area->verticalScrollBar()->isVisible())
      return;
    QWidget* viewport = area->viewport();
    for (QWidget* control : area->widget()->findChildren<QWidget*>()) {
      if (!control->isVisible() || control->parentWidget()->inherits("QAbstractSpinBox"))
        continue;
      const QRect shown(control->mapTo(viewport, QPoint(0, 0)), control->size());
      const QSize least = control->minimumSizeHint();
      const std::string name = control->objectName().isEmpty()
                                   ? control->metaObject()->className()
                                   : control->objectName().toStdString();
      EXPECT_TRUE(viewport->rect().contains(shown)) << name << " reaches out of the window";
      EXPECT_TRUE(control->width() >= least.width() && control->height() >= least.height())
          << name << " is cut: " << control->width() << " x " << control->height() << " of "
          << least.width() << " x " << least.height();
    }
  }
  static void ShowAsOpened(QWidget& form) {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form, 10000));
    QTest::qWait(200); // the window manager's last word on the size
  }

  // Each of `controls` takes the focus by Tab once round the form, and is in view then.
  static void ExpectReachedByTab(QWidget& form, std::set<QWidget*> controls) {
    TabRound([&](QWidget* focus) {
      if (controls.erase(focus)) {
        QTest::qWait(50); // the scroll area brings it into view
        ExpectInView(form, focus);
      }
      return !controls.empty();
    });
    for (QWidget* control : controls)
      ADD_FAILURE() << control->objectName().toStdString() << " is never reached by Tab";
  }
};

TEST_F(OnADesktopFits, TheSelectionFormTakesTheSizeItsContentNeedsCollapsedAndExpanded) {
  ShortQueues shortQueues;
  LongTextsQueue longQueue;
  for (const char* queue : {ShortQueues::kNames[0], LongTextsQueue::kName}) {
    SCOPED_TRACE(queue);
    TCUPSPrinter printer;
    printer.SetPrinter(queue);
    // How long it takes to show is a figure for the log, not a pass mark.
    QElapsedTimer clock;
    clock.start();
    TdlgSelectPrinter form(printer, {});
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 10000));
    std::printf("selection form for %s shown after %lld ms\n", queue,
                static_cast<long long>(clock.elapsed()));
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form, 10000));
    QTest::qWait(200); // the window manager's last word on the size
    ASSERT_GE(form.cbPrinters->count(), 6);
    QScrollArea* area = AreaOf(form, form.gbPrinter->parentWidget());
    ASSERT_NE(area, nullptr);
    for (bool expanded : {false, true}) {
      SCOPED_TRACE(expanded ? "expanded" : "collapsed");
      if (expanded) {
        form.btnReduc->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.NbOpts->isVisible(); }, 10000));
        QTest::qWait(200);
      }
      ExpectWithinTheScreen(form);
      Screenshot(std::string("selection-") + queue + (expanded ? "-expanded" : "-collapsed"));
      ExpectScrollingOnlyWithoutRoom(form, area);
      ExpectEveryControlWhole(area);
      for (QWidget* button :
           {static_cast<QWidget*>(form.btnCancel), static_cast<QWidget*>(form.btnPrint),
            static_cast<QWidget*>(form.btnReduc)})
        ExpectInView(form, button);
      if (!expanded)
        continue;
      for (int page = 0; page < form.NbOpts->count(); ++page) {
        SCOPED_TRACE(form.NbOpts->tabText(page).toStdString());
        form.NbOpts->setCurrentIndex(page);
        QTest::qWait(100);
        if (page > 0)
          Screenshot(std::string("selection-") + queue + "-expanded-advanced");
        ExpectEveryControlWhole(area);
      }
    }
  }
}

TEST_F(OnADesktopFits, ThePropertiesFormKeepsOkAndCancelInViewAndScrollsOnlyWithoutRoom) {
  TCUPSPrinter printer;
  printer.SetPrinter(CupsdEnvironment::Get().PpdQueue());
  Tdlgpropertiesprinter form(printer);
  ShowAsOpened(form);
  ExpectWithinTheScreen(form);
  Screenshot("properties");
  for (QWidget* button : {form.btnOk, form.btnCancel})
    ExpectInView(form, button);
  QScrollArea* area = AreaOf(form, form.pgMain);
  ASSERT_NE(area, nullptr);
  ExpectScrollingOnlyWithoutRoom(form, area);
  ExpectEveryControlWhole(area);
  // What does not fit scrolls into view.
  for (QWidget* control :
       {static_cast<QWidget*>(form.cbResolution), static_cast<QWidget*>(form.rbrev_portrait),
        static_cast<QWidget*>(form.cbBanEnd), static_cast<QWidget*>(form.rbSheet4)}) {
    area->ensureWidgetVisible(control);
    QTest::qWait(100);
    ExpectInView(form, control);
  }
}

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
  ExpectReachedByTab(form, {form.btnProp, form.btnCancel, form.btnPrint});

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
  ExpectReachedByTab(form, {form.btnProp, form.edCopies, form.btnCancel, form.btnPrint});

  // A real click on Print lands on it; the X server counts device pixels (QT_SCALE_FACTOR).
  const QPoint print =
      form.btnPrint->mapToGlobal(form.btnPrint->rect().center()) * form.devicePixelRatio();
  ProcessResult click = RunProcess("/usr/bin/xdotool", {"mousemove", std::to_string(print.x()),
                                                        std::to_string(print.y()), "click", "1"});
  ASSERT_EQ(click.exitCode, 0) << click.output;
  EXPECT_TRUE(QTest::qWaitFor([&] { return !form.isVisible(); }, 10000)) << "the click missed";
  EXPECT_EQ(form.result(), QDialog::Accepted);
}

} // namespace
} // namespace pellion::test
