#pragma once
// Turns scanned pages into the files a page asks for, on the image library: one page into JPEG,
// PNG or TIFF with optional black-and-white reduction and rotation, several pages into one
// multi-page TIFF, pages into a PDF. Pages stay decoded bitmaps between the steps; nothing is
// encoded twice. Keeps no state: safe on any thread.

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/image/FreeImageLibrary.h"

namespace pellion {

PELLION_EXCEPTION(EImageConversion, EAgent);

// How a page is reduced to black and white: dither -1 leaves it, 0 thresholds it at `threshold`
// (at or above: white), n >= 1 dithers it with the library's algorithm n - 1.
struct TPageReduction {
  int32_t Dither = -1;
  uint8_t Threshold = 128;
};

// A blank page bitmap of 1, 8 or 24 bits a pixel; 1 and 8 bits with a grey palette in which a
// set bit of a 1-bit page is black, as scanners send it. Null when it cannot be allocated.
FreeImageBitmap AllocateScanPage(unsigned width, unsigned height, unsigned bpp);

// A scanned PNM page as a bitmap; raises EImageConversion ("Could not convert scanned image to
// the specified output format: ...") when it cannot be read.
FreeImageBitmap DecodeScannedPage(const std::string& pnm);

// The page turned by `angle` degrees (1 or more turns it) and reduced, as a new bitmap; null
// when neither was asked. Raises EImageConversion when the library cannot do either.
FreeImageBitmap PreparePage(FIBITMAP* page, int32_t angle, TPageReduction reduction);

// One page as a file of `format` (FIF_JPEG, FIF_PNG, FIF_TIFF) written with the library's save
// flags (the JPEG quality for JPEG); raises EImageConversion when the format cannot hold the
// page (a 1-bit page as JPEG) or the codec fails.
std::string ConvertImage(FIBITMAP* page, FREE_IMAGE_FORMAT format, TPageReduction reduction,
                         int32_t angle, int flags);

// The pages as one multi-page TIFF; empty for no pages.
std::string ImagesToMultiPageTiff(const std::vector<FIBITMAP*>& pages, TPageReduction reduction,
                                  int32_t angle, int flags);

// The pages as a PDF, one page each sized from `dpi`, with the document title (generated from
// `now` when empty), and the agent as author, creator and producer; empty for no pages.
std::string ScanImagesToPdf(const std::vector<FIBITMAP*>& pages, double dpi, int32_t angle,
                            const std::string& title, std::time_t now);

class IFileSink;

// The same PDF written page by page into `out`, as a scan delivers its pages: a page is
// compressed into the document when it is added and may be freed right after.
class TScanPdf {
public:
  // `out` is empty and outlives this object.
  TScanPdf(const std::string& title, std::time_t now, IFileSink& out);
  ~TScanPdf();
  // Raises EImageConversion.
  void AddPage(FIBITMAP* page, double dpi, int32_t angle);
  size_t PageCount() const { return pages_; }
  // Ends the document: `out` holds it whole.
  void Finish();

private:
  std::unique_ptr<class TScanPdfWriter> writer_;
  size_t pages_ = 0;
};

// Records the scan's resolution in the page, so every file written from it says it (PNG pHYs,
// JFIF density, TIFF X/YResolution).
void StampResolution(FIBITMAP* page, double dpi);

// "Scan-YYYY-MM-DD-HH-NN-SS" of the local time, when `title` is empty.
std::string ScanPdfTitle(const std::string& title, std::time_t now);

// The size of a w x h pixel page at `dpi` in points, each rounded (ties to even).
int PdfPagePoints(unsigned pixels, double dpi);

} // namespace pellion
