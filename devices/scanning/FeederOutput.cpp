#include "devices/scanning/FeederOutput.h"

#include "devices/scanning/ScannerDevice.h"

namespace pellion {

TFeederOutput::TFeederOutput(const TClientScanJobParser& options, double dpi, std::time_t now,
                             TSend send)
    : options_(options), dpi_(dpi), send_(std::move(send)) {
  if (options_.ImageFormat == ifPDF)
    pdf_ = std::make_unique<TScanPdf>(options_.PdfTitle, now);
}

void TFeederOutput::AddPage(FIBITMAP* page) {
  const TClientScanJobParser& o = options_;
  switch (o.ImageFormat) {
  case ifTIFF:
    tiff_.Append(ConvertImage(page, FIF_TIFF, PageReduction(o), o.RotAngle, o.TiffCompression));
    break;
  case ifPDF:
    pdf_->AddPage(page, dpi_, o.RotAngle);
    break;
  case ifPNG:
  case ifJPG: {
    std::string file = ConvertScannedPage(page, o);
    if (pages_ > 0)
      send_(held_, false);
    held_ = std::move(file);
    break;
  }
  }
  ++pages_;
}

bool TFeederOutput::Finish() {
  if (pages_ == 0)
    return false;
  switch (options_.ImageFormat) {
  case ifTIFF:
    send_(tiff_.Finish(), true);
    break;
  case ifPDF:
    send_(pdf_->Finish(), true);
    break;
  case ifPNG:
  case ifJPG:
    send_(held_, true);
    held_.clear();
    break;
  }
  return true;
}

} // namespace pellion
