/*
 * Implements the canvas's page counter and its resolution, orientation and paper-size getters.
 * Each getter asks the attached printer when there is one; without one, it uses the canvas's own
 * fields, falling back to 300 dpi and an A4-sized sheet.
 */
#include "printing/canvas/PrinterCanvas.h"

#include <cmath>
#include <iostream>

namespace pellion {

// Example: 595 points at 300 dpi is 595 × 300 / 72 = 2479.17, which rounds to 2479 dots; 842
// points gives 3508.
int32_t PointsToDots(double points, int dpi) {
  return static_cast<int32_t>(std::nearbyint(points * dpi / 72.0));
}

void PrinterDebugLn(const std::string& line) {
  std::clog << line << '\n';
}

// ---- TPrinterCanvas

TPrinterCanvas::TPrinterCanvas(ICanvasPrinter* printer) : Printer(printer) {}

void TPrinterCanvas::BeginDoc() {
  PageNumber = 1;
}
void TPrinterCanvas::NewPage() {
  BeginPage();
}
// NewPage also comes here. BeginDoc's 1 counts the first page, and each later page adds one.
void TPrinterCanvas::BeginPage() {
  ++PageNumber;
}

void TPrinterCanvas::Changing() {
  if (Printer)
    Printer->CheckCanvasDrawing();
}

int TPrinterCanvas::GetXDPI() const {
  if (Printer)
    return Printer->CanvasXDPI();
  return XDPI > 0 ? XDPI : 300;
}

int TPrinterCanvas::GetYDPI() const {
  if (Printer)
    return Printer->CanvasYDPI();
  return YDPI > 0 ? YDPI : 300;
}

TPrinterOrientation TPrinterCanvas::GetOrientation() const {
  return Printer ? Printer->CanvasOrientation() : Orientation;
}

int32_t TPrinterCanvas::GetPaperWidth() const {
  if (Printer)
    return Printer->CanvasPaperWidth();
  return PaperWidth > 0 ? PaperWidth : PointsToDots(595, GetXDPI());
}

int32_t TPrinterCanvas::GetPaperHeight() const {
  if (Printer)
    return Printer->CanvasPaperHeight();
  return PaperHeight > 0 ? PaperHeight : PointsToDots(842, GetYDPI());
}

} // namespace pellion
