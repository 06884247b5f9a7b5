#include "platform/image/ImageConversion.h"

namespace pellion {

FREE_IMAGE_FORMAT ReadableFormatOf(const std::string& path) {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  FREE_IMAGE_FORMAT format = fi.GetFileType(path.c_str(), 0);
  if (format == FIF_UNKNOWN)
    format = fi.GetFIFFromFilename(path.c_str());
  if (format == FIF_UNKNOWN || !fi.FIFSupportsReading(format))
    return FIF_UNKNOWN;
  return format;
}

void CheckDeclaredSize(FREE_IMAGE_FORMAT format, const std::string& path) {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  if (!fi.FIFSupportsNoPixels(format)) {
    const std::vector<DeclaredSize> frames = ReadDeclaredFrameSizes(format, path);
    if (!frames.empty())
      ArgbBitmap::CheckSize(frames[0].Width, frames[0].Height);
    return;
  }
  FreeImageBitmap header(fi.Load(format, path.c_str(), FIF_LOAD_NOPIXELS));
  if (header)
    ArgbBitmap::CheckSize(fi.GetWidth(header.get()), fi.GetHeight(header.get()));
}

DeclaredFrameSizes::DeclaredFrameSizes(FREE_IMAGE_FORMAT format, const std::string& path) {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  if (fi.FIFSupportsNoPixels(format))
    headers_.reset(fi.OpenMultiBitmap(format, path.c_str(), FALSE, TRUE, FALSE, FIF_LOAD_NOPIXELS));
  else
    sizes_ = ReadDeclaredFrameSizes(format, path);
}

void DeclaredFrameSizes::Check(int index) const {
  if (!headers_) {
    if (index >= 0 && static_cast<size_t>(index) < sizes_.size())
      ArgbBitmap::CheckSize(sizes_[index].Width, sizes_[index].Height);
    return;
  }
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  FIBITMAP* header = fi.LockPage(headers_.get(), index);
  if (!header)
    return;
  const int64_t width = fi.GetWidth(header), height = fi.GetHeight(header);
  fi.UnlockPage(headers_.get(), header, FALSE);
  ArgbBitmap::CheckSize(width, height);
}

ArgbBitmap ToArgbBitmap(FIBITMAP* image, bool grayscale, int angle) {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  FreeImageBitmap grey;
  if (grayscale) {
    grey.reset(fi.ConvertToGreyscale(image));
    if (!grey)
      throw EImageLibrary("The image cannot be converted to grayscale");
    image = grey.get();
  }
  FreeImageBitmap turned;
  if (angle % 360 != 0) {
    turned.reset(fi.Rotate(image, angle, nullptr));
    if (!turned)
      throw EImageLibrary("The image cannot be rotated");
    image = turned.get();
  }
  FreeImageBitmap bgra(fi.ConvertTo32Bits(image));
  if (!bgra)
    throw EImageLibrary("The image cannot be converted to 32 bits");
  const int32_t w = static_cast<int32_t>(fi.GetWidth(bgra.get()));
  const int32_t h = static_cast<int32_t>(fi.GetHeight(bgra.get()));
  ArgbBitmap bitmap(w, h);
  for (int32_t y = 0; y < h; ++y) {
    // The library keeps its rows bottom-up, each pixel as blue, green, red, alpha.
    const BYTE* row = fi.GetScanLine(bgra.get(), h - 1 - y);
    for (int32_t x = 0; x < w; ++x, row += 4)
      bitmap.SetStraight(x, y, row[FI_RGBA_ALPHA], row[FI_RGBA_RED], row[FI_RGBA_GREEN],
                         row[FI_RGBA_BLUE]);
  }
  return bitmap;
}

double ImageDpiX(FIBITMAP* image) {
  double dpi = DotsPerInchX(image);
  return dpi > 0 ? dpi : 72;
}

double ImageDpiY(FIBITMAP* image) {
  double dpi = DotsPerInchY(image);
  return dpi > 0 ? dpi : 72;
}

} // namespace pellion
