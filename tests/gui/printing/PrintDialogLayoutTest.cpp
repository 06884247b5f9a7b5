// The print dialog's forms at the size they open with, on a real desktop (a window manager
// decides what a window larger than the screen becomes): every choice readable, nothing behind a
// scroll bar, and no form taking the whole screen. ctest runs it as gui_printing.OnADesktop under
// Xvfb with openbox; skipped on the offscreen platform.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/MessageBox.h"
#include "platform/qt/WindowFrame.h"
#include "printing/dialogs/DlgPropertiesPrinter.h"
#include "printing/dialogs/DlgSelectPrinter.h"
#include "printing/printers/OSPrinters.h"
#include "support/Cupsd.h"
#include "support/TestSupport.h"

namespace pellion::test {
namespace {

// The width in which a combo shows its current choice.
int ShownTextWidth(QComboBox* combo) {
  QStyleOptionComboBox option;
  option.initFrom(combo);
  option.editable = combo->isEditable();
  return combo->style()
      ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo)
      .width();
}

int LongestChoiceWidth(QComboBox* combo) {
  QFontMetrics metrics(combo->font());
  int widest = 0;
  for (int i = 0; i < combo->count(); ++i)
    widest = std::max(widest, metrics.horizontalAdvance(combo->itemText(i)));
  return widest;
}

class OnADesktopLayout : public ::testing::Test {
protected:
  void SetUp() override {
    if (!HasScreen())
      GTEST_SKIP() << "needs an X server and a window manager";
    printer_.SetPrinter(CupsdEnvironment::Get().PpdQueue());
  }

  // Shows `form` as a user meets it: mapped by the window manager and active.
  static void ShowAsOpened(QWidget& form) {
    form.show();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&form, 10000));
    QTest::qWait(200); // the window manager's last word on the size
  }
  static void ExpectEveryChoiceReadable(QWidget& form) {
    for (QComboBox* combo : form.findChildren<QComboBox*>())
      EXPECT_GE(ShownTextWidth(combo), LongestChoiceWidth(combo))
          << combo->objectName().toStdString() << " shows \"" << combo->currentText().toStdString()
          << "\"";
  }
  static void ExpectNotTheWholeScreen(QWidget& form) {
    EXPECT_FALSE(form.isMaximized());
    QRect screen = form.screen()->availableGeometry();
    // A loaded window manager may take its time to move a grown form back onto the screen.
    (void)QTest::qWaitFor([&] { return screen.contains(WindowFrame(&form)); }, 5000);
    QRect frame = WindowFrame(&form);
    EXPECT_LT(frame.width(), screen.width());
    EXPECT_LT(frame.height(), screen.height());
    EXPECT_TRUE(screen.contains(frame)) << "the form reaches past the screen";
  }

  TCUPSPrinter printer_;
};

TEST_F(OnADesktopLayout, TheSelectionFormShowsEveryChoiceCollapsedAndExpanded) {
  TdlgSelectPrinter form(printer_, {});
  ShowAsOpened(form);
  ExpectNotTheWholeScreen(form);
  ExpectEveryChoiceReadable(form);
  form.btnReduc->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.NbOpts->isVisible(); }, 10000));
  QTest::qWait(200);
  ExpectNotTheWholeScreen(form);
  ExpectEveryChoiceReadable(form);
}

TEST_F(OnADesktopLayout, ThePropertiesFormShowsEveryChoiceAndNothingBehindItsScrollBar) {
  Tdlgpropertiesprinter form(printer_);
  ShowAsOpened(form);
  ExpectNotTheWholeScreen(form);
  form.pgMain->setCurrentWidget(form.sb);
  QTest::qWait(200);
  ExpectEveryChoiceReadable(form);
  QWidget* viewport = form.sb->viewport();
  auto combos = form.sb->widget()->findChildren<QComboBox*>();
  ASSERT_FALSE(combos.empty()) << "the PPD's further options are missing";
  for (QComboBox* combo : combos) {
    int right = combo->mapTo(viewport, QPoint(combo->width(), 0)).x();
    EXPECT_LE(right, viewport->width()) << combo->objectName().toStdString();
  }
  EXPECT_EQ(form.sb->horizontalScrollBar()->maximum(), 0) << "the options scroll sideways";
}

// A queue whose PPD has an option group with a title far wider than the form; removed again at
// the end.
class LongGroupQueue {
public:
  static constexpr const char* kName = "pellion_long_group";
  // About as long as libcups keeps a group's title, in capitals: beside the group's wide choice
  // it would not fit on the screen.
  static constexpr const char* kTitle = "A RATHER LONG GROUP TITLE IN CAPITALS";

  LongGroupQueue() {
    const PrivateCupsd& scheduler = CupsdEnvironment::Get();
    std::ifstream in(scheduler.Folder() + "/etc/ppd/" + scheduler.PpdQueue() + ".ppd");
    std::stringstream text;
    text << in.rdbuf();
    // One more group, with one option of its own.
    std::string ppd = text.str() + "\n*OpenGroup: G/" + kTitle +
                      "\n*OpenUI *LongGroupOption/An option: PickOne\n"
                      "*DefaultLongGroupOption: One\n"
                      "*LongGroupOption One/One: \"\"\n"
                      "*LongGroupOption Two/A second choice whose name needs a wide list: \"\"\n"
                      "*CloseUI: *LongGroupOption\n"
                      "*CloseGroup: G\n";
    std::ofstream(folder_.Path() + "/long.ppd") << ppd;
    scheduler.RunTool("lpadmin", {"-p", kName, "-E", "-v", "file:///dev/null", "-P",
                                  folder_.Path() + "/long.ppd"});
  }
  ~LongGroupQueue() {
    try {
      CupsdEnvironment::Get().RunTool("lpadmin", {"-x", kName});
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
  }

private:
  TempDir folder_{"longgroup"};
};

TEST_F(OnADesktopLayout, ALongGroupTitleOfThePropertiesFormIsShownWhole) {
  LongGroupQueue queue;
  TCUPSPrinter printer;
  printer.SetPrinter(LongGroupQueue::kName);
  Tdlgpropertiesprinter form(printer);
  ShowAsOpened(form);
  ExpectNotTheWholeScreen(form);
  form.pgMain->setCurrentWidget(form.sb);
  QTest::qWait(200);
  QLabel* title = nullptr;
  for (QLabel* label : form.sb->widget()->findChildren<QLabel*>())
    if (label->text() == LongGroupQueue::kTitle)
      title = label;
  ASSERT_NE(title, nullptr) << "the group's title is missing";
  // Shown whole: on one line as wide as its text, or wrapped and as high as its lines.
  const int textWidth = title->fontMetrics().horizontalAdvance(title->text());
  const bool oneLine = title->contentsRect().width() >= textWidth;
  const bool wrapped =
      title->wordWrap() && title->height() >= title->heightForWidth(title->width());
  EXPECT_TRUE(oneLine || wrapped) << title->width() << " x " << title->height() << " for "
                                  << textWidth << " pixels of text";
  QWidget* viewport = form.sb->viewport();
  EXPECT_LE(title->mapTo(viewport, QPoint(title->width(), 0)).x(), viewport->width())
      << "the title reaches behind the scroll bar";
  EXPECT_EQ(form.sb->horizontalScrollBar()->maximum(), 0) << "the options scroll sideways";
}

} // namespace
} // namespace pellion::test
