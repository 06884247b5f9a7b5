#pragma once
// A small PDF writer for scanned pages: one page per image, the image filling the page, image
// samples deflate-compressed, and a document information dictionary whose producer we choose
// (cairo's PDF surface always names itself as the producer). Bytes in, bytes out; no I/O.

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace pellion {

struct TPdfInfo {
  std::string Title, Author, Creator, Producer;
  std::string CreationDate; // "D:YYYYMMDDHHmmSS+HH'mm'"
};

class TScanPdfWriter {
public:
  enum class TColorSpace { Gray, RGB };

  explicit TScanPdfWriter(TPdfInfo info);

  // Adds a page of widthPoints x heightPoints showing the image. `rows` gives row y (top first)
  // of `bitsPerComponent` samples, packed as PDF reads them; `inverted` maps 0 to white.
  void AddImagePage(unsigned width, unsigned height, TColorSpace space, int bitsPerComponent,
                    bool inverted, int widthPoints, int heightPoints,
                    const std::function<const uint8_t*(unsigned y)>& rows);

  // The finished document.
  std::string Finish();

  // A text as a PDF string: UTF-16BE with its byte order mark, in hexadecimal, so no text from
  // a page can end the string or reach the document's syntax.
  static std::string TextString(const std::string& utf8);

private:
  size_t BeginObject();
  void EndObject();

  TPdfInfo info_;
  std::string out_;
  std::vector<size_t> offsets_; // offsets_[n - 1]: object n
  std::vector<int> pageObjects_;
};

// The PDF date text of a local time.
std::string PdfDate(const std::tm& local, long utcOffsetSeconds);

} // namespace pellion
