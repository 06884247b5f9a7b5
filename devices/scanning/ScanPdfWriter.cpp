/*
 * Builds a PDF of scanned pages in one forward pass through the sink. AddImagePage writes each
 * page at once as three numbered objects: the page, its content stream and its deflated image. It
 * records where each object starts. Finish then appends the catalog, page tree and information
 * objects, whose numbers 1 to 3 were kept free, and after them the cross-reference table built
 * from those offsets and the trailer. Finish comes after the last AddImagePage.
 */
#include "devices/scanning/ScanPdfWriter.h"

#include <zlib.h>

#include <cstdio>
#include <stdexcept>

#include "devices/scanning/FileSink.h"
#include "platform/Text.h"

namespace pellion {

namespace {

// Object numbers fixed ahead of the pages: catalog, page tree, information.
constexpr int kCatalog = 1;
constexpr int kPages = 2;
constexpr int kInfo = 3;
constexpr int kFirstPageObject = 4;
// A page numbered n has its contents at n + 1 and its image at n + 2: the first page is object 4
// with its image at 6, and the second page starts at 7.
constexpr int kObjectsPerPage = 3; // page, contents, image

// Feeds the rows to zlib one at a time and empties a 64 KiB buffer into `out` after each row.
// Raises when the stream errs or Z_FINISH does not reach Z_STREAM_END.
std::string Deflate(unsigned height, size_t rowBytes,
                    const std::function<const uint8_t*(unsigned y)>& rows) {
  z_stream stream{};
  // A fast level: scans are large, and the best levels cost several times the time for a few
  // per cent.
  if (deflateInit(&stream, Z_BEST_SPEED) != Z_OK)
    throw std::runtime_error("Could not start the PDF image compression");
  // The output grows with what the compression gives, never by a raw page's size up front.
  std::string out;
  unsigned char chunk[65536];
  int status = Z_OK;
  // Repeats while deflate filled the whole buffer, since more output may be pending. Z_BUF_ERROR
  // only means no progress was possible, so it does not stop the loop.
  auto drain = [&](int flush) {
    do {
      stream.next_out = chunk;
      stream.avail_out = sizeof chunk;
      status = deflate(&stream, flush);
      out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - stream.avail_out);
    } while (stream.avail_out == 0 && (status == Z_OK || status == Z_BUF_ERROR));
  };
  for (unsigned y = 0; y < height && status != Z_STREAM_ERROR; ++y) {
    stream.next_in = const_cast<Bytef*>(rows(y));
    stream.avail_in = static_cast<uInt>(rowBytes);
    drain(Z_NO_FLUSH);
  }
  if (status != Z_STREAM_ERROR)
    drain(Z_FINISH);
  deflateEnd(&stream);
  if (status != Z_STREAM_END)
    throw std::runtime_error("Could not compress a PDF page image");
  return out;
}

// Appends four hex digits, high nibble first: 0xE9 gives "00E9".
void AppendUtf16(std::string& hex, uint32_t unit) {
  static const char digits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4)
    hex += digits[(unit >> shift) & 0xF];
}

} // namespace

TScanPdfWriter::TScanPdfWriter(TPdfInfo info, IFileSink& out) : info_(std::move(info)), out_(out) {
  // A binary comment line tells transfer programs that the file is binary.
  out_.Append("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
}

size_t TScanPdfWriter::BeginObject(std::string& text) {
  offsets_.push_back(out_.Size());
  text = std::to_string(offsets_.size()) + " 0 obj\n";
  return offsets_.size();
}

void TScanPdfWriter::AddImagePage(unsigned width, unsigned height, TColorSpace space,
                                  int bitsPerComponent, bool inverted, int widthPoints,
                                  int heightPoints,
                                  const std::function<const uint8_t*(unsigned y)>& rows) {
  if (offsets_.empty()) {
    // The first three objects are written at the end; their slots are kept free here.
    offsets_.assign(kFirstPageObject - 1, 0);
  }
  const int channels = space == TColorSpace::RGB ? 3 : 1;
  // Rows are padded to whole bytes: a 2550-pixel 1-bit grey row takes (2550 + 7) / 8 = 319 bytes,
  // and a 100-pixel 8-bit RGB row takes 300.
  const size_t rowBytes = (static_cast<size_t>(width) * channels * bitsPerComponent + 7) / 8;
  const std::string samples = Deflate(height, rowBytes, rows);
  const std::string W = std::to_string(widthPoints), H = std::to_string(heightPoints);

  std::string text;
  const int page = static_cast<int>(BeginObject(text));
  pageObjects_.push_back(page);
  text += "<< /Type /Page /Parent " + std::to_string(kPages) + " 0 R /MediaBox [0 0 " + W + " " +
          H + "] /Resources << /XObject << /Im0 " + std::to_string(page + 2) +
          " 0 R >> >> /Contents " + std::to_string(page + 1) + " 0 R >>\nendobj\n";
  out_.Append(text);

  // The image is drawn in a unit square, and this matrix scales it to the whole MediaBox.
  const std::string content = "q " + W + " 0 0 " + H + " 0 0 cm /Im0 Do Q\n";
  BeginObject(text);
  text += "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
          "endstream\nendobj\n";
  out_.Append(text);

  BeginObject(text);
  // /Decode [1 0] swaps which sample value is dark. /Length is the compressed size, known before
  // the samples are written.
  text += "<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
          std::to_string(height) + " /ColorSpace " +
          (space == TColorSpace::RGB ? "/DeviceRGB" : "/DeviceGray") + " /BitsPerComponent " +
          std::to_string(bitsPerComponent) + (inverted ? " /Decode [1 0]" : "") +
          " /Filter /FlateDecode /Length " + std::to_string(samples.size()) + " >>\nstream\n";
  out_.Append(text);
  out_.Append(samples);
  out_.Append("\nendstream\nendobj\n");
  static_assert(kObjectsPerPage == 3);
}

void TScanPdfWriter::Finish() {
  // With no page added the three reserved slots are still made, so the document gets an empty page
  // tree with /Count 0.
  if (offsets_.empty())
    offsets_.assign(kFirstPageObject - 1, 0);
  // The closing objects are small: gathered, then written at once.
  const uint64_t start = out_.Size();
  std::string text;
  // An object's offset is where `text` will start in `out`, plus what `text` already holds.
  auto place = [&](int object) {
    offsets_[object - 1] = start + text.size();
    text += std::to_string(object) + " 0 obj\n";
  };
  place(kCatalog);
  text += "<< /Type /Catalog /Pages " + std::to_string(kPages) + " 0 R >>\nendobj\n";
  place(kPages);
  text += "<< /Type /Pages /Kids [";
  for (int page : pageObjects_)
    text += std::to_string(page) + " 0 R ";
  text += "] /Count " + std::to_string(pageObjects_.size()) + " >>\nendobj\n";
  place(kInfo);
  text += "<< /Title " + TextString(info_.Title) + " /Author " + TextString(info_.Author) +
          " /Creator " + TextString(info_.Creator) + " /Producer " + TextString(info_.Producer) +
          " /CreationDate " + TextString(info_.CreationDate) + " >>\nendobj\n";

  const uint64_t xref = start + text.size();
  // Entry 0 is the free head entry with generation 65535. Every following line is exactly 20
  // bytes, ten-digit offset included, as the cross-reference format needs.
  text += "xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n";
  char entry[32];
  for (uint64_t offset : offsets_) {
    std::snprintf(entry, sizeof entry, "%010llu 00000 n \n",
                  static_cast<unsigned long long>(offset));
    text += entry;
  }
  text += "trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " /Root " +
          std::to_string(kCatalog) + " 0 R /Info " + std::to_string(kInfo) +
          " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  out_.Append(text);
}

std::string TScanPdfWriter::TextString(const std::string& utf8) {
  const std::string text = SanitizeUtf8(utf8);
  std::string hex = "<FEFF";
  for (size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length, and the mask keeps its payload bits. For "é", C3
    // A9, the length is 2, C3 & 0x1F is 3, and (3 << 6) | 0x29 gives 0xE9.
    int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    // A sequence cut short at the end of the text stops at the last byte instead of reading past
    // it.
    for (int k = 1; k < length && i + k < text.size(); ++k)
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += length;
    // Code points above 0xFFFF become a surrogate pair: U+1F600 gives D83D DE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      AppendUtf16(hex, 0xD800 | (code >> 10));
      AppendUtf16(hex, 0xDC00 | (code & 0x3FF));
    } else {
      AppendUtf16(hex, code);
    }
  }
  return hex + ">";
}

std::string PdfDate(const std::tm& local, long utcOffsetSeconds) {
  char text[96];
  // The sign is written apart, and the magnitude is split into hours and minutes: -18000 seconds
  // gives "-05'00'".
  long minutes = (utcOffsetSeconds < 0 ? -utcOffsetSeconds : utcOffsetSeconds) / 60;
  std::snprintf(text, sizeof text, "D:%04d%02d%02d%02d%02d%02d%c%02ld'%02ld'", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                utcOffsetSeconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return text;
}

} // namespace pellion
