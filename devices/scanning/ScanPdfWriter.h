#pragma once
// A small PDF writer for scanned pages: one page per image, the image filling the page, image
// samples deflate-compressed, and a document information dictionary whose producer we choose
// (cairo's PDF surface always names itself as the producer). Writes the document through a
// sink as its pages come; no I/O of its own.

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace pellion {

class IFileSink;

struct TPdfInfo {
  std::string Title, Author, Creator, Producer;
  std::string CreationDate; // "D:YYYYMMDDHHmmSS+HH'mm'"
};

class TScanPdfWriter {
public:
  enum class TColorSpace { Gray, RGB };

  // `out` is empty and outlives the writer.
  TScanPdfWriter(TPdfInfo info, IFileSink& out);

  // Adds a page of widthPoints x heightPoints showing the image. `rows` gives row y (top first)
  // of `bitsPerComponent` samples, packed as PDF reads them; `inverted` maps 0 to white.
  void AddImagePage(unsigned width, unsigned height, TColorSpace space, int bitsPerComponent,
                    bool inverted, int widthPoints, int heightPoints,
                    const std::function<const uint8_t*(unsigned y)>& rows);

  // Writes the document's closing objects: `out` then holds the finished document.
  void Finish();

  // A text as a PDF string: UTF-16BE with its byte order mark, in hexadecimal, so no text from
  // a page can end the string or reach the document's syntax.
  static std::string TextString(const std::string& utf8);

private:
  // Starts `text` with the header of the next object, which begins where `out` ends now.
  size_t BeginObject(std::string& text);

  TPdfInfo info_;
  IFileSink& out_;
  std::vector<uint64_t> offsets_; // offsets_[n - 1]: object n
  std::vector<int> pageObjects_;
};

// The PDF date text of a local time.
std::string PdfDate(const std::tm& local, long utcOffsetSeconds);

} // namespace pellion
