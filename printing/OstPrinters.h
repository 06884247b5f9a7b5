#pragma once
// The printer layer's base: the abstract printer object with its document cycle and raw mode,
// its paper model, the base canvases and the printer error. Every device-specific step is a
// virtual hook with a neutral default; TCUPSPrinter (OSPrinters.h) fills them from CUPS.
//
// Units: rectangles are in printer dots (pixels at GetXDPI x GetYDPI). A printer object has no
// lock and is used by one thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AgentException.h"

namespace pellion {

PELLION_EXCEPTION(EPrinter, EAgent);

enum TPrinterOrientation : int32_t {
  poPortrait = 0,
  poLandscape = 1,
  poReverseLandscape = 2,
  poReversePortrait = 3
};
enum TPrinterState : int32_t { psUnknown = 0, psReady = 1, psPrinting = 2, psStopped = 3 };
enum TPrinterType : int32_t { ptLocal = 0, ptNetwork = 1 };
enum TDuplexOption : int32_t {
  doDefault = 0,
  doSimplex = 1,
  doDuplexLongEdge = 2,
  doDuplexShortEdge = 3
};

struct TRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  int32_t Width() const { return Right - Left; }
  int32_t Height() const { return Bottom - Top; }
  bool operator==(const TRect&) const = default;
};

struct TPaperRect {
  TRect PhysicalRect; // the whole sheet, top left at 0,0
  TRect WorkRect;     // the printable area within the sheet
  bool operator==(const TPaperRect&) const = default;
};

// The printer layer's string lists keep insertion order, allow duplicates and look names up
// without regard to case.
using TStringList = std::vector<std::string>;
int IndexOfText(const TStringList& list, const std::string& name);

// dots = points x dpi / 72, to the nearest integer (halves to even).
int32_t PointsToDots(double points, int dpi);

// Writes a line to the diagnostic output (warnings that change nothing).
void PrinterDebugLn(const std::string& line);

class TPrinter;

// The canvas a printer draws its documents on. The concrete PostScript canvas derives from
// TFilePrinterCanvas; this base keeps the page counter and the values used while detached.
class TPrinterCanvas {
public:
  explicit TPrinterCanvas(TPrinter* printer);
  virtual ~TPrinterCanvas() = default;
  TPrinterCanvas(const TPrinterCanvas&) = delete;
  TPrinterCanvas& operator=(const TPrinterCanvas&) = delete;

  // Document hooks, driven by the printer.
  virtual void BeginDoc();
  virtual void NewPage();
  virtual void BeginPage();
  virtual void EndPage() {}
  virtual void EndDoc() {}
  // Drops the selected pen, brush and font; they are selected again at the next drawing.
  virtual void ResetSelection() {}
  // The pixels-per-inch of the canvas font (set to the printer's vertical resolution).
  virtual void SetFontPixelsPerInch(int /*pixelsPerInch*/) {}

  // Precedes every drawing operation: drawing outside a document is refused.
  void Changing();

  int GetXDPI() const;
  int GetYDPI() const;
  TPrinterOrientation GetOrientation() const;
  int32_t GetPaperWidth() const;
  int32_t GetPaperHeight() const;
  void SetXDPI(int value) { XDPI = value; }
  void SetYDPI(int value) { YDPI = value; }

  TPrinter* Printer;
  int32_t PageNumber = 0;
  // Used only while no printer is attached.
  int32_t PaperWidth = 0;
  int32_t PaperHeight = 0;
  TPrinterOrientation Orientation = poPortrait;
  int32_t XDPI = 0;
  int32_t YDPI = 0;
};

// A canvas that writes its document into a file.
class TFilePrinterCanvas : public TPrinterCanvas {
public:
  using TPrinterCanvas::TPrinterCanvas;
  // Why the document could not be written completely to OutputFileName (empty: it was). Read by
  // the printer when the document ends, so that a broken spool file is never submitted.
  virtual std::string OutputError() const { return {}; }

  std::string OutputFileName;
};

// Makes the canvas of a printer (the canvas "class").
using TPrinterCanvasClass = std::function<std::unique_ptr<TPrinterCanvas>(TPrinter*)>;

class TPaperSize {
public:
  explicit TPaperSize(TPrinter* owner);

  void CheckSupportedPapers();
  const TStringList& GetSupportedPapers();
  std::string DefaultPaperName();
  std::string PaperName();
  void SetPaperName(const std::string& name);
  TPaperRect GetPaperRect();
  TPaperRect GetPaperRectOf(const std::string& name);
  int32_t GetPaperWidth();
  int32_t GetPaperHeight();

  struct TInternalPaper {
    std::string Name;
    TPaperRect Rect;
  };

  TPrinter* Owner;
  TStringList SupportedPapers;
  int32_t ListedForIndex = -2;
  std::vector<TInternalPaper> InternalPapers;
  bool UseInternalPapers = false;
  int32_t InternalPaperIndex = 0;

private:
  const TInternalPaper& InternalPaper(const std::string& name) const;
};

class TPrinter {
public:
  virtual ~TPrinter();
  TPrinter(const TPrinter&) = delete;
  TPrinter& operator=(const TPrinter&) = delete;

  // Printer list and selection
  const TStringList& GetPrinters();
  int32_t GetPrinterIndex();
  std::string GetPrinterName();
  void SelectCurrentPrinterOrDefault();
  void SetPrinter(const std::string& name); // "*" selects the default printer
  void SetPrinterIndex(int32_t index);      // -1: the default printer
  void Refresh();

  // State and raw mode
  bool GetPrinting() const { return Flags.Printing; }
  bool GetRawMode() const { return Flags.RawMode; }
  void SetRawMode(bool value);
  void CheckPrinting(bool expected) const;
  void CheckRawMode(bool expected, const std::string& message = {}) const;

  // Settings of the next document
  int32_t GetCopies();
  void SetCopies(int32_t copies);
  TPrinterOrientation GetOrientation() { return DoGetOrientation(); }
  void SetOrientation(TPrinterOrientation value) { DoSetOrientation(value); }
  std::string GetDefaultBinName() { return DoGetDefaultBinName(); }
  void SetBinName(const std::string& name);
  void SetMediaType(const std::string& name) { DoSetMediaType(name); }
  void RestoreDefaultBin() { DoSetBinName(DoGetDefaultBinName()); }
  TPaperSize& GetPaperSize();
  int32_t GetPageWidth();
  int32_t GetPageHeight();
  TPrinterCanvas& GetCanvas();

  // The document cycle; EndDoc returns the job id (0 for an aborted document or one copied into
  // PrintToFileName).
  void BeginDoc();
  void BeginPage();
  void NewPage();
  void EndPage();
  int32_t EndDoc();
  void Abort();

  // Device hooks (public: the paper model, the canvas and the queries call them).
  virtual void DoBeginDoc() {}
  virtual void DoNewPage() {}
  virtual void DoBeginPage() {}
  virtual void DoEndPage() {}
  virtual int32_t DoEndDoc(bool /*aborted*/) { return 0; }
  virtual void DoAbort() {}
  virtual void DoResetPrintersList();
  virtual void DoResetFontsList();
  virtual void DoEnumPrinters(TStringList& /*list*/) {}
  virtual void DoEnumFonts(TStringList& /*list*/) {}
  virtual void DoEnumPapers(TStringList& /*list*/) {}
  virtual void DoEnumBins(TStringList& /*list*/) {}
  virtual void DoEnumMediaTypes(TStringList& /*list*/) {}
  virtual void DoPrintersListed() {}
  virtual int32_t DoSetPrinter(const std::string& /*name*/) { return -1; }
  virtual int32_t DoGetCopies() { return 1; }
  virtual void DoSetCopies(int32_t /*copies*/) {}
  virtual TPrinterOrientation DoGetOrientation() { return poPortrait; }
  virtual void DoSetOrientation(TPrinterOrientation /*value*/) {}
  virtual std::string DoGetDefaultPaperName() { return {}; }
  virtual std::string DoGetPaperName() { return {}; }
  virtual void DoSetPaperName(const std::string& /*name*/) {}
  virtual std::string DoGetDefaultBinName() { return {}; }
  virtual std::string DoGetBinName() { return {}; }
  virtual std::string DoGetMediaType() { return {}; }
  virtual void DoSetBinName(const std::string& name);
  virtual void DoSetMediaType(const std::string& name);
  // 1 found, -1 not known.
  virtual int32_t DoGetPaperRect(const std::string& /*name*/, TPaperRect& /*rect*/) { return -1; }
  virtual TPrinterState DoGetPrinterState() { return psUnknown; }
  virtual void DoDestroy();
  virtual std::string DoGetPrinterPort() { return {}; }
  virtual bool GetIsShared() { return false; }
  // 1 no duplex offered, 2 duplex offered.
  virtual int32_t DoGetDuplex() { return 1; }
  virtual void DoSetDuplex(TDuplexOption /*option*/) {}
  virtual TPrinterType GetPrinterType() { return ptLocal; }
  virtual bool GetCanPrint() { return true; }
  virtual bool GetCanRenderCopies() { return true; }
  virtual int GetXDPI() { return 1; }
  virtual int GetYDPI() { return 1; }
  TStringList& GetSupportedBins();
  TStringList& GetSupportedMediaTypes();
  virtual void RawModeChanging() {}
  virtual void PrinterSelected() {}
  virtual TPrinterCanvasClass GetDefaultCanvasClass();
  virtual std::string GetManufacturer() { return {}; }
  // Raw mode: appends bytes to the document.
  virtual bool Write(const void* data, size_t count, size_t& written);

  std::unique_ptr<TPrinterCanvas> Canvas;
  std::string PrintToFileName;
  std::optional<TStringList> Fonts;
  int32_t PageNumber = 0;
  std::optional<TStringList> Printers;
  int32_t PrinterIndex = -1;
  std::string Title;
  std::unique_ptr<TPaperSize> PaperSize;
  TPrinterCanvasClass CanvasClass;
  std::optional<TStringList> Bins;
  struct {
    bool Printing = false;
    bool Aborted = false;
    bool Destroying = false;
    bool PrintersListed = false;
    bool RawMode = false;
  } Flags;
  std::optional<TStringList> MediaTypes;
  bool LocalsOnly = false;

protected:
  // Only concrete printers are made.
  TPrinter() = default;
  // Run by the destructor of every concrete printer (virtual calls do not reach a derived class
  // from the base destructor): sets Destroying and calls DoDestroy once.
  void Destroy() noexcept;
  // True when the concrete printer overrides DoNewPage (then NewPage does not end the page).
  virtual bool OwnsNewPage() const { return false; }
};

} // namespace pellion
