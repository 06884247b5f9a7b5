// The sizes that image headers declare, read without decoding for the formats whose reader in
// the image library would decode every pixel first.
#include "platform/image/ImageHeader.h"

#include <gtest/gtest.h>

#include "platform/InputLimits.h"
#include "platform/image/ImageConversion.h"
#include "support/ImageFixtures.h"
#include "support/TestSupport.h"

using namespace pellion;
using namespace pellion::test;

namespace {

std::string Zeros(size_t count) {
  return std::string(count, '\0');
}

std::string J2kDeclaring(uint32_t width, uint32_t height) {
  return BigEndian(0xFF4F, 2) + BigEndian(0xFF51, 2) + BigEndian(41, 2) + BigEndian(0, 2) +
         BigEndian(width + 7, 4) + BigEndian(height + 9, 4) + BigEndian(7, 4) + BigEndian(9, 4) +
         BigEndian(width, 4) + BigEndian(height, 4) + Zeros(8) + BigEndian(1, 2) + "\x07\x01\x01";
}

struct HeaderCase {
  std::string name;
  FREE_IMAGE_FORMAT format;
  std::string file;
  DeclaredSize declared;
};

std::vector<HeaderCase> HeaderCases() {
  const uint32_t n = 30000;
  return {
      {"huge.gif", FIF_GIF, GifDeclaring({{n, n}}), {n, n}},
      {"huge.sgi",
       FIF_SGI,
       BigEndian(474, 2) + std::string("\x00\x01", 2) + BigEndian(2, 2) + BigEndian(n, 2) +
           BigEndian(n, 2) + BigEndian(1, 2) + Zeros(500),
       {n, n}},
      {"huge.dds",
       FIF_DDS,
       "DDS " + LittleEndian(124, 4) + LittleEndian(0x1007, 4) + LittleEndian(n, 4) +
           LittleEndian(n, 4) + Zeros(108),
       {n, n}},
      {"huge.wbmp", FIF_WBMP, std::string("\x00\x00\x81\xea\x30\x81\xea\x30", 8), {n, n}},
      {"huge.xbm",
       FIF_XBM,
       "#define huge_width 30000\n#define huge_height 30000\nstatic char huge_bits[] = {\n0x00 "
       "};\n",
       {n, n}},
      {"huge.iff",
       FIF_IFF,
       "FORM" + BigEndian(32, 4) + "ILBM" + "BMHD" + BigEndian(20, 4) + BigEndian(n, 2) +
           BigEndian(n, 2) + Zeros(16),
       {n, n}},
      // A small bitmap header first, the one the library decodes at after it.
      {"two.iff",
       FIF_IFF,
       "FORM" + BigEndian(60, 4) + "ILBM" + "BMHD" + BigEndian(20, 4) + BigEndian(16, 2) +
           BigEndian(16, 2) + Zeros(16) + "BMHD" + BigEndian(20, 4) + BigEndian(n, 2) +
           BigEndian(n, 2) + Zeros(16),
       {n, n}},
      {"huge.pict",
       FIF_PICT,
       Zeros(514) + BigEndian(0, 4) + BigEndian(n, 2) + BigEndian(n, 2) + BigEndian(0x0011, 2) +
           BigEndian(0x02FF, 2) + Zeros(32),
       {n, n}},
      // The size after a long comment: a header read to its end, not to a count of lines.
      {"comments.xbm",
       FIF_XBM,
       [] {
         std::string comment;
         for (int i = 0; i < 150; ++i)
           comment += "/* line " + std::to_string(i) + " of a comment */\n";
         return comment;
       }() +
           "#define huge_width 30000\n#define huge_height 30000\nstatic char huge_bits[] = {\n"
           "0x00 };\n",
       {n, n}},
      {"huge.j2k", FIF_J2K, J2kDeclaring(n, n), {n, n}},
      {"huge.jp2",
       FIF_JP2,
       BigEndian(12, 4) + "jP  " + BigEndian(0x0D0A870A, 4) + BigEndian(20, 4) + "ftyp" + "jp2 " +
           BigEndian(0, 4) + "jp2 " + BigEndian(0, 4) + "jp2c" + J2kDeclaring(n, n),
       {n, n}},
      {"huge.mng",
       FIF_MNG,
       std::string("\x8aMNG\r\n\x1a\n", 8) + BigEndian(28, 4) + "MHDR" + BigEndian(n, 4) +
           BigEndian(n, 4) + Zeros(20) + Zeros(4) + BigEndian(13, 4) + "IHDR" + BigEndian(n, 4) +
           BigEndian(n, 4) + Zeros(5) + Zeros(4),
       {n, n}},
      // What the library decodes, beyond the first header: the JPEG inside, the pixel map drawn.
      {"huge-jpeg.mng", FIF_MNG, MngOfAHugeJpeg(), {n, n}},
      {"huge-rect.pict", FIF_PICT, PictOfAHugeRect(), {n, n}},
  };
}

TEST(ImageHeader, HeadersDeclaringTooManyPixelsAreRefusedWithoutDecoding) {
  TempDir folder("headers");
  for (const HeaderCase& c : HeaderCases()) {
    SCOPED_TRACE(c.name);
    const std::string path = folder / c.name;
    WriteFile(path, c.file);
    // The library takes the file for what it is, so the check is the one its printing runs.
    EXPECT_EQ(ReadableFormatOf(path), c.format);
    EXPECT_EQ(ReadDeclaredFrameSizes(c.format, path), std::vector<DeclaredSize>{c.declared});
    EXPECT_THROW(CheckDeclaredSize(c.format, path), EBitmapTooLarge);
  }
}

// Files the library writes (its code stream writer fails here) or reads itself: their headers are
// read as the library reads them.
TEST(ImageHeader, SizesAreTheOnesTheLibraryDecodes) {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  TempDir folder("headers");
  FreeImageBitmap colour(fi.Allocate(37, 23, 24, 0, 0, 0));
  FreeImageBitmap grey(fi.ConvertTo8Bits(colour.get()));
  FreeImageBitmap bits(fi.Threshold(colour.get(), 128));
  struct Written {
    std::string name;
    FREE_IMAGE_FORMAT format;
    std::string file;
  } written[] = {
      {"small.gif", FIF_GIF, SaveImageToBytes(FIF_GIF, grey.get())},
      {"small.wbmp", FIF_WBMP, SaveImageToBytes(FIF_WBMP, bits.get())},
      {"small.xbm", FIF_XBM,
       "#define small_width 37\n#define small_height 23\nstatic char small_bits[] = {\n" +
           [] {
             std::string bytes;
             for (int i = 0; i < 5 * 23; ++i)
               bytes += "0x00, ";
             return bytes;
           }() +
           "};\n"},
      // The JPEG's size, not its image header's; the first pixel map drawn (the library's
      // image), not the frame or a later one.
      {"jpeg.mng", FIF_MNG, MngOfAJpeg(16, 37, 23)},
      // A width in more bytes than its value needs, which the library keeps in 16 bits.
      {"long-number.wbmp", FIF_WBMP,
       std::string("\x00\x00\x81\x80\x80\x80\x80\x80\x0a\x0b", 10) + Zeros(22)},
      {"rects.pict", FIF_PICT, PictDrawing(16, {{20, true}, {30000, false}})},
  };
  for (const Written& w : written) {
    SCOPED_TRACE(w.name);
    ASSERT_FALSE(w.file.empty());
    const std::string path = folder / w.name;
    WriteFile(path, w.file);
    FreeImageBitmap decoded(fi.Load(w.format, path.c_str(), 0));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(
        ReadDeclaredFrameSizes(w.format, path),
        (std::vector<DeclaredSize>{{fi.GetWidth(decoded.get()), fi.GetHeight(decoded.get())}}));
  }
}

// Frame by frame, in the library's page order, through the library's headers where it can stop
// there and through ours elsewhere.
TEST(ImageHeader, EachFrameOfAMultiPageFileIsCheckedOnItsOwn) {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  TempDir folder("headers");
  const FrameSizes frames = {{4, 4}, {30000, 30000}, {5, 3}};
  for (auto [name, file] : {std::pair{"frames.gif", GifDeclaring(frames)},
                            std::pair{"frames.tif", TiffDeclaring(frames)}}) {
    SCOPED_TRACE(name);
    const std::string path = folder / name;
    WriteFile(path, file);
    const FREE_IMAGE_FORMAT format = ReadableFormatOf(path);
    FreeImageMultiBitmap opened(fi.OpenMultiBitmap(format, path.c_str(), FALSE, TRUE, FALSE, 0));
    ASSERT_TRUE(opened);
    EXPECT_EQ(fi.GetPageCount(opened.get()), 3);
    DeclaredFrameSizes sizes(format, path);
    EXPECT_NO_THROW(sizes.Check(0));
    EXPECT_THROW(sizes.Check(1), EBitmapTooLarge);
    EXPECT_NO_THROW(sizes.Check(2));
    EXPECT_NO_THROW(CheckDeclaredSize(format, path)); // a single load decodes the first only
  }
}

// Fails closed: a header that cannot be read, or a frame that the header reading did not list,
// is refused instead of being decoded unchecked.
TEST(ImageHeader, HeadersThatCannotBeReadAndFramesNotListedAreRefused) {
  TempDir folder("headers");
  std::string longComment;
  for (int i = 0; i <= kMaxXbmHeaderLines; ++i)
    longComment += "/* */\n";
  const std::string late = folder / "late.xbm";
  WriteFile(late, longComment + "#define late_width 30000\n#define late_height 30000\n");
  EXPECT_THROW(CheckDeclaredSize(FIF_XBM, late), EUnreadableHeader);
  // A WBMP with extension headers, which the library reads otherwise than they are described.
  const std::string extended = folder / "extended.wbmp";
  WriteFile(extended, std::string("\x00\x80\x00\x0a\x0b", 5) + Zeros(22));
  EXPECT_THROW(CheckDeclaredSize(FIF_WBMP, extended), EUnreadableHeader);
  // An MNG chunk longer than the file: the library reads chunks whole, at their length.
  const std::string longChunk = folder / "long-chunk.mng";
  const std::string mng = MngOfAJpeg(16, 16, 16);
  WriteFile(longChunk, mng.substr(0, 8 + 12 + 28) + BigEndian(0xB0000000, 4) + mng.substr(52));
  EXPECT_THROW(CheckDeclaredSize(FIF_MNG, longChunk), EUnreadableHeader);
  const std::string truncated = folder / "truncated.gif";
  WriteFile(truncated, "GIF89a");
  EXPECT_THROW(CheckDeclaredSize(FIF_GIF, truncated), EUnreadableHeader);

  // A PSD whose rows are packed and that ends before their lengths; the same with them decodes.
  const std::string cut = folder / "cut.psd";
  WriteFile(cut, RunLengthPsd(4, 10000, 10000, false));
  EXPECT_THROW(CheckDeclaredSize(FIF_PSD, cut), EUnreadableHeader);
  const std::string whole = folder / "whole.psd";
  WriteFile(whole, RunLengthPsd(4, 5, 3, true));
  EXPECT_NO_THROW(CheckDeclaredSize(FIF_PSD, whole));
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  FreeImageBitmap decoded(fi.Load(FIF_PSD, whole.c_str(), 0));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(fi.GetWidth(decoded.get()), 5u);

  const FrameSizes frames = {{4, 4}, {5, 3}};
  for (auto [name, file] :
       {std::pair{"two.gif", GifDeclaring(frames)}, std::pair{"two.tif", TiffDeclaring(frames)}}) {
    SCOPED_TRACE(name);
    const std::string path = folder / name;
    WriteFile(path, file);
    DeclaredFrameSizes sizes(ReadableFormatOf(path), path);
    EXPECT_NO_THROW(sizes.Check(1));
    EXPECT_THROW(sizes.Check(2), EUnreadableHeader);
  }
}

// What one image holds at once, from its header: a real large photo prints, also turned; a
// small file that declares a huge grey image does not, unless it can go from its rows.
TEST(ImageHeader, MemoryOfOneImageIsBoundedBeforeItIsDecoded) {
  const ImageShape photo{12000, 8400, 24}, grey{20000, 20000, 8, FIT_BITMAP, true};
  struct Case {
    const char* name;
    ImageShape shape;
    bool grayscale;
    int angle;
    bool fromRows;
    bool prints;
  } cases[] = {
      {"100-megapixel colour photo", photo, false, 0, false, true},
      {"the photo turned", photo, false, 90, false, true},
      {"the photo made grey", photo, true, 0, false, true},
      {"the photo as a frame, made grey and turned", photo, true, 270, true, true},
      {"an A4 scan at 600 dpi, turned", {4960, 7016, 8, FIT_BITMAP, true}, false, 90, true, true},
      {"20000 x 20000 grey", grey, false, 0, false, false},
      {"20000 x 20000 grey, from its rows", grey, false, 0, true, true},
      {"20000 x 20000 grey, turned", grey, false, 90, true, false},
      {"20000 x 20000 black and white", {20000, 20000, 1}, false, 0, true, false},
      {"16 bits a channel", {12000, 8400, 64, FIT_RGBA16}, false, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PeakImageMemory(c.shape, c.grayscale, c.angle, c.fromRows) <= kMaxDecodeMemory,
              c.prints);
    if (c.prints) {
      EXPECT_NO_THROW(CheckImageMemory(c.shape, c.grayscale, c.angle, c.fromRows));
    } else {
      EXPECT_THROW(CheckImageMemory(c.shape, c.grayscale, c.angle, c.fromRows), EBitmapTooLarge);
    }
  }
}

} // namespace
