#pragma once
// The frames of a TIFF file, each read by the image library on its own. The library's own
// multi-page reader finds frame n by walking the directory chain from the first frame on every
// lock, and counts the frames by walking all of them, so a file of many small frames costs time
// quadratic in their number. Here the chain is walked once, when the file is opened; a frame is
// then read through a view of the file whose header names that frame's directory as the first,
// so every frame costs the same wherever it stands.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/image/FreeImageLibrary.h"
#include "platform/image/ImageConversion.h"

namespace pellion {

class TiffFrames {
public:
  TiffFrames();
  // Walks the directory chain of the file (at most kMaxTiffFrames directories, up to the first
  // that cannot be read or one seen before). No frames when it is no TIFF file.
  explicit TiffFrames(const std::string& path);
  ~TiffFrames();
  TiffFrames(TiffFrames&& other) noexcept;
  TiffFrames& operator=(TiffFrames&& other) noexcept;
  TiffFrames(const TiffFrames&) = delete;
  TiffFrames& operator=(const TiffFrames&) = delete;

  int Count() const { return static_cast<int>(directories_.size()); }
  // Frame `index` as the library reads it with `flags` (FIF_LOAD_NOPIXELS: its header only);
  // null when the library cannot read it or the index is not one of the frames.
  FreeImageBitmap Load(int index, int flags) const;
  // Frame `index`'s size and kind of pixel as its directory declares them, read here so that
  // the frame is checked before the library opens it once, for its pixels. The bits a pixel are
  // at least those the library decodes such a frame into. Nothing when the directory does not
  // declare a size we can read, or the index is not one of the frames.
  std::optional<ImageShape> Shape(int index) const;

  // The file, read through a block of its own (one thread at a time).
  class File;

private:
  std::unique_ptr<File> file_;
  bool bigTiff_ = false;
  bool littleEndian_ = true;
  // The file's own header, of which each frame's view changes the first directory's offset.
  uint8_t header_[16] = {};
  std::vector<uint64_t> directories_;
};

} // namespace pellion
