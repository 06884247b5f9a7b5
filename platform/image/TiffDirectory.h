#pragma once
// A TIFF file read by ourselves: its bytes through one block of their own, and one directory's
// entries with their values as whole numbers. One thread at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace pellion {

class TiffFile {
public:
  // Takes over `fd`.
  TiffFile(int fd, uint64_t size);
  ~TiffFile();
  TiffFile(const TiffFile&) = delete;
  TiffFile& operator=(const TiffFile&) = delete;

  uint64_t Size() const { return size_; }
  // Up to `count` bytes at `at`; fewer at the end of the file or where it cannot be read.
  size_t Read(uint64_t at, uint8_t* out, size_t count);
  bool ReadAll(uint64_t at, void* data, size_t count);

private:
  static constexpr size_t kBlock = 4096;
  size_t ReadDirect(uint64_t at, uint8_t* out, size_t count) const;

  const int fd_;
  const uint64_t size_;
  uint8_t block_[kBlock];
  uint64_t blockAt_ = 0;
  size_t blockSize_ = 0;
};

struct TiffLayout {
  bool BigTiff = false;
  bool LittleEndian = true;
  size_t CountSize() const { return BigTiff ? 8 : 2; }
  size_t EntrySize() const { return BigTiff ? 20 : 12; }
  size_t OffsetSize() const { return BigTiff ? 8 : 4; }
  uint64_t Number(const uint8_t* bytes, size_t size) const;
};

class TiffDirectory {
public:
  struct Entry {
    uint16_t Tag = 0;
    uint16_t Type = 0;
    uint64_t Count = 0;
    uint8_t Value[8] = {}; // the values themselves when they fit, else their offset
  };

  // The directory at `at`; nothing when its entries, or the first value of an entry of whole
  // numbers, cannot be read.
  static std::optional<TiffDirectory> Read(TiffFile& file, const TiffLayout& layout, uint64_t at);

  const Entry* Find(uint16_t tag) const;
  // Value `index` of an entry of whole numbers (BYTE, SHORT, LONG, LONG8); nothing for another
  // type, an index beyond its count, or a value that cannot be read.
  std::optional<uint64_t> Number(const Entry& entry, uint64_t index) const;
  // The first value of the entry `tag`, as Number.
  std::optional<uint64_t> First(uint16_t tag) const;
  // The one RATIONAL value of the entry `tag` as the codec takes it (0 for a zero denominator);
  // nothing when the entry is of another type or count, or cannot be read.
  std::optional<double> Rational(uint16_t tag) const;
  const std::vector<Entry>& Entries() const { return entries_; }

private:
  TiffDirectory(TiffFile& file, const TiffLayout& layout) : file_(&file), layout_(layout) {}
  TiffFile* file_;
  TiffLayout layout_;
  std::vector<Entry> entries_;
};

} // namespace pellion
