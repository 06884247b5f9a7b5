// The frames of a TIFF file read one by one through views of the file, against the image
// library's own multi-page reader.
#include "platform/image/TiffFrames.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/ImageFixtures.h"
#include "support/TestSupport.h"

using namespace pellion;
using namespace pellion::test;

namespace {

// The offset of frame `index`'s pointer to the next directory in a file of TiffDeclaring.
constexpr size_t kDeclaredFrameBytes = 2 + 9 * 12 + 4 + 16;
size_t NextPointerOf(size_t index) {
  return 8 + index * kDeclaredFrameBytes + 2 + 9 * 12;
}

TEST(TiffFrames, EachFrameIsTheOneTheLibraryLocks) {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  TempDir folder("tiffframes");
  const std::string path = folder / "frames.tif";
  MakeImage(path, {"red", "lime", "blue"}, 30, 20, 100);
  FreeImageMultiBitmap library(fi.OpenMultiBitmap(FIF_TIFF, path.c_str(), FALSE, TRUE, FALSE, 0));
  ASSERT_TRUE(library);
  TiffFrames frames(path);
  ASSERT_EQ(frames.Count(), fi.GetPageCount(library.get()));
  for (int i = 0; i < frames.Count(); ++i) {
    SCOPED_TRACE(i);
    FreeImageBitmap own = frames.Load(i, 0);
    FIBITMAP* locked = fi.LockPage(library.get(), i);
    ASSERT_TRUE(own && locked);
    EXPECT_EQ(fi.GetWidth(own.get()), fi.GetWidth(locked));
    EXPECT_EQ(fi.GetHeight(own.get()), fi.GetHeight(locked));
    ASSERT_EQ(fi.GetBPP(own.get()), fi.GetBPP(locked));
    EXPECT_EQ(fi.GetDotsPerMeterX(own.get()), fi.GetDotsPerMeterX(locked));
    for (unsigned y = 0; y < fi.GetHeight(locked); ++y)
      EXPECT_EQ(std::memcmp(fi.GetScanLine(own.get(), y), fi.GetScanLine(locked, y),
                            fi.GetWidth(locked) * fi.GetBPP(locked) / 8),
                0);
    FreeImageBitmap header = frames.Load(i, FIF_LOAD_NOPIXELS);
    ASSERT_TRUE(header);
    EXPECT_EQ(fi.GetWidth(header.get()), fi.GetWidth(locked));
    // The shape read from the directory, which is checked before the pixels are decoded.
    const std::optional<ImageShape> shape = frames.Shape(i);
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->Width, fi.GetWidth(locked));
    EXPECT_EQ(shape->Height, fi.GetHeight(locked));
    EXPECT_GE(shape->BitsPerPixel, fi.GetBPP(locked));
    fi.UnlockPage(library.get(), locked, FALSE);
  }
  EXPECT_FALSE(frames.Load(3, 0));
  EXPECT_FALSE(frames.Load(-1, 0));
  EXPECT_FALSE(frames.Shape(3));
}

// The shape each frame's directory declares; a frame whose size cannot be read has none, and is
// refused rather than decoded unchecked.
TEST(TiffFrames, ShapeFromTheDirectory) {
  TempDir folder("tiffframes");
  const std::string grey = TiffDeclaring({{7, 5}, {40000, 30000}});
  // The first frame's first entry (its width) under a tag nobody reads.
  std::string noWidth = grey;
  noWidth.replace(8 + 2, 2, LittleEndian(0xFFFF, 2));
  struct Case {
    const char* name;
    std::string file;
    int frame;
    std::optional<ImageShape> shape;
  } cases[] = {
      {"small grey", grey, 0, ImageShape{7, 5, 8, FIT_BITMAP, true}},
      {"large grey", grey, 1, ImageShape{40000, 30000, 8, FIT_BITMAP, true}},
      {"no width", noWidth, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder / "frames.tif";
    WriteFile(path, c.file);
    const std::optional<ImageShape> shape = TiffFrames(path).Shape(c.frame);
    ASSERT_EQ(shape.has_value(), c.shape.has_value());
    if (!shape)
      continue;
    EXPECT_EQ(shape->Width, c.shape->Width);
    EXPECT_EQ(shape->Height, c.shape->Height);
    EXPECT_EQ(shape->BitsPerPixel, c.shape->BitsPerPixel);
    EXPECT_EQ(shape->Type, c.shape->Type);
    EXPECT_EQ(shape->Grey, c.shape->Grey);
  }
}

// Chains that end early or loop: as many frames as the library counts.
TEST(TiffFrames, ChainsThatLoopOrBreakCountAsTheLibraryCounts) {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  TempDir folder("tiffframes");
  const std::string four = TiffDeclaring({{2, 2}, {3, 3}, {4, 4}, {5, 5}});
  auto pointing = [&](size_t frame, uint32_t to) {
    std::string file = four;
    file.replace(NextPointerOf(frame), 4, LittleEndian(to, 4));
    return file;
  };
  struct Case {
    const char* name;
    std::string file;
    int frames;
  } cases[] = {
      {"whole", four, 4},
      {"loop", pointing(3, 8), 4},
      {"beyond the end", pointing(1, 1u << 30), 2},
      {"no tiff", "not a tiff at all", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder / (std::string(c.name) + ".tif");
    WriteFile(path, c.file);
    EXPECT_EQ(TiffFrames(path).Count(), c.frames);
    if (c.frames == 0)
      continue;
    FreeImageMultiBitmap library(fi.OpenMultiBitmap(FIF_TIFF, path.c_str(), FALSE, TRUE, FALSE, 0));
    ASSERT_TRUE(library);
    EXPECT_EQ(fi.GetPageCount(library.get()), c.frames);
  }
}

} // namespace
