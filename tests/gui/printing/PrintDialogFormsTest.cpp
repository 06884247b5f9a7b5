// The selection and properties forms driven by object name against the private scheduler: what
// "Print" writes, what the properties form and a printer switch leave in the printer object, and
// a queue that cannot print.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <cstdlib>
#include <map>

#include "gui/app/GuiTestSupport.h"
#include "gui/printing/FormDriving.h"
#include "printing/dialogs/DlgPropertiesPrinter.h"
#include "printing/dialogs/DlgSelectPrinter.h"
#include "printing/dialogs/PrintersDlgs.h"
#include "printing/printers/OSPrinters.h"
#include "support/Cupsd.h"

namespace pellion::test {
namespace {

class PrintDialogForms : public ::testing::Test {
protected:
  void SetUp() override {
    // With UTC as the local zone, local and UTC times coincide, so the 23:00:00 typed into
    // edTimeTask can be expected unchanged in job-hold-until.
    setenv("TZ", "UTC0", 1);
    tzset();
    printer_.SetPrinter(CupsdEnvironment::Get().PpdQueue());
  }
  // Removes the zone again so that later tests run in the process's usual local time.
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
  // Reads the option from the printer object; an option the printer does not have reads as "".
  std::string Option(const char* name) const { return printer_.GetCupsOption(name); }

  TCUPSPrinter printer_;
};

TEST_F(PrintDialogForms, PrintWritesWhatTheFormShows) {
  TPrintDialog dialog(printer_);
  dialog.Options = {TPrintDialogOption::poPageNums};
  // The form starts from the printer's copies, 1 here, so the 4 set on the dialog never shows.
  dialog.Copies = 4; // the printer's copies replace it
  WhenModal<TdlgSelectPrinter>([](TdlgSelectPrinter* form) {
    EXPECT_EQ(form->edRange->text(), "1-1");
    EXPECT_EQ(form->edCopies->value(), 1);
    EXPECT_FALSE(form->btnPreview->isVisible());
    EXPECT_FALSE(form->NbOpts->isVisible());
    // The options tabs stay hidden until the expand button is pressed, whose caption then reads
    // "<< Less".
    Click(form, "btnReduc");
    EXPECT_TRUE(form->NbOpts->isVisible());
    EXPECT_EQ(form->btnReduc->text(), "<< Less");
    form->edCopies->setValue(2);
    Click(form, "rbRange");
    TypeInto(form, "edRange", "7-3");
    Choose(form, "edPageSet", "Odd");
    // Both boxes are toggled by clicking, and the preview image follows them, turning to
    // "uncollate_rev".
    Click(form, "cbCollate");
    Click(form, "cbReverse");
    EXPECT_EQ(form->imgCollate->property("imageName").toString(), "uncollate_rev");
    // Moving the slider carries its value over into the priority spin box.
    form->tkbPriority->setValue(70);
    EXPECT_EQ(form->edPriority->value(), 70);
    Choose(form, "cbTasktime", "At time");
    EXPECT_TRUE(form->edTimeTask->isEnabled());
    TypeInto(form, "edTimeTask", "23:00:00");
    Click(form, "btnPrint");
  });
  // The range typed as "7-3" comes back ordered as FromPage 3 and ToPage 7, while the page-ranges
  // option keeps it as typed.
  ASSERT_TRUE(dialog.Execute());
  EXPECT_EQ(dialog.PrintRange, TPrintRange::prPageNums);
  EXPECT_EQ(dialog.FromPage, 3);
  EXPECT_EQ(dialog.ToPage, 7);
  EXPECT_EQ(dialog.Copies, 2);
  EXPECT_FALSE(dialog.Collate);
  std::map<std::string, std::string> expected = {
      {"copies", "2"},
      {"page-ranges", "7-3"},
      {"page-set", "Odd"},
      {"multiple-document-handling", "separate-documents-uncollated-copies"},
      {"OutputOrder", "Reverse"},
      {"job-priority", "70"},
      {"job-hold-until", "23:00:00"}};
  for (const auto& [name, value] : expected)
    EXPECT_EQ(Option(name.c_str()), value) << name;
}

// Changes made on the properties form reach the printer object as soon as Ok is pressed. Switching
// printers drops the media type the new printer lacks but keeps the banners, and Cancel leaves
// both the switch and the kept banners in place.
TEST_F(PrintDialogForms, PropertiesThenAnotherPrinterThenCancel) {
  TPrintDialog dialog(printer_);
  WhenModal<TdlgSelectPrinter>([&](TdlgSelectPrinter* form) {
    EXPECT_EQ(form->cbPrinters->currentText(), "pellion_ppd");
    EXPECT_EQ(form->labState->text(), "Ready (Accepting jobs)");
    EXPECT_EQ(form->ImgPrn->property("imageName").toString(), "printer");
    EXPECT_TRUE(form->btnPrint->isEnabled());
    // Set before btnProp is clicked, since that click opens the properties form.
    WhenModal<Tdlgpropertiesprinter>([](Tdlgpropertiesprinter* properties) {
      EXPECT_EQ(properties->windowTitle(), "Printer properties");
      EXPECT_EQ(properties->cbPaperType->currentText(), "Plain");
      Choose(properties, "cbPaperType", "Recycled");
      Choose(properties, "cbBanStart", "standard");
      Click(properties, "rbLandscape");
      EXPECT_EQ(properties->imgOrientation->property("imageName").toString(), "landscape");
      Click(properties, "btnOk");
    });
    Click(form, "btnProp");
    EXPECT_EQ(Option("MediaType"), "Recycled");
    // A starting banner of "standard" with no ending banner is stored as "standard,none".
    EXPECT_EQ(Option("job-sheets"), "standard,none");
    Choose(form, "cbPrinters", "pellion_custom");
    EXPECT_EQ(Option("MediaType"), "") << "the new printer has no such media type";
    EXPECT_EQ(Option("job-sheets"), "standard,none");
    Click(form, "btnCancel");
  });
  EXPECT_FALSE(dialog.Execute());
  EXPECT_EQ(printer_.GetPrinterName(), "pellion_custom") << "what was done stays";
  EXPECT_EQ(Option("job-sheets"), "standard,none");
}

// A disabled queue shows as stopped, and its form cannot print, only be dismissed with Escape.
TEST_F(PrintDialogForms, AStoppedQueueCannotPrint) {
  const PrivateCupsd& scheduler = CupsdEnvironment::Get();
  scheduler.RunTool("cupsdisable", {scheduler.CustomQueue()});
  printer_.SetPrinter(scheduler.CustomQueue());
  TPrintDialog dialog(printer_);
  WhenModal<TdlgSelectPrinter>([](TdlgSelectPrinter* form) {
    EXPECT_EQ(form->labState->text(), "Stopped (Accepting jobs)");
    EXPECT_EQ(form->ImgPrn->property("imageName").toString(), "printer_stopped");
    EXPECT_FALSE(form->btnPrint->isEnabled());
    QTest::keyClick(form, Qt::Key_Escape);
  });
  bool printed = dialog.Execute();
  // The queue belongs to the scheduler shared with the other tests, so it is enabled again right
  // after the dialog and before the check.
  scheduler.RunTool("cupsenable", {scheduler.CustomQueue()});
  EXPECT_FALSE(printed);
}

} // namespace
} // namespace pellion::test
