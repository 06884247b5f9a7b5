#pragma once
// The frames of a GIF file, each read by the image library on its own. The library's own
// multi-page reader walks every block of the file again for each frame it is asked for, so a
// file of many frames costs time quadratic in their number. Here the blocks are walked once, when
// the file is opened; a frame is then read from a file of its own made of the header, the
// frame's bytes and the trailer, the same frame the library's page reader gives. One thread at
// a time.

#include <fstream>
#include <string>

#include "platform/image/FreeImageLibrary.h"
#include "platform/image/ImageHeader.h"

namespace pellion {

class GifFrames {
public:
  GifFrames() = default;
  // No frames when it is no GIF file.
  explicit GifFrames(const std::string& path);

  int Count() const { return static_cast<int>(layout_.Frames.size()); }
  // Frame `index`'s size as its descriptor declares it (the index one of the frames).
  const DeclaredSize& Size(int index) const {
    return layout_.Frames[static_cast<size_t>(index)].Size;
  }
  // Frame `index` as the library reads it; null when it cannot, or the index is not a frame's.
  FreeImageBitmap Load(int index);

private:
  std::ifstream file_;
  GifLayout layout_;
};

} // namespace pellion
