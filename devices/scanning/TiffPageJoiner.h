#pragma once
// Joins single-page TIFF files into one multi-page TIFF: each file is appended as it is, its
// offsets moved by where it lands, and its directory linked behind the one before. Every page is
// encoded once, by its own save; the image library's multi-page writer encodes each page twice
// (into its page cache, then into the file). Writes through a sink; no I/O of its own.

#include <cstdint>
#include <string>
#include <vector>

namespace pellion {

class IFileSink;

// Joins page by page into `out`, as a scan delivers its pages: only the page being added is
// held. Append raises EImageConversion for a file that is not a classic single-directory TIFF
// of the first file's byte order, uses directories this joiner cannot move (sub-IFDs,
// EXIF/GPS directories), or a result of 4 GiB or more; a refused page leaves `out` as it was.
class TTiffPageJoiner {
public:
  // `out` is empty and outlives the joiner.
  explicit TTiffPageJoiner(IFileSink& out) : out_(out) {}
  // Takes the page's bytes to move its offsets in place.
  void Append(std::string page);

private:
  IFileSink& out_;
  bool little_ = true;
  uint64_t previousNext_ = 0; // where the last page's next-directory pointer is
};

// The pages joined at once; raises as Append does.
std::string JoinTiffPages(const std::vector<std::string>& pages);

} // namespace pellion
