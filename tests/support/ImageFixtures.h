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

// An 8-bit RGB PSD of `channels` channels, run-length packed, with its table of run lengths and
// its rows of one level, or ending right before that table (40 bytes). Rows of 128 pixels at most.
std::string RunLengthPsd(uint32_t channels, uint32_t width, uint32_t height, bool withData);

// A ZIP archive with these (name, content) entries.
void MakeZip(const std::string& path,
             const std::vector<std::pair<std::string, std::string>>& entries);

} // namespace pellion::test
