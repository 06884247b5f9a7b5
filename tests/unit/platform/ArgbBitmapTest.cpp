// The canvas bitmap: premultiplied storage, white flattening, grayscale and the size cap.
#include <gtest/gtest.h>

#include "platform/image/ArgbBitmap.h"

namespace pellion {
namespace {

TEST(ArgbBitmap, StoresPremultipliedAndFlattensOnWhite) {
  ArgbBitmap bitmap(3, 1);
  bitmap.SetStraight(0, 0, 128, 255, 0, 0); // half-transparent red
  bitmap.SetStraight(1, 0, 0, 255, 255, 255);
  bitmap.SetStraight(2, 0, 255, 10, 20, 30);
  EXPECT_EQ(bitmap.Data()[0], 0x80800000u);
  EXPECT_EQ(bitmap.Data()[1], 0x00000000u);
  EXPECT_EQ(bitmap.Data()[2], 0xFF0A141Eu);
  EXPECT_FALSE(bitmap.Opaque());
  bitmap.FlattenOnWhite();
  EXPECT_TRUE(bitmap.Opaque());
  EXPECT_EQ(bitmap.Data()[0], 0xFFFF7F7Fu); // pink, not red
  EXPECT_EQ(bitmap.Data()[1], 0xFFFFFFFFu);
  EXPECT_EQ(bitmap.Data()[2], 0xFF0A141Eu);
  bitmap.ToGrayscale();
  for (int x = 0; x < 3; ++x) {
    uint32_t p = bitmap.Data()[x];
    EXPECT_EQ((p >> 16) & 0xFF, p & 0xFF);
    EXPECT_EQ((p >> 8) & 0xFF, p & 0xFF);
  }
}

TEST(ArgbBitmap, RefusesBitmapsBeyondTheCap) {
  // A 200 x 200 inch page at 300 dpi: 3.6 gigapixels.
  EXPECT_THROW(ArgbBitmap(60000, 60000), EBitmapTooLarge);
  EXPECT_THROW(ArgbBitmap(-1, 10), EBitmapTooLarge);
  EXPECT_TRUE(ArgbBitmap(0, 0).Empty());
}

} // namespace
} // namespace pellion
