#include "platform/image/TiffFrames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <utility>

#include "platform/InputLimits.h"

namespace pellion {

namespace {

// The header of a classic file is 8 bytes (its first directory's offset at 4), that of a big
// one 16 (the offset at 8).
constexpr size_t kClassicHeader = 8, kBigHeader = 16;

// A frame of a few pixels is read in a dozen pieces of a few bytes each (its directory, its
// entries, its strip), and the next frame's lie right behind them: one system call for each piece
// cost more than the library's whole work on the frame. Pieces smaller than a block are served
// from the last block read; larger ones (the strips of a page) are read straight into place.
constexpr size_t kReadBlock = 4096;

} // namespace

class TiffFrames::File {
public:
  File(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~File() { close(fd_); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  uint64_t Size() const { return size_; }

  // Up to `count` bytes at `at`; fewer at the end of the file or when it cannot be read.
  size_t Read(uint64_t at, uint8_t* out, size_t count) {
    if (count >= kReadBlock)
      return ReadDirect(at, out, count);
    size_t done = 0;
    while (done < count) {
      const uint64_t position = at + done;
      if (position < blockAt_ || position >= blockAt_ + blockSize_) {
        blockAt_ = position / kReadBlock * kReadBlock;
        blockSize_ = ReadDirect(blockAt_, block_, kReadBlock);
        if (position >= blockAt_ + blockSize_)
          break;
      }
      const size_t piece = std::min<uint64_t>(count - done, blockAt_ + blockSize_ - position);
      std::memcpy(out + done, block_ + (position - blockAt_), piece);
      done += piece;
    }
    return done;
  }

  bool ReadAll(uint64_t at, void* data, size_t count) {
    return Read(at, static_cast<uint8_t*>(data), count) == count;
  }

private:
  size_t ReadDirect(uint64_t at, uint8_t* out, size_t count) const {
    size_t done = 0;
    while (done < count) {
      const ssize_t n = pread(fd_, out + done, count - done, static_cast<off_t>(at + done));
      if (n <= 0)
        break;
      done += static_cast<size_t>(n);
    }
    return done;
  }

  const int fd_;
  const uint64_t size_;
  uint8_t block_[kReadBlock];
  uint64_t blockAt_ = 0;
  size_t blockSize_ = 0;
};

namespace {

uint64_t Number(const uint8_t* bytes, size_t size, bool littleEndian) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i)
    value |= static_cast<uint64_t>(bytes[littleEndian ? i : size - 1 - i]) << (8 * i);
  return value;
}

// The file as the library reads it for one frame: its own bytes, but for the header, which
// names the frame's directory as the first.
struct FrameView {
  TiffFrames::File* file = nullptr;
  uint64_t position = 0;
  uint8_t header[kBigHeader] = {};
  size_t headerSize = 0;
};

unsigned ReadView(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  auto* view = static_cast<FrameView*>(handle);
  const uint64_t fileSize = view->file->Size();
  if (size == 0 || count == 0 || view->position >= fileSize)
    return 0;
  const uint64_t wanted = std::min<uint64_t>(uint64_t{size} * count, fileSize - view->position);
  auto* out = static_cast<uint8_t*>(buffer);
  const size_t done = view->file->Read(view->position, out, wanted);
  if (view->position < view->headerSize) {
    const uint64_t overlap = std::min<uint64_t>(done, view->headerSize - view->position);
    std::memcpy(out, view->header + view->position, overlap);
  }
  view->position += done;
  return static_cast<unsigned>(done / size);
}

unsigned WriteNothing(void*, unsigned, unsigned, fi_handle) {
  return 0;
}

int SeekView(fi_handle handle, long offset, int origin) {
  auto* view = static_cast<FrameView*>(handle);
  int64_t base = 0;
  if (origin == SEEK_CUR)
    base = static_cast<int64_t>(view->position);
  else if (origin == SEEK_END)
    base = static_cast<int64_t>(view->file->Size());
  const int64_t at = base + offset;
  if (at < 0)
    return -1;
  view->position = static_cast<uint64_t>(at);
  return 0;
}

long TellView(fi_handle handle) {
  return static_cast<long>(static_cast<FrameView*>(handle)->position);
}

} // namespace

TiffFrames::TiffFrames(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return;
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    close(fd);
    return;
  }
  auto file = std::make_unique<File>(fd, static_cast<uint64_t>(info.st_size));
  uint8_t header[kBigHeader];
  if (!file->ReadAll(0, header, kClassicHeader))
    return;
  const bool little = header[0] == 'I' && header[1] == 'I';
  if (!little && !(header[0] == 'M' && header[1] == 'M'))
    return;
  const uint64_t magic = Number(header + 2, 2, little);
  if (magic == 43) {
    bigTiff_ = true;
    if (Number(header + 4, 2, little) != 8 || !file->ReadAll(kClassicHeader, header + 8, 8))
      return;
  } else if (magic != 42) {
    return;
  }
  const size_t headerSize = bigTiff_ ? kBigHeader : kClassicHeader;
  const size_t offsetSize = bigTiff_ ? 8 : 4, countSize = bigTiff_ ? 8 : 2;
  const size_t entrySize = bigTiff_ ? 20 : 12;
  std::memcpy(header_, header, headerSize);
  littleEndian_ = little;
  // A directory that points back into the chain would loop; the library stops there too.
  std::unordered_set<uint64_t> seen;
  uint64_t at = Number(header + headerSize - offsetSize, offsetSize, little);
  while (at != 0 && directories_.size() < kMaxTiffFrames && seen.insert(at).second) {
    uint8_t field[8];
    if (!file->ReadAll(at, field, countSize))
      break;
    const uint64_t entries = Number(field, countSize, little);
    if (entries > file->Size() / entrySize)
      break;
    if (!file->ReadAll(at + countSize + entries * entrySize, field, offsetSize))
      break;
    directories_.push_back(at);
    at = Number(field, offsetSize, little);
  }
  file_ = std::move(file);
}

TiffFrames::TiffFrames() = default;
TiffFrames::~TiffFrames() = default;
TiffFrames::TiffFrames(TiffFrames&&) noexcept = default;
TiffFrames& TiffFrames::operator=(TiffFrames&&) noexcept = default;

namespace {

// Tags of the directory entries that tell a frame's size and kind of pixel.
constexpr uint16_t kImageWidth = 256, kImageLength = 257, kBitsPerSample = 258, kPhotometric = 262,
                   kSamplesPerPixel = 277, kSampleFormat = 339;
constexpr uint64_t kMinIsBlack = 1, kUnsignedSamples = 1;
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

std::optional<ImageShape> TiffFrames::Shape(int index) const {
  if (index < 0 || index >= Count())
    return std::nullopt;
  const size_t countSize = bigTiff_ ? 8 : 2, entrySize = bigTiff_ ? 20 : 12;
  const size_t valueSize = bigTiff_ ? 8 : 4, valueAt = bigTiff_ ? 12 : 8;
  const uint64_t at = directories_[static_cast<size_t>(index)];
  uint8_t field[8];
  if (!file_->ReadAll(at, field, countSize))
    return std::nullopt;
  const uint64_t entries = Number(field, countSize, littleEndian_);
  if (entries > file_->Size() / entrySize)
    return std::nullopt;
  std::vector<uint8_t> table(entries * entrySize);
  if (!file_->ReadAll(at + countSize, table.data(), table.size()))
    return std::nullopt;
  std::optional<uint64_t> width, height;
  uint64_t bitsPerSample = 1, samples = 1, photometric = 0, sampleFormat = kUnsignedSamples;
  for (uint64_t i = 0; i < entries; ++i) {
    const uint8_t* entry = table.data() + i * entrySize;
    const auto tag = static_cast<uint16_t>(Number(entry, 2, littleEndian_));
    const size_t size = IntegerSize(static_cast<uint16_t>(Number(entry + 2, 2, littleEndian_)));
    const uint64_t count = Number(entry + 4, bigTiff_ ? 8 : 4, littleEndian_);
    if (size == 0 || count == 0)
      continue;
    // The first value; one for each sample in bits a sample, which the library takes only when
    // they are all the same.
    uint8_t first[8];
    if (size * count <= valueSize)
      std::memcpy(first, entry + valueAt, size);
    else if (!file_->ReadAll(Number(entry + valueAt, valueSize, littleEndian_), first, size))
      return std::nullopt;
    const uint64_t value = Number(first, size, littleEndian_);
    if (tag == kImageWidth)
      width = value;
    else if (tag == kImageLength)
      height = value;
    else if (tag == kBitsPerSample)
      bitsPerSample = value;
    else if (tag == kSamplesPerPixel)
      samples = value;
    else if (tag == kPhotometric)
      photometric = value;
    else if (tag == kSampleFormat)
      sampleFormat = value;
  }
  if (!width || !height || *width > INT64_MAX / 2 || *height > INT64_MAX / 2 ||
      bitsPerSample == 0 || bitsPerSample > 64 || samples == 0 || samples > 64)
    return std::nullopt;
  const uint64_t bits = bitsPerSample * samples;
  ImageShape shape;
  shape.Width = static_cast<int64_t>(*width);
  shape.Height = static_cast<int64_t>(*height);
  // The library keeps 1 and 4 bits a pixel, and widens the others to whole bytes.
  shape.BitsPerPixel = static_cast<unsigned>(
      bits == 1 || bits == 4 ? bits : std::max<uint64_t>(8, (bits + 7) / 8 * 8));
  // More than 32 bits a pixel are channels of 16 bits; samples that are no unsigned whole
  // numbers are no plain bitmap to the library either.
  if (shape.BitsPerPixel > 32)
    shape.Type = FIT_RGBA16;
  else if (sampleFormat != kUnsignedSamples)
    shape.Type = FIT_FLOAT;
  shape.Grey = shape.Type == FIT_BITMAP && shape.BitsPerPixel == 8 && samples == 1 &&
               photometric == kMinIsBlack;
  return shape;
}

FreeImageBitmap TiffFrames::Load(int index, int flags) const {
  if (index < 0 || index >= Count())
    return nullptr;
  FrameView view;
  view.file = file_.get();
  view.headerSize = bigTiff_ ? kBigHeader : kClassicHeader;
  std::memcpy(view.header, header_, view.headerSize);
  const size_t offsetSize = bigTiff_ ? 8 : 4;
  const uint64_t directory = directories_[static_cast<size_t>(index)];
  for (size_t i = 0; i < offsetSize; ++i) {
    const size_t shift = 8 * (littleEndian_ ? i : offsetSize - 1 - i);
    view.header[view.headerSize - offsetSize + i] = static_cast<uint8_t>(directory >> shift);
  }
  FreeImageIO io{ReadView, WriteNothing, SeekView, TellView};
  return FreeImageBitmap(FreeImageLibrary::Get().LoadFromHandle(FIF_TIFF, &io, &view, flags));
}

} // namespace pellion
