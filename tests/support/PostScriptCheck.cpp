/*
 * Runs ghostscript to read back what a file draws: the bbox device's %%HiResBoundingBox lines
 * become PageBoxes, and the ppmraw device writes one PPM per page into a temporary folder, which
 * RenderPages parses into Rgb pixels. At maps points to those pixels and SameColor compares with a
 * per-channel tolerance.
 */
#include "support/PostScriptCheck.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "platform/Process.h"
#include "support/TestSupport.h"

namespace pellion::test {

namespace {

std::string Ghostscript() {
  std::string gs = FindSystemProgram("gs");
  if (gs.empty())
    throw std::runtime_error("gs not found");
  return gs;
}

} // namespace

std::vector<PageBox> PageBoxes(const std::string& file) {
  ProcessResult result =
      RunProcess(Ghostscript(), {"-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=bbox", file});
  if (!result.Succeeded())
    throw std::runtime_error("gs bbox failed: " + result.errorOutput);
  std::vector<PageBox> boxes;
  // Both streams are searched, stderr first, since gs prints the bbox results there.
  std::istringstream lines(result.errorOutput + "\n" + result.output);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string key = "%%HiResBoundingBox:";
    // rfind at position 0 is a prefix test: only lines starting with the key count.
    if (line.rfind(key, 0) != 0)
      continue;
    std::istringstream values(line.substr(key.size()));
    PageBox box;
    values >> box.X1 >> box.Y1 >> box.X2 >> box.Y2;
    boxes.push_back(box);
  }
  return boxes;
}

Rgb PageRaster::At(double x, double y, int dpi) const {
  // Points become pixels by dpi / 72: at 36 dpi the point (100, 50) is pixel (50, 25).
  int px = static_cast<int>(x * dpi / 72), py = static_cast<int>(y * dpi / 72);
  if (px < 0 || py < 0 || px >= Width || py >= Height)
    throw std::out_of_range("pixel outside the page");
  return Pixels[static_cast<size_t>(py) * Width + px];
}

std::vector<PageRaster> RenderPages(const std::string& file, int dpi) {
  TempDir out("render");
  ProcessResult result =
      RunProcess(Ghostscript(),
                 {"-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=ppmraw",
                  "-r" + std::to_string(dpi), "-sOutputFile=" + out.Path() + "/%03d.ppm", file});
  if (!result.Succeeded())
    throw std::runtime_error("gs ppmraw failed: " + result.errorOutput);
  std::vector<PageRaster> pages;
  for (int page = 1;; ++page) {
    char name[16];
    std::snprintf(name, sizeof name, "/%03d.ppm", page);
    std::string data;
    // The first page number without a readable, non-empty file ends the list.
    try {
      data = ReadFile(out.Path() + name);
    } catch (...) {
      break;
    }
    if (data.empty())
      break;
    // Header: magic, width, height, maximum, each possibly after "#" comment lines.
    size_t offset = 0;
    // Skips whitespace and # comments up to their newline, then returns the next run of non-space
    // characters.
    auto token = [&] {
      while (offset < data.size()) {
        if (data[offset] == '#') {
          offset = data.find('\n', offset);
        } else if (std::isspace(static_cast<unsigned char>(data[offset]))) {
          ++offset;
        } else {
          break;
        }
      }
      size_t start = offset;
      while (offset < data.size() && !std::isspace(static_cast<unsigned char>(data[offset])))
        ++offset;
      return data.substr(start, offset - start);
    };
    PageRaster raster;
    // The magic and the maximum are skipped; pixels are then read as one byte per channel.
    token();
    raster.Width = std::stoi(token());
    raster.Height = std::stoi(token());
    token();
    // Exactly one whitespace byte follows the maximum, and pixel bytes may look like whitespace,
    // so token is not used here.
    ++offset; // the one blank before the pixels
    raster.Pixels.resize(static_cast<size_t>(raster.Width) * raster.Height);
    // Pixels run row by row from the top, three bytes each, matching At's py * Width + px.
    for (size_t i = 0; i < raster.Pixels.size(); ++i) {
      const auto* p = reinterpret_cast<const unsigned char*>(data.data() + offset + 3 * i);
      raster.Pixels[i] = {p[0], p[1], p[2]};
    }
    pages.push_back(std::move(raster));
  }
  return pages;
}

bool SameColor(const Rgb& a, const Rgb& b, int tolerance) {
  // Each channel may differ by tolerance: (100,100,100) and (108,92,100) match at the default 8.
  return std::abs(a.R - b.R) <= tolerance && std::abs(a.G - b.G) <= tolerance &&
         std::abs(a.B - b.B) <= tolerance;
}

} // namespace pellion::test
