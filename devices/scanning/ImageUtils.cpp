/*
 * Converts scanned pages between the raw PNM a scan gives and the job's formats through the
 * FreeImage wrapper. DecodeScannedPage copies raw P4 to P6 directly and leaves other PNM to the
 * library. PreparePage turns and reduces a page, and ConvertImage writes it as JPEG, PNG or TIFF
 * after checking the format can take it. TScanPdf builds the document info and passes each page to
 * the PDF writer, which writes into an IFileSink.
 */
#include "devices/scanning/ImageUtils.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/Branding.h"
#include "core/Utils.h"
#include "devices/scanning/FileSink.h"
#include "devices/scanning/ScanPdfWriter.h"
#include "devices/scanning/TiffBands.h"
#include "devices/scanning/TiffPageJoiner.h"

namespace pellion {

namespace {

const char* FormatName(FREE_IMAGE_FORMAT format) {
  switch (format) {
  case FIF_JPEG:
    return "JPEG";
  case FIF_PNG:
    return "PNG";
  case FIF_TIFF:
    return "TIFF";
  default:
    return "the requested format";
  }
}

std::string WithReason(std::string text) {
  // The library's last message, if it left one, is added in brackets to the error text.
  std::string reason = FreeImageLibrary::TakeMessage();
  return reason.empty() ? text : text + " (" + reason + ")";
}

// Whether the format can take the image as it is (a 1-bit image is no JPEG).
bool CanSave(const FreeImageLibrary& fi, FREE_IMAGE_FORMAT format, FIBITMAP* image) {
  FREE_IMAGE_TYPE type = fi.GetImageType(image);
  // Non-bitmap image types are checked by type. Ordinary bitmaps are checked by whether the format
  // can be written at all and whether it takes that bit depth.
  if (type != FIT_BITMAP)
    return fi.FIFSupportsExportType(format, type) != 0;
  return fi.FIFSupportsWriting(format) && fi.FIFSupportsExportBPP(format, fi.GetBPP(image));
}

void CheckSavable(const FreeImageLibrary& fi, FREE_IMAGE_FORMAT format, FIBITMAP* image) {
  if (!CanSave(fi, format, image))
    throw EImageConversion("A " + std::to_string(fi.GetBPP(image)) +
                           "-bit image cannot be written as " + FormatName(format));
}

// One page's samples as the PDF writer takes them: grey or 1-bit pages as they are, anything
// else as 24-bit colour.
void AddPdfPage(TScanPdfWriter& writer, FIBITMAP* page, double dpi) {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  FreeImageBitmap converted;
  FIBITMAP* image = page;
  unsigned bpp = fi.GetBPP(page);
  FREE_IMAGE_COLOR_TYPE color = fi.GetColorType(page);
  // A page counts as grey only when it is a plain 1- or 8-bit bitmap whose palette runs from black
  // to white or from white to black.
  bool grey = fi.GetImageType(page) == FIT_BITMAP && (bpp == 1 || bpp == 8) &&
              (color == FIC_MINISBLACK || color == FIC_MINISWHITE);
  // Every other page that is not already a 24-bit bitmap is converted to 24 bits. The writer
  // therefore gets either grey or 1-bit rows, or RGB rows.
  if (!grey && (fi.GetImageType(page) != FIT_BITMAP || bpp != 24)) {
    converted.reset(fi.ConvertTo24Bits(page));
    if (!converted)
      throw EImageConversion(WithReason("The page cannot be put into a PDF"));
    image = converted.get();
    bpp = 24;
  }
  const unsigned width = fi.GetWidth(image), height = fi.GetHeight(image);
  std::vector<uint8_t> row(bpp == 24 ? static_cast<size_t>(width) * 3 : 0);
  // The library keeps rows bottom-up, colour as BGR.
  auto rows = [&](unsigned y) -> const uint8_t* {
    // Row y counted from the top is the library's row height - 1 - y, so for a 100-row page y = 0
    // reads row 99.
    const uint8_t* line = fi.GetScanLine(image, static_cast<int>(height - 1 - y));
    if (bpp != 24)
      return line;
    for (unsigned x = 0; x < width; ++x) {
      row[3 * x] = line[3 * x + FI_RGBA_RED];
      row[3 * x + 1] = line[3 * x + FI_RGBA_GREEN];
      row[3 * x + 2] = line[3 * x + FI_RGBA_BLUE];
    }
    return row.data();
  };
  // The page size in points comes from pixels and dpi, so the PDF page keeps the scanned size. The
  // boolean is true only for grey pages whose palette starts at white.
  writer.AddImagePage(width, height,
                      bpp == 24 ? TScanPdfWriter::TColorSpace::RGB
                                : TScanPdfWriter::TColorSpace::Gray,
                      bpp == 24 ? 8 : static_cast<int>(bpp), grey && color == FIC_MINISWHITE,
                      PdfPagePoints(width, dpi), PdfPagePoints(height, dpi), rows);
}

// The next header field (a number after blanks and comments) at `at`; -1 when there is none.
long PnmField(const std::string& pnm, size_t& at) {
  for (;;) {
    while (at < pnm.size() && std::isspace(static_cast<unsigned char>(pnm[at])))
      ++at;
    if (at < pnm.size() && pnm[at] == '#') {
      // A comment runs to the end of its line; a comment with no line end leaves no field.
      at = pnm.find('\n', at);
      if (at == std::string::npos)
        return -1;
      continue;
    }
    break;
  }
  long value = 0;
  size_t digits = 0;
  // At most 9 digits are read, so the value stays below 10^9 and cannot overflow a long.
  for (; at < pnm.size() && std::isdigit(static_cast<unsigned char>(pnm[at])) && digits < 9;
       ++at, ++digits)
    value = value * 10 + (pnm[at] - '0');
  return digits == 0 ? -1 : value;
}

// The raw PNM kinds a scan gives (P4 1-bit, P5 8-bit grey, P6 8-bit colour), copied row by row
// into a bitmap: the library's own PNM reader takes most of a conversion's time on large pages.
// Null for anything else, which that reader then gets.
FreeImageBitmap DecodeRawPnm(const std::string& pnm) {
  if (pnm.size() < 3 || pnm[0] != 'P' || pnm[1] < '4' || pnm[1] > '6')
    return nullptr;
  const int kind = pnm[1] - '0';
  size_t at = 2;
  const long width = PnmField(pnm, at), height = PnmField(pnm, at);
  const long maxValue = kind == 4 ? 1 : PnmField(pnm, at);
  // P4 has no maximum-value field, and the others must give 255, so other maxima fall back to the
  // library. The header must end in a blank, which is skipped.
  if (width <= 0 || height <= 0 || maxValue != (kind == 4 ? 1 : 255) || at >= pnm.size() ||
      !std::isspace(static_cast<unsigned char>(pnm[at])))
    return nullptr;
  ++at; // the one blank before the samples
  const unsigned bpp = kind == 4 ? 1 : kind == 5 ? 8 : 24;
  // A P4 page 10 pixels wide packs each row into (10 + 7) / 8 = 2 bytes; P5 takes 10 bytes and P6
  // takes 30.
  const size_t rowBytes = kind == 4   ? (static_cast<size_t>(width) + 7) / 8
                          : kind == 5 ? static_cast<size_t>(width)
                                      : static_cast<size_t>(width) * 3;
  // Dividing by rowBytes instead of multiplying it by height keeps large header values from
  // overflowing the size check. Data that is too short goes to the library's reader.
  if ((pnm.size() - at) / rowBytes < static_cast<size_t>(height))
    return nullptr;
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  FreeImageBitmap page =
      AllocateScanPage(static_cast<unsigned>(width), static_cast<unsigned>(height), bpp);
  if (!page)
    return nullptr;
  const auto* samples = reinterpret_cast<const uint8_t*>(pnm.data() + at);
  for (long y = 0; y < height; ++y) {
    const uint8_t* from = samples + static_cast<size_t>(y) * rowBytes;
    BYTE* to = fi.GetScanLine(page.get(), static_cast<int>(height - 1 - y)); // rows bottom-up
    if (kind != 6) {
      // Only rowBytes are copied, because the library's rows may be padded beyond them.
      std::memcpy(to, from, rowBytes);
      continue;
    }
    for (long x = 0; x < width; ++x, from += 3, to += 3) {
      to[FI_RGBA_RED] = from[0];
      to[FI_RGBA_GREEN] = from[1];
      to[FI_RGBA_BLUE] = from[2];
    }
  }
  return page;
}

} // namespace

FreeImageBitmap AllocateScanPage(unsigned width, unsigned height, unsigned bpp) {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  FreeImageBitmap page(fi.Allocate(static_cast<int>(width), static_cast<int>(height),
                                   static_cast<int>(bpp), 0, 0, 0));
  if (page && bpp <= 8) {
    RGBQUAD* palette = fi.GetPalette(page.get());
    const unsigned colors = 1u << bpp;
    for (unsigned i = 0; i < colors; ++i) {
      // The 1-bit palette makes index 0 white and 1 black, as PBM samples mean; 8-bit indices map
      // to grey levels 0 to 255.
      BYTE level = static_cast<BYTE>(bpp == 1 ? (i ? 0 : 255) : i);
      palette[i] = RGBQUAD{level, level, level, 0};
    }
  }
  return page;
}

FreeImageBitmap DecodeScannedPage(const std::string& pnm) {
  FreeImageBitmap page = DecodeRawPnm(pnm);
  // Anything the fast path refuses, such as ASCII PNM or a maximum other than 255, is left to the
  // library's loader.
  if (!page)
    page = LoadImageFromBytes(pnm.data(), pnm.size(), 0);
  if (!page)
    throw EImageConversion("Could not convert scanned image to the specified output format: " +
                           WithReason("the scanned page is not a readable PNM image"));
  return page;
}

FreeImageBitmap PreparePage(FIBITMAP* page, int32_t angle, TPageReduction reduction) {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  FreeImageBitmap result;
  FIBITMAP* current = page;
  if (angle >= 1) {
    result.reset(fi.Rotate(current, static_cast<double>(angle), nullptr));
    if (!result)
      throw EImageConversion(WithReason("The page could not be rotated"));
    current = result.get();
  }
  // Dither 0 thresholds at reduction.Threshold. A value n from 1 to FID_BAYER16x16 + 1 uses the
  // library's dither n - 1. A negative value reduces nothing.
  if (reduction.Dither == 0)
    result.reset(fi.Threshold(current, reduction.Threshold));
  else if (reduction.Dither >= 1 && reduction.Dither - 1 <= FID_BAYER16x16)
    result.reset(fi.Dither(current, static_cast<FREE_IMAGE_DITHER>(reduction.Dither - 1)));
  // A dither number the library does not know leaves no result: the reduction fails below.
  if (reduction.Dither >= 0 && !result)
    throw EImageConversion(WithReason("The page could not be reduced to black and white"));
  // Null when the page was neither turned nor reduced; callers then use the page they passed.
  return result;
}

std::string ConvertImage(FIBITMAP* page, FREE_IMAGE_FORMAT format, TPageReduction reduction,
                         int32_t angle, int flags) {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  FreeImageBitmap prepared = PreparePage(page, angle, reduction);
  FIBITMAP* image = prepared ? prepared.get() : page;
  if (prepared) {
    // Turned or reduced, the page keeps the resolution it was scanned at.
    fi.SetDotsPerMeterX(image, fi.GetDotsPerMeterX(page));
    fi.SetDotsPerMeterY(image, fi.GetDotsPerMeterY(page));
  }
  CheckSavable(fi, format, image);
  // TIFF pages are large and their codec slow: written in bands at once.
  std::string bytes =
      format == FIF_TIFF ? SaveTiffInBands(image, flags) : SaveImageToBytes(format, image, flags);
  // An empty result means the save failed, and it is reported with the library's reason.
  if (bytes.empty())
    throw EImageConversion(
        WithReason(std::string("The page could not be written as ") + FormatName(format)));
  return bytes;
}

std::string ImagesToMultiPageTiff(const std::vector<FIBITMAP*>& pages, TPageReduction reduction,
                                  int32_t angle, int flags) {
  std::vector<std::string> files;
  // Every page is converted and held as its own TIFF before joining, so the whole file is in
  // memory at once.
  for (FIBITMAP* page : pages)
    files.push_back(ConvertImage(page, FIF_TIFF, reduction, angle, flags));
  return JoinTiffPages(files);
}

std::string ScanPdfTitle(const std::string& title, std::time_t now) {
  if (!title.empty())
    return title;
  std::tm local{};
  localtime_r(&now, &local);
  char text[96];
  // With no title given, the local time of now names the document as
  // Scan-year-month-day-hour-minute-second.
  std::snprintf(text, sizeof text, "Scan-%04d-%02d-%02d-%02d-%02d-%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

int PdfPagePoints(unsigned pixels, double dpi) {
  // A PDF point is 1/72 inch: 2550 pixels at 300 dpi give 612 points.
  return static_cast<int>(std::nearbyint(static_cast<double>(pixels) / dpi * 72.0));
}

void StampResolution(FIBITMAP* page, double dpi) {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  // One inch is 0.0254 m, so 300 dpi gives 11811 dots per metre.
  const auto perMeter = static_cast<unsigned>(std::lround(dpi / 0.0254));
  fi.SetDotsPerMeterX(page, perMeter);
  fi.SetDotsPerMeterY(page, perMeter);
}

TScanPdf::TScanPdf(const std::string& title, std::time_t now, IFileSink& out) {
  std::tm local{};
  localtime_r(&now, &local);
  TPdfInfo info{ScanPdfTitle(title, now), CompanyName, ProductName,
                ProductName + " " + GetAppVersion(), PdfDate(local, local.tm_gmtoff)};
  writer_ = std::make_unique<TScanPdfWriter>(std::move(info), out);
}

TScanPdf::~TScanPdf() = default;

void TScanPdf::AddPage(FIBITMAP* page, double dpi, int32_t angle) {
  // Written this way, a NaN dpi is refused as well as 0 or less, because PdfPagePoints divides by
  // it.
  if (!(dpi > 0))
    throw EImageConversion("A PDF page needs a resolution above 0 dpi");
  FreeImageBitmap turned = PreparePage(page, angle, TPageReduction{});
  // A null result from PreparePage means nothing was done to the page, which is then added as it
  // is.
  AddPdfPage(*writer_, turned ? turned.get() : page, dpi);
  ++pages_;
}

void TScanPdf::Finish() {
  writer_->Finish();
}

std::string ScanImagesToPdf(const std::vector<FIBITMAP*>& pages, double dpi, int32_t angle,
                            const std::string& title, std::time_t now) {
  if (pages.empty())
    return {};
  TMemorySink document;
  TScanPdf pdf(title, now, document);
  for (FIBITMAP* page : pages)
    pdf.AddPage(page, dpi, angle);
  pdf.Finish();
  return document.Take();
}

} // namespace pellion
