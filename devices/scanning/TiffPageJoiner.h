#pragma once
// Joins single-page TIFF files into one multi-page TIFF: each file is appended as it is, its
// offsets moved by where it lands, and its directory linked behind the one before. Every page is
// encoded once, by its own save; the image library's multi-page writer encodes each page twice
// (into its page cache, then into the file). Bytes in, bytes out; no I/O.

#include <cstdint>
#include <string>
#include <vector>

namespace pellion {

// Joins page by page, as a scan delivers its pages. Append raises EImageConversion for a file
// that is not a classic single-directory TIFF of the first file's byte order, uses directories
// this joiner cannot move (sub-IFDs, EXIF/GPS directories), or a result of 4 GiB or more.
class TTiffPageJoiner {
public:
  void Append(const std::string& page);
  // The joined file; empty for no pages.
  std::string Finish() { return std::move(out_); }

private:
  std::string out_;
  bool little_ = true;
  uint64_t previousNext_ = 0; // where the last page's next-directory pointer is
};

// The pages joined at once; raises as Append does.
std::string JoinTiffPages(const std::vector<std::string>& pages);

} // namespace pellion
