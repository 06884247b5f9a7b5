// The selection form driven by real key strokes (xdotool through the X server) as a keyboard-only
// user drives it. Needs a real X server and a window manager (ctest runs it as
// gui_printing.OnADesktop under Xvfb with openbox); skipped on the offscreen platform.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>

#include "gui/app/GuiTestSupport.h"
#include "platform/MessageBox.h"
#include "printing/dialogs/DlgSelectPrinter.h"
#include "printing/dialogs/PrintersDlgs.h"
#include "printing/printers/OSPrinters.h"
#include "support/Cupsd.h"

namespace pellion::test {
namespace {

class OnADesktop : public ::testing::Test {
protected:
  void SetUp() override {
    if (!HasScreen())
      GTEST_SKIP() << "needs an X server and a window manager";
    printer_.SetPrinter(CupsdEnvironment::Get().PpdQueue());
  }

  static bool ServeUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 1000 && !condition(); ++i)
      QTest::qWait(10);
    return condition();
  }
  // Shows the selection form and runs `drive` once it is the active window; the result of
  // Execute (Print pressed).
  bool Drive(const std::function<void(TdlgSelectPrinter*)>& drive) {
    TPrintDialog dialog(printer_);
    bool driven = false;
    WhenModal<TdlgSelectPrinter>([&](TdlgSelectPrinter* form) {
      driven = true;
      EXPECT_TRUE(ServeUntil([form] { return form->isActiveWindow(); }));
      // The printer list has the focus when the form opens.
      EXPECT_EQ(QApplication::focusWidget(), form->cbPrinters);
      drive(form);
      // Keys that do nothing would leave the form open for ever.
      QTimer::singleShot(30000, form, [form] {
        ADD_FAILURE() << "the form is still open";
        form->reject();
      });
    });
    bool printed = dialog.Execute();
    EXPECT_TRUE(driven);
    return printed;
  }
  // Presses Tab until `target` has the focus; false when it is never reached.
  static bool TabTo(QWidget* target) {
    for (int i = 0; i < 40 && QApplication::focusWidget() != target; ++i) {
      QWidget* before = QApplication::focusWidget();
      PressKey("Tab");
      if (!ServeUntil([before] { return QApplication::focusWidget() != before; }))
        break;
    }
    return QApplication::focusWidget() == target;
  }

  TCUPSPrinter printer_;
};

TEST_F(OnADesktop, EnterPrintsAndEscapeCancelsFromThePrinterList) {
  struct Case {
    const char* key;
    bool printed;
  } cases[] = {{"Return", true}, {"KP_Enter", true}, {"Escape", false}};
  for (const Case& item : cases) {
    SCOPED_TRACE(item.key);
    EXPECT_EQ(Drive([&](TdlgSelectPrinter* form) {
                ASSERT_TRUE(form->btnPrint->isEnabled());
                PressKey(item.key);
              }),
              item.printed);
  }
}

TEST_F(OnADesktop, TypingPicksNothingButSpaceOpensTheList) {
  EXPECT_FALSE(Drive([](TdlgSelectPrinter* form) {
    int index = form->cbPrinters->currentIndex();
    PressKey("z");
    PressKey("p");
    QTest::qWait(200);
    EXPECT_EQ(form->cbPrinters->currentIndex(), index) << "a typed letter picked a printer";
    PressKey("space");
    EXPECT_TRUE(ServeUntil([form] { return form->cbPrinters->view()->isVisible(); }))
        << "Space did not open the list";
    // In the open list, too: every printer's name starts with "p", and a letter typed again
    // would move on to the next one.
    QAbstractItemView* list = form->cbPrinters->view();
    const int highlighted = list->currentIndex().row();
    for (const char* key : {"p", "p", "p", "e", "c", "r"})
      PressKey(key);
    QTest::qWait(200);
    EXPECT_EQ(list->currentIndex().row(), highlighted) << "a letter typed in the open list moved";
    // The arrow keys still move through it.
    const bool last = highlighted == form->cbPrinters->count() - 1;
    PressKey(last ? "Up" : "Down");
    EXPECT_TRUE(ServeUntil([&] {
      return list->currentIndex().row() == highlighted + (last ? -1 : 1);
    })) << "an arrow key did not move through the open list";
    PressKey("Escape"); // closes the list only
    EXPECT_TRUE(ServeUntil([form] { return !form->cbPrinters->view()->isVisible(); }));
    EXPECT_TRUE(form->isVisible());
    PressKey("Escape");
  }));
}

TEST_F(OnADesktop, TabReachesTheOptionsAndTheCopies) {
  EXPECT_TRUE(Drive([](TdlgSelectPrinter* form) {
    PressKey("Tab");
    EXPECT_TRUE(ServeUntil([form] { return QApplication::focusWidget() != form->cbPrinters; }))
        << "Tab left the focus in the printer list";
    // The options start hidden: "More >>" shows them.
    ASSERT_TRUE(TabTo(form->btnReduc));
    PressKey("space");
    ASSERT_TRUE(ServeUntil([form] { return form->edCopies->isVisible(); }));
    ASSERT_TRUE(TabTo(form->edCopies));
    PressKey("ctrl+a");
    PressKey("3");
    EXPECT_TRUE(ServeUntil([form] { return form->edCopies->text() == "3"; }))
        << form->edCopies->text().toStdString();
    PressKey("Return");
  }));
  EXPECT_EQ(printer_.GetCopies(), 3);
}

} // namespace
} // namespace pellion::test
