#pragma once
// Turns the pages of a feeder scan into the job's files while the scan runs, so that no page is
// held after it has been written: a multi-page TIFF or a PDF grows page by page and is sent
// whole at the end; JPG and PNG pages are sent one by one, each as the next page arrives (the
// last page's reply is the closing one, and only the end of the scan tells which page that is).

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "devices/scanning/ClientScanJobParser.h"
#include "devices/scanning/ImageUtils.h"
#include "devices/scanning/TiffPageJoiner.h"

namespace pellion {

class TFeederOutput {
public:
  using TSend = std::function<void(const std::string& file, bool last)>;

  // The options outlive this object.
  TFeederOutput(const TClientScanJobParser& options, double dpi, std::time_t now, TSend send);

  // Writes the page into the job's file; raises EImageConversion.
  void AddPage(FIBITMAP* page);
  // Sends what is still to be sent, with last set; false when no page came (nothing sent).
  bool Finish();

private:
  const TClientScanJobParser& options_;
  double dpi_;
  TSend send_;
  size_t pages_ = 0;
  TTiffPageJoiner tiff_;
  std::unique_ptr<TScanPdf> pdf_;
  std::string held_; // the JPG or PNG page not sent yet
};

} // namespace pellion
