// The printer object's base behaviour, on a printer whose hooks are scripted here.
#include <gtest/gtest.h>

#include "printing/printers/OstPrinters.h"

namespace pellion {
namespace {

// Each hook returns a fixed or test-set value, or counts its calls in a public field, so a test
// can read what the base class asked of it.
class ScriptedPrinter : public TPrinter {
public:
  explicit ScriptedPrinter(TStringList names = {}) : names_(std::move(names)) {}
  // Calling Destroy from this destructor lets its virtual calls still reach these overrides, which
  // they would not from TPrinter's own destructor; the destroy-while-printing test depends on
  // DoAbort being reached.
  ~ScriptedPrinter() override { Destroy(); }

  void DoEnumPrinters(TStringList& list) override { list = names_; }
  int32_t DoSetPrinter(const std::string& name) override {
    ++selections;
    return IndexOfText(*Printers, name);
  }
  int GetXDPI() override { return 300; }
  int GetYDPI() override { return 300; }
  TPrinterOrientation DoGetOrientation() override { return orientation; }
  // Records whether the end was an abort; 42 on a normal end lets the document test check that
  // EndDoc hands back this hook's value.
  int32_t DoEndDoc(bool aborted) override {
    endedAborted = aborted;
    return aborted ? 0 : 42;
  }
  void DoEndPage() override { ++pagesEnded; }
  // abortedFlag points at a variable that outlives the printer, so a test can see an abort made
  // during destruction; left null, an abort records nothing.
  void DoAbort() override {
    if (abortedFlag)
      *abortedFlag = true;
  }

  TPrinterOrientation orientation = poPortrait;
  int selections = 0;
  int pagesEnded = 0;
  bool endedAborted = false;
  bool* abortedFlag = nullptr;

private:
  TStringList names_;
};

// Returns the message of an EPrinter thrown by action, or "(no error)" if it returns normally; any
// other exception passes through and fails the test.
template <class F> std::string ErrorOf(F&& action) {
  try {
    action();
  } catch (const EPrinter& error) {
    return error.what();
  }
  return "(no error)";
}

// With an empty list the name is empty and page sizes are 0, and SetPrinter leaves the index at -1
// without throwing, while SetCopies and SetPrinterIndex throw, each with its own message.
TEST(PrinterBase, WithoutPrinters) {
  ScriptedPrinter printer;
  EXPECT_EQ(printer.GetPrinterName(), "");
  EXPECT_EQ(printer.GetPageWidth(), 0);
  EXPECT_EQ(printer.GetPageHeight(), 0);
  printer.SetPrinter("anything");
  EXPECT_EQ(printer.PrinterIndex, -1);
  EXPECT_EQ(ErrorOf([&] { printer.SetCopies(2); }), "No printers found.");
  EXPECT_EQ(ErrorOf([&] { printer.SetPrinterIndex(0); }), "No printers defined!");
}

TEST(PrinterBase, SelectionDefaultsToTheFirstPrinterOnFirstUse) {
  ScriptedPrinter printer({"first", "Second"});
  printer.SetPrinterIndex(-1); // equal to the stored index: nothing happens yet
  EXPECT_EQ(printer.selections, 0);
  // No selection has been made yet, but reading the name comes back with printer 0, "first".
  EXPECT_EQ(printer.GetPrinterName(), "first");
  printer.SetPrinter("second"); // names are found without regard to case
  EXPECT_EQ(printer.GetPrinterName(), "Second");
  EXPECT_EQ(ErrorOf([&] { printer.SetPrinter("third"); }), "Printer \"third\" doesn't exist.");
  // With two printers, 0 and 1 are valid, as is the -1 used above; 2 and -2 both throw.
  EXPECT_EQ(ErrorOf([&] { printer.SetPrinterIndex(2); }), "Printer index out of range!");
  EXPECT_EQ(ErrorOf([&] { printer.SetPrinterIndex(-2); }), "Printer index out of range!");
  printer.Refresh();
  EXPECT_EQ(printer.GetPrinterName(), "Second");
}

TEST(PrinterBase, BuiltInPapers) {
  ScriptedPrinter printer({"only"});
  // A reference into the printer, so a later change of the printer's orientation shows through
  // this same object.
  TPaperSize& paper = printer.GetPaperSize();
  EXPECT_EQ(paper.GetSupportedPapers(), (TStringList{"Letter", "A4", "Legal"}));
  EXPECT_EQ(paper.DefaultPaperName(), "Letter");
  EXPECT_EQ(paper.PaperName(), "Letter");
  paper.SetPaperName("a4");
  EXPECT_EQ(paper.PaperName(), "A4");
  // A4 at the scripted 300 DPI is 2479 by 3508, and the printer's page width is the paper width.
  EXPECT_EQ(paper.GetPaperWidth(), 2479);
  EXPECT_EQ(paper.GetPaperHeight(), 3508);
  EXPECT_EQ(printer.GetPageWidth(), 2479);
  // The orientation hook is read at each query, so landscape swaps width and height without
  // setting the paper again.
  printer.orientation = poLandscape;
  EXPECT_EQ(paper.GetPaperWidth(), 3508);
  EXPECT_EQ(paper.GetPaperHeight(), 2479);
  EXPECT_EQ(paper.GetPaperRect().WorkRect, (TRect{0, 0, 3508, 2479}));
  EXPECT_EQ(ErrorOf([&] { paper.SetPaperName("B5"); }), "Paper \"B5\" not supported!");
  EXPECT_EQ(ErrorOf([&] { paper.GetPaperRectOf("B5"); }), "Paper \"B5\" not supported!");
}

TEST(PrinterBase, RawModeAndCanvas) {
  ScriptedPrinter printer({"only"});
  size_t written = 7;
  // Fails outside raw mode and resets written from 7 to 0.
  EXPECT_FALSE(printer.Write("x", 1, written));
  EXPECT_EQ(written, 0u);
  printer.SetRawMode(true);
  // CheckRawMode(x) throws when the current mode differs from x.
  EXPECT_EQ(ErrorOf([&] { printer.GetCanvas(); }), "Canvas not allowed in Raw Mode");
  EXPECT_EQ(ErrorOf([&] { printer.CheckRawMode(false); }), "Printer is in Raw Mode");
  printer.SetRawMode(false);
  EXPECT_EQ(ErrorOf([&] { printer.CheckRawMode(true); }), "Printer is not in Raw Mode");
  // A factory that returns an empty pointer makes GetCanvas throw instead of handing out nothing.
  printer.CanvasClass = [](TPrinter*) { return std::unique_ptr<TPrinterCanvas>(); };
  EXPECT_EQ(ErrorOf([&] { printer.GetCanvas(); }), "Canvas Class not defined.");
}

TEST(PrinterBase, DocumentCycle) {
  ScriptedPrinter printer({"only"});
  EXPECT_EQ(ErrorOf([&] { printer.NewPage(); }), "Printer is not printing");
  EXPECT_EQ(ErrorOf([&] { printer.EndDoc(); }), "Printer is not printing");

  printer.BeginDoc();
  EXPECT_TRUE(printer.GetPrinting());
  EXPECT_EQ(ErrorOf([&] { printer.BeginDoc(); }), "Printer is printing");
  EXPECT_EQ(ErrorOf([&] { printer.SetRawMode(true); }), "Printer is printing");
  EXPECT_EQ(ErrorOf([&] { printer.SetBinName("x"); }), "Printer is printing");
  int32_t page = printer.PageNumber;
  int ended = printer.pagesEnded;
  printer.NewPage(); // the base DoNewPage: the page ends and the next begins
  EXPECT_EQ(printer.pagesEnded, ended + 1);
  EXPECT_EQ(printer.PageNumber, page + 1);
  printer.GetCanvas().Changing(); // drawing is allowed while printing
  // Hands back DoEndDoc's 42, ends printing and resets the page number to 0, after which canvas
  // changes throw.
  EXPECT_EQ(printer.EndDoc(), 42);
  EXPECT_FALSE(printer.GetPrinting());
  EXPECT_EQ(printer.PageNumber, 0);
  EXPECT_EQ(ErrorOf([&] { printer.GetCanvas().Changing(); }), "Printer is not printing");

  printer.BeginDoc();
  // Abort ends the document through DoEndDoc with aborted set.
  printer.Abort();
  EXPECT_TRUE(printer.endedAborted);
  EXPECT_FALSE(printer.GetPrinting());
}

TEST(PrinterBase, DestroyingAPrintingPrinterAbortsTheDocument) {
  bool aborted = false;
  {
    ScriptedPrinter printer({"only"});
    printer.abortedFlag = &aborted;
    printer.BeginDoc();
  }
  EXPECT_TRUE(aborted);
}

TEST(PaperSize, NeedsAnOwner) {
  try {
    // The constructor throws on a null owner, so FAIL runs only if it does not.
    TPaperSize paper(nullptr);
    FAIL();
  } catch (const EPrinter& error) {
    EXPECT_STREQ(error.what(), "TMediaSize.Create, aOwner must be defined!");
  }
}

TEST(PrinterCanvas, DetachedValues) {
  // Without a printer the canvas falls back to 300 DPI and A4 paper; the width follows a later
  // DPI, 2479 at 300 becoming 595 at 72.
  TPrinterCanvas canvas(nullptr);
  EXPECT_EQ(canvas.GetXDPI(), 300);
  EXPECT_EQ(canvas.GetPaperWidth(), 2479);
  EXPECT_EQ(canvas.GetPaperHeight(), 3508);
  canvas.SetXDPI(72);
  canvas.SetYDPI(72);
  EXPECT_EQ(canvas.GetPaperWidth(), 595);
  canvas.Changing(); // no printer: nothing to check
}

} // namespace
} // namespace pellion
