#pragma once
// Images of the image library as canvas bitmaps, and the loading the job files share: the check
// of what an image will cost, from its header, before its pixels are decoded.

#include <optional>
#include <string>
#include <vector>

#include "platform/image/ArgbBitmap.h"
#include "platform/image/FreeImageLibrary.h"
#include "platform/image/ImageHeader.h"

namespace pellion {

// A header that could not be read, or a frame that the header reading did not list: the image
// is not decoded unchecked.
PELLION_EXCEPTION(EUnreadableHeader, EAgent);

// The format of a file: from its content when it can be read, else from its name's extension;
// FIF_UNKNOWN when the library cannot read it.
FREE_IMAGE_FORMAT ReadableFormatOf(const std::string& path);

// An image's size and kind of pixel as its header declares them.
struct ImageShape {
  int64_t Width = 0;
  int64_t Height = 0;
  unsigned BitsPerPixel = 0;
  FREE_IMAGE_TYPE Type = FIT_BITMAP;
  bool Grey = false; // 8 bits of grey a pixel (known only from the library's own headers)
};
// The shape of a decoded image, or of a header the library read without its pixels.
ImageShape ShapeOf(FIBITMAP* image);

// True when an image of this shape can go from the library's rows straight into the page (no
// canvas bitmap): unturned 8-bit grey, or 24-bit colour that is not to be made grey. The
// multi-page kind draws such frames so; single images always become canvas bitmaps.
bool EncodesFromRows(const ImageShape& shape, bool grayscale, int angle);
// The most bytes that the copies of one image hold at once on its way to the page, when it is
// made grey as asked, turned by `angle` degrees and, with `fromRows`, encoded from its rows where
// EncodesFromRows says it can: the decoded image, the library's grey and turned copies, its
// 32-bit copy for kinds of pixel read here only through it, the canvas bitmap and the PostScript
// code made of it (the decoded image is let go before that code is made).
uint64_t PeakImageMemory(const ImageShape& shape, bool grayscale, int angle, bool fromRows);
// Raises EBitmapTooLarge (the page's "too large" error) beyond kMaxBitmapPixels or
// kMaxDecodeMemory.
void CheckImageMemory(const ImageShape& shape, bool grayscale, int angle, bool fromRows);

// Checks the file's first frame (the one a single load decodes, printed as a canvas bitmap) from
// its header, the library's where its reader can stop there, else ours. Raises EBitmapTooLarge,
// or EUnreadableHeader when neither can read the header.
void CheckDeclaredSize(FREE_IMAGE_FORMAT format, const std::string& path, bool grayscale = false,
                       int angle = 0);

// The frames of a multi-page file, checked one at a time from their headers before the library
// decodes their pixels.
class DeclaredFrameSizes {
public:
  DeclaredFrameSizes() = default;
  DeclaredFrameSizes(FREE_IMAGE_FORMAT format, const std::string& path);
  // Raises as CheckDeclaredSize for frame `index`, drawn from its rows where it can be
  // (EUnreadableHeader also for a frame that the header reading did not list).
  void Check(int index, bool grayscale = false, int angle = 0) const;

private:
  FREE_IMAGE_FORMAT format_ = FIF_UNKNOWN;
  // Opened for headers only, when the library's reader can stop there; else our own reading.
  FreeImageMultiBitmap headers_;
  std::vector<DeclaredSize> sizes_;
};

// The image (grey when asked, turned counter-clockwise by `angle` degrees) as a bitmap of the
// canvas. Raises EBitmapTooLarge for images beyond the bitmap's cap, EImageLibrary when the
// library cannot convert it.
ArgbBitmap ToArgbBitmap(FIBITMAP* image, bool grayscale, int angle);

// The image's resolution per axis in dots per inch; 72 (the library's own default) when the
// file records none.
double ImageDpiX(FIBITMAP* image);
double ImageDpiY(FIBITMAP* image);
// The same from the dots per metre the library records.
double DpiOf(unsigned dotsPerMeter);

} // namespace pellion
