#pragma once
// Images of the image library as canvas bitmaps, and the loading the job files share.

#include <string>

#include "platform/image/ArgbBitmap.h"
#include "platform/image/FreeImageLibrary.h"

namespace pellion {

// The format of a file: from its content when it can be read, else from its name's extension;
// FIF_UNKNOWN when the library cannot read it.
FREE_IMAGE_FORMAT ReadableFormatOf(const std::string& path);

// Raises EBitmapTooLarge when the file's header declares more pixels than a bitmap may hold,
// before any pixel is decoded (formats whose reader cannot stop at the header are left to the
// bitmap's own check after decoding).
void CheckDeclaredSize(FREE_IMAGE_FORMAT format, const std::string& path);

// The image (grey when asked, turned counter-clockwise by `angle` degrees) as a bitmap of the
// canvas. Raises EBitmapTooLarge for images beyond the bitmap's cap, EImageLibrary when the
// library cannot convert it.
ArgbBitmap ToArgbBitmap(FIBITMAP* image, bool grayscale, int angle);

// The image's resolution per axis in dots per inch; 72 (the library's own default) when the
// file records none.
double ImageDpiX(FIBITMAP* image);
double ImageDpiY(FIBITMAP* image);

} // namespace pellion
