#include "platform/image/ImageConversion.h"

#include <algorithm>

#include "platform/InputLimits.h"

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

ImageShape ShapeOf(FIBITMAP* image) {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  ImageShape shape;
  shape.Width = fi.GetWidth(image);
  shape.Height = fi.GetHeight(image);
  shape.BitsPerPixel = fi.GetBPP(image);
  shape.Type = fi.GetImageType(image);
  shape.Grey = shape.Type == FIT_BITMAP && shape.BitsPerPixel == 8 &&
               fi.GetColorType(image) == FIC_MINISBLACK;
  return shape;
}

namespace {

// The library's rows are padded to 32 bits.
uint64_t RowBytes(int64_t width, unsigned bitsPerPixel) {
  return (static_cast<uint64_t>(width) * bitsPerPixel + 31) / 32 * 4;
}

// The PostScript code of `samples` bytes at most: Flate's worst case adds next to nothing,
// ASCII85 a quarter, the line breaks one in a hundred.
uint64_t CodeBytes(uint64_t samples) {
  return samples + samples / 4 + samples / 64 + 4096;
}

// Kinds of pixel that are read into the canvas bitmap row by row; the others go through a
// 32-bit copy of the library first.
bool ReadsRowsDirectly(FREE_IMAGE_TYPE type, unsigned bitsPerPixel) {
  return type == FIT_BITMAP && (bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8 ||
                                bitsPerPixel == 24 || bitsPerPixel == 32);
}

bool Turned(int angle) {
  return angle % 360 != 0;
}

// Kinds of pixel the library's 32-bit conversion does not take: 16-bit grey goes through its
// 8-bit conversion (the high byte, as it takes 16-bit colour), floating-point kinds through
// its 128-bit colour conversion, read here from 0 to 1 as 0 to 255.
bool SixteenBitGrey(FREE_IMAGE_TYPE type) {
  return type == FIT_UINT16;
}
bool FloatingPoint(FREE_IMAGE_TYPE type) {
  return type == FIT_FLOAT || type == FIT_RGBF || type == FIT_RGBAF;
}

// The bytes a pixel of the copy the canvas bitmap is read from, when the decoded kind is not
// read directly.
uint64_t CopyBytesPerPixel(FREE_IMAGE_TYPE type) {
  return SixteenBitGrey(type) ? 1 : FloatingPoint(type) ? 16 : 4;
}

} // namespace

bool EncodesFromRows(const ImageShape& shape, bool grayscale, int angle) {
  return shape.Type == FIT_BITMAP && !Turned(angle) &&
         ((shape.BitsPerPixel == 8 && shape.Grey) || (shape.BitsPerPixel == 24 && !grayscale));
}

uint64_t PeakImageMemory(const ImageShape& shape, bool grayscale, int angle, bool fromRows) {
  const int64_t w = std::max<int64_t>(shape.Width, 0), h = std::max<int64_t>(shape.Height, 0);
  const uint64_t pixels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  const uint64_t decoded = RowBytes(w, shape.BitsPerPixel) * static_cast<uint64_t>(h);
  if (fromRows && EncodesFromRows(shape, grayscale, angle))
    return decoded + CodeBytes(pixels * (shape.Grey ? 1 : 3));
  const uint64_t grey = grayscale ? RowBytes(w, 8) * static_cast<uint64_t>(h) : 0;
  const unsigned bits = grayscale ? 8 : shape.BitsPerPixel;
  const uint64_t turned = Turned(angle) ? std::max(RowBytes(w, bits) * static_cast<uint64_t>(h),
                                                   RowBytes(h, bits) * static_cast<uint64_t>(w))
                                        : 0;
  const uint64_t copy32 = ReadsRowsDirectly(grayscale ? FIT_BITMAP : shape.Type, bits)
                              ? 0
                              : CopyBytesPerPixel(shape.Type) * pixels;
  const uint64_t bitmap = 4 * pixels;
  const uint64_t converting = decoded + grey + turned + copy32 + bitmap;
  // The canvas tells grey pages from colour ones by their pixels: colour at most.
  const uint64_t drawing = bitmap + CodeBytes(3 * pixels);
  return std::max(converting, drawing);
}

void CheckImageMemory(const ImageShape& shape, bool grayscale, int angle, bool fromRows) {
  ArgbBitmap::CheckSize(shape.Width, shape.Height);
  if (PeakImageMemory(shape, grayscale, angle, fromRows) > kMaxDecodeMemory)
    ArgbBitmap::RefuseSize(shape.Width, shape.Height);
}

namespace {

ImageShape DeclaredShape(FREE_IMAGE_FORMAT format, const DeclaredSize& size) {
  ImageShape shape;
  shape.Width = size.Width;
  shape.Height = size.Height;
  shape.BitsPerPixel = DecodedBitsPerPixel(format);
  // More than 32 bits a pixel are channels of 16 bits.
  shape.Type = shape.BitsPerPixel > 32 ? FIT_RGBA16 : FIT_BITMAP;
  return shape;
}

const char kUnreadable[] = "The image's header cannot be read";

} // namespace

void CheckDeclaredSize(FREE_IMAGE_FORMAT format, const std::string& path, bool grayscale,
                       int angle) {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  if (format == FIF_PSD && !PsdHoldsItsRunLengths(path))
    throw EUnreadableHeader(kUnreadable);
  if (!fi.FIFSupportsNoPixels(format)) {
    const std::vector<DeclaredSize> frames = ReadDeclaredFrameSizes(format, path);
    if (frames.empty())
      throw EUnreadableHeader(kUnreadable);
    CheckImageMemory(DeclaredShape(format, frames[0]), grayscale, angle, false);
    return;
  }
  FreeImageBitmap header(fi.Load(format, path.c_str(), FIF_LOAD_NOPIXELS));
  if (!header)
    throw EUnreadableHeader(kUnreadable);
  CheckImageMemory(ShapeOf(header.get()), grayscale, angle, false);
}

DeclaredFrameSizes::DeclaredFrameSizes(FREE_IMAGE_FORMAT format, const std::string& path)
    : format_(format) {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  if (fi.FIFSupportsNoPixels(format))
    headers_.reset(fi.OpenMultiBitmap(format, path.c_str(), FALSE, TRUE, FALSE, FIF_LOAD_NOPIXELS));
  else
    sizes_ = ReadDeclaredFrameSizes(format, path);
}

void DeclaredFrameSizes::Check(int index, bool grayscale, int angle) const {
  if (!headers_) {
    if (index < 0 || static_cast<size_t>(index) >= sizes_.size())
      throw EUnreadableHeader(kUnreadable);
    CheckImageMemory(DeclaredShape(format_, sizes_[index]), grayscale, angle, true);
    return;
  }
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  FIBITMAP* header = fi.LockPage(headers_.get(), index);
  if (!header)
    throw EUnreadableHeader(kUnreadable);
  const ImageShape shape = ShapeOf(header);
  fi.UnlockPage(headers_.get(), header, FALSE);
  CheckImageMemory(shape, grayscale, angle, true);
}

namespace {

// Rows of the kinds ReadsRowsDirectly names into the bitmap, as the library's 32-bit
// conversion gives them: palette colours with the transparency table's alpha when the image
// is marked transparent, opaque colour otherwise.
void ReadRows(FIBITMAP* image, ArgbBitmap& bitmap) {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  const unsigned bpp = fi.GetBPP(image);
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  const RGBQUAD* palette = bpp <= 8 ? fi.GetPalette(image) : nullptr;
  const bool transparent = bpp <= 8 && fi.IsTransparent(image);
  const BYTE* table = transparent ? fi.GetTransparencyTable(image) : nullptr;
  const unsigned tableSize = transparent ? fi.GetTransparencyCount(image) : 0;
  for (int32_t y = 0; y < h; ++y) {
    // The library keeps its rows bottom-up, each pixel as blue, green, red (, alpha).
    const BYTE* row = fi.GetScanLine(image, h - 1 - y);
    for (int32_t x = 0; x < w; ++x) {
      if (bpp == 24 || bpp == 32) {
        const BYTE* p = row + x * (bpp / 8);
        bitmap.SetStraight(x, y, bpp == 32 ? p[FI_RGBA_ALPHA] : 0xFF, p[FI_RGBA_RED],
                           p[FI_RGBA_GREEN], p[FI_RGBA_BLUE]);
        continue;
      }
      unsigned index = 0;
      if (bpp == 8)
        index = row[x];
      else if (bpp == 4)
        index = (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
      else
        index = (row[x >> 3] & (0x80 >> (x & 7))) ? 1 : 0;
      const RGBQUAD colour = palette ? palette[index] : RGBQUAD{};
      const BYTE alpha = transparent ? (index < tableSize ? table[index] : 0xFF) : 0xFF;
      bitmap.SetStraight(x, y, alpha, colour.rgbRed, colour.rgbGreen, colour.rgbBlue);
    }
  }
}

// Rows of 128-bit colour, each channel from 0 to 1 (clamped there) as 0 to 255.
void ReadFloatRows(FIBITMAP* image, ArgbBitmap& bitmap) {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  auto level = [](float value) {
    // Also NaN, which fails every comparison, as 0.
    return static_cast<uint8_t>(value > 0 ? (value < 1 ? value * 255 + 0.5f : 255) : 0);
  };
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  for (int32_t y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const FIRGBAF*>(fi.GetScanLine(image, h - 1 - y));
    for (int32_t x = 0; x < w; ++x)
      bitmap.SetStraight(x, y, level(row[x].alpha), level(row[x].red), level(row[x].green),
                         level(row[x].blue));
  }
}

} // namespace

ArgbBitmap ToArgbBitmap(FIBITMAP* image, bool grayscale, int angle) {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  // The library makes only its standard kinds grey; the others are made grey here, at the end.
  const bool standard = fi.GetImageType(image) == FIT_BITMAP;
  FreeImageBitmap grey;
  if (grayscale && standard) {
    grey.reset(fi.ConvertToGreyscale(image));
    if (!grey)
      throw EImageLibrary("The image cannot be converted to grayscale");
    image = grey.get();
  }
  FreeImageBitmap turned;
  if (Turned(angle)) {
    turned.reset(fi.Rotate(image, angle, nullptr));
    if (!turned)
      throw EImageLibrary("The image cannot be rotated");
    image = turned.get();
    grey.reset();
  }
  FreeImageBitmap copy;
  const FREE_IMAGE_TYPE type = fi.GetImageType(image);
  if (!ReadsRowsDirectly(type, fi.GetBPP(image))) {
    copy.reset(SixteenBitGrey(type)  ? fi.ConvertTo8Bits(image)
               : FloatingPoint(type) ? fi.ConvertToRGBAF(image)
                                     : fi.ConvertTo32Bits(image));
    if (!copy)
      throw EImageLibrary("The image cannot be converted to 32 bits");
    image = copy.get();
  }
  ArgbBitmap bitmap(static_cast<int32_t>(fi.GetWidth(image)),
                    static_cast<int32_t>(fi.GetHeight(image)));
  if (fi.GetImageType(image) == FIT_RGBAF)
    ReadFloatRows(image, bitmap);
  else
    ReadRows(image, bitmap);
  if (grayscale && !standard)
    bitmap.ToGrayscale();
  return bitmap;
}

double DpiOf(unsigned dotsPerMeter) {
  const double dpi = DotsPerInchOf(dotsPerMeter);
  return dpi > 0 ? dpi : 72;
}

double ImageDpiX(FIBITMAP* image) {
  return DpiOf(FreeImageLibrary::Get().GetDotsPerMeterX(image));
}

double ImageDpiY(FIBITMAP* image) {
  return DpiOf(FreeImageLibrary::Get().GetDotsPerMeterY(image));
}

} // namespace pellion
