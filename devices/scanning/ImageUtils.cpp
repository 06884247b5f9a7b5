#include "devices/scanning/ImageUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/Branding.h"
#include "core/Utils.h"
#include "devices/scanning/ScanPdfWriter.h"
#include "platform/TempFiles.h"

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
  std::string reason = FreeImageLibrary::TakeMessage();
  return reason.empty() ? text : text + " (" + reason + ")";
}

// Whether the format can take the image as it is (a 1-bit image is no JPEG).
bool CanSave(const FreeImageLibrary& fi, FREE_IMAGE_FORMAT format, FIBITMAP* image) {
  FREE_IMAGE_TYPE type = fi.GetImageType(image);
  if (type != FIT_BITMAP)
    return fi.FIFSupportsExportType(format, type) != 0;
  return fi.FIFSupportsWriting(format) && fi.FIFSupportsExportBPP(format, fi.GetBPP(image));
}

void CheckSavable(const FreeImageLibrary& fi, FREE_IMAGE_FORMAT format, FIBITMAP* image) {
  if (!CanSave(fi, format, image))
    throw EImageConversion("A " + std::to_string(fi.GetBPP(image)) +
                           "-bit image cannot be written as " + FormatName(format));
}

// A private folder for the multi-page file and the library's own work files beside it.
class TPrivateWorkFolder {
public:
  TPrivateWorkFolder() {
    std::string pattern = SystemTempFolder() + "scanXXXXXX";
    if (!mkdtemp(pattern.data()))
      throw EImageConversion("Could not create a temporary folder for the TIFF file");
    path_ = pattern + "/";
  }
  ~TPrivateWorkFolder() { RemoveTree(path_); }
  TPrivateWorkFolder(const TPrivateWorkFolder&) = delete;
  TPrivateWorkFolder& operator=(const TPrivateWorkFolder&) = delete;
  const std::string& Path() const { return path_; }

private:
  std::string path_;
};

std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return file ? bytes.str() : std::string();
}

// One page's samples as the PDF writer takes them: grey or 1-bit pages as they are, anything
// else as 24-bit colour.
void AddPdfPage(TScanPdfWriter& writer, FIBITMAP* page, int32_t dpi) {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  FreeImageBitmap converted;
  FIBITMAP* image = page;
  unsigned bpp = fi.GetBPP(page);
  FREE_IMAGE_COLOR_TYPE color = fi.GetColorType(page);
  bool grey = fi.GetImageType(page) == FIT_BITMAP && (bpp == 1 || bpp == 8) &&
              (color == FIC_MINISBLACK || color == FIC_MINISWHITE);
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
  writer.AddImagePage(width, height,
                      bpp == 24 ? TScanPdfWriter::TColorSpace::RGB
                                : TScanPdfWriter::TColorSpace::Gray,
                      bpp == 24 ? 8 : static_cast<int>(bpp), grey && color == FIC_MINISWHITE,
                      PdfPagePoints(width, dpi), PdfPagePoints(height, dpi), rows);
}

} // namespace

FreeImageBitmap DecodeScannedPage(const std::string& pnm) {
  FreeImageBitmap page = LoadImageFromBytes(pnm.data(), pnm.size(), 0);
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
  if (reduction.Dither == 0)
    result.reset(fi.Threshold(current, reduction.Threshold));
  else if (reduction.Dither >= 1)
    result.reset(fi.Dither(current, static_cast<FREE_IMAGE_DITHER>(reduction.Dither - 1)));
  if (reduction.Dither >= 0 && !result)
    throw EImageConversion(WithReason("The page could not be reduced to black and white"));
  return result;
}

std::string ConvertImage(FIBITMAP* page, FREE_IMAGE_FORMAT format, TPageReduction reduction,
                         int32_t angle, int flags) {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  FreeImageBitmap prepared = PreparePage(page, angle, reduction);
  FIBITMAP* image = prepared ? prepared.get() : page;
  CheckSavable(fi, format, image);
  std::string bytes = SaveImageToBytes(format, image, flags);
  if (bytes.empty())
    throw EImageConversion(
        WithReason(std::string("The page could not be written as ") + FormatName(format)));
  return bytes;
}

std::string ImagesToMultiPageTiff(const std::vector<FIBITMAP*>& pages, TPageReduction reduction,
                                  int32_t angle, int flags) {
  if (pages.empty())
    return {};
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  TPrivateWorkFolder folder;
  const std::string path = folder.Path() + "scan.tiff";
  {
    FreeImageMultiBitmap tiff(
        fi.OpenMultiBitmap(FIF_TIFF, path.c_str(), TRUE, FALSE, FALSE, flags));
    if (!tiff)
      throw EImageConversion(WithReason("The multi-page TIFF file could not be created"));
    for (FIBITMAP* page : pages) {
      FreeImageBitmap prepared = PreparePage(page, angle, reduction);
      FIBITMAP* image = prepared ? prepared.get() : page;
      CheckSavable(fi, FIF_TIFF, image);
      fi.AppendPage(tiff.get(), image);
    }
    // Closing writes the file, with the page's save flags.
    if (!fi.CloseMultiBitmap(tiff.release(), flags))
      throw EImageConversion(WithReason("The multi-page TIFF file could not be written"));
  }
  std::string bytes = ReadWholeFile(path);
  if (bytes.empty())
    throw EImageConversion("The multi-page TIFF file could not be read back");
  return bytes;
}

std::string ScanPdfTitle(const std::string& title, std::time_t now) {
  if (!title.empty())
    return title;
  std::tm local{};
  localtime_r(&now, &local);
  char text[96];
  std::snprintf(text, sizeof text, "Scan-%04d-%02d-%02d-%02d-%02d-%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

int PdfPagePoints(unsigned pixels, int32_t dpi) {
  return static_cast<int>(std::nearbyint(static_cast<double>(pixels) / dpi * 72.0));
}

std::string ScanImagesToPdf(const std::vector<FIBITMAP*>& pages, int32_t dpi, int32_t angle,
                            const std::string& title, std::time_t now) {
  if (pages.empty())
    return {};
  if (dpi <= 0)
    throw EImageConversion("A PDF page needs a resolution of at least 1 dpi");
  std::tm local{};
  localtime_r(&now, &local);
  TPdfInfo info{ScanPdfTitle(title, now), CompanyName, ProductName,
                ProductName + " " + GetAppVersion(), PdfDate(local, local.tm_gmtoff)};
  TScanPdfWriter writer(std::move(info));
  for (FIBITMAP* page : pages) {
    FreeImageBitmap turned = PreparePage(page, angle, TPageReduction{});
    AddPdfPage(writer, turned ? turned.get() : page, dpi);
  }
  return writer.Finish();
}

} // namespace pellion
