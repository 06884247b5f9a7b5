#pragma once
// The printer layer's base: the abstract printer object with its document cycle and raw mode and
// its paper model (the base canvases and the printer error are in canvas/PrinterCanvas.h). Every
// device-specific step is a virtual hook with a neutral default; TCUPSPrinter (OSPrinters.h)
// fills them from CUPS.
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
#include "printing/canvas/PrinterCanvas.h"

namespace pellion {

enum TPrinterState : int32_t { psUnknown = 0, psReady = 1, psPrinting = 2, psStopped = 3 };
enum TPrinterType : int32_t { ptLocal = 0, ptNetwork = 1 };
enum TDuplexOption : int32_t {
  doDefault = 0,
  doSimplex = 1,
  doDuplexLongEdge = 2,
  doDuplexShortEdge = 3
};

// The printer layer's string lists keep insertion order, allow duplicates and look names up
// without regard to case.
using TStringList = std::vector<std::string>;
int IndexOfText(const TStringList& list, const std::string& name);

class TPrinter;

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

class TPrinter : public ICanvasPrinter {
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

  // What the canvas reads of its printer.
  void CheckCanvasDrawing() const override { CheckPrinting(true); }
  int CanvasXDPI() override { return GetXDPI(); }
  int CanvasYDPI() override { return GetYDPI(); }
  TPrinterOrientation CanvasOrientation() override { return GetOrientation(); }
  int32_t CanvasPaperWidth() override;
  int32_t CanvasPaperHeight() override;
  TRect CanvasWorkRect() override;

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
