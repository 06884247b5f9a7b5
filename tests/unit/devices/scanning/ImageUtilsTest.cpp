/*
 * Tests the path of a scanned page. DecodeScannedPage turns the scanner's PNM bytes into a
 * FreeImage bitmap, ConvertImage reduces, rotates and encodes that bitmap, and helpers gather
 * several bitmaps into one TIFF or PDF file. Each encoded result is decoded again with
 * LoadImageFromBytes and inspected through the FreeImage library object, so the tests judge the
 * written file itself. Failures surface as EImageConversion, and the tests compare its texts.
 */
#include "devices/scanning/ImageUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "devices/scanning/ScanPdfWriter.h"
#include "devices/scanning/TiffPageJoiner.h"

using namespace pellion;

namespace {

// Every FreeImage call in these tests goes through this one object.
const FreeImageLibrary& Fi() {
  return FreeImageLibrary::Get();
}

// A grey PNM page with a horizontal ramp, as the scanner hands it over.
std::string GreyPnm(unsigned width, unsigned height) {
  // The comment line between the magic number and the size means the decoder has to skip PNM
  // comments.
  std::string pnm = "P5\n# SANE data follows\n" + std::to_string(width) + " " +
                    std::to_string(height) + "\n255\n";
  // Each row holds the same ramp, from 0 at x = 0 to 255 at the last column. The divisor width - 1
  // requires a width of at least 2. For width 64, x = 32 gives 32 * 255 / 63 = 129.
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x)
      pnm += static_cast<char>(x * 255 / (width - 1));
  return pnm;
}

// A failed decode is recorded as a test failure, and the empty bitmap is still returned.
FreeImageBitmap Decoded(const std::string& file) {
  FreeImageBitmap image = LoadImageFromBytes(file.data(), file.size());
  EXPECT_TRUE(image);
  return image;
}

} // namespace

// Dither values 0, 1 and 3 each reduce the 8-bit grey page to a 1-bit PNG.
TEST(ImageUtils, ReductionsGiveOneBitPages) {
  FreeImageBitmap page = DecodeScannedPage(GreyPnm(64, 8));
  ASSERT_EQ(Fi().GetBPP(page.get()), 8u);
  for (int dither : {0, 1, 3}) {
    FreeImageBitmap png = Decoded(ConvertImage(page.get(), FIF_PNG, {dither, 128}, 0, 0));
    EXPECT_EQ(Fi().GetBPP(png.get()), 1u) << dither;
  }
  // Past the library's last dithering method: refused, never handed to the library.
  for (int dither : {8, 1000})
    EXPECT_THROW(ConvertImage(page.get(), FIF_PNG, {dither, 128}, 0, 0), EImageConversion)
        << dither;
  // A negative dither skips the reduction, so the page stays 8 bits deep.
  FreeImageBitmap untouched = Decoded(ConvertImage(page.get(), FIF_PNG, {-1, 128}, 0, 0));
  EXPECT_EQ(Fi().GetBPP(untouched.get()), 8u);
  // Threshold 128: the ramp's left half is black, its right half white.
  FreeImageBitmap bits(Fi().Threshold(page.get(), 128));
  // In a 1-bit row the leftmost pixel is the top bit of byte 0, and pixel 63 is the low bit of
  // byte 7. The ramp is 0 at x = 0, below 128 and so black, and 255 at x = 63, which is white.
  BYTE left = 0, right = 0;
  const BYTE* line = Fi().GetScanLine(bits.get(), 0);
  left = line[0] >> 7;
  right = line[7] & 1;
  EXPECT_EQ(left, 0);
  EXPECT_EQ(right, 1);
}

TEST(ImageUtils, TurnsThePageBeforeEncoding) {
  FreeImageBitmap page = DecodeScannedPage(GreyPnm(100, 50));
  // 270 swaps width and height, so 100 x 50 becomes 50 x 100. -90 leaves the size as it was.
  FreeImageBitmap turned = Decoded(ConvertImage(page.get(), FIF_PNG, {}, 270, 0));
  EXPECT_EQ(Fi().GetWidth(turned.get()), 50u);
  EXPECT_EQ(Fi().GetHeight(turned.get()), 100u);
  FreeImageBitmap kept = Decoded(ConvertImage(page.get(), FIF_PNG, {}, -90, 0));
  EXPECT_EQ(Fi().GetWidth(kept.get()), 100u);
}

// With a dither of 0 the page is reduced to 1 bit, which JPEG cannot hold, so the call throws this
// exact text. With default settings the same page encodes, and the output starts with the JPEG
// start-of-image marker FF D8.
TEST(ImageUtils, AOneBitPageIsNoJpegAndSaysSo) {
  FreeImageBitmap page = DecodeScannedPage(GreyPnm(16, 16));
  try {
    ConvertImage(page.get(), FIF_JPEG, {0, 128}, 0, 90);
    FAIL() << "a 1-bit JPEG was written";
  } catch (const EImageConversion& error) {
    EXPECT_STREQ(error.what(), "A 1-bit image cannot be written as JPEG");
  }
  std::string jpeg = ConvertImage(page.get(), FIF_JPEG, {}, 0, 90);
  EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
}

// The header ends after its comment and gives no size. rfind at position 0 checks that the message
// starts with the fixed prefix, and more detail may follow it.
TEST(ImageUtils, AnUnreadablePageSaysWhy) {
  try {
    DecodeScannedPage("P5\n# SANE data follows\n");
    FAIL();
  } catch (const EImageConversion& error) {
    EXPECT_EQ(std::string(error.what())
                  .rfind("Could not convert scanned image to the specified output format: ", 0),
              0u);
  }
}

// Three copies of a 40 x 30 page, turned by 90 degrees, must come back as three pages, the first
// 30 wide. The memory wrapper owns the opened stream. The multi-bitmap and its locked page are
// released by hand, in the order lock, unlock, close. An empty list gives an empty string, not an
// empty TIFF.
TEST(ImageUtils, MultiPageTiffHoldsEveryPage) {
  FreeImageBitmap page = DecodeScannedPage(GreyPnm(40, 30));
  std::string tiff = ImagesToMultiPageTiff({page.get(), page.get(), page.get()}, {}, 90, 0);
  FreeImageMemory memory(
      Fi().OpenMemory(reinterpret_cast<BYTE*>(tiff.data()), static_cast<DWORD>(tiff.size())));
  FIMULTIBITMAP* multi = Fi().LoadMultiBitmapFromMemory(FIF_TIFF, memory.get(), 0);
  ASSERT_TRUE(multi);
  EXPECT_EQ(Fi().GetPageCount(multi), 3);
  FIBITMAP* first = Fi().LockPage(multi, 0);
  EXPECT_EQ(Fi().GetWidth(first), 30u); // turned
  Fi().UnlockPage(multi, first, FALSE);
  Fi().CloseMultiBitmap(multi, 0);
  EXPECT_TRUE(ImagesToMultiPageTiff({}, {}, 0, 0).empty());
}

TEST(ImageUtils, PdfPageSizesFollowTheResolution) {
  // Points are pixels * 72 / dpi, rounded half to even. 2480 pixels at 300 dpi is 595.2, giving
  // 595. 3508 pixels at 300 dpi is 841.92, giving 842.
  EXPECT_EQ(PdfPagePoints(2480, 300), 595);
  EXPECT_EQ(PdfPagePoints(3508, 300), 842);
  EXPECT_EQ(PdfPagePoints(2480, 96), 1860);
  EXPECT_EQ(PdfPagePoints(3508, 96), 2631);
  EXPECT_EQ(PdfPagePoints(1, 144), 0); // 0.5 rounds to even
  EXPECT_EQ(PdfPagePoints(3, 144), 2); // 1.5 too

  // 351 x 248 pixels at 30 dpi give 842.4 x 595.2 points, stored as 842 x 595, an A4 sheet on its
  // side.
  FreeImageBitmap landscape = DecodeScannedPage(GreyPnm(351, 248));
  std::string pdf = ScanImagesToPdf({landscape.get(), landscape.get()}, 30, 0, "T", 0);
  EXPECT_NE(pdf.find("/MediaBox [0 0 842 595]"), std::string::npos);
  EXPECT_NE(pdf.find("/Count 2"), std::string::npos);
  EXPECT_TRUE(ScanImagesToPdf({}, 30, 0, "", 0).empty());
}

TEST(ImageUtils, GeneratedTitleNamesTheLocalTime) {
  // mktime reads the fields as local time, and tm_isdst -1 lets the library decide daylight
  // saving, so the title shows 14-07-09 in any time zone. tm_mon counts from 0, so 2 is March.
  std::tm local{};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 5;
  local.tm_hour = 14;
  local.tm_min = 7;
  local.tm_sec = 9;
  local.tm_isdst = -1;
  std::time_t when = std::mktime(&local);
  EXPECT_EQ(ScanPdfTitle("", when), "Scan-2024-03-05-14-07-09");
  EXPECT_EQ(ScanPdfTitle("Given", when), "Given");
}

TEST(ScanPdfWriter, TextFromAPageCannotLeaveItsString) {
  // Each character is written as UTF-16BE hex after the FEFF mark. A closing parenthesis becomes
  // 0029 and cannot end a PDF literal, the two-byte UTF-8 sequence becomes 00E9, and the four-byte
  // one becomes the surrogate pair D83D DE00.
  EXPECT_EQ(TScanPdfWriter::TextString("a)"), "<FEFF00610029>");
  EXPECT_EQ(TScanPdfWriter::TextString("\xC3\xA9"), "<FEFF00E9>");
  EXPECT_EQ(TScanPdfWriter::TextString("\xF0\x9F\x98\x80"), "<FEFFD83DDE00>");
}

// For the bitmap (P4), grey (P5) and colour (P6) forms, a 13 x 5 page of patterned bytes is
// decoded both by DecodeScannedPage and by the library's own reader. Both bitmaps are widened to
// 24 bits and compared row by row. P4 has no maximum-value line, and its rows take 2 bytes because
// 13 bits round up to whole bytes. P6 rows take 3 bytes per pixel.
TEST(ImageUtils, ScannedPagesDecodeAsTheLibrarysPnmReaderReadsThem) {
  const unsigned width = 13, height = 5;
  struct Kind {
    const char* header;
    size_t rowBytes;
  } kinds[] = {{"P4\n# SANE data follows\n13 5\n", 2},
               {"P5\n# SANE data follows\n13 5\n255\n", 13},
               {"P6\n# SANE data follows\n13 5\n255\n", 39}};
  for (const Kind& kind : kinds) {
    std::string pnm = kind.header;
    for (size_t i = 0; i < kind.rowBytes * height; ++i)
      pnm += static_cast<char>(i * 37 + 11);
    FreeImageBitmap ours = DecodeScannedPage(pnm);
    FreeImageBitmap library = LoadImageFromBytes(pnm.data(), pnm.size());
    ASSERT_TRUE(ours && library) << kind.header;
    FreeImageBitmap a(Fi().ConvertTo24Bits(ours.get())), b(Fi().ConvertTo24Bits(library.get()));
    ASSERT_EQ(Fi().GetWidth(a.get()), width);
    for (unsigned y = 0; y < height; ++y)
      EXPECT_EQ(std::memcmp(Fi().GetScanLine(a.get(), y), Fi().GetScanLine(b.get(), y), width * 3),
                0)
          << kind.header << " row " << y;
  }
}

// A bare string, a second part that is not TIFF, a big-endian header and a 12-byte prefix all
// throw. An empty list gives an empty result rather than an error.
TEST(TiffPageJoiner, RefusesWhatItCannotJoin) {
  FreeImageBitmap page = DecodeScannedPage(GreyPnm(8, 4));
  std::string tiff = SaveImageToBytes(FIF_TIFF, page.get(), 0);
  std::string bigEndian = tiff;
  bigEndian.replace(0, 4, std::string("MM\0*", 4));
  const std::vector<std::string> cases[] = {
      {"not a TIFF file"}, {tiff, "P5 junk"}, {tiff, bigEndian}, {tiff.substr(0, 12)}};
  for (const auto& pages : cases)
    EXPECT_THROW(JoinTiffPages(pages), EImageConversion);
  EXPECT_TRUE(JoinTiffPages({}).empty());
}
