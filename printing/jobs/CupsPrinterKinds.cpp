// The printer kinds that print through CUPS: a named queue with paper, tray, media type and
// duplex choices, the default queue, and the queue the user picks in the print dialog.
#include <cstdio>
#include <mutex>

#include "printing/dialogs/PrintDialogService.h"
#include "printing/files/FileBase.h"
#include "printing/files/JobFileInfo.h"
#include "printing/jobs/LodexPrinterParser.h"
#include "printing/printers/CustomPaperSize.h"
#include "printing/printers/OSPrinters.h"
#include "printing/printers/PrinterQueries.h"

namespace pellion {

namespace {

// Failures of the fallbacks never fail a job.
template <class Action> void Try(Action action) {
  // Only std::exception and its subclasses are swallowed; any other exception still leaves the
  // action.
  try {
    action();
  } catch (const std::exception&) {
  }
}

// Falls back from the printer's default paper to the first supported one, or to "A4" when the list
// is empty. A failure of that fallback leaves the paper as it was.
void SelectDefaultPaper(TCUPSPrinter& printer) {
  TPaperSize& papers = printer.GetPaperSize();
  try {
    papers.SetPaperName(papers.DefaultPaperName());
  } catch (const std::exception&) {
    Try([&] {
      const TStringList& supported = papers.GetSupportedPapers();
      papers.SetPaperName(supported.empty() ? std::string("A4") : supported.front());
    });
  }
}

// Follows the same order as for paper, but with no bins listed the tray is left unchanged.
void SelectDefaultTray(TCUPSPrinter& printer) {
  try {
    printer.SetBinName(printer.GetDefaultBinName());
  } catch (const std::exception&) {
    Try([&] {
      const TStringList& bins = printer.GetSupportedBins();
      if (!bins.empty())
        printer.SetBinName(bins.front());
    });
  }
}

// For example ("Paper", 5, "papers", 3) gives "Paper index 5 is out of range (supported papers
// count: 3)". snprintf cuts any text longer than the 159 characters the buffer holds.
std::string IndexOutOfRange(const char* what, int32_t index, const char* listName, size_t count) {
  char text[160];
  std::snprintf(text, sizeof text, "%s index %d is out of range (supported %s count: %zu)", what,
                index, listName, count);
  return text;
}

// The file object lives only for this print and is destroyed whether DoPrint returns or throws.
void PrintThrough(TJobFileInfo& info, TCUPSPrinter& printer) {
  std::unique_ptr<TFileBase> file = info.CreateFile(printer);
  file->DoPrint();
}

} // namespace

// The queue is chosen first because the paper, tray and copies limit below are read from whichever
// queue is then selected. Name is taken after any fallback, so it reports the queue actually used.
void TInstalledPrinter::Print(TJobFileInfo& info, TCUPSPrinter& printer) {
  try {
    if (PrinterName == "default")
      printer.SetPrinterIndex(-1);
    else
      printer.SetPrinter(PrinterName);
  } catch (const std::exception&) {
    if (!UseDefaultIfNotExist)
      throw;
    printer.SetPrinterIndex(-1);
  }
  Name = printer.GetPrinterName();

  TPaperSize& papers = printer.GetPaperSize();
  // An index wins over a name. PaperIndex 2 picks the third supported paper; with only two papers
  // it throws, unless UseDefaultIfNotExist is set, which keeps the current paper.
  if (PaperIndex >= 0) {
    try {
      const TStringList supported = papers.GetSupportedPapers();
      if (supported.size() > static_cast<size_t>(PaperIndex))
        papers.SetPaperName(supported[static_cast<size_t>(PaperIndex)]);
      else if (!UseDefaultIfNotExist)
        throw EPrinterKind(IndexOutOfRange("Paper", PaperIndex, "papers", supported.size()));
    } catch (const std::exception&) {
      if (!UseDefaultIfNotExist)
        throw;
    }
  } else if (!PaperName.empty()) {
    // Custom sizes go to the printer in points, so 8.5 x 11 inches becomes 612 x 792. Failures
    // here are dropped, and a custom name for a printer without custom paper changes nothing.
    Try([&] {
      if (!TCustomPaperSize::IsCustomPaper(PaperName)) {
        papers.SetPaperName(PaperName);
      } else if (PrinterHasCustomPaper(printer)) {
        auto custom = std::make_shared<TCustomPaperSize>(PaperName);
        custom->ConvertTo(TCustomPaperSize::Inches);
        info.CustomPaper = custom;
        printer.SetCustomPageSize(custom->Width * 72, custom->Height * 72);
      }
    });
  } else {
    SelectDefaultPaper(printer);
  }

  if (TrayIndex >= 0) {
    try {
      const TStringList bins = printer.GetSupportedBins();
      if (bins.size() > static_cast<size_t>(TrayIndex))
        printer.SetBinName(bins[static_cast<size_t>(TrayIndex)]);
      else if (!UseDefaultIfNotExist)
        throw EPrinterKind(IndexOutOfRange("Tray", TrayIndex, "bins", bins.size()));
    } catch (const std::exception&) {
      if (!UseDefaultIfNotExist)
        throw;
    }
  } else if (!TrayName.empty()) {
    // Unlike a paper name, a tray name that cannot be set fails the job.
    printer.SetBinName(TrayName);
  } else {
    SelectDefaultTray(printer);
  }

  if (!MediaType.empty())
    Try([&] { printer.SetMediaType(MediaType); });
  // Any negative Duplex means simplex; other values are cast straight to TDuplexOption.
  printer.DoSetDuplex(Duplex < 0 ? doSimplex : static_cast<TDuplexOption>(Duplex));
  CheckCopiesLimit(Copies, printer.GetMaxCopies());
  printer.SetCopies(Copies);
  printer.Title = info.DocName.empty() ? info.FileName : info.DocName;
  PrintThrough(info, printer);
}

void TDefaultPrinter::Print(TJobFileInfo& info, TCUPSPrinter& printer) {
  printer.SetPrinterIndex(-1);
  Name = printer.GetPrinterName();
  SelectDefaultPaper(printer);
  SelectDefaultTray(printer);
  printer.DoSetDuplex(doDefault);
  CheckCopiesLimit(Copies, printer.GetMaxCopies());
  printer.SetCopies(Copies);
  printer.Title = info.FileName;
  PrintThrough(info, printer);
}

// Configures and prints on the shared printer, not on the one passed in. The passed printer only
// lends its Cancelled callback and raw mode.
void TUserSelectedPrinter::Print(TJobFileInfo& info, TCUPSPrinter& printer) {
  // One dialog and one print at a time configure the shared printer object.
  static std::mutex sharedPrinterLock;
  std::lock_guard lock(sharedPrinterLock);
  TCUPSPrinter& shared = SharedPrinter();
  bool rawMode = shared.GetRawMode();
  // Runs on every way out, throws included. It clears the borrowed Cancelled and restores the
  // shared raw mode unless a print is still running.
  struct RestoreShared {
    TCUPSPrinter& printer;
    bool rawMode;
    ~RestoreShared() {
      printer.Cancelled = nullptr;
      Try([&] {
        if (!printer.GetPrinting())
          printer.SetRawMode(rawMode);
      });
    }
  } restore{shared, rawMode};
  std::shared_ptr<IPrintDialog> dialog = GetPrintDialog();
  if (!dialog)
    throw EPrinter("No print dialog is available to choose a printer.");
  // A page that goes while the dialog is open closes it; one that went as Print was pressed
  // gets nothing printed either.
  bool chosen = dialog->Execute(shared, Copies, printer.Cancelled);
  shared.Cancelled = printer.Cancelled;
  shared.StopWhenCancelled();
  if (!chosen)
    throw EPrinter("User has cancelled the operation.");
  // The copies checked are those the dialog left on the shared printer.
  CheckCopiesLimit(shared.GetCopies(), shared.GetMaxCopies());
  shared.SetRawMode(printer.GetRawMode());
  PrintThrough(info, shared);
}

} // namespace pellion
