/*
 * The base printer's shared behaviour: a case-blind lookup in string lists, the paper model and
 * the document cycle. Printers are listed once through DoEnumPrinters until a reset clears
 * PrintersListed, and SetPrinter, SetPrinterIndex and Refresh keep PrinterIndex pointing into that
 * list. TPaperSize lists the selected printer's papers through DoEnumPapers and lists them again
 * only when the printer index changes; a printer that lists none gets three built-in sheets.
 * BeginDoc, BeginPage or NewPage, EndPage, EndDoc and Abort drive the canvas first (outside raw
 * mode) and then the matching device hook.
 */
#include "printing/printers/OstPrinters.h"
#include "platform/Text.h"

#include <strings.h>

#include <cmath>
#include <iostream>

namespace pellion {

// Linear scan with strcasecmp; with duplicates the first match wins, so {"A4", "a4"} looked up as
// "a4" gives 0; -1 when nothing matches.
int IndexOfText(const TStringList& list, const std::string& name) {
  for (size_t i = 0; i < list.size(); ++i)
    if (strcasecmp(list[i].c_str(), name.c_str()) == 0)
      return static_cast<int>(i);
  return -1;
}

// ---- what the canvas reads

int32_t TPrinter::CanvasPaperWidth() {
  return GetPaperSize().GetPaperWidth();
}

int32_t TPrinter::CanvasPaperHeight() {
  return GetPaperSize().GetPaperHeight();
}

TRect TPrinter::CanvasWorkRect() {
  return GetPaperSize().GetPaperRect().WorkRect;
}

// ---- TPaperSize

namespace {

struct BuiltInPaper {
  const char* name;
  double width, height; // points
};
// Fallback sheets in points, turned into dots at the printer's resolution; their physical and work
// rectangles are the same, so they have no margins.
constexpr BuiltInPaper kBuiltInPapers[] = {
    {"Letter", 612, 792}, {"A4", 595, 842}, {"Legal", 612, 1008}};

} // namespace

TPaperSize::TPaperSize(TPrinter* owner) : Owner(owner) {
  if (!owner)
    throw EPrinter("TMediaSize.Create, aOwner must be defined!");
}

// ListedForIndex starts at -2, which GetPrinterIndex never returns, so the first call always
// lists; after that a non-empty list is reused while the printer index is unchanged.
void TPaperSize::CheckSupportedPapers() {
  if (!SupportedPapers.empty() && Owner->GetPrinterIndex() == ListedForIndex)
    return;
  // The printer is selected before enumeration so that DoEnumPapers reads the selected printer's
  // papers.
  Owner->SelectCurrentPrinterOrDefault();
  SupportedPapers.clear();
  UseInternalPapers = false;
  Owner->DoEnumPapers(SupportedPapers);
  if (SupportedPapers.empty()) {
    // The built-in sheets are sized once, at the resolution of that first call; later calls reuse
    // them as they are.
    if (InternalPapers.empty()) {
      for (const BuiltInPaper& paper : kBuiltInPapers) {
        TRect sheet{0, 0, PointsToDots(paper.width, Owner->GetXDPI()),
                    PointsToDots(paper.height, Owner->GetYDPI())};
        InternalPapers.push_back({paper.name, {sheet, sheet}});
      }
    }
    for (const TInternalPaper& paper : InternalPapers)
      SupportedPapers.push_back(paper.Name);
    // Falling back always starts at the first built-in sheet, Letter.
    InternalPaperIndex = 0;
    UseInternalPapers = true;
  }
  ListedForIndex = Owner->GetPrinterIndex();
}

const TStringList& TPaperSize::GetSupportedPapers() {
  CheckSupportedPapers();
  return SupportedPapers;
}

std::string TPaperSize::DefaultPaperName() {
  CheckSupportedPapers();
  if (UseInternalPapers)
    return SupportedPapers.front();
  return Owner->DoGetDefaultPaperName();
}

std::string TPaperSize::PaperName() {
  CheckSupportedPapers();
  std::string name =
      UseInternalPapers ? InternalPapers[InternalPaperIndex].Name : Owner->DoGetPaperName();
  // An empty name from the device hook falls back to the default paper.
  return name.empty() ? DefaultPaperName() : name;
}

void TPaperSize::SetPaperName(const std::string& name) {
  CheckSupportedPapers();
  int index = IndexOfText(SupportedPapers, name);
  if (index < 0)
    throw EPrinter(ReplaceMarker("Paper \"%s\" not supported!", name));
  // The printer's own spelling goes on ("a4" chooses "A4").
  const std::string listed = SupportedPapers[index];
  // Setting the paper that is already current does nothing, so the device hook is not called again
  // for it.
  if (listed == PaperName())
    return;
  if (UseInternalPapers)
    InternalPaperIndex = index;
  else
    Owner->DoSetPaperName(listed);
}

const TPaperSize::TInternalPaper& TPaperSize::InternalPaper(const std::string& name) const {
  for (const TInternalPaper& paper : InternalPapers)
    if (strcasecmp(paper.Name.c_str(), name.c_str()) == 0)
      return paper;
  throw EPrinter(ReplaceMarker("Paper \"%s\" not supported!", name));
}

TPaperRect TPaperSize::GetPaperRect() {
  return GetPaperRectOf(PaperName());
}

TPaperRect TPaperSize::GetPaperRectOf(const std::string& name) {
  CheckSupportedPapers();
  TPaperRect rect;
  if (IndexOfText(SupportedPapers, name) < 0)
    throw EPrinter(ReplaceMarker("Paper \"%s\" not supported!", name));
  if (UseInternalPapers) {
    const TPaperRect& stored = InternalPaper(name).Rect;
    TPrinterOrientation orientation = Owner->GetOrientation();
    // Landscape turns the stored portrait sheet: physical {0,0,100,200} becomes {0,0,200,100}, and
    // work {10,20,90,180} becomes {20,10,180,90} (Top, then 100 - 90, Bottom, then 100 - 10).
    if (orientation == poLandscape || orientation == poReverseLandscape) {
      const TRect& physical = stored.PhysicalRect;
      const TRect& work = stored.WorkRect;
      rect.PhysicalRect = {0, 0, physical.Bottom, physical.Right};
      rect.WorkRect = {work.Top, physical.Right - work.Right, work.Bottom,
                       physical.Right - work.Left};
    } else {
      rect = stored;
    }
    return rect;
  }
  // A negative answer from the hook means the printer knows no rectangle for that paper.
  if (Owner->DoGetPaperRect(name, rect) < 0)
    throw EPrinter(ReplaceMarker("The paper \"%s\" has no defined rectangle!", name));
  return rect;
}

int32_t TPaperSize::GetPaperWidth() {
  return GetPaperRect().PhysicalRect.Width();
}
int32_t TPaperSize::GetPaperHeight() {
  return GetPaperRect().PhysicalRect.Height();
}

// ---- TPrinter

TPrinter::~TPrinter() {
  Destroy();
}

// The Destroying flag makes teardown run once; errors are only logged because this runs from
// destructors and is noexcept.
void TPrinter::Destroy() noexcept {
  if (Flags.Destroying)
    return;
  Flags.Destroying = true;
  try {
    DoDestroy();
  } catch (const std::exception& error) {
    PrinterDebugLn(std::string("Printer destruction: ") + error.what());
  }
}

void TPrinter::DoDestroy() {
  // An open document is aborted first so that the device ends its job before the lists and the
  // canvas go; a failed abort does not stop the teardown.
  if (GetPrinting()) {
    try {
      Abort();
    } catch (const std::exception& error) {
      PrinterDebugLn(std::string("Aborting the document: ") + error.what());
    }
  }
  Bins.reset();
  MediaTypes.reset();
  Canvas.reset();
  PaperSize.reset();
  // The reset hooks run only for lists that were built.
  if (Printers) {
    DoResetPrintersList();
    Printers.reset();
  }
  if (Fonts) {
    DoResetFontsList();
    Fonts.reset();
  }
}

void TPrinter::DoResetPrintersList() {
  Flags.PrintersListed = false;
}

void TPrinter::DoResetFontsList() {
  if (Fonts)
    Fonts->clear();
}

// The default accepts no bin: it warns when the printer lists bins and stays silent when it lists
// none.
void TPrinter::DoSetBinName(const std::string& name) {
  if (!GetSupportedBins().empty())
    PrinterDebugLn("Warning: bin " + name + " is not allowed");
}

void TPrinter::DoSetMediaType(const std::string& name) {
  if (!GetSupportedMediaTypes().empty())
    PrinterDebugLn("Warning: media type " + name + " is not allowed");
}

// The list is built on first use and handed to DoEnumBins on every call; the hook decides what
// happens to entries already in it.
TStringList& TPrinter::GetSupportedBins() {
  if (!Bins)
    Bins.emplace();
  DoEnumBins(*Bins);
  return *Bins;
}

TStringList& TPrinter::GetSupportedMediaTypes() {
  if (!MediaTypes)
    MediaTypes.emplace();
  DoEnumMediaTypes(*MediaTypes);
  return *MediaTypes;
}

TPrinterCanvasClass TPrinter::GetDefaultCanvasClass() {
  return [](TPrinter* printer) { return std::make_unique<TPrinterCanvas>(printer); };
}

// Raw writes fail by default, with nothing written.
bool TPrinter::Write(const void*, size_t, size_t& written) {
  written = 0;
  return false;
}

const TStringList& TPrinter::GetPrinters() {
  if (!Printers)
    Printers.emplace();
  // PrintersListed is set before enumerating, so a GetPrinters reached again through
  // SelectCurrentPrinterOrDefault does not list a second time; nothing is listed during teardown.
  if (!Flags.PrintersListed && !Flags.Destroying) {
    Flags.PrintersListed = true;
    DoEnumPrinters(*Printers);
    if (!Printers->empty())
      SelectCurrentPrinterOrDefault();
    DoPrintersListed();
  }
  return *Printers;
}

int32_t TPrinter::GetPrinterIndex() {
  // With printers but no selection, index 0 is reported without selecting it.
  if (PrinterIndex < 0 && !GetPrinters().empty())
    return 0;
  return PrinterIndex;
}

std::string TPrinter::GetPrinterName() {
  int32_t index = GetPrinterIndex();
  if (index < 0)
    return {};
  return (*Printers)[index];
}

void TPrinter::SelectCurrentPrinterOrDefault() {
  if (PrinterIndex < 0 && !GetPrinters().empty())
    SetPrinterIndex(0);
}

void TPrinter::SetPrinter(const std::string& name) {
  // "*" lists the printers again and selects the first; when the device refuses it, the previous
  // printer is selected again if it still has a valid index, and the call raises.
  if (name == "*") {
    int32_t remembered = PrinterIndex;
    PrinterIndex = -1;
    Refresh();
    if (!Printers->empty()) {
      if (DoSetPrinter(Printers->front()) != 0) {
        if (remembered >= 0 && remembered < static_cast<int32_t>(Printers->size()))
          PrinterIndex = DoSetPrinter((*Printers)[remembered]);
        throw EPrinter("Unable to set default printer!");
      }
      PrinterIndex = 0;
    }
  } else if (!GetPrinters().empty() && !name.empty()) {
    // A name not in the list gives -1, which still differs from a valid selection, so DoSetPrinter
    // decides whether it exists; its result becomes the new index.
    int index = IndexOfText(*Printers, name);
    if (index != PrinterIndex) {
      int32_t selected = DoSetPrinter(name);
      if (selected < 0)
        throw EPrinter(ReplaceMarker("Printer \"%s\" doesn't exist.", name));
      PrinterIndex = selected;
    }
  }
  PrinterSelected();
}

void TPrinter::SetPrinterIndex(int32_t index) {
  if (index == PrinterIndex)
    return;
  // The printer cannot change while a document is open.
  CheckPrinting(false);
  if (GetPrinters().empty())
    throw EPrinter("No printers defined!");
  if (index == -1)
    SetPrinter("*");
  else if (index < -1 || index >= static_cast<int32_t>(Printers->size()))
    throw EPrinter("Printer index out of range!");
  else
    SetPrinter((*Printers)[index]);
  DoResetFontsList();
}

void TPrinter::Refresh() {
  CheckPrinting(false);
  std::optional<std::string> selected;
  // The selected name is kept so that the same printer can be chosen again after listing, even
  // when its position has changed.
  if (PrinterIndex >= 0 && Printers && PrinterIndex < static_cast<int32_t>(Printers->size()))
    selected = (*Printers)[PrinterIndex];
  if (Printers) {
    DoResetPrintersList();
    Printers.reset();
  }
  if (Fonts) {
    DoResetFontsList();
    Fonts.reset();
  }
  GetPrinters();
  // With the index cleared, SetPrinter sees a change and calls DoSetPrinter for the kept name.
  PrinterIndex = -1;
  if (selected)
    SetPrinter(*selected);
}

void TPrinter::SetRawMode(bool value) {
  if (value == Flags.RawMode)
    return;
  CheckPrinting(false);
  RawModeChanging();
  Flags.RawMode = value;
}

void TPrinter::CheckPrinting(bool expected) const {
  if (GetPrinting() != expected)
    throw EPrinter(expected ? "Printer is not printing" : "Printer is printing");
}

void TPrinter::CheckRawMode(bool expected, const std::string& message) const {
  if (GetRawMode() == expected)
    return;
  if (!message.empty())
    throw EPrinter(message);
  throw EPrinter(expected ? "Printer is not in Raw Mode" : "Printer is in Raw Mode");
}

int32_t TPrinter::GetCopies() {
  // Both the reported and the set copies count are at least 1.
  return std::max(DoGetCopies(), 1);
}

void TPrinter::SetCopies(int32_t copies) {
  CheckPrinting(false);
  if (GetPrinters().empty())
    throw EPrinter("No printers found.");
  DoSetCopies(std::max(copies, 1));
}

void TPrinter::SetBinName(const std::string& name) {
  CheckPrinting(false);
  DoSetBinName(name);
}

TPaperSize& TPrinter::GetPaperSize() {
  if (!PaperSize)
    PaperSize = std::make_unique<TPaperSize>(this);
  return *PaperSize;
}

int32_t TPrinter::GetPageWidth() {
  if (GetPrinters().empty())
    return 0;
  return GetPaperSize().GetPaperRect().WorkRect.Width();
}

int32_t TPrinter::GetPageHeight() {
  if (GetPrinters().empty())
    return 0;
  return GetPaperSize().GetPaperRect().WorkRect.Height();
}

TPrinterCanvas& TPrinter::GetCanvas() {
  CheckRawMode(false, "Canvas not allowed in Raw Mode");
  if (Canvas)
    return *Canvas;
  // A CanvasClass that has been set wins over the printer's default.
  TPrinterCanvasClass canvasClass = CanvasClass ? CanvasClass : GetDefaultCanvasClass();
  if (!canvasClass)
    throw EPrinter("Canvas Class not defined.");
  Canvas = canvasClass(this);
  if (!Canvas)
    throw EPrinter("Canvas Class not defined.");
  return *Canvas;
}

void TPrinter::BeginDoc() {
  CheckPrinting(false);
  SelectCurrentPrinterOrDefault();
  // Printing is set before the canvas and DoBeginDoc run, so CheckCanvasDrawing passes for
  // anything they draw or query.
  Flags.Printing = true;
  Flags.Aborted = false;
  PageNumber = 1;
  try {
    if (!GetRawMode()) {
      TPrinterCanvas& canvas = GetCanvas();
      canvas.ResetSelection();
      canvas.BeginDoc();
    }
    DoBeginDoc();
  } catch (...) {
    // A document that could not begin is no document: the object stays usable.
    Flags.Printing = false;
    PageNumber = 0;
    throw;
  }
  BeginPage();
  // The canvas's font scale follows the vertical resolution once the first page is open.
  if (!GetRawMode())
    GetCanvas().SetFontPixelsPerInch(GetYDPI());
}

void TPrinter::BeginPage() {
  CheckPrinting(true);
  ++PageNumber;
  if (!GetRawMode())
    GetCanvas().BeginPage();
  DoBeginPage();
}

void TPrinter::EndPage() {
  if (!GetRawMode() && Canvas)
    Canvas->EndPage();
  DoEndPage();
}

void TPrinter::NewPage() {
  // Printers that do not own new pages get a plain EndPage and BeginPage pair.
  if (!OwnsNewPage()) {
    EndPage();
    BeginPage();
    return;
  }
  CheckPrinting(true);
  ++PageNumber;
  if (!GetRawMode())
    GetCanvas().NewPage();
  DoNewPage();
}

int32_t TPrinter::EndDoc() {
  EndPage();
  CheckPrinting(true);
  if (!GetRawMode() && Canvas)
    Canvas->EndDoc();
  int32_t jobId = DoEndDoc(Flags.Aborted);
  Flags.Printing = false;
  Flags.Aborted = false;
  PageNumber = 0;
  return jobId;
}

void TPrinter::Abort() {
  CheckPrinting(true);
  // DoAbort runs before Aborted is set, and EndDoc then closes the document through the normal
  // path with aborted passed as true; its job id is dropped.
  DoAbort();
  Flags.Aborted = true;
  EndDoc();
}

} // namespace pellion
