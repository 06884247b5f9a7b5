#pragma once
// A PDF job file: each listed page is rendered at the printer's resolution by the PDF engine in
// the document's decoding helper (DecodeHost.h) and drawn on the printer canvas at a place and size
// chosen by the options (actual size or fit, scale, fixed or automatic rotation, centring), in
// grayscale or colour, with or without annotations.

#include <memory>
#include <optional>

#include "platform/image/ArgbBitmap.h"
#include "printing/canvas/PostScriptImage.h"
#include "printing/files/FileBase.h"
#include "printing/printers/OstPrinters.h"

namespace pellion {

class TDecodeHost;
class TPagesAhead;

// Where one page goes, in canvas pixels, and how it is turned (0..3 quarter turns clockwise).
struct TPagePlacement {
  int32_t X = 0, Y = 0, Width = 0, Height = 0;
  int Rotation = 0;
  // Set when automatic rotation at actual size turns the printer.
  std::optional<TPrinterOrientation> Orientation;
};

// The paper as the PDF and TIFF job files see it, in printer pixels.
struct TPlacementPaper {
  double P = 0, Q = 0;  // right + left, bottom + top of the work area (or the custom paper)
  int32_t L = 0, T = 0; // left and top of the work area
  TRect Compare;        // the rectangle a page of the same size is compared with
};

class TFileWPDF : public TFileBase {
public:
  // Reads the file and opens it with the info's password; raises the engine's error texts.
  TFileWPDF(std::string fileName, TCUPSPrinter* printer, TJobFilePDFInfo* info);
  ~TFileWPDF() override;

  uint32_t PrintPages(const TPageList& pages) override;
  int32_t GetPageCount() override;

  // The placement of a page of w x h points (for the options of `info`) at xdpi x ydpi.
  static TPagePlacement Place(const TJobFilePDFInfo& info, double w, double h, int xdpi, int ydpi,
                              const TPlacementPaper& paper);

private:
  // What a page is rendered into: the bitmap's size and the page's rotation.
  struct TPageRender {
    int Index = 0;
    int32_t Width = 0, Height = 0;
    int Rotation = 0;
    bool operator==(const TPageRender&) const = default;
  };
  // Where page `index` goes on the paper as it is now, and how it is rendered.
  TPagePlacement PlacePage(int index, TPageRender& render);
  // Draws the page rendered as `predicted` (by `ahead`, when given, as its item `item`); a page
  // that the paper as it is now places otherwise is rendered again here.
  void PrintPage(const TPageRender& predicted, TPagesAhead* ahead, size_t item);

  TPlacementPaper Paper();
  // The page rendered and encoded by `host`.
  TPostScriptImage RenderIn(TDecodeHost& host, const TPageRender& render) const;

  // The text of the request that opens the document in a helper: its path and password.
  std::string OpenText;
  // The helper of this thread's calls, with the document open.
  std::unique_ptr<TDecodeHost> Document;
  int32_t PageCount = 0;
  uint16_t RenderOptions = 0;
  uint8_t Rotation = 0;
  TJobFilePDFInfo* PDFInfo;
};

// dots = inches x dpi and the file kinds' other roundings: to the nearest, halves to even.
int32_t Rnd(double value);

} // namespace pellion
