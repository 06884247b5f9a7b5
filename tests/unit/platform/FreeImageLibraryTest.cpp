/*
 * Round-trips a bitmap through the in-memory save and load helpers built on the FreeImage wrapper,
 * then checks how they fail. Unknown bytes or a null buffer load no image. A failed save leaves
 * one message, which TakeMessage hands out only once.
 */
#include "platform/image/FreeImageLibrary.h"

#include <gtest/gtest.h>

using namespace pellion;

TEST(FreeImageLibrary, WritesAndReadsBackAnImageThroughMemory) {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  FreeImageBitmap image(fi.Allocate(30, 20, 24, 0, 0, 0));
  ASSERT_TRUE(image);
  fi.SetDotsPerMeterX(image.get(), 11811); // 300 dpi
  fi.SetDotsPerMeterY(image.get(), 11811);

  std::string png = SaveImageToBytes(FIF_PNG, image.get(), PNG_DEFAULT);
  ASSERT_GT(png.size(), 8u);
  // A PNG signature holds "PNG" in bytes 1 to 3, after its first high byte.
  EXPECT_EQ(png.substr(1, 3), "PNG");

  FreeImageBitmap back = LoadImageFromBytes(png.data(), png.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(fi.GetWidth(back.get()), 30u);
  EXPECT_EQ(fi.GetHeight(back.get()), 20u);
  EXPECT_EQ(fi.GetBPP(back.get()), 24u);
  EXPECT_NEAR(DotsPerInchX(back.get()), 300.0, 0.5);
}

TEST(FreeImageLibrary, BytesOfNoKnownFormatGiveNoImage) {
  std::string junk = "not an image at all";
  EXPECT_FALSE(LoadImageFromBytes(junk.data(), junk.size()));
  EXPECT_FALSE(LoadImageFromBytes(nullptr, 0));
}

TEST(FreeImageLibrary, AFailedSaveLeavesItsReasonForTheThread) {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  FreeImageBitmap bits(fi.Allocate(8, 8, 1, 0, 0, 0));
  // Clears any message left on this thread by earlier calls, so the check below sees only this
  // save's message.
  FreeImageLibrary::TakeMessage();
  // The JPEG codec takes no 1-bit images.
  EXPECT_TRUE(SaveImageToBytes(FIF_JPEG, bits.get(), 0).empty());
  EXPECT_FALSE(FreeImageLibrary::TakeMessage().empty());
  // The message is handed out once; a second take finds it cleared.
  EXPECT_TRUE(FreeImageLibrary::TakeMessage().empty());
}
