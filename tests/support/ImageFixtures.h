#pragma once
// Images and archives made for a test: uniform images with ImageMagick, ZIP archives with libzip.

#include <string>
#include <utility>
#include <vector>

namespace pellion::test {

// One frame per colour ("red", "lime", ...), each width x height at `dpi`, into one file whose
// extension picks the format (a .tif holds them all as pages).
void MakeImage(const std::string& path, const std::vector<std::string>& colours, int width,
               int height, int dpi);

// A ZIP archive with these (name, content) entries.
void MakeZip(const std::string& path,
             const std::vector<std::pair<std::string, std::string>>& entries);

} // namespace pellion::test
