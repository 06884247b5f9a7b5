#pragma once
// A page image as PostScript code of our own (8-bit samples, Flate at its fastest level with
// run-length matches only, then ASCII85), which the PostScript surface embeds as it stands: its own
// encoding of an image (the default deflate level over every page bitmap) costs more than rendering
// the page.
//
// Pure: bitmap in, text out, so pages can be encoded on other threads ahead of drawing.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/MemoryBudget.h"
#include "platform/image/ArgbBitmap.h"

namespace pellion {

struct TPostScriptImage {
  int32_t Width = 0;
  int32_t Height = 0;
  // Draws the image into the unit square scaled to Width x Height, the first row at the top.
  std::string Code;
  // What the code is charged to the agent's memory budget, when it came from outside the agent
  // (a decoding helper); the canvas keeps it with the code until the page is emitted.
  TMemoryCharge Charge;
  bool Empty() const { return Width < 1 || Height < 1; }
};

// An opaque bitmap (no pixel with alpha below 255) as PostScript; grey samples when every pixel
// is grey. Transparent bitmaps are left to the surface (nothing here composes them).
TPostScriptImage EncodePostScriptImage(const ArgbBitmap& bitmap);

// Rows of 8-bit samples, one (grey) or three (red, green, blue) a pixel, handed out from the top;
// a row stays valid until the next is asked for. What the reader raises ends the encoding.
using TImageRows = std::function<const uint8_t*(int32_t y)>;
TPostScriptImage EncodePostScriptImage(int32_t width, int32_t height, bool grey,
                                       const TImageRows& row);

// True when no pixel of the bitmap is transparent.
bool IsOpaque(const ArgbBitmap& bitmap);

} // namespace pellion
