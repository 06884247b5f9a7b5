#pragma once
// The printer canvas on cairo: callers draw in printer pixels (origin at the top left of the
// printable area of the current paper), the canvas draws in PostScript points. The context and
// the PostScript surface are made by the first drawing operation of a document, on the output
// file that the printer named at BeginDoc; EndDoc finishes the surface, which completes the file.
//
// Text is drawn through pango; the cairo toy font gives the metrics. One thread at a time.

#include <cairo.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AgentException.h"
#include "platform/image/ArgbBitmap.h"
#include "printing/canvas/CanvasTypes.h"
#include "printing/canvas/PostScriptImage.h"
#include "printing/canvas/PrinterCanvas.h"

typedef struct _PangoFontDescription PangoFontDescription;
typedef struct _PangoLayout PangoLayout;

namespace pellion {

PELLION_EXCEPTION(EInvalidOperation, EAgent);

class TCairoPrinterCanvas : public TFilePrinterCanvas {
public:
  explicit TCairoPrinterCanvas(ICanvasPrinter* printer);
  ~TCairoPrinterCanvas() override;

  // Document and page cycle (driven by the printer).
  void BeginDoc() override;
  void BeginPage() override;
  void EndPage() override;
  void NewPage() override;
  void EndDoc() override;
  std::string OutputError() const override { return outputError_; }

  // Shapes
  void MoveTo(int32_t x, int32_t y);
  void LineTo(int32_t x, int32_t y);
  void Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void FillRect(const TRect& rect);
  void Frame(const TRect& rect);
  void FrameRect(const TRect& rect);
  void Ellipse(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void Arc(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t start16, int32_t end16);
  void Arc(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t sx, int32_t sy, int32_t ex,
           int32_t ey);
  void Chord(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t start16, int32_t end16);
  void Chord(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t sx, int32_t sy, int32_t ex,
             int32_t ey);
  void RadialPie(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t start16, int32_t end16);
  void Pie(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t sx, int32_t sy, int32_t ex,
           int32_t ey);
  void RoundRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t rx, int32_t ry);
  void Polyline(const TPoint* points, int count);
  void Polygon(const TPoint* points, int count, bool winding = false);
  void PolyBezier(const TPoint* points, int count, bool filled, bool continuous);
  void SetPixel(int32_t x, int32_t y, TColor color);

  // Text
  void TextOut(int32_t x, int32_t y, const std::string& text);
  void TextRect(const TRect& rect, int32_t x, int32_t y, const std::string& text,
                const TTextStyle& style);
  TPoint TextExtent(const std::string& text); // X width, Y height
  int32_t TextWidth(const std::string& text) { return TextExtent(text).X; }
  int32_t TextHeight(const std::string& text) { return TextExtent(text).Y; }
  bool GetTextMetrics(TTextMetric& metric);

  // Clipping
  void SetClipRect(const TRect& rect);
  TRect GetClipRect();
  void SetClipping(bool on);
  bool GetClipping() const { return UserClipRect.has_value(); }

  // The bitmap scaled into `rect`; nothing for an empty bitmap. An opaque bitmap goes into the
  // PostScript as an encoded image and is freed at once; the canvas keeps any other until the
  // page is emitted (cairo reads it then), so pass it on with std::move.
  // `charge`, what the bitmap is charged to the agent's memory budget, is kept as long as it.
  void StretchDraw(const TRect& rect, ArgbBitmap bitmap, TMemoryCharge charge = {});
  // An image encoded beforehand (EncodePostScriptImage), scaled into `rect`.
  void StretchDraw(const TRect& rect, TPostScriptImage image);

  // Makes sure the context exists (the page is emitted even when nothing is drawn on it).
  void MakeSureOfContext();

  TPen Pen;
  TBrush Brush;
  TFont Font;
  TPoint PenPos;

protected:
  virtual cairo_t* CreateCairoHandle() = 0;
  virtual void DestroyCairoHandle() {}
  virtual void UpdatePageTransform() {}

  double MapX(double x) const { return (x + WorkRect.Left) * ScaleX; }
  double MapY(double y) const { return (y + WorkRect.Top) * ScaleY; }

  cairo_t* Context = nullptr;
  TRect WorkRect;
  struct TClipRect {
    double X, Y, Width, Height;
  };
  std::optional<TClipRect> UserClipRect;
  PangoFontDescription* FontDesc = nullptr;
  std::string FontDescText;
  bool PageOpen = false;
  double ScaleX = 1.0;
  double ScaleY = 1.0;
  double FontScale = 1.0;
  int32_t SurfaceXDPI = 72;
  int32_t SurfaceYDPI = 72;
  // Why the output file is incomplete; empty when it is not.
  std::string outputError_;
  // Bitmaps painted on the open page, each with the cairo surface over its pixels.
  struct TPageImage;
  std::vector<std::unique_ptr<TPageImage>> pageImages_;

private:
  // Releases the bitmaps of the emitted page.
  void ReleasePageImages();
  // Paints `surface` (width x height) scaled into `rect`; the page keeps `image`.
  void PaintImage(const TRect& rect, std::unique_ptr<TPageImage> image, int w, int h);
  bool DrawsPostScript() const;
  // The printing guard, then the context.
  void StartDrawing();
  void Changed() {}
  void ReleaseContext();
  void ApplyPen();
  void FillAndStroke();
  void StrokeOnly();
  void EllipticArc(bool positive, bool continuePath, double cx, double cy, double rx, double ry,
                   double a1, double a2);
  void ArcByAngles(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t start16, int32_t end16);
  void ArcByPoints(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t sx, int32_t sy,
                   int32_t ex, int32_t ey);
  void RectanglePath(const TRect& rect);
  // A one-unit outline of `rect` in `color`, whatever the pen's width.
  void OutlineRect(const TRect& rect, TColor color);
  void SelectFont();
  void ApplyFontDecoration(PangoLayout* layout);
};

class TCairoFileCanvas : public TCairoPrinterCanvas {
public:
  using TCairoPrinterCanvas::TCairoPrinterCanvas;
  ~TCairoFileCanvas() override;

protected:
  void DestroyCairoHandle() override;

  cairo_surface_t* Surface = nullptr;
};

class TCairoPsCanvas : public TCairoFileCanvas {
public:
  using TCairoFileCanvas::TCairoFileCanvas;

protected:
  cairo_t* CreateCairoHandle() override;
  void UpdatePageTransform() override;

private:
  struct TPageProperties {
    double Width, Height;
    const char* Comment;
  };
  TPageProperties PageProperties() const;
  void ApplyPageTransform(const TPageProperties& page);

  cairo_t* PsContext = nullptr;               // the context this canvas made (not owned)
  double SurfaceWidth = 0, SurfaceHeight = 0; // the surface's page size
};

// The pango description text of a canvas font: "<family> <style> <size>px" (sizes are points
// on paper, the context being unscaled).
std::string PangoFontText(const TFont& font);

// Measures text in points as the canvas lays it out, without a document (job files lay out
// their text before printing begins).
class TTextMeasure {
public:
  explicit TTextMeasure(const TFont& font);
  ~TTextMeasure();
  TTextMeasure(const TTextMeasure&) = delete;
  TTextMeasure& operator=(const TTextMeasure&) = delete;
  // Logical width and height of the laid-out text.
  double Width(const std::string& text);
  double Height(const std::string& text);

private:
  void Lay(const std::string& text, int& width, int& height);
  cairo_surface_t* surface_;
  cairo_t* context_;
  PangoLayout* layout_;
  PangoFontDescription* font_;
};

} // namespace pellion
