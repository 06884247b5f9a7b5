/*
 * Builds test files: real images through ImageMagick's convert and ZIP archives through libzip. It
 * also assembles TIFF, GIF, MNG, PICT and PSD bytes by hand, whose headers declare sizes far
 * beyond the pixel data they carry. BigEndian and LittleEndian supply every multi-byte header
 * field. PngChunk frames the MNG's chunks, and JpegSegment builds the JPEG held in one of them.
 */
#include "support/ImageFixtures.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "platform/Process.h"

namespace pellion::test {

void MakeImage(const std::string& path, const std::vector<std::string>& colours, int width,
               int height, int dpi) {
  // Width 4, height 2, colours {red, lime}, dpi 300 and path a.tif give: -units PixelsPerInch
  // -size 4x2 xc:red xc:lime -density 300 a.tif.
  std::vector<std::string> args = {"-units", "PixelsPerInch", "-size",
                                   std::to_string(width) + "x" + std::to_string(height)};
  for (const std::string& colour : colours)
    args.push_back("xc:" + colour);
  for (const std::string& tail : {std::string("-density"), std::to_string(dpi), path})
    args.push_back(tail);
  // The Debian program, not a stand-in that may come first on PATH.
  ProcessResult result = RunProcess("/usr/bin/convert", args);
  if (!result.Succeeded())
    throw std::runtime_error("convert failed: " + result.errorOutput);
}

std::string BigEndian(uint32_t value, int bytes) {
  std::string text;
  // The char cast keeps only the low byte of each shift. BigEndian(0x1234, 2) gives 0x12 then
  // 0x34, while LittleEndian gives 0x34 then 0x12. Bits above the requested byte count are
  // dropped.
  for (int i = bytes - 1; i >= 0; --i)
    text += static_cast<char>(value >> (8 * i));
  return text;
}

std::string LittleEndian(uint32_t value, int bytes) {
  std::string text;
  for (int i = 0; i < bytes; ++i)
    text += static_cast<char>(value >> (8 * i));
  return text;
}

std::string TiffDeclaring(const FrameSizes& frames) {
  // Each directory holds a 2-byte count, 9 entries of 12 bytes and a 4-byte next offset, 114 bytes
  // in all. A 16-byte strip follows it.
  constexpr uint32_t kEntries = 9, kIfdSize = 2 + kEntries * 12 + 4, kStrip = 16;
  // Little-endian header, with the first directory at offset 8, right after it.
  std::string file = "II*" + std::string(1, '\0') + LittleEndian(8, 4);
  for (size_t i = 0; i < frames.size(); ++i) {
    const auto [width, height] = frames[i];
    // Each frame lays out its directory and then its strip. The first directory at 8 puts its
    // strip at 122 and the next directory at 138.
    const auto ifd = static_cast<uint32_t>(file.size());
    const uint32_t strip = ifd + kIfdSize;
    // Zero ends the directory chain after the last frame.
    const uint32_t next = i + 1 < frames.size() ? strip + kStrip : 0;
    auto entry = [](uint16_t tag, uint16_t type, uint32_t value) {
      // Types 3 (16 bits) and 4 (32 bits), one value in the entry itself.
      return LittleEndian(tag, 2) + LittleEndian(type, 2) + LittleEndian(1, 4) +
             LittleEndian(value, type == 3 ? 2 : 4) + (type == 3 ? std::string(2, '\0') : "");
    };
    // The strip byte count is the smaller of the 16 bytes written and width x height. It is
    // computed in 64 bits, so large declared sizes do not wrap.
    file += LittleEndian(kEntries, 2) + entry(256, 4, width) + entry(257, 4, height) +
            entry(258, 3, 8) + entry(259, 3, 1) + entry(262, 3, 1) + entry(273, 4, strip) +
            entry(277, 3, 1) + entry(278, 4, height) +
            entry(279, 4, std::min<uint64_t>(kStrip, uint64_t{width} * height)) +
            LittleEndian(next, 4);
    // The strip is 16 bytes of 0x80, whatever size was declared.
    file += std::string(kStrip, '\x80');
  }
  return file;
}

std::string GifDeclaring(const FrameSizes& frames) {
  // With no frames the result is an empty string, not a GIF.
  if (frames.empty())
    return {};
  // The screen as large as the first frame; a two-entry colour table, black and white.
  std::string file = "GIF89a" + LittleEndian(frames[0].first, 2) +
                     LittleEndian(frames[0].second, 2) + std::string("\x80\0\0", 3) +
                     std::string("\0\0\0\xff\xff\xff", 6);
  // Every frame is placed at 0,0 with no local colour table, whatever its size.
  for (const auto& [width, height] : frames) {
    file += ",";
    file += LittleEndian(0, 4) + LittleEndian(width, 2) + LittleEndian(height, 2) +
            std::string(1, '\0');
    // Code size 2: clear (4), pixel 0, end (5) in 3-bit codes from the low bit up.
    file += std::string("\x02\x02\x44\x01\0", 5);
  }
  // The trailer closes the file.
  return file + ";";
}

void MakeZip(const std::string& path,
             const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  // ZIP_TRUNCATE replaces any existing archive at path.
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive)
    throw std::runtime_error("zip_open failed");
  for (const auto& [name, content] : entries) {
    // With flag 0 the source neither copies nor frees the buffer, so content must stay alive until
    // zip_close writes the archive. The entries are held by reference for the whole call, which
    // keeps them alive.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE) < 0)
      throw std::runtime_error("zip_file_add failed for " + name);
  }
  if (zip_close(archive) != 0)
    throw std::runtime_error("zip_close failed");
}

// A chunk of a PNG or an MNG: its length, type, data and check sum.
std::string PngChunk(const std::string& type, const std::string& data) {
  // The CRC covers type and data but not the length field, as the PNG chunk layout defines.
  const std::string typed = type + data;
  const auto crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())));
  return BigEndian(static_cast<uint32_t>(data.size()), 4) + typed + BigEndian(crc, 4);
}

std::string JpegSegment(uint8_t marker, const std::string& body) {
  // The length field counts its own two bytes plus the body, but not the marker.
  return std::string(1, '\xff') + static_cast<char>(marker) +
         BigEndian(static_cast<uint32_t>(body.size() + 2), 2) + body;
}
std::string JpegQuantisation() {
  return JpegSegment(0xdb, std::string(1, '\0') + std::string(64, '\x01'));
}

std::string MngOfAJpeg(uint32_t side, uint32_t jpegWidth, uint32_t jpegHeight) {
  // The frame and image headers both carry side x side; the embedded JPEG declares its own size
  // independently of them.
  const std::string frame = BigEndian(side, 4) + BigEndian(side, 4) + BigEndian(1, 4) +
                            std::string(12, '\0') + BigEndian(1, 4);
  const std::string image = BigEndian(side, 4) + BigEndian(side, 4) +
                            std::string("\x0a\x08\x08", 3) +
                            std::string(5, '\0'); // colour, 8 bits, sequential
  const std::string components("\x01\x11\x00\x02\x11\x00\x03\x11\x00", 9);
  // The JPEG has its headers and markers, but its scan is only four zero bytes before the end
  // marker, so no real pixels follow.
  const std::string jpeg =
      std::string("\xff\xd8", 2) + JpegQuantisation() +
      JpegSegment(0xc0, "\x08" + BigEndian(jpegHeight, 2) + BigEndian(jpegWidth, 2) + "\x03" +
                            components) +
      JpegSegment(0xda, std::string("\x03\x01\x00\x02\x00\x03\x00\x00\x3f\x00", 10)) +
      std::string(4, '\0') + "\xff\xd9";
  // The MNG signature comes first, then the chunks in order; IEND closes the embedded image and
  // MEND closes the MNG.
  return std::string("\x8aMNG\r\n\x1a\n", 8) + PngChunk("MHDR", frame) + PngChunk("JHDR", image) +
         PngChunk("JDAT", jpeg) + PngChunk("IEND", "") + PngChunk("MEND", "");
}

std::string MngOfAHugeJpeg() {
  // A 16 x 16 frame whose JPEG declares 30000 x 30000, that is 900 million pixels.
  return MngOfAJpeg(16, 30000, 30000);
}

std::string PictDrawing(uint32_t side, const std::vector<PictRect>& rects) {
  // A rect from (0,0) to (bottom,right), as four 16-bit values.
  auto rect = [](uint32_t bottom, uint32_t right) {
    return BigEndian(0, 2) + BigEndian(0, 2) + BigEndian(bottom, 2) + BigEndian(right, 2);
  };
  // 8 bits a pixel, 72 dpi, one plane; one colour in its table.
  const std::string pixmap = BigEndian(0, 2) + BigEndian(0, 2) + BigEndian(0, 4) +
                             BigEndian(0x480000, 4) + BigEndian(0x480000, 4) + BigEndian(0, 2) +
                             BigEndian(8, 2) + BigEndian(1, 2) + BigEndian(8, 2) +
                             std::string(12, '\0'); // plane bytes, table, reserved
  const std::string oneColour = std::string(8, '\0') + std::string(8, '\0');
  // A 512-byte zero header, then the picture-size word and the side x side frame, then fixed
  // opening bytes before the drawing ops.
  std::string picture = std::string(512, '\0') + BigEndian(0, 2) + rect(side, side) +
                        std::string("\x00\x11\x02\xff", 4) + std::string("\x0c\x00", 2) +
                        std::string(24, '\0');
  for (const PictRect& r : rects) {
    // Rows of 8 bytes at least are packed; bytes a row stay within the format's bound.
    const uint32_t rowBytes = std::clamp<uint32_t>(r.Side, 8, 1000);
    // The row-bytes word carries the high bit, and the bounds, source and destination rects all
    // use the rect's side.
    picture += std::string("\x00\x98", 2) + BigEndian(0x8000 | rowBytes, 2) + rect(r.Side, r.Side) +
               pixmap + oneColour + rect(r.Side, r.Side) + rect(r.Side, r.Side) + BigEndian(0, 2);
    if (r.WithRows) {
      // Each row one packed run of zeros (at most 128 of them).
      for (uint32_t y = 0; y < r.Side; ++y)
        picture += std::string("\x02", 1) + static_cast<char>(257 - rowBytes) + '\0';
      // Padded to an even length before the next op.
      if (picture.size() & 1)
        picture += '\0';
    }
  }
  // An end op, then 16 zero bytes.
  return picture + std::string("\x00\xff", 2) + std::string(16, '\0');
}

std::string PictOfAHugeRect() {
  // A 16 x 16 frame drawing a 30000 x 30000 rect with no rows after it.
  return PictDrawing(16, {{30000, false}});
}

std::string RunLengthPsd(uint32_t channels, uint32_t width, uint32_t height, bool withData) {
  // Version 1, channels, then height before width, 8 bits and mode 3. The 12 zeros are three empty
  // section lengths, and the final 1 selects run-length packing. That makes 40 bytes.
  std::string file = "8BPS" + BigEndian(1, 2) + std::string(6, '\0') + BigEndian(channels, 2) +
                     BigEndian(height, 4) + BigEndian(width, 4) + BigEndian(8, 2) +
                     BigEndian(3, 2) + std::string(12, '\0') + // no colours, resources, layers
                     BigEndian(1, 2);
  if (!withData)
    return file;
  // Each row one packed run of a mid level.
  for (uint32_t i = 0; i < channels * height; ++i)
    file += BigEndian(2, 2);
  for (uint32_t i = 0; i < channels * height; ++i)
    file += std::string(1, static_cast<char>(257 - width)) + '\x80';
  return file;
}

} // namespace pellion::test
