#pragma once
// What the TIFF joiners read and change of a classic TIFF file: its byte order, its directory
// entries and the offsets they hold.

#include <cstddef>
#include <cstdint>
#include <string>

namespace pellion::tiff {

constexpr size_t kHeaderSize = 8;
constexpr size_t kEntrySize = 12;
constexpr uint64_t kMaxTiffSize = UINT32_MAX;

enum : uint16_t {
  kImageLength = 257,
  kStripOffsets = 273,
  kRowsPerStrip = 278,
  kStripByteCounts = 279,
};
constexpr uint16_t kShort = 3, kLong = 4;

// Bytes of one value of the type; 0 for a type this reader does not know.
size_t TypeSize(uint16_t type);
// Raises EImageConversion: "The pages could not be joined into one TIFF file: " + why.
[[noreturn]] void Refuse(const std::string& why);
// The byte order of a classic TIFF file; refuses anything else.
bool LittleEndian(const std::string& file);
// A 32-bit value in the byte order.
std::string Word(uint32_t value, bool little);

// The bytes of one file, its offsets counted from its own start; reads beyond them refuse.
class TiffBytes {
public:
  TiffBytes(std::string& bytes, bool littleEndian) : bytes_(bytes), little_(littleEndian) {}

  uint32_t Get(uint64_t at, size_t size) const;
  void Put(uint64_t at, size_t size, uint32_t value);
  // Adds `shift` to the offset there, which must stay within its size; returns the offset as it
  // was.
  uint32_t Move(uint64_t at, size_t size, uint64_t shift);
  const std::string& Bytes() const { return bytes_; }

private:
  std::string& bytes_;
  bool little_;
};

} // namespace pellion::tiff
