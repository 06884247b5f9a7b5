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

// The file as the library reads it for one frame: its own bytes, but for the header, which
// names the frame's directory as the first.
struct FrameView {
  TiffFile* file = nullptr;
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
  // The header from the view itself: read from the file, it would take the place of the block
  // that holds the frame.
  size_t done = 0;
  if (view->position < view->headerSize) {
    done = std::min<uint64_t>(wanted, view->headerSize - view->position);
    std::memcpy(out, view->header + view->position, done);
  }
  done += view->file->Read(view->position + done, out + done, wanted - done);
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
  auto file = std::make_unique<TiffFile>(fd, static_cast<uint64_t>(info.st_size));
  uint8_t header[kBigHeader];
  if (!file->ReadAll(0, header, kClassicHeader))
    return;
  const bool little = header[0] == 'I' && header[1] == 'I';
  if (!little && !(header[0] == 'M' && header[1] == 'M'))
    return;
  layout_.LittleEndian = little;
  const uint64_t magic = layout_.Number(header + 2, 2);
  if (magic == 43) {
    layout_.BigTiff = true;
    if (layout_.Number(header + 4, 2) != 8 || !file->ReadAll(kClassicHeader, header + 8, 8))
      return;
  } else if (magic != 42) {
    return;
  }
  const size_t headerSize = layout_.BigTiff ? kBigHeader : kClassicHeader;
  const size_t offsetSize = layout_.OffsetSize(), countSize = layout_.CountSize();
  const size_t entrySize = layout_.EntrySize();
  std::memcpy(header_, header, headerSize);
  // A directory that points back into the chain would loop; the library stops there too.
  std::unordered_set<uint64_t> seen;
  uint64_t at = layout_.Number(header + headerSize - offsetSize, offsetSize);
  while (at != 0 && directories_.size() < kMaxTiffFrames && seen.insert(at).second) {
    uint8_t field[8];
    if (!file->ReadAll(at, field, countSize))
      break;
    const uint64_t entries = layout_.Number(field, countSize);
    if (entries > file->Size() / entrySize)
      break;
    if (!file->ReadAll(at + countSize + entries * entrySize, field, offsetSize))
      break;
    directories_.push_back(at);
    at = layout_.Number(field, offsetSize);
  }
  file_ = std::move(file);
}

TiffFrames::TiffFrames() = default;
TiffFrames::~TiffFrames() = default;
TiffFrames::TiffFrames(TiffFrames&&) noexcept = default;
TiffFrames& TiffFrames::operator=(TiffFrames&&) noexcept = default;

namespace {

// Tags of the directory entries that tell a frame's size, kind of pixel and layout.
constexpr uint16_t kImageWidth = 256, kImageLength = 257, kBitsPerSample = 258, kCompression = 259,
                   kPhotometric = 262, kFillOrder = 266, kStripOffsets = 273, kOrientation = 274,
                   kSamplesPerPixel = 277, kRowsPerStrip = 278, kStripByteCounts = 279,
                   kXResolution = 282, kYResolution = 283, kPlanarConfig = 284,
                   kResolutionUnit = 296, kTileWidth = 322, kTileLength = 323, kTileOffsets = 324,
                   kTileByteCounts = 325, kExtraSamples = 338, kSampleFormat = 339;
constexpr uint64_t kMinIsBlack = 1, kRgb = 2, kUnsignedSamples = 1;
constexpr uint64_t kUnitNone = 1, kUnitInch = 2, kUnitCentimetre = 3;

} // namespace

std::optional<TiffDirectory> TiffFrames::Directory(int index) const {
  if (index < 0 || index >= Count())
    return std::nullopt;
  return TiffDirectory::Read(*file_, layout_, directories_[static_cast<size_t>(index)]);
}

std::optional<ImageShape> TiffFrames::Shape(int index) const {
  const std::optional<TiffDirectory> directory = Directory(index);
  return directory ? ShapeOf(*directory) : std::nullopt;
}

std::optional<ImageShape> TiffFrames::ShapeOf(const TiffDirectory& directory) {
  // The first value; one for each sample in bits a sample, which the library takes only when
  // they are all the same.
  const std::optional<uint64_t> width = directory.First(kImageWidth),
                                height = directory.First(kImageLength);
  const uint64_t bitsPerSample = directory.First(kBitsPerSample).value_or(1);
  const uint64_t samples = directory.First(kSamplesPerPixel).value_or(1);
  const uint64_t photometric = directory.First(kPhotometric).value_or(0);
  const uint64_t sampleFormat = directory.First(kSampleFormat).value_or(kUnsignedSamples);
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

namespace {

// The dots per metre the library gives a frame: 300 dots per inch when the frame records no
// resolution; a recorded one (either axis records both, the other as 0) in inches also when
// its unit is none. Nothing where the library would keep its own default.
std::optional<std::pair<unsigned, unsigned>> DotsPerMeter(const TiffDirectory& directory) {
  const bool recorded = directory.Find(kXResolution) || directory.Find(kYResolution);
  double x = 300, y = 300;
  if (recorded) {
    std::optional<double> rx = 0.0, ry = 0.0;
    if (directory.Find(kXResolution))
      rx = directory.Rational(kXResolution);
    if (directory.Find(kYResolution))
      ry = directory.Rational(kYResolution);
    if (!rx || !ry)
      return std::nullopt;
    // The codec keeps them as floats.
    x = static_cast<float>(*rx);
    y = static_cast<float>(*ry);
  }
  uint64_t unit = kUnitInch;
  if (directory.Find(kResolutionUnit)) {
    const std::optional<uint64_t> given = directory.First(kResolutionUnit);
    if (!given || *given < kUnitNone || *given > kUnitCentimetre)
      return std::nullopt;
    unit = *given;
  }
  if (unit == kUnitNone) {
    if (!(x > 0 && y > 0))
      return std::nullopt;
    unit = kUnitInch;
  }
  const double scale = unit == kUnitInch ? 1 / 0.0254 : 100;
  if (x * scale + 0.5 >= 4294967296.0 || y * scale + 0.5 >= 4294967296.0)
    return std::nullopt;
  return std::make_pair(static_cast<unsigned>(x * scale + 0.5),
                        static_cast<unsigned>(y * scale + 0.5));
}

} // namespace

std::optional<TiffFrames::PlainFrame> TiffFrames::Plain(int index) const {
  const std::optional<TiffDirectory> directory = Directory(index);
  if (!directory)
    return std::nullopt;
  const std::optional<ImageShape> shape = ShapeOf(*directory);
  const uint64_t samples = directory->First(kSamplesPerPixel).value_or(1);
  const std::optional<uint64_t> photometric = directory->First(kPhotometric);
  if (!shape || shape->Type != FIT_BITMAP || shape->Width < 1 || shape->Height < 1 ||
      !(shape->Grey || (samples == 3 && photometric == kRgb)))
    return std::nullopt;
  // Every sample of 8 bits, uncompressed, in one plane of strips, rows from the top, bytes as
  // they stand; anything else is left to the library.
  const TiffDirectory::Entry* bits = directory->Find(kBitsPerSample);
  if (!bits || (bits->Count != 1 && bits->Count != samples))
    return std::nullopt;
  for (uint64_t i = 0; i < bits->Count; ++i)
    if (directory->Number(*bits, i) != 8u)
      return std::nullopt;
  auto absentOr = [&](uint16_t tag, uint64_t value) {
    return !directory->Find(tag) || directory->First(tag) == value;
  };
  if (!absentOr(kCompression, 1) || !absentOr(kPlanarConfig, 1) || !absentOr(kFillOrder, 1) ||
      !absentOr(kOrientation, 1) || directory->Find(kExtraSamples) || directory->Find(kTileWidth) ||
      directory->Find(kTileLength) || directory->Find(kTileOffsets) ||
      directory->Find(kTileByteCounts))
    return std::nullopt;
  const std::optional<std::pair<unsigned, unsigned>> dotsPerMeter = DotsPerMeter(*directory);
  const TiffDirectory::Entry* offsets = directory->Find(kStripOffsets);
  const TiffDirectory::Entry* counts = directory->Find(kStripByteCounts);
  if (!dotsPerMeter || !offsets || !counts)
    return std::nullopt;
  const auto height = static_cast<uint64_t>(shape->Height);
  uint64_t rowsPerStrip = height;
  if (directory->Find(kRowsPerStrip)) {
    const std::optional<uint64_t> given = directory->First(kRowsPerStrip);
    if (!given || *given == 0)
      return std::nullopt;
    rowsPerStrip = std::min(*given, height);
  }
  PlainFrame frame;
  frame.Shape = *shape;
  frame.DotsPerMeterX = dotsPerMeter->first;
  frame.DotsPerMeterY = dotsPerMeter->second;
  frame.RowsPerStrip = rowsPerStrip;
  frame.Offsets = *offsets;
  frame.RowBytes = static_cast<uint64_t>(shape->Width) * samples;
  const uint64_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
  if (offsets->Count != strips || counts->Count != strips)
    return std::nullopt;
  // Every strip whole within the file: the codec reads a short one in part, which the library
  // takes as the end of the frame.
  for (uint64_t i = 0; i < strips; ++i) {
    const uint64_t rows = std::min(rowsPerStrip, height - i * rowsPerStrip);
    const std::optional<uint64_t> at = directory->Number(*offsets, i);
    const std::optional<uint64_t> size = directory->Number(*counts, i);
    if (frame.RowBytes > file_->Size() / rows)
      return std::nullopt;
    const uint64_t needed = rows * frame.RowBytes;
    if (!at || !size || *size < needed || *at > file_->Size() || needed > file_->Size() - *at)
      return std::nullopt;
  }
  frame.Directory = directory;
  return frame;
}

bool TiffFrames::ReadRow(const PlainFrame& frame, int64_t y, uint8_t* row) const {
  if (y < 0 || y >= frame.Shape.Height)
    return false;
  const auto line = static_cast<uint64_t>(y);
  const std::optional<uint64_t> strip =
      frame.Directory->Number(frame.Offsets, line / frame.RowsPerStrip);
  return strip &&
         file_->ReadAll(*strip + line % frame.RowsPerStrip * frame.RowBytes, row, frame.RowBytes);
}

FreeImageBitmap TiffFrames::Load(int index, int flags) const {
  if (index < 0 || index >= Count())
    return nullptr;
  FrameView view;
  view.file = file_.get();
  view.headerSize = layout_.BigTiff ? kBigHeader : kClassicHeader;
  std::memcpy(view.header, header_, view.headerSize);
  const size_t offsetSize = layout_.OffsetSize();
  const uint64_t directory = directories_[static_cast<size_t>(index)];
  for (size_t i = 0; i < offsetSize; ++i) {
    const size_t shift = 8 * (layout_.LittleEndian ? i : offsetSize - 1 - i);
    view.header[view.headerSize - offsetSize + i] = static_cast<uint8_t>(directory >> shift);
  }
  FreeImageIO io{ReadView, WriteNothing, SeekView, TellView};
  return FreeImageBitmap(FreeImageLibrary::Get().LoadFromHandle(FIF_TIFF, &io, &view, flags));
}

} // namespace pellion
