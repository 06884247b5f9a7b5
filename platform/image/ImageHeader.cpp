#include "platform/image/ImageHeader.h"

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

Sizes One(HeaderReader& r, int64_t width, int64_t height) {
  if (!r.Ok())
    return {};
  return {{width, height}};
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
  // Numbers of 7 bits a byte, the high bit set on every byte but the last.
  auto number = [&] {
    uint64_t value = 0;
    for (int i = 0; i < 5; ++i) {
      const uint8_t byte = r.U8();
      value = value << 7 | (byte & 0x7F);
      if (!(byte & 0x80))
        break;
    }
    return static_cast<int64_t>(value);
  };
  if (number() != 0) // the only type there is
    return {};
  if (r.U8() & 0x80) // extension headers follow, each byte saying whether another does
    while (r.Ok() && (r.U8() & 0x80)) {
    }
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
  while (r.Ok()) {
    const std::string id = r.Text(4);
    const uint32_t size = r.BigEndian(4);
    if (id == "BMHD") {
      const int64_t width = r.BigEndian(2);
      const int64_t height = r.BigEndian(2);
      return One(r, width, height);
    }
    r.Skip(size + (size & 1));
  }
  return {};
}

// The picture frame after the 512 bytes that precede every picture in a file.
Sizes Pict(HeaderReader& r) {
  r.Seek(512 + 2);
  const auto top = static_cast<int16_t>(r.BigEndian(2));
  const auto left = static_cast<int16_t>(r.BigEndian(2));
  const auto bottom = static_cast<int16_t>(r.BigEndian(2));
  const auto right = static_cast<int16_t>(r.BigEndian(2));
  if (right <= left || bottom <= top)
    return {};
  return One(r, right - left, bottom - top);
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

// The first image's header: the library decodes the first image of the stream.
Sizes Mng(HeaderReader& r) {
  if (r.Text(8) != "\x8aMNG\r\n\x1a\n")
    return {};
  while (r.Ok()) {
    const uint32_t length = r.BigEndian(4);
    const std::string type = r.Text(4);
    if (type == "IHDR" || type == "JHDR") {
      const int64_t width = r.BigEndian(4);
      const int64_t height = r.BigEndian(4);
      return One(r, width, height);
    }
    if (type == "MEND")
      break;
    r.Skip(static_cast<int64_t>(length) + 4); // data, check sum
  }
  return {};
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
    return Mng(r);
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
