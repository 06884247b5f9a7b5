// The TIFF directory chain and its frames as the agent reads them before the codec does: the
// walk, each frame's declared shape, and the rows of the frames read without the codec. Reads
// stay within the file and allocations within the fuzzer's malloc limit; a plain frame's
// strips lie within the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/image/TiffFrames.h"

namespace {

// Rows of a plain frame read at most: its first and last, and some between.
constexpr int64_t kRowsRead = 16;
// Frames looked at at most.
constexpr int kFramesRead = 64;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = pellion::fuzz::InMemoryFile(data, size);
  if (path.empty())
    return 0;
  const pellion::TiffFrames frames(path);
  for (int i = 0; i < frames.Count() && i < kFramesRead; ++i) {
    frames.Shape(i);
    const std::optional<pellion::TiffFrames::PlainFrame> plain = frames.Plain(i);
    if (!plain)
      continue;
    const auto height = static_cast<uint64_t>(plain->Shape.Height);
    pellion::fuzz::Require(plain->RowBytes * std::min(plain->RowsPerStrip, height) <= size,
                           "a plain frame's strips lie within the file");
    std::vector<uint8_t> row(plain->RowBytes);
    const auto rows = static_cast<int64_t>(height);
    for (int64_t y = 0; y < rows; y += std::max<int64_t>(1, rows / kRowsRead))
      frames.ReadRow(*plain, y, row.data());
    frames.ReadRow(*plain, rows - 1, row.data());
  }
  return 0;
}
