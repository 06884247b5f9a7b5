#pragma once
// The frames of a TIFF file, each read by the image library on its own. The library's own
// multi-page reader finds frame n by walking the directory chain from the first frame on every
// lock, and counts the frames by walking all of them, so a file of many small frames costs time
// quadratic in their number. Here the chain is walked once, when the file is opened; a frame is
// then read through a view of the file whose header names that frame's directory as the first,
// so every frame costs the same wherever it stands. A plain frame, whose samples lie in the file
// as they are printed, need not be opened by the library at all (Plain). One thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/image/FreeImageLibrary.h"
#include "platform/image/ImageConversion.h"
#include "platform/image/TiffDirectory.h"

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

  // A frame whose samples lie in the file as a page takes them: uncompressed strips of 8-bit
  // grey (black at 0) or of 8-bit red, green and blue, one plane, rows from the top. Read here
  // row by row, they are what the library would decode, at the resolution it would record.
  struct PlainFrame {
    ImageShape Shape;
    // As the library sets them from the frame's resolution.
    unsigned DotsPerMeterX = 0, DotsPerMeterY = 0;
    uint64_t RowsPerStrip = 0;
    uint64_t RowBytes = 0;
    std::optional<TiffDirectory> Directory;
    TiffDirectory::Entry Offsets;
  };
  // Frame `index` when it is such a frame, every strip whole within the file; nothing else.
  std::optional<PlainFrame> Plain(int index) const;
  // Row `y` (from the top) of a plain frame of this file into `row` (RowBytes); false when it
  // cannot be read.
  bool ReadRow(const PlainFrame& frame, int64_t y, uint8_t* row) const;

private:
  std::optional<TiffDirectory> Directory(int index) const;
  static std::optional<ImageShape> ShapeOf(const TiffDirectory& directory);

  std::unique_ptr<TiffFile> file_;
  TiffLayout layout_;
  // The file's own header, of which each frame's view changes the first directory's offset.
  uint8_t header_[16] = {};
  std::vector<uint64_t> directories_;
};

} // namespace pellion
