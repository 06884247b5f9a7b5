#include "support/ImageFixtures.h"

#include <zip.h>

#include <stdexcept>

#include "platform/Process.h"

namespace pellion::test {

void MakeImage(const std::string& path, const std::vector<std::string>& colours, int width,
               int height, int dpi) {
  std::vector<std::string> args = {"-units", "PixelsPerInch", "-size",
                                   std::to_string(width) + "x" + std::to_string(height)};
  for (const std::string& colour : colours)
    args.push_back("xc:" + colour);
  for (const std::string& tail : {std::string("-density"), std::to_string(dpi), path})
    args.push_back(tail);
  // The Debian program, not a stand-in that may come first on PATH.
  ProcessResult result = RunProcess("/usr/bin/convert", args);
  if (!result.Succeeded())
    throw std::runtime_error("convert failed: " + result.errorOutput);
}

void MakeZip(const std::string& path,
             const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive)
    throw std::runtime_error("zip_open failed");
  for (const auto& [name, content] : entries) {
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE) < 0)
      throw std::runtime_error("zip_file_add failed for " + name);
  }
  if (zip_close(archive) != 0)
    throw std::runtime_error("zip_close failed");
}

} // namespace pellion::test
