#include "platform/image/ImageHeader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/InputLimits.h"

namespace pellion {

namespace {

// Reads the header fields of a file; a read past its end leaves Ok() false.
class HeaderReader {
public:
  explicit HeaderReader(const std::string& path) : in_(path, std::ios::binary) {}

  bool Ok() const { return ok_ && in_.good(); }

  uint8_t U8() {
    const int c = in_.get();
    if (c == std::char_traits<char>::eof()) {
      ok_ = false;
      return 0;
    }
    return static_cast<uint8_t>(c);
  }
  uint32_t BigEndian(int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
      value = value << 8 | U8();
    return value;
  }
  uint32_t LittleEndian(int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
      value |= static_cast<uint32_t>(U8()) << (8 * i);
    return value;
  }
  std::string Text(size_t count) {
    std::string text(count, '\0');
    in_.read(text.data(), static_cast<std::streamsize>(count));
    if (static_cast<size_t>(in_.gcount()) != count)
      ok_ = false;
    return text;
  }
  void Skip(int64_t count) { in_.seekg(count, std::ios::cur); }
  void Seek(int64_t at) { in_.seekg(at, std::ios::beg); }
  int64_t Position() { return in_.tellg(); }

private:
  std::ifstream in_;
  bool ok_ = true;
};

using Sizes = std::vector<DeclaredSize>;

// Pixels of a size read from a header: two fields of 32 bits at most.
uint64_t Pixels(const DeclaredSize& size) {
  return static_cast<uint64_t>(size.Width) * static_cast<uint64_t>(size.Height);
}

Sizes One(HeaderReader& r, int64_t width, int64_t height) {
  if (!r.Ok())
    return {};
  return {{width, height}};
}

// The size of most pixels among those a file declares (the first of equals); none for none.
Sizes Largest(const Sizes& found) {
  const auto largest =
      std::max_element(found.begin(), found.end(),
                       [](const auto& a, const auto& b) { return Pixels(a) < Pixels(b); });
  if (largest == found.end())
    return {};
  return {*largest};
}

Sizes Sgi(HeaderReader& r) {
  if (r.BigEndian(2) != 474)
    return {};
  r.Skip(2); // storage, bytes per channel
  const uint32_t dimension = r.BigEndian(2);
  const int64_t width = r.BigEndian(2);
  const int64_t height = r.BigEndian(2);
  return One(r, width, dimension < 2 ? 1 : height);
}

Sizes Dds(HeaderReader& r) {
  if (r.Text(4) != "DDS ")
    return {};
  r.Skip(8); // size of the description, flags
  const int64_t height = r.LittleEndian(4);
  const int64_t width = r.LittleEndian(4);
  return One(r, width, height);
}

Sizes Wbmp(HeaderReader& r) {
  // Numbers of 7 bits a byte, the high bit set on every byte but the last, as the library reads
  // them: of any length, kept in 16 bits.
  auto number = [&] {
    uint16_t value = 0;
    for (uint8_t byte = 0x80; (byte & 0x80) && r.Ok();) {
      byte = r.U8();
      value = static_cast<uint16_t>(value << 7 | (byte & 0x7F));
    }
    return static_cast<int64_t>(value);
  };
  if (number() != 0) // the only type there is
    return {};
  // Extension headers the library reads otherwise than their description: refused.
  if (r.U8() & 0x80)
    return {};
  const int64_t width = number();
  const int64_t height = number();
  return One(r, width, height);
}

// C source: "#define <name>_width <n>" and "_height" before the data.
Sizes Xbm(HeaderReader& r) {
  int64_t width = -1, height = -1;
  std::string line;
  for (int lines = 0; lines < kMaxXbmHeaderLines && r.Ok(); ++lines) {
    line.clear();
    for (char c = static_cast<char>(r.U8()); r.Ok() && c != '\n'; c = static_cast<char>(r.U8()))
      if (line.size() < 256)
        line += c;
    if (line.find("static") != std::string::npos)
      break;
    char name[257];
    long long value = 0;
    if (std::sscanf(line.c_str(), "#define %256s %lld", name, &value) != 2)
      continue;
    const char* suffix = std::strrchr(name, '_');
    const char* field = suffix ? suffix + 1 : name;
    if (std::strcmp(field, "width") == 0)
      width = value;
    else if (std::strcmp(field, "height") == 0)
      height = value;
  }
  if (width < 0 || height < 0)
    return {};
  return {{width, height}};
}

// The bitmap header chunk of an interchange file.
Sizes Iff(HeaderReader& r) {
  if (r.Text(4) != "FORM")
    return {};
  r.Skip(4 + 4); // size, form type
  // The library decodes at the last bitmap header it meets: a small first one must not stand
  // for a large one after it, so the largest of them counts.
  Sizes found;
  while (r.Ok()) {
    const std::string id = r.Text(4);
    const uint32_t size = r.BigEndian(4);
    const int64_t data = r.Position();
    if (id == "BMHD") {
      const int64_t width = r.BigEndian(2);
      const int64_t height = r.BigEndian(2);
      if (!r.Ok())
        break;
      found.push_back({width, height});
    }
    if (!r.Ok())
      break;
    r.Seek(data + size + (size & 1));
  }
  return Largest(found);
}

// Bytes of the data after a picture opcode that holds no pixels, for the opcodes of known
// length; -1 where it cannot be told without decoding (patterns of pixels, unknown opcodes).
int64_t PictOpcodeDataSize(HeaderReader& r, uint32_t op) {
  auto word = [&] { return static_cast<int64_t>(r.BigEndian(2)); };
  auto sized = [&] { return std::max<int64_t>(word() - 2, 0); }; // a size that counts itself
  auto text = [&](int64_t before) {
    r.Skip(before);
    return static_cast<int64_t>(r.U8());
  };
  static constexpr int8_t kFixed[0x24] = {
      // 0x00: nop, clip, pattern, font, face, mode, space, pen size, pen mode, pen and fill
      // pattern, oval size, origin, text size, colours, text ratio, version
      0, 0, 8, 2, 1, 2, 4, 4, 2, 8, 8, 4, 4, 2, 4, 4, 8, 1,
      // 0x12: pixel patterns (not walked); 0x15: fractional pen position, extra space, reserved,
      // colours and highlighting
      -1, -1, -1, 2, 2, 0, 0, 0, 6, 6, 0, 6, 0, 6,
      // 0x20: lines
      8, 4, 6, 2};
  if (op == 0x01)
    return sized(); // the clipping region
  if (op < 0x24)
    return kFixed[op];
  if (op < 0x28 || (op >= 0x2C && op < 0x30) || (op >= 0x92 && op < 0x98) ||
      (op >= 0x9C && op < 0xA0) || (op >= 0xA2 && op < 0xB0))
    return word(); // reserved and font opcodes: a length, then that many bytes
  switch (op) {
  case 0x28: // long text: a point, then counted text
    return text(4);
  case 0x29: // text at a horizontal or a vertical offset
  case 0x2A:
    return text(1);
  case 0x2B: // text at both offsets
    return text(2);
  case 0xA0: // short comment
    return 2;
  case 0xA1: // long comment: its kind, then counted bytes
    r.Skip(2);
    return word();
  default:
    break;
  }
  if (op >= 0x30 && op < 0x90) {
    // Rectangles, rounded ones, ovals and arcs (with the same shape again after each: none),
    // then polygons and regions, which count their own size.
    constexpr int64_t kShape[] = {8, 8, 8, 12};
    if (op >= 0x70)
      return (op & 0x08) ? 0 : sized();
    return (op & 0x08) ? (op >= 0x60 ? 4 : 0) : kShape[(op - 0x30) >> 4];
  }
  if (op >= 0xB0 && op < 0xD0)
    return 0;
  if ((op >= 0xD0 && op < 0xFF) || op >= 0x8100)
    return r.BigEndian(4);
  if (op >= 0x0100 && op < 0x8000)
    return (op >> 8) * 2;
  if (op >= 0x8000 && op < 0x8100)
    return 0;
  return -1;
}

// The picture frame after the 512 bytes that precede every picture in a file, and the bounds of
// the first pixel map drawn in it: the library decodes that one, at its own size.
Sizes Pict(HeaderReader& r) {
  r.Seek(512 + 2);
  const auto top = static_cast<int16_t>(r.BigEndian(2));
  const auto left = static_cast<int16_t>(r.BigEndian(2));
  const auto bottom = static_cast<int16_t>(r.BigEndian(2));
  const auto right = static_cast<int16_t>(r.BigEndian(2));
  if (right <= left || bottom <= top)
    return {};
  Sizes frame = One(r, right - left, bottom - top);
  if (frame.empty())
    return {};
  // Version 1 pictures have opcodes of a byte; version 2 ones of a word, each at an even place.
  bool wide = false;
  if (r.U8() == 0x00) {
    if (r.U8() != 0x11 || r.BigEndian(2) != 0x02FF)
      return frame;
    wide = true;
  } else {
    r.Skip(-1);
    if (r.U8() != 0x11 || r.U8() != 0x01)
      return frame;
  }
  while (r.Ok()) {
    if (wide && (r.Position() & 1))
      r.Skip(1);
    const uint32_t op = wide ? r.BigEndian(2) : r.U8();
    if (!r.Ok() || op == 0xFF)
      break;
    const bool pixelMap = op == 0x90 || op == 0x91 || (op >= 0x98 && op <= 0x9B);
    if (pixelMap) {
      if (op == 0x9A || op == 0x9B)
        r.Skip(4); // the base address of direct pixels
      r.Skip(2);   // bytes a row, with the flag of a pixel map
      const auto mapTop = static_cast<int16_t>(r.BigEndian(2));
      const auto mapLeft = static_cast<int16_t>(r.BigEndian(2));
      const auto mapBottom = static_cast<int16_t>(r.BigEndian(2));
      const auto mapRight = static_cast<int16_t>(r.BigEndian(2));
      const int64_t width = mapRight - mapLeft, height = mapBottom - mapTop;
      if (r.Ok() && width > 0 && height > 0 && Pixels({width, height}) > Pixels(frame[0]))
        frame[0] = {width, height};
      break;
    }
    const int64_t skip = PictOpcodeDataSize(r, op);
    if (skip < 0)
      break; // the rest cannot be walked: the frame and what came before it stand
    r.Skip(skip);
  }
  return frame;
}

// The image size of a code stream, past the offset of the image on its reference grid.
Sizes J2kCodeStream(HeaderReader& r) {
  if (r.BigEndian(2) != 0xFF4F || r.BigEndian(2) != 0xFF51)
    return {};
  r.Skip(4); // segment length, capabilities
  const int64_t right = r.BigEndian(4), bottom = r.BigEndian(4);
  const int64_t left = r.BigEndian(4), top = r.BigEndian(4);
  if (right <= left || bottom <= top)
    return {};
  return One(r, right - left, bottom - top);
}

// The code stream box of the file format.
Sizes Jp2(HeaderReader& r) {
  while (r.Ok()) {
    const int64_t start = r.Position();
    int64_t length = r.BigEndian(4);
    const std::string type = r.Text(4);
    if (length == 1)
      length = static_cast<int64_t>(r.BigEndian(4)) << 32 | r.BigEndian(4);
    if (type == "jp2c")
      return J2kCodeStream(r);
    if (length < 8)
      return {};
    r.Seek(start + length);
  }
  return {};
}

// The bytes of a stream that runs through consecutive chunks of one type of an MNG, from the
// start of the first chunk's data, read through a reader of its own on the file.
class ChunkedStream {
public:
  ChunkedStream(HeaderReader& r, int64_t data, uint32_t length, std::string type)
      : r_(r), left_(length), type_(std::move(type)) {
    r_.Seek(data);
  }
  bool Ok() { return Next(); }
  uint8_t U8() {
    if (!Next())
      return 0;
    --left_;
    return r_.U8();
  }
  void Skip(int64_t count) {
    while (count > 0 && Next()) {
      const int64_t step = std::min<int64_t>(count, left_);
      r_.Skip(step);
      left_ -= static_cast<uint32_t>(step);
      count -= step;
    }
  }

private:
  // Into the next chunk where this one's data ends; false past the last of the type.
  bool Next() {
    while (!ended_ && left_ == 0 && r_.Ok()) {
      r_.Skip(4); // check sum
      left_ = r_.BigEndian(4);
      ended_ = r_.Text(4) != type_;
    }
    ended_ = ended_ || !r_.Ok();
    return !ended_;
  }

  HeaderReader& r_;
  uint32_t left_;
  std::string type_;
  bool ended_ = false;
};

// The size in the frame header of a JPEG stream, as the JPEG decoder finds it: segments from the
// start of the image, with bytes between them passed over; nothing before the first scan.
Sizes JpegFrame(ChunkedStream& s) {
  if (s.U8() != 0xFF || s.U8() != 0xD8)
    return {};
  while (s.Ok()) {
    if (s.U8() != 0xFF)
      continue;
    uint8_t marker = s.U8();
    while (marker == 0xFF && s.Ok())
      marker = s.U8();
    if (marker == 0x01 || marker == 0x00 || (marker >= 0xD0 && marker <= 0xD8))
      continue; // markers without a segment
    if (marker == 0xD9 || marker == 0xDA)
      break; // the end of the image, or its first scan
    const int64_t length = int64_t{s.U8()} << 8 | s.U8();
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      s.Skip(1); // sample precision
      const int64_t height = int64_t{s.U8()} << 8 | s.U8();
      const int64_t width = int64_t{s.U8()} << 8 | s.U8();
      if (!s.Ok())
        return {};
      return {{width, height}};
    }
    s.Skip(std::max<int64_t>(length - 2, 0));
  }
  return {};
}

// Every image's header, and the frame header of the JPEG streams a JPEG image holds (colour and
// alpha): the library decodes at the size the stream declares, whatever its image header says.
// The largest of them; none for a file with a chunk that runs past its end.
Sizes Mng(HeaderReader& r, const std::string& path) {
  if (r.Text(8) != "\x8aMNG\r\n\x1a\n")
    return {};
  std::error_code error;
  const uint64_t size = std::filesystem::file_size(path, error);
  Sizes found;
  HeaderReader streams(path);
  bool jpegImage = false;
  std::string streamsRead; // of the current JPEG image
  while (r.Ok()) {
    const uint32_t length = r.BigEndian(4);
    const std::string type = r.Text(4);
    if (!r.Ok())
      break;
    const int64_t data = r.Position();
    // The library reads each chunk whole into memory of its length.
    if (error || static_cast<uint64_t>(data) + length + 4 > size)
      return {};
    if (type == "IHDR" || type == "JHDR") {
      const int64_t width = r.BigEndian(4);
      const int64_t height = r.BigEndian(4);
      if (!r.Ok())
        break;
      found.push_back({width, height});
      jpegImage = type == "JHDR";
      streamsRead.clear();
    } else if (jpegImage && (type == "JDAT" || type == "JDAA") &&
               streamsRead.find(type) == std::string::npos) {
      // Its first chunk: the stream runs on through the chunks of the same type after it.
      streamsRead += type;
      ChunkedStream stream(streams, data, length, type);
      for (const DeclaredSize& size : JpegFrame(stream))
        found.push_back(size);
    } else if (type == "MEND") {
      break;
    }
    r.Seek(data + static_cast<int64_t>(length) + 4); // data, check sum
  }
  return Largest(found);
}

} // namespace

bool PsdHoldsItsRunLengths(const std::string& path) {
  std::error_code error;
  const uint64_t size = std::filesystem::file_size(path, error);
  HeaderReader r(path);
  if (error || r.Text(4) != "8BPS")
    return true;
  const bool large = r.BigEndian(2) == 2; // the large document format: longer lengths
  r.Skip(6);                              // reserved
  const uint64_t channels = r.BigEndian(2);
  const uint64_t height = r.BigEndian(4);
  uint64_t at = 26;
  // The colour mode data, the image resources and the layers, each after its length.
  for (const int lengthBytes : {4, 4, large ? 8 : 4}) {
    r.Seek(static_cast<int64_t>(at));
    uint64_t length = r.BigEndian(4);
    if (lengthBytes == 8)
      length = length << 32 | r.BigEndian(4);
    if (!r.Ok() || length > size)
      return false;
    at += lengthBytes + length;
  }
  r.Seek(static_cast<int64_t>(at));
  const uint32_t compression = r.BigEndian(2);
  if (!r.Ok())
    return false;
  constexpr uint32_t kRunLength = 1;
  return compression != kRunLength || at + 2 + channels * height * (large ? 4 : 2) <= size;
}

GifLayout ReadGifLayout(const std::string& path) {
  HeaderReader r(path);
  GifLayout layout;
  if (!r.Ok() || r.Text(3) != "GIF")
    return {};
  r.Skip(3 + 4); // version, logical screen size
  auto skipColourTable = [&](uint8_t packed) {
    if (packed & 0x80)
      r.Skip(3 << ((packed & 7) + 1));
  };
  auto skipSubBlocks = [&] {
    for (uint8_t size = r.U8(); r.Ok() && size != 0; size = r.U8())
      r.Skip(size);
  };
  skipColourTable(r.U8());
  r.Skip(2);
  if (!r.Ok())
    return {};
  layout.HeaderSize = static_cast<uint64_t>(r.Position());
  uint64_t start = layout.HeaderSize;
  while (r.Ok() && layout.Frames.size() < kMaxGifFrames) {
    const uint8_t block = r.U8();
    if (block == 0x21) { // extension: label, then its data
      r.U8();
      skipSubBlocks();
    } else if (block == 0x2C) {
      r.Skip(4); // position on the screen
      const int64_t width = r.LittleEndian(2), height = r.LittleEndian(2);
      const uint8_t packed = r.U8();
      if (!r.Ok())
        break;
      layout.Frames.push_back({start, UINT64_MAX, {width, height}});
      skipColourTable(packed);
      r.U8(); // code size
      skipSubBlocks();
      if (!r.Ok())
        break; // the frame's data runs to the end of the file
      start = layout.Frames.back().End = static_cast<uint64_t>(r.Position());
    } else {
      break; // the trailer, or the end of what can be read
    }
  }
  return layout;
}

std::vector<DeclaredSize> ReadDeclaredFrameSizes(FREE_IMAGE_FORMAT format,
                                                 const std::string& path) {
  if (format == FIF_GIF) {
    // Each frame is decoded at its own size.
    Sizes frames;
    for (const GifLayout::Frame& frame : ReadGifLayout(path).Frames)
      frames.push_back(frame.Size);
    return frames;
  }
  HeaderReader r(path);
  if (!r.Ok())
    return {};
  switch (format) {
  case FIF_SGI:
    return Sgi(r);
  case FIF_DDS:
    return Dds(r);
  case FIF_WBMP:
    return Wbmp(r);
  case FIF_XBM:
    return Xbm(r);
  case FIF_IFF:
    return Iff(r);
  case FIF_PICT:
    return Pict(r);
  case FIF_J2K:
    return J2kCodeStream(r);
  case FIF_JP2:
    return Jp2(r);
  case FIF_MNG:
    return Mng(r, path);
  case FIF_KOALA:
    return {{320, 200}}; // the only size there is
  default:
    return {};
  }
}

unsigned DecodedBitsPerPixel(FREE_IMAGE_FORMAT format) {
  switch (format) {
  case FIF_WBMP:
  case FIF_XBM:
    return 1;
  case FIF_GIF:
    return 8;
  case FIF_J2K:
  case FIF_JP2:
    return 64; // 16 bits a channel, with alpha
  default:
    return 32;
  }
}

} // namespace pellion
