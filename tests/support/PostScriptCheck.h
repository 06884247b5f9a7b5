#pragma once
// What a PostScript (or PDF) file really draws, read back with ghostscript: the bounding box of
// each page's marks and the colour of single pixels.

#include <string>
#include <vector>

namespace pellion::test {

struct PageBox {
  double X1 = 0, Y1 = 0, X2 = 0, Y2 = 0; // points, origin at the bottom left
  double Width() const { return X2 - X1; }
  double Height() const { return Y2 - Y1; }
};

// One box per page (gs -sDEVICE=bbox, high-resolution boxes); throws when gs fails.
std::vector<PageBox> PageBoxes(const std::string& file);

struct Rgb {
  int R = 0, G = 0, B = 0;
  bool operator==(const Rgb&) const = default;
};

struct PageRaster {
  int Width = 0, Height = 0;
  std::vector<Rgb> Pixels;
  // x, y in points from the top left of the page.
  Rgb At(double x, double y, int dpi) const;
};

// Every page rendered at `dpi` (gs -sDEVICE=ppmraw).
std::vector<PageRaster> RenderPages(const std::string& file, int dpi = 36);

// Uniform test colours: distinct enough to be told apart after rendering.
bool SameColor(const Rgb& a, const Rgb& b, int tolerance = 8);

} // namespace pellion::test
