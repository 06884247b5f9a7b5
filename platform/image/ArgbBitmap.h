#pragma once
// A bitmap in cairo's image format: 32-bit words alpha << 24 | red << 16 | green << 8 | blue,
// the colours premultiplied by alpha, rows from the top, stride 4 x width. The PDF layer renders
// into it and the printer canvas paints it without converting again.

#include <cstdint>
#include <vector>

#include "platform/AgentException.h"
#include "platform/InputLimits.h"

namespace pellion {

PELLION_EXCEPTION(EBitmapTooLarge, EAgent);

class ArgbBitmap {
public:
  // Raises EBitmapTooLarge for a size beyond kMaxBitmapPixels (also before anything is decoded).
  static void CheckSize(int64_t width, int64_t height);
  // Raises the EBitmapTooLarge of a bitmap of this size.
  [[noreturn]] static void RefuseSize(int64_t width, int64_t height);

  ArgbBitmap() = default;
  // Raises EBitmapTooLarge beyond kMaxBitmapPixels; every pixel starts as `fill` (transparent).
  ArgbBitmap(int32_t width, int32_t height, uint32_t fill = 0);

  // Takes a new size and fill, keeping the memory when it is large enough (a bitmap reused for
  // page after page touches no fresh memory).
  void Reset(int32_t width, int32_t height, uint32_t fill = 0);

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  bool Empty() const { return pixels_.empty(); }
  uint32_t* Data() { return pixels_.data(); }
  const uint32_t* Data() const { return pixels_.data(); }
  uint32_t* Row(int32_t y) { return pixels_.data() + static_cast<size_t>(y) * width_; }

  // Stores a pixel given with straight (not premultiplied) alpha.
  void SetStraight(int32_t x, int32_t y, uint8_t alpha, uint8_t red, uint8_t green, uint8_t blue);
  // Composes every pixel over white and makes it opaque.
  void FlattenOnWhite();
  // Known to have no transparent pixel (after FlattenOnWhite).
  bool Opaque() const { return opaque_; }
  // Replaces every colour by its luminance (R = G = B), keeping alpha.
  void ToGrayscale();

private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<uint32_t> pixels_;
  bool opaque_ = false;
};

} // namespace pellion
