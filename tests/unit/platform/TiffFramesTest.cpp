// The frames of a TIFF file read one by one through views of the file, against the image
// library's own multi-page reader.
#include "platform/image/TiffFrames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "support/ImageFixtures.h"
#include "support/TestSupport.h"

using namespace pellion;
using namespace pellion::test;

namespace {

// The offset of frame `index`'s pointer to the next directory in a file of TiffDeclaring.
constexpr size_t kDeclaredFrameBytes = 2 + 9 * 12 + 4 + 16;
// Assumes TiffDeclaring puts the first directory at offset 8 and each frame's block right after
// the last: a 2-byte count, nine 12-byte entries, the 4-byte next pointer and 16 bytes more; frame
// 0's pointer is at 8 + 2 + 108 = 118, frame 3's at 8 + 3 * 130 + 110 = 508.
size_t NextPointerOf(size_t index) {
  return 8 + index * kDeclaredFrameBytes + 2 + 9 * 12;
}

TEST(TiffFrames, EachFrameIsTheOneTheLibraryLocks) {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  TempDir folder("tiffframes");
  const std::string path = folder / "frames.tif";
  MakeImage(path, {"red", "lime", "blue"}, 30, 20, 100);
  // Opened read-only through the library's own multi-page reader, the reference each frame is
  // compared with.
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
    // Only width * bpp / 8 bytes of each scan line are compared, leaving out the padding FreeImage
    // adds to reach its pitch.
    for (unsigned y = 0; y < fi.GetHeight(locked); ++y)
      EXPECT_EQ(std::memcmp(fi.GetScanLine(own.get(), y), fi.GetScanLine(locked, y),
                            fi.GetWidth(locked) * fi.GetBPP(locked) / 8),
                0);
    // With FIF_LOAD_NOPIXELS only the header is loaded, which must still report the frame's width.
    FreeImageBitmap header = frames.Load(i, FIF_LOAD_NOPIXELS);
    ASSERT_TRUE(header);
    EXPECT_EQ(fi.GetWidth(header.get()), fi.GetWidth(locked));
    // The shape read from the directory, which is checked before the pixels are decoded.
    const std::optional<ImageShape> shape = frames.Shape(i);
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->Width, fi.GetWidth(locked));
    EXPECT_EQ(shape->Height, fi.GetHeight(locked));
    EXPECT_GE(shape->BitsPerPixel, fi.GetBPP(locked));
    // FALSE: nothing is written back to the file.
    fi.UnlockPage(library.get(), locked, FALSE);
  }
  // Three frames are numbered 0 to 2, so 3 and -1 are both out of range and give no bitmap or
  // shape.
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
  // The first directory starts at offset 8 with its 2-byte entry count, so offset 10 is the tag of
  // the first entry.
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
    // Every case rewrites the same file before a new TiffFrames reads it.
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
    // A file that is no TIFF is not handed to the library.
    if (c.frames == 0)
      continue;
    FreeImageMultiBitmap library(fi.OpenMultiBitmap(FIF_TIFF, path.c_str(), FALSE, TRUE, FALSE, 0));
    ASSERT_TRUE(library);
    EXPECT_EQ(fi.GetPageCount(library.get()), c.frames);
  }
}

} // namespace

namespace {

// One frame of `width` x `height` with the entries given (tag, type, values) besides its size,
// its strips of `rowsPerStrip` rows (offsets and byte counts written here; `shortBy` bytes
// fewer counted for the last) and the pixels `samples` a pixel, in the byte order asked for.
struct FrameEntry {
  uint16_t tag, type;
  std::vector<uint32_t> values; // a RATIONAL's numerator and denominator
};
// The file is laid out as header, the one directory, its values longer than four bytes, then the
// pixels; the next-directory pointer is 0.
std::string OneFrame(uint32_t width, uint32_t height, int samples, uint32_t rowsPerStrip,
                     std::vector<FrameEntry> entries, bool bigEndian = false, int shortBy = 0) {
  auto number = [&](uint32_t value, int bytes) {
    return bigEndian ? BigEndian(value, bytes) : LittleEndian(value, bytes);
  };
  // Strips rounded up: 7 rows in strips of 2 give 4 strips, the last holding one row.
  const uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
  // Each sample is one byte, so a row is width * samples bytes.
  const uint32_t rowBytes = width * samples;
  // The TIFF size and strip tags: ImageWidth, ImageLength, SamplesPerPixel, RowsPerStrip,
  // StripOffsets and StripByteCounts, the last two filled in below once the offsets are known.
  entries.push_back({256, 4, {width}});
  entries.push_back({257, 4, {height}});
  entries.push_back({277, 3, {static_cast<uint32_t>(samples)}});
  entries.push_back({278, 4, {rowsPerStrip}});
  entries.push_back({273, 4, std::vector<uint32_t>(strips)});
  entries.push_back({279, 4, std::vector<uint32_t>(strips)});
  // TIFF directories list their entries in ascending tag order.
  std::sort(entries.begin(), entries.end(),
            [](const FrameEntry& a, const FrameEntry& b) { return a.tag < b.tag; });
  const uint32_t directorySize = 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
  auto bytesOf = [](const FrameEntry& e) {
    // SHORT (type 3) values take 2 bytes, LONG values and RATIONAL parts 4 each, so a RATIONAL's
    // pair takes 8.
    return e.type == 3 ? 2 * e.values.size() : 4 * e.values.size();
  };
  // Out-of-line values start right after the directory and the pixels after all of them; this sum
  // walks the entries in the same order the writing loop below appends their data, so the offsets
  // agree.
  uint32_t values = 8 + directorySize, pixels = values;
  for (const FrameEntry& e : entries)
    pixels += bytesOf(e) > 4 ? static_cast<uint32_t>(bytesOf(e)) : 0;
  for (FrameEntry& e : entries)
    for (uint32_t i = 0; i < strips; ++i) {
      // Rows in strip i; with 7 rows in strips of 2 the last strip gets 7 - 6 = 1.
      const uint32_t rows = std::min(rowsPerStrip, height - i * rowsPerStrip);
      if (e.tag == 273)
        e.values[i] = pixels + i * rowsPerStrip * rowBytes;
      else if (e.tag == 279)
        e.values[i] = rows * rowBytes - (i + 1 == strips ? shortBy : 0);
    }
  // "II" or "MM" for the byte order, 42, and the first directory's offset 8.
  std::string file = (bigEndian ? "MM" : "II") + number(42, 2) + number(8, 4);
  std::string outOfLine;
  file += number(static_cast<uint32_t>(entries.size()), 2);
  for (const FrameEntry& e : entries) {
    std::string data;
    for (uint32_t v : e.values)
      data += number(v, e.type == 3 ? 2 : 4);
    file += number(e.tag, 2) + number(e.type, 2) +
            number(static_cast<uint32_t>(e.type == 5 ? 1 : e.values.size()), 4);
    // Values over four bytes go out of line at the next free offset; shorter ones sit in the
    // entry, padded with zeros to four bytes.
    if (data.size() > 4) {
      file += number(values + static_cast<uint32_t>(outOfLine.size()), 4);
      outOfLine += data;
    } else {
      file += data + std::string(4 - data.size(), '\0');
    }
  }
  file += number(0, 4) + outOfLine;
  for (uint32_t i = 0; i < rowBytes * height; ++i)
    file += static_cast<char>(i * 37 + 11);
  return file;
}

} // namespace

// Plain frames read row by row give what the library decodes, at the resolution the library
// records; frames whose bytes are not the page's samples as they stand are left to the library.
TEST(TiffFrames, PlainFramesReadAsTheLibraryDecodesThem) {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  TempDir folder("tiffframes");
  // Photometric interpretation 1 (black is zero) and 2 (RGB), with 8 bits per sample given once or
  // per channel.
  const FrameEntry grey{262, 3, {1}}, rgb{262, 3, {2}}, bits8{258, 3, {8}},
      bits888{258, 3, {8, 8, 8}};
  auto inch = [](uint32_t x, uint32_t y) {
    // Equal X and Y resolution in pixels per inch (resolution unit 2).
    return std::vector<FrameEntry>{{282, 5, {x, 1}}, {283, 5, {y, 1}}, {296, 3, {2}}};
  };
  auto with = [](std::vector<FrameEntry> entries, std::vector<FrameEntry> more) {
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
  };
  struct Case {
    const char* name;
    std::string file;
    bool plain;
  } cases[] = {
      {"grey, no resolution", OneFrame(3, 2, 1, 2, {grey, bits8}), true},
      {"grey in strips of two rows at 150 dpi",
       OneFrame(5, 7, 1, 2, with({grey, bits8}, inch(150, 150))), true},
      {"grey, one strip for more rows", OneFrame(4, 3, 1, 100, {grey, bits8}), true},
      {"colour in centimetres",
       OneFrame(4, 5, 3, 2,
                {rgb, bits888, {282, 5, {11811, 100}}, {283, 5, {4000, 100}}, {296, 3, {3}}}),
       true},
      {"colour, one bits value", OneFrame(3, 3, 3, 1, {rgb, bits8}), true},
      {"resolution without unit",
       OneFrame(2, 2, 1, 1, {grey, bits8, {282, 5, {150, 1}}, {283, 5, {150, 1}}, {296, 3, {1}}}),
       true},
      {"across only", OneFrame(2, 2, 1, 1, {grey, bits8, {282, 5, {200, 1}}}), true},
      {"zero denominator",
       OneFrame(2, 2, 1, 1, {grey, bits8, {282, 5, {200, 0}}, {283, 5, {200, 1}}}), true},
      {"thirds", OneFrame(2, 2, 1, 1, {grey, bits8, {282, 5, {1, 3}}, {283, 5, {7, 9}}}), true},
      {"big-endian colour", OneFrame(6, 4, 3, 3, {rgb, bits888}, true), true},
      {"white is zero", OneFrame(3, 2, 1, 2, {{262, 3, {0}}, bits8}), false},
      {"packed bits", OneFrame(3, 2, 1, 2, {grey, bits8, {259, 3, {32773}}}), false},
      {"bits in reverse order", OneFrame(3, 2, 1, 2, {grey, bits8, {266, 3, {2}}}), false},
      {"bottom row first", OneFrame(3, 2, 1, 2, {grey, bits8, {274, 3, {4}}}), false},
      {"16-bit grey", OneFrame(3, 2, 1, 2, {grey, {258, 3, {16}}}), false},
      {"planes", OneFrame(3, 2, 3, 2, {rgb, bits888, {284, 3, {2}}}), false},
      {"alpha", OneFrame(3, 2, 4, 2, {rgb, {258, 3, {8, 8, 8, 8}}, {338, 3, {2}}}), false},
      {"unit none without resolution", OneFrame(3, 2, 1, 2, {grey, bits8, {296, 3, {1}}}), true},
      {"unit none, a resolution of 0",
       OneFrame(2, 2, 1, 1, {grey, bits8, {282, 5, {0, 1}}, {283, 5, {150, 1}}, {296, 3, {1}}}),
       false},
      {"last strip short", OneFrame(3, 4, 1, 2, {grey, bits8}, false, 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder / "frame.tif";
    WriteFile(path, c.file);
    TiffFrames frames(path);
    ASSERT_EQ(frames.Count(), 1);
    // Plain gives a description only for frames whose bytes can be read as they stand; every other
    // case must get none.
    const std::optional<TiffFrames::PlainFrame> plain = frames.Plain(0);
    ASSERT_EQ(plain.has_value(), c.plain);
    if (!plain)
      continue;
    // The library's decode of the same frame is the reference for shape, resolution and pixels.
    FreeImageBitmap library = frames.Load(0, 0);
    ASSERT_TRUE(library);
    const unsigned width = fi.GetWidth(library.get()), height = fi.GetHeight(library.get());
    EXPECT_EQ(plain->Shape.Width, width);
    EXPECT_EQ(plain->Shape.Height, height);
    EXPECT_EQ(plain->Shape.BitsPerPixel, fi.GetBPP(library.get()));
    // Grey holds exactly when the library sees a black-is-zero image.
    EXPECT_EQ(plain->Shape.Grey, fi.GetColorType(library.get()) == FIC_MINISBLACK);
    EXPECT_EQ(plain->DotsPerMeterX, fi.GetDotsPerMeterX(library.get()));
    EXPECT_EQ(plain->DotsPerMeterY, fi.GetDotsPerMeterY(library.get()));
    std::vector<uint8_t> row(plain->RowBytes);
    for (unsigned y = 0; y < height; ++y) {
      ASSERT_TRUE(frames.ReadRow(*plain, y, row.data()));
      // FreeImage stores rows bottom-up, so file row y is scan line height - 1 - y.
      const BYTE* decoded = fi.GetScanLine(library.get(), height - 1 - y);
      for (unsigned x = 0; x < width; ++x) {
        if (plain->Shape.Grey) {
          EXPECT_EQ(row[x], decoded[x]) << x << ", " << y;
          continue;
        }
        // The plain row is in red, green, blue order; the decoded pixel's channels are found
        // through the FI_RGBA offsets, which depend on the platform's byte order.
        EXPECT_EQ(row[3 * x], decoded[3 * x + FI_RGBA_RED]) << x << ", " << y;
        EXPECT_EQ(row[3 * x + 1], decoded[3 * x + FI_RGBA_GREEN]) << x << ", " << y;
        EXPECT_EQ(row[3 * x + 2], decoded[3 * x + FI_RGBA_BLUE]) << x << ", " << y;
      }
    }
    // Row index height is one past the last row and is refused.
    EXPECT_FALSE(frames.ReadRow(*plain, height, row.data()));
  }
  // The one-frame file has no frame 1.
  EXPECT_FALSE(TiffFrames(folder / "frame.tif").Plain(1));
}
