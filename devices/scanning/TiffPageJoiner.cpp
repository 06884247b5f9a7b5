#include "devices/scanning/TiffPageJoiner.h"

#include <cstdint>

#include "devices/scanning/FileSink.h"
#include "devices/scanning/ImageUtils.h"
#include "devices/scanning/TiffLayout.h"

namespace pellion {

namespace {

using namespace tiff;

// Tags whose values are offsets into the file (strips, tiles, free blocks, old JPEG data).
bool HoldsOffsets(uint16_t tag) {
  return tag == 273 || tag == 324 || tag == 288 || tag == 513;
}
// Tags that point at further directories, whose own offsets would need moving as well.
bool PointsAtDirectories(uint16_t tag) {
  return tag == 330 || tag == 34665 || tag == 34853 || tag == 40965;
}

// Moves every offset of the page's directory at `directory` by `shift` (where the page lands in
// the joined file); returns where the directory's next-directory pointer is in the page.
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
    if (size > 4)
      values = tiff.Move(values, 4, shift);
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

} // namespace

void TTiffPageJoiner::Append(std::string page) {
  const bool little = LittleEndian(page);
  if (out_.Size() == 0)
    little_ = little;
  else if (little != little_)
    Refuse("the pages differ in byte order");
  // Directories start on a word boundary.
  const uint64_t base = out_.Size() + out_.Size() % 2;
  if (base + page.size() > kMaxTiffSize)
    Refuse("the file would reach 4 GiB");
  TiffBytes tiff(page, little_);
  const uint64_t directory = tiff.Get(4, 4);
  const uint64_t next = MoveDirectory(tiff, directory, base);
  if (base > out_.Size())
    out_.Append(std::string_view("\0", 1));
  // The first page's header stays the file's; a later page's is never pointed at.
  out_.Append(page);
  if (base > 0)
    out_.WriteAt(previousNext_, Word(static_cast<uint32_t>(base + directory), little_));
  previousNext_ = base + next;
}

std::string JoinTiffPages(const std::vector<std::string>& pages) {
  TMemorySink joined;
  TTiffPageJoiner joiner(joined);
  for (const std::string& page : pages)
    joiner.Append(page);
  return joined.Take();
}

} // namespace pellion
