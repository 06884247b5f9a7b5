/*
 * Checks bitmap sizes against the pixel limit, and fills, premultiplies, flattens and greys ARGB
 * pixels in place. Every pixel that SetStraight stores has each colour channel no larger than its
 * alpha, which FlattenOnWhite relies on.
 */
#include "platform/image/ArgbBitmap.h"

#include <string>

namespace pellion {

void ArgbBitmap::CheckSize(int64_t width, int64_t height) {
  if (width < 0 || height < 0)
    throw EBitmapTooLarge("Invalid bitmap size");
  // The product is computed in 64 bits, so an int32 size such as 100000 x 100000 does not wrap.
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxBitmapPixels)
    RefuseSize(width, height);
}

void ArgbBitmap::RefuseSize(int64_t width, int64_t height) {
  throw EBitmapTooLarge("The page is too large to print: " + std::to_string(width) + " x " +
                        std::to_string(height) + " pixels");
}

ArgbBitmap::ArgbBitmap(int32_t width, int32_t height, uint32_t fill) {
  Reset(width, height, fill);
}

void ArgbBitmap::Reset(int32_t width, int32_t height, uint32_t fill) {
  // The size is checked before any field changes, so a refused size leaves the bitmap as it was.
  CheckSize(width, height);
  width_ = width;
  height_ = height;
  opaque_ = false;
  pixels_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), fill);
}

namespace {

// For example, channel 128 and alpha 128: t = 16512, t >> 8 = 64, and (16512 + 64) >> 8 = 64,
// which matches 128 × 128 / 255 ≈ 64.25.
inline uint32_t Premultiply(uint32_t channel, uint32_t alpha) {
  // Exact rounding of channel * alpha / 255.
  uint32_t t = channel * alpha + 0x80;
  return (t + (t >> 8)) >> 8;
}

} // namespace

void ArgbBitmap::SetStraight(int32_t x, int32_t y, uint8_t alpha, uint8_t red, uint8_t green,
                             uint8_t blue) {
  opaque_ = false;
  // x and y must lie inside the bitmap.
  Row(y)[x] = static_cast<uint32_t>(alpha) << 24 | Premultiply(red, alpha) << 16 |
              Premultiply(green, alpha) << 8 | Premultiply(blue, alpha);
}

void ArgbBitmap::FlattenOnWhite() {
  opaque_ = true;
  for (uint32_t& pixel : pixels_) {
    const uint32_t alpha = pixel >> 24;
    if (alpha == 0xFF)
      continue;
    // Premultiplied: over white adds (255 - alpha) to each channel.
    const uint32_t white = 0xFF - alpha;
    // For example, alpha 0x80 with red 0x40 gives white 0x7F and red 0xBF. A channel never exceeds
    // its alpha, so the sum stays at or below 0xFF.
    pixel = 0xFF000000u | (((pixel >> 16) & 0xFF) + white) << 16 |
            (((pixel >> 8) & 0xFF) + white) << 8 | ((pixel & 0xFF) + white);
  }
}

void ArgbBitmap::ToGrayscale() {
  for (uint32_t& pixel : pixels_) {
    const uint32_t r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
    // ITU-R BT.601 weights in 1/256 (77 + 150 + 29 = 256).
    const uint32_t y = (77 * r + 150 * g + 29 * b) >> 8;
    pixel = (pixel & 0xFF000000u) | y << 16 | y << 8 | y;
  }
}

} // namespace pellion
