#pragma once
// Images and archives made for a test: uniform images with ImageMagick, ZIP archives with libzip.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pellion::test {

// One frame per colour ("red", "lime", ...), each width x height at `dpi`, into one file whose
// extension picks the format (a .tif holds them all as pages).
void MakeImage(const std::string& path, const std::vector<std::string>& colours, int width,
               int height, int dpi);

// `value` as `bytes` bytes, the highest first or the lowest first (file headers).
std::string BigEndian(uint32_t value, int bytes);
std::string LittleEndian(uint32_t value, int bytes);

// Frames of (width, height) pixels as their headers declare them, with the pixel data of a few
// pixels at most: a reader that decodes before it checks the size allocates the whole frame.
using FrameSizes = std::vector<std::pair<uint32_t, uint32_t>>;
// 8-bit grey, uncompressed, one strip a frame.
std::string TiffDeclaring(const FrameSizes& frames);
// Two colours; every frame's data one pixel.
std::string GifDeclaring(const FrameSizes& frames);

// A chunk of a PNG or an MNG: its length, type, data and check sum.
std::string PngChunk(const std::string& type, const std::string& data);
// A JPEG marker segment, and one quantisation table of ones (the decoder's standard Huffman
// tables stand for missing ones).
std::string JpegSegment(uint8_t marker, const std::string& body);
std::string JpegQuantisation();
// An MNG of one JPEG image, whose frame and image header say side x side and whose JPEG
// declares jpegWidth x jpegHeight colour pixels and holds none (the library decodes the JPEG's
// size, and makes up what is missing).
std::string MngOfAJpeg(uint32_t side, uint32_t jpegWidth, uint32_t jpegHeight);
// A PICT of a side x side frame that draws 8-bit PackBitsRects of these sides, with their rows
// (at most 128 a row) or without.
struct PictRect {
  uint32_t Side;
  bool WithRows;
};
std::string PictDrawing(uint32_t side, const std::vector<PictRect>& rects);
// Both a 16 x 16 frame whose image is 30000 x 30000, without its pixels.
std::string MngOfAHugeJpeg();
std::string PictOfAHugeRect();

// An 8-bit RGB PSD of `channels` channels, run-length packed, with its table of run lengths and
// its rows of one level, or ending right before that table (40 bytes). Rows of 128 pixels at most.
std::string RunLengthPsd(uint32_t channels, uint32_t width, uint32_t height, bool withData);

// A ZIP archive with these (name, content) entries.
void MakeZip(const std::string& path,
             const std::vector<std::pair<std::string, std::string>>& entries);

} // namespace pellion::test
