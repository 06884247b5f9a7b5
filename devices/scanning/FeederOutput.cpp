/*
 * Builds the job's output as pages arrive. For TIFF and PDF the constructor opens a reply file
 * with a page joiner or PDF writer, and AddPage feeds each page into it. JPG and PNG pages are
 * converted one by one instead. Finish closes the file or sends the held page.
 */
#include "devices/scanning/FeederOutput.h"

#include "devices/scanning/ScannerDevice.h"

namespace pellion {

TFeederOutput::TFeederOutput(const TClientScanJobParser& options, double dpi, std::time_t now,
                             TSendPage sendPage, TSendFile sendFile)
    : options_(options), dpi_(dpi), sendPage_(std::move(sendPage)), sendFile_(std::move(sendFile)) {
  if (options_.ImageFormat != ifTIFF && options_.ImageFormat != ifPDF)
    return;
  file_.emplace();
  sink_ = std::make_unique<TReplyFileSink>(*file_);
  if (options_.ImageFormat == ifTIFF)
    tiff_ = std::make_unique<TTiffPageJoiner>(*sink_);
  else
    pdf_ = std::make_unique<TScanPdf>(options_.PdfTitle, now, *sink_);
}

TFeederOutput::~TFeederOutput() = default;

void TFeederOutput::AddPage(FIBITMAP* page) {
  const TClientScanJobParser& o = options_;
  switch (o.ImageFormat) {
  case ifTIFF:
    tiff_->Append(ConvertImage(page, FIF_TIFF, PageReduction(o), o.RotAngle, o.TiffCompression));
    break;
  case ifPDF:
    pdf_->AddPage(page, dpi_, o.RotAngle);
    break;
  case ifPNG:
  case ifJPG: {
    std::string file = ConvertScannedPage(page, o);
    // Each JPG or PNG page is held back one step, so the page before it goes out as not last and
    // only Finish marks the final one.
    if (pages_ > 0)
      sendPage_(held_, false);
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
  case ifPDF:
    if (pdf_)
      pdf_->Finish();
    // The writers and the sink refer to *file_, so they go before the file is moved out.
    tiff_.reset();
    pdf_.reset();
    sink_.reset();
    sendFile_(std::move(*file_));
    file_.reset();
    break;
  case ifPNG:
  case ifJPG:
    sendPage_(held_, true);
    held_.clear();
    break;
  }
  return true;
}

} // namespace pellion
