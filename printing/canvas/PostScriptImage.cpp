#include "printing/canvas/PostScriptImage.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

namespace pellion {

namespace {

// Lines of the ASCII85 text; a line never starts with "%", which a DSC reader could take for
// one of its comments.
constexpr size_t kLineLength = 100;
// Compressed output is handed on in pieces of this size at most.
constexpr size_t kPackedPiece = 1 << 18;
// Images of at most this many samples are compressed with the smallest state; those of a few
// samples are stored as they stand, as compressing them (building its code trees) cost a tiny
// image more than all else of its encoding and gained nothing.
constexpr size_t kSmallImageSamples = 4096, kTinyImageSamples = 64;

class Ascii85Writer {
public:
  explicit Ascii85Writer(std::string& out) : out_(out) {}

  void Write(const uint8_t* data, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      group_ = group_ << 8 | data[i];
      if (++filled_ == 4) {
        EmitGroup(4);
        group_ = 0;
        filled_ = 0;
      }
    }
  }

  void Finish() {
    if (filled_ > 0) {
      group_ <<= 8 * (4 - filled_);
      EmitGroup(filled_);
    }
    Put('~');
    Put('>');
    out_ += '\n';
  }

private:
  void Put(char c) {
    if (column_ == kLineLength) {
      out_ += '\n';
      column_ = 0;
    }
    if (column_ == 0 && c == '%') {
      out_ += ' ';
      ++column_;
    }
    out_ += c;
    ++column_;
  }

  void EmitGroup(int bytes) {
    if (bytes == 4 && group_ == 0) {
      Put('z');
      return;
    }
    char digits[5];
    uint32_t value = group_;
    for (int i = 4; i >= 0; --i) {
      digits[i] = static_cast<char>('!' + value % 85);
      value /= 85;
    }
    for (int i = 0; i <= bytes; ++i)
      Put(digits[i]);
  }

  std::string& out_;
  uint32_t group_ = 0;
  int filled_ = 0;
  size_t column_ = 0;
};

bool IsGrey(const ArgbBitmap& bitmap) {
  const uint32_t* pixel = bitmap.Data();
  const size_t count = static_cast<size_t>(bitmap.Width()) * bitmap.Height();
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = pixel[i];
    if (((p >> 16) & 0xFF) != (p & 0xFF) || ((p >> 8) & 0xFF) != (p & 0xFF))
      return false;
  }
  return true;
}

} // namespace

bool IsOpaque(const ArgbBitmap& bitmap) {
  if (bitmap.Opaque())
    return true;
  const uint32_t* pixel = bitmap.Data();
  const size_t count = static_cast<size_t>(bitmap.Width()) * bitmap.Height();
  for (size_t i = 0; i < count; ++i)
    if ((pixel[i] >> 24) != 0xFF)
      return false;
  return true;
}

TPostScriptImage EncodePostScriptImage(int32_t width, int32_t height, bool grey,
                                       const TImageRows& row) {
  TPostScriptImage image;
  if (width < 1 || height < 1)
    return image;
  image.Width = width;
  image.Height = height;
  const std::string w = std::to_string(width), h = std::to_string(height);
  std::string& out = image.Code;
  // Smoothed when scaled, as the surface writes an image that is painted with cairo's default
  // filter (the canvas paints every image with it): a small image enlarged prints without hard
  // squares, a photo without stair-steps.
  out = w + " " + h + " scale " + (grey ? "/DeviceGray" : "/DeviceRGB") +
        " setcolorspace\n<< /ImageType 1 /Width " + w + " /Height " + h +
        " /BitsPerComponent 8 /Decode [" + (grey ? "0 1" : "0 1 0 1 0 1") + "] /ImageMatrix [" + w +
        " 0 0 -" + h + " 0 " + h +
        "]\n/Interpolate true /DataSource currentfile /ASCII85Decode filter /FlateDecode filter "
        ">> image\n";

  const size_t rowBytes = static_cast<size_t>(width) * (grey ? 1 : 3);
  const size_t samples = rowBytes * static_cast<size_t>(height);
  z_stream zip{};
  // Run-length matches only: page images are runs of paper and ink or photographs, in which the
  // search for longer matches finds little and took most of the time of a page. A small image
  // (a frame of a few pixels) gets the smallest state, whose set-up would otherwise cost more
  // than its compression: run-length matches need no window to speak of.
  const bool small = samples <= kSmallImageSamples;
  const int level = samples <= kTinyImageSamples ? Z_NO_COMPRESSION : Z_BEST_SPEED;
  if (deflateInit2(&zip, level, Z_DEFLATED, small ? 9 : 15, small ? 1 : 8, Z_RLE) != Z_OK)
    throw std::runtime_error("The page image cannot be compressed");
  // Also when a row's reader raises (its page has gone).
  struct EndDeflate {
    z_stream& zip;
    ~EndDeflate() { deflateEnd(&zip); }
  } endDeflate{zip};
  Ascii85Writer text(out);
  // Room for the code of samples that do not compress (a quarter more for ASCII85, one line
  // break in a hundred): the text never moves while it grows, and the pages of the room that
  // compression leaves unused are never touched.
  out.reserve(out.size() + samples + samples / 4 + samples / 64 + 4096);
  const size_t packedSize = std::min<size_t>(kPackedPiece, deflateBound(&zip, samples));
  auto packed = std::make_unique_for_overwrite<uint8_t[]>(packedSize);
  auto pump = [&](int flush) {
    do {
      zip.next_out = packed.get();
      zip.avail_out = static_cast<uInt>(packedSize);
      deflate(&zip, flush);
      text.Write(packed.get(), packedSize - zip.avail_out);
    } while (zip.avail_out == 0);
  };
  for (int32_t y = 0; y < height; ++y) {
    zip.next_in = const_cast<uint8_t*>(row(y));
    zip.avail_in = static_cast<uInt>(rowBytes);
    pump(Z_NO_FLUSH);
  }
  pump(Z_FINISH);
  text.Finish();
  return image;
}

TPostScriptImage EncodePostScriptImage(const ArgbBitmap& bitmap) {
  if (bitmap.Empty())
    return {};
  const bool grey = IsGrey(bitmap);
  const int32_t width = bitmap.Width();
  std::vector<uint8_t> samples(static_cast<size_t>(width) * (grey ? 1 : 3));
  return EncodePostScriptImage(width, bitmap.Height(), grey, [&](int32_t y) {
    const uint32_t* pixel = bitmap.Data() + static_cast<size_t>(y) * width;
    uint8_t* sample = samples.data();
    if (grey) {
      for (int32_t x = 0; x < width; ++x)
        *sample++ = static_cast<uint8_t>(pixel[x]);
    } else {
      for (int32_t x = 0; x < width; ++x) {
        const uint32_t p = pixel[x];
        *sample++ = static_cast<uint8_t>(p >> 16);
        *sample++ = static_cast<uint8_t>(p >> 8);
        *sample++ = static_cast<uint8_t>(p);
      }
    }
    return samples.data();
  });
}

} // namespace pellion
