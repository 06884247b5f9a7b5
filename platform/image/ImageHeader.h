#pragma once
// The pixel sizes that image files declare in their headers, read by us for the formats whose
// reader in the image library cannot stop at the header (it would decode every pixel first).

#include <FreeImage.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pellion {

struct DeclaredSize {
  int64_t Width = 0;
  int64_t Height = 0;
  bool operator==(const DeclaredSize&) const = default;
};

// The sizes the file's frames declare, in the library's page order (one for a single-frame
// format). Empty for the formats read here only by the library, and when the header cannot be
// read.
std::vector<DeclaredSize> ReadDeclaredFrameSizes(FREE_IMAGE_FORMAT format, const std::string& path);

// Whether a PSD file holds the table of run lengths its packed channels need, where it says it
// packs them: the library sizes each row it unpacks from that table, and for a file that ends
// before it, from memory it never read (a crash, or a page of whatever that memory held). True
// for a file that is no PSD.
bool PsdHoldsItsRunLengths(const std::string& path);

// Where the parts of a GIF file lie: its header (signature, screen, global colours), and for each
// frame the bytes from the end of the frame before it (its extensions) to the end of its image
// data (UINT64_MAX: to the end of the file, where its data is cut short). The header, a frame's
// bytes and the trailer make a file of that frame alone. At most kMaxGifFrames frames, up to the
// first whose descriptor cannot be read; none for a file that is no GIF.
struct GifLayout {
  uint64_t HeaderSize = 0;
  struct Frame {
    uint64_t Start = 0, End = 0;
    DeclaredSize Size;
  };
  std::vector<Frame> Frames;
};
GifLayout ReadGifLayout(const std::string& path);

// The most bits a pixel that the library decodes a file of these formats into can have.
unsigned DecodedBitsPerPixel(FREE_IMAGE_FORMAT format);

} // namespace pellion
