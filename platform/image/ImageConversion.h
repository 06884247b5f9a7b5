#pragma once
// Images of the image library as canvas bitmaps, and the loading the job files share.

#include <string>
#include <vector>

#include "platform/image/ArgbBitmap.h"
#include "platform/image/FreeImageLibrary.h"
#include "platform/image/ImageHeader.h"

namespace pellion {

// The format of a file: from its content when it can be read, else from its name's extension;
// FIF_UNKNOWN when the library cannot read it.
FREE_IMAGE_FORMAT ReadableFormatOf(const std::string& path);

// Raises EBitmapTooLarge when the header of the file's first frame (the one a single load
// decodes) declares more pixels than a bitmap may hold, before any pixel is decoded.
void CheckDeclaredSize(FREE_IMAGE_FORMAT format, const std::string& path);

// The frames of a multi-page file, checked one at a time from their headers before the library
// decodes their pixels.
class DeclaredFrameSizes {
public:
  DeclaredFrameSizes() = default;
  DeclaredFrameSizes(FREE_IMAGE_FORMAT format, const std::string& path);
  // Raises EBitmapTooLarge when frame `index` declares more pixels than a bitmap may hold.
  void Check(int index) const;

private:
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

} // namespace pellion
