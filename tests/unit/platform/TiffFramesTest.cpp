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
    fi.UnlockPage(library.get(), locked, FALSE);
  }
  EXPECT_FALSE(frames.Load(3, 0));
  EXPECT_FALSE(frames.Load(-1, 0));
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
