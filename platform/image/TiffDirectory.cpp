/*
 * TiffFile serves byte ranges of a descriptor it owns: reads of a block or more go straight to
 * pread, and smaller ones are copied out of one cached 4096-byte block that is refilled on a miss.
 * TiffLayout sizes the classic or big-TIFF fields and turns stored bytes into numbers in the
 * file's byte order. TiffDirectory::Read parses one directory's entry table through the file.
 * Number, First and Rational then take each value from an entry's own bytes or from the offset
 * those bytes hold, reading through the same TiffFile, which must therefore outlive the directory.
 */
#include "platform/image/TiffDirectory.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace pellion {

// A frame of a few pixels is read in a dozen pieces of a few bytes each (its directory, its
// entries, its strip), and the next frame's lie right behind them: one system call for each piece
// cost more than the library's whole work on the frame. Pieces smaller than a block are served
// from the last block read; larger ones (the strips of a page) are read straight into place.
TiffFile::TiffFile(int fd, uint64_t size) : fd_(fd), size_(size) {}

// The descriptor taken over in the constructor is closed here; since copying is deleted, only one
// object ever closes it.
TiffFile::~TiffFile() {
  close(fd_);
}

size_t TiffFile::Read(uint64_t at, uint8_t* out, size_t count) {
  // Requests of a whole block or more bypass the cache and leave the cached block as it was.
  if (count >= kBlock)
    return ReadDirect(at, out, count);
  size_t done = 0;
  while (done < count) {
    const uint64_t position = at + done;
    // A position outside the cached block reloads the aligned block that holds it; e.g. position
    // 5000 loads bytes 4096 to 8191. When that load comes back short at the end of the file and
    // still misses the position, the loop ends with fewer bytes than asked.
    if (position < blockAt_ || position >= blockAt_ + blockSize_) {
      blockAt_ = position / kBlock * kBlock;
      blockSize_ = ReadDirect(blockAt_, block_, kBlock);
      if (position >= blockAt_ + blockSize_)
        break;
    }
    // The piece is the rest of the request or what the block holds past the position, whichever is
    // less, so a request that straddles a block boundary takes two passes.
    const size_t piece = std::min<uint64_t>(count - done, blockAt_ + blockSize_ - position);
    std::memcpy(out + done, block_ + (position - blockAt_), piece);
    done += piece;
  }
  return done;
}

bool TiffFile::ReadAll(uint64_t at, void* data, size_t count) {
  return Read(at, static_cast<uint8_t*>(data), count) == count;
}

size_t TiffFile::ReadDirect(uint64_t at, uint8_t* out, size_t count) const {
  size_t done = 0;
  while (done < count) {
    // pread does not move the descriptor's offset; partial reads are continued, and end of file
    // (0) or an error (-1) stops the loop with the bytes read so far.
    const ssize_t n = pread(fd_, out + done, count - done, static_cast<off_t>(at + done));
    if (n <= 0)
      break;
    done += static_cast<size_t>(n);
  }
  return done;
}

uint64_t TiffLayout::Number(const uint8_t* bytes, size_t size) const {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i)
    value |= static_cast<uint64_t>(bytes[LittleEndian ? i : size - 1 - i]) << (8 * i);
  return value;
}

namespace {

constexpr uint16_t kRationalType = 5;

// Entry types whose values are whole numbers of these bytes.
size_t IntegerSize(uint16_t type) {
  switch (type) {
  case 1: // BYTE
    return 1;
  case 3: // SHORT
    return 2;
  case 4: // LONG
    return 4;
  case 16: // LONG8
    return 8;
  default:
    return 0;
  }
}

} // namespace

std::optional<TiffDirectory> TiffDirectory::Read(TiffFile& file, const TiffLayout& layout,
                                                 uint64_t at) {
  const size_t countSize = layout.CountSize(), entrySize = layout.EntrySize();
  uint8_t field[8];
  if (!file.ReadAll(at, field, countSize))
    return std::nullopt;
  const uint64_t entries = layout.Number(field, countSize);
  // Bounding the count by file size over entry size rejects tables that could not fit and keeps
  // entries * entrySize from overflowing.
  if (entries > file.Size() / entrySize)
    return std::nullopt;
  std::vector<uint8_t> table(entries * entrySize);
  if (!file.ReadAll(at + countSize, table.data(), table.size()))
    return std::nullopt;
  TiffDirectory directory(file, layout);
  directory.entries_.reserve(entries);
  for (uint64_t i = 0; i < entries; ++i) {
    const uint8_t* bytes = table.data() + i * entrySize;
    Entry entry;
    entry.Tag = static_cast<uint16_t>(layout.Number(bytes, 2));
    entry.Type = static_cast<uint16_t>(layout.Number(bytes + 2, 2));
    entry.Count = layout.Number(bytes + 4, layout.BigTiff ? 8 : 4);
    // The value field is kept raw, in file byte order, and decoded only when asked for.
    std::memcpy(entry.Value, bytes + (layout.BigTiff ? 12 : 8), layout.OffsetSize());
    directory.entries_.push_back(entry);
    // The directory fails as a whole when any whole-number entry's first value cannot be read,
    // e.g. when its offset lies past the end of the file.
    if (IntegerSize(entry.Type) != 0 && entry.Count > 0 && !directory.Number(entry, 0))
      return std::nullopt;
  }
  return directory;
}

const TiffDirectory::Entry* TiffDirectory::Find(uint16_t tag) const {
  // A linear scan; with duplicate tags, the first entry wins.
  for (const Entry& entry : entries_)
    if (entry.Tag == tag)
      return &entry;
  return nullptr;
}

std::optional<uint64_t> TiffDirectory::Number(const Entry& entry, uint64_t index) const {
  const size_t size = IntegerSize(entry.Type);
  // The count bound keeps size * Count from overflowing in the inline test below.
  if (size == 0 || index >= entry.Count || entry.Count > UINT64_MAX / size)
    return std::nullopt;
  uint8_t value[8];
  // Values lie inline only when all of them fit the offset field; e.g. in a classic file two
  // SHORTs (4 bytes) are inline, but three are read from the offset.
  if (size * entry.Count <= layout_.OffsetSize())
    std::memcpy(value, entry.Value + size * index, size);
  else if (!file_->ReadAll(layout_.Number(entry.Value, layout_.OffsetSize()) + size * index, value,
                           size))
    return std::nullopt;
  return layout_.Number(value, size);
}

std::optional<uint64_t> TiffDirectory::First(uint16_t tag) const {
  const Entry* entry = Find(tag);
  return entry ? Number(*entry, 0) : std::nullopt;
}

std::optional<double> TiffDirectory::Rational(uint16_t tag) const {
  const Entry* entry = Find(tag);
  if (!entry || entry->Type != kRationalType || entry->Count != 1)
    return std::nullopt;
  uint8_t value[8];
  // A RATIONAL is 8 bytes, so it fits inline in a big-TIFF entry but sits at the offset in a
  // classic one.
  if (layout_.BigTiff)
    std::memcpy(value, entry->Value, 8);
  else if (!file_->ReadAll(layout_.Number(entry->Value, 4), value, 8))
    return std::nullopt;
  const uint64_t numerator = layout_.Number(value, 4), denominator = layout_.Number(value + 4, 4);
  // A zero denominator yields 0.0 instead of infinity or NaN.
  return denominator == 0 ? 0.0 : static_cast<double>(numerator) / static_cast<double>(denominator);
}

} // namespace pellion
