/*
 * Reads and rewrites the fixed-size fields of a classic TIFF file held in memory, in the byte
 * order its header names. TiffBytes works on the caller's string by reference, so Put and Move
 * change the page in place; every access is bounds-checked, and any breach goes to Refuse, which
 * raises EImageConversion.
 */
#include "devices/scanning/TiffLayout.h"

#include "devices/scanning/ImageUtils.h"

namespace pellion::tiff {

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
    // An unknown type gives 0, so a size computed as type size times count comes out 0 for it.
    return 0;
  }
}

void Refuse(const std::string& why) {
  throw EImageConversion("The pages could not be joined into one TIFF file: " + why);
}

bool LittleEndian(const std::string& file) {
  if (file.size() < kHeaderSize)
    Refuse("a page is no TIFF file");
  if (file.compare(0, 4, "II*\0", 4) == 0)
    return true;
  if (file.compare(0, 4, "MM\0*", 4) == 0)
    return false;
  Refuse("a page is no classic TIFF file");
}

std::string Word(uint32_t value, bool little) {
  std::string bytes(4, '\0');
  for (size_t i = 0; i < 4; ++i)
    bytes[i] = static_cast<char>(little ? value >> (8 * i) : value >> (8 * (3 - i)));
  return bytes;
}

uint32_t TiffBytes::Get(uint64_t at, size_t size) const {
  if (at + size > bytes_.size())
    Refuse("an offset lies outside the file");
  uint32_t value = 0;
  for (size_t i = 0; i < size; ++i) {
    uint32_t byte = static_cast<unsigned char>(bytes_[at + i]);
    value |= little_ ? byte << (8 * i) : byte << (8 * (size - 1 - i));
  }
  return value;
}

void TiffBytes::Put(uint64_t at, size_t size, uint32_t value) {
  if (at + size > bytes_.size())
    Refuse("an offset lies outside the file");
  for (size_t i = 0; i < size; ++i)
    bytes_[at + i] = static_cast<char>(little_ ? value >> (8 * i) : value >> (8 * (size - 1 - i)));
}

uint32_t TiffBytes::Move(uint64_t at, size_t size, uint64_t shift) {
  const uint32_t offset = Get(at, size);
  const uint64_t moved = offset + shift;
  // A SHORT field holds at most 65535, so an offset of 65000 moved by 1000 refuses.
  if (moved > (size == 2 ? UINT16_MAX : UINT32_MAX))
    Refuse("an offset no longer fits its field");
  Put(at, size, static_cast<uint32_t>(moved));
  return offset;
}

} // namespace pellion::tiff
