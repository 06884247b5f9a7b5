#pragma once
// The canvas a printer draws its documents on, and what it reads of that printer. The canvas
// knows its printer only through ICanvasPrinter, so that the drawing layer sits below the
// printers that make it.
//
// Units: rectangles are in printer dots (pixels at the printer's resolution).

#include <cstdint>
#include <string>

#include "platform/AgentException.h"

namespace pellion {

PELLION_EXCEPTION(EPrinter, EAgent);

enum TPrinterOrientation : int32_t {
  poPortrait = 0,
  poLandscape = 1,
  poReverseLandscape = 2,
  poReversePortrait = 3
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

// dots = points x dpi / 72, to the nearest integer (halves to even).
int32_t PointsToDots(double points, int dpi);

// Writes a line to the diagnostic output (warnings that change nothing).
void PrinterDebugLn(const std::string& line);

// The printer as its canvas sees it.
class ICanvasPrinter {
public:
  // Raises EPrinter unless a document is being printed.
  virtual void CheckCanvasDrawing() const = 0;
  virtual int CanvasXDPI() = 0;
  virtual int CanvasYDPI() = 0;
  virtual TPrinterOrientation CanvasOrientation() = 0;
  virtual int32_t CanvasPaperWidth() = 0;
  virtual int32_t CanvasPaperHeight() = 0;
  // The printable area of the current paper.
  virtual TRect CanvasWorkRect() = 0;

protected:
  ~ICanvasPrinter() = default;
};

// The canvas a printer draws its documents on. The concrete PostScript canvas derives from
// TFilePrinterCanvas; this base keeps the page counter and the values used while detached.
class TPrinterCanvas {
public:
  explicit TPrinterCanvas(ICanvasPrinter* printer);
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

  ICanvasPrinter* Printer;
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

} // namespace pellion
