#include "devices/scanning/TiffBands.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include "devices/scanning/ImageUtils.h"
#include "platform/Process.h"
#include "support/TestSupport.h"
#include "support/ThreadLimit.h"

using namespace pellion;

namespace {

const FreeImageLibrary& Library() {
  return FreeImageLibrary::Get();
}

// A page of `bpp` bits a pixel whose every row differs, as scanned at 300 dpi.
FreeImageBitmap PatternPage(unsigned width, unsigned height, unsigned bpp) {
  FreeImageBitmap page = AllocateScanPage(width, height, bpp);
  const size_t rowBytes = (size_t{width} * bpp + 7) / 8;
  for (unsigned y = 0; y < height; ++y) {
    BYTE* row = Library().GetScanLine(page.get(), static_cast<int>(y));
    for (size_t x = 0; x < rowBytes; ++x)
      row[x] = static_cast<BYTE>((x * 7 + y * 13) ^ (x * y >> 5));
  }
  StampResolution(page.get(), 300);
  return page;
}

// Whether two files hold the same pixels.
bool SamePixels(const std::string& a, const std::string& b) {
  FreeImageBitmap first = LoadImageFromBytes(a.data(), a.size());
  FreeImageBitmap second = LoadImageFromBytes(b.data(), b.size());
  if (!first || !second)
    return false;
  const FreeImageLibrary& fi = Library();
  const unsigned width = fi.GetWidth(first.get()), height = fi.GetHeight(first.get());
  if (fi.GetWidth(second.get()) != width || fi.GetHeight(second.get()) != height ||
      fi.GetBPP(first.get()) != fi.GetBPP(second.get()))
    return false;
  const size_t rowBytes = (size_t{width} * fi.GetBPP(first.get()) + 7) / 8;
  for (unsigned y = 0; y < height; ++y)
    if (std::memcmp(fi.GetScanLine(first.get(), static_cast<int>(y)),
                    fi.GetScanLine(second.get(), static_cast<int>(y)), rowBytes) != 0)
      return false;
  return true;
}

// What tiffinfo says of a file's tags, without where its directory lies.
std::string TagsOf(const std::string& file, const test::TempDir& folder) {
  const std::string path = folder / "page.tiff";
  test::WriteFile(path, file);
  std::string info = RunProcess("/usr/bin/tiffinfo", {path}).output;
  const size_t at = info.find("TIFF Directory at offset");
  if (at != std::string::npos)
    info.erase(at, info.find('\n', at) - at);
  return info;
}

TEST(TiffBands, ABandedPageHoldsThePixelsAndTagsOfOneSave) {
  test::TempDir folder("pellion-bands");
  struct Case {
    unsigned width, height, bpp;
    int flags;
    bool inBands;
  } cases[] = {
      {2480, 3508, 24, 0, true}, // an A4 colour scan: four bands
      {2048, 1100, 24, TIFF_DEFLATE, true},
      {2048, 1100, 24, TIFF_NONE, true},
      {2048, 1100, 24, TIFF_PACKBITS, true},
      {2500, 1700, 8, TIFF_LZW, true},
      {4000, 3000, 1, 0, false}, // CCITT group 4 writes the page as one strip
  };
  for (const Case& c : cases) {
    FreeImageBitmap page = PatternPage(c.width, c.height, c.bpp);
    const std::string banded = SaveTiffInBands(page.get(), c.flags);
    const std::string whole = SaveImageToBytes(FIF_TIFF, page.get(), c.flags);
    ASSERT_FALSE(banded.empty()) << c.bpp << " " << c.flags;
    EXPECT_EQ(banded != whole, c.inBands) << c.bpp << " " << c.flags;
    EXPECT_TRUE(SamePixels(banded, whole)) << c.bpp << " " << c.flags;
    EXPECT_EQ(TagsOf(banded, folder), TagsOf(whole, folder)) << c.bpp << " " << c.flags;
  }
  // A small page is one save.
  FreeImageBitmap small = PatternPage(300, 200, 24);
  EXPECT_EQ(SaveTiffInBands(small.get(), 0), SaveImageToBytes(FIF_TIFF, small.get(), 0));
}

TEST(TiffBands, BandsThatCannotBeJoinedAreRefused) {
  FreeImageBitmap page = PatternPage(100, 60, 24); // 27 rows a strip
  auto band = [&](unsigned top, unsigned bottom, int flags) {
    FreeImageBitmap view(Library().CreateView(page.get(), 0, top, 100, bottom));
    return SaveImageToBytes(FIF_TIFF, view.get(), flags);
  };
  std::string bigEndian = band(27, 60, 0);
  bigEndian.replace(0, 4, std::string("MM\0*", 4));
  const std::vector<std::string> cases[] = {
      {band(0, 10, 0), band(10, 60, 0)},                 // a first band of a part strip
      {band(0, 32, TIFF_JPEG), band(32, 60, TIFF_JPEG)}, // strips that share tables
      {band(0, 27, 0), bigEndian},
      {band(0, 27, 0), "not a TIFF file"},
      {},
  };
  for (const auto& bands : cases)
    EXPECT_THROW(JoinTiffBands(bands), EImageConversion) << bands.size();
  EXPECT_TRUE(SamePixels(JoinTiffBands({band(0, 27, 0), band(27, 54, 0), band(54, 60, 0)}),
                         SaveImageToBytes(FIF_TIFF, page.get(), 0)));
}

// Under a thread limit the helpers that could start, or the caller alone, write every band:
// the file is the one written without a limit, and nothing ends the process.
TEST(TiffBands, UnderAThreadLimitThePageIsWrittenAsWithout) {
  if (!test::IsTestChild()) {
    if (geteuid() != 0)
      GTEST_SKIP() << "making a user with a thread limit of its own needs root";
    auto child =
        test::RunTestCaseAsFreshUser("TiffBands.UnderAThreadLimitThePageIsWrittenAsWithout");
    EXPECT_TRUE(child.passed) << child.output;
    return;
  }
  FreeImageBitmap page = PatternPage(2480, 3508, 24);
  const std::string unlimited = SaveTiffInBands(page.get(), 0);
  ASSERT_FALSE(unlimited.empty());
  for (unsigned startable : {0u, 1u}) {
    test::ThreadLimit limit(startable);
    EXPECT_EQ(SaveTiffInBands(page.get(), 0), unlimited) << startable;
  }
}

} // namespace
