#include "devices/scanning/TiffPageJoiner.h"

#include <cstdint>

#include "devices/scanning/ImageUtils.h"

namespace pellion {

namespace {

constexpr size_t kHeaderSize = 8;
constexpr size_t kEntrySize = 12;
constexpr uint64_t kMaxTiffSize = UINT32_MAX;

// Tags whose values are offsets into the file (strips, tiles, free blocks, old JPEG data).
bool HoldsOffsets(uint16_t tag) {
  return tag == 273 || tag == 324 || tag == 288 || tag == 513;
}
// Tags that point at further directories, whose own offsets would need moving as well.
bool PointsAtDirectories(uint16_t tag) {
  return tag == 330 || tag == 34665 || tag == 34853 || tag == 40965;
}

size_t TypeSize(uint16_t type) {
  switch (type) {
  case 1:
  case 2:
  case 6:
  case 7:
    return 1; // BYTE, ASCII, SBYTE, UNDEFINED
  case 3:
  case 8:
    return 2; // SHORT, SSHORT
  case 4:
  case 9:
  case 11:
  case 13:
    return 4; // LONG, SLONG, FLOAT, IFD
  case 5:
  case 10:
  case 12:
    return 8; // RATIONAL, SRATIONAL, DOUBLE
  default:
    return 0;
  }
}

[[noreturn]] void Refuse(const std::string& why) {
  throw EImageConversion("The pages could not be joined into one TIFF file: " + why);
}

class TiffBytes {
public:
  TiffBytes(std::string& bytes, bool littleEndian) : bytes_(bytes), little_(littleEndian) {}

  uint32_t Get(uint64_t at, size_t size) const {
    if (at + size > bytes_.size())
      Refuse("an offset lies outside the file");
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i) {
      uint32_t byte = static_cast<unsigned char>(bytes_[at + i]);
      value |= little_ ? byte << (8 * i) : byte << (8 * (size - 1 - i));
    }
    return value;
  }
  void Put(uint64_t at, size_t size, uint32_t value) {
    if (at + size > bytes_.size())
      Refuse("an offset lies outside the file");
    for (size_t i = 0; i < size; ++i)
      bytes_[at + i] =
          static_cast<char>(little_ ? value >> (8 * i) : value >> (8 * (size - 1 - i)));
  }
  // Adds `shift` to the value there, which must stay within its size.
  void Move(uint64_t at, size_t size, uint64_t shift) {
    uint64_t moved = Get(at, size) + shift;
    if (moved > (size == 2 ? UINT16_MAX : UINT32_MAX))
      Refuse("an offset no longer fits its field");
    Put(at, size, static_cast<uint32_t>(moved));
  }

private:
  std::string& bytes_;
  bool little_;
};

// Moves every offset of the page's directory at `directory` by `shift`; returns where its
// next-directory pointer is.
uint64_t MoveDirectory(TiffBytes& tiff, uint64_t directory, uint64_t shift) {
  const uint32_t entries = tiff.Get(directory, 2);
  for (uint32_t i = 0; i < entries; ++i) {
    const uint64_t entry = directory + 2 + kEntrySize * i;
    const uint16_t tag = static_cast<uint16_t>(tiff.Get(entry, 2));
    const uint16_t type = static_cast<uint16_t>(tiff.Get(entry + 2, 2));
    const uint32_t count = tiff.Get(entry + 4, 4);
    if (PointsAtDirectories(tag))
      Refuse("a page has further directories");
    const uint64_t size = static_cast<uint64_t>(TypeSize(type)) * count;
    uint64_t values = entry + 8;
    if (size > 4) {
      tiff.Move(values, 4, shift);
      values = tiff.Get(values, 4);
    }
    if (HoldsOffsets(tag)) {
      const size_t valueSize = TypeSize(type);
      if (valueSize != 2 && valueSize != 4)
        Refuse("a page's data offsets have an unknown type");
      for (uint32_t k = 0; k < count; ++k)
        tiff.Move(values + static_cast<uint64_t>(k) * valueSize, valueSize, shift);
    }
  }
  const uint64_t next = directory + 2 + kEntrySize * entries;
  if (tiff.Get(next, 4) != 0)
    Refuse("a page holds more than one directory");
  return next;
}

bool LittleEndian(const std::string& page) {
  if (page.size() < kHeaderSize)
    Refuse("a page is no TIFF file");
  if (page.compare(0, 4, "II*\0", 4) == 0)
    return true;
  if (page.compare(0, 4, "MM\0*", 4) == 0)
    return false;
  Refuse("a page is no classic TIFF file");
}

} // namespace

void TTiffPageJoiner::Append(const std::string& page) {
  const bool little = LittleEndian(page);
  if (out_.empty())
    little_ = little;
  else if (little != little_)
    Refuse("the pages differ in byte order");
  if (out_.size() + page.size() + 1 > kMaxTiffSize)
    Refuse("the file would reach 4 GiB");
  TiffBytes tiff(out_, little_);
  if (out_.size() % 2)
    out_ += '\0'; // directories start on a word boundary
  const uint64_t base = out_.size();
  out_ += page;
  const uint64_t directory = base + tiff.Get(base + 4, 4);
  const uint64_t next = MoveDirectory(tiff, directory, base);
  if (base > 0)
    tiff.Put(previousNext_, 4, static_cast<uint32_t>(directory));
  previousNext_ = next;
}

std::string JoinTiffPages(const std::vector<std::string>& pages) {
  TTiffPageJoiner joiner;
  for (const std::string& page : pages)
    joiner.Append(page);
  return joiner.Finish();
}

} // namespace pellion
