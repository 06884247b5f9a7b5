#pragma once
// Turns the pages of a feeder scan into the job's files while the scan runs, so that no page is
// held after it has been written: a multi-page TIFF or a PDF grows page by page in a reply file
// and is sent from it at the end, never held in memory whole; JPG and PNG pages are sent one by
// one, each as the next page arrives (the last page's reply is the closing one, and only the end
// of the scan tells which page that is).

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "devices/scanning/ClientScanJobParser.h"
#include "devices/scanning/FileSink.h"
#include "devices/scanning/ImageUtils.h"
#include "devices/scanning/TiffPageJoiner.h"

namespace pellion {

class TFeederOutput {
public:
  using TSendPage = std::function<void(const std::string& page, bool last)>;
  using TSendFile = std::function<void(TReplyFile file)>; // the last reply

  // The options outlive this object. Raises EReplyFile when a TIFF or PDF has nowhere to go.
  TFeederOutput(const TClientScanJobParser& options, double dpi, std::time_t now,
                TSendPage sendPage, TSendFile sendFile);
  ~TFeederOutput();

  // Writes the page into the job's file; raises EImageConversion, or EReplyFile when the disk
  // takes no more.
  void AddPage(FIBITMAP* page);
  // Sends what is still to be sent, with last set; false when no page came (nothing sent).
  bool Finish();

private:
  const TClientScanJobParser& options_;
  double dpi_;
  TSendPage sendPage_;
  TSendFile sendFile_;
  size_t pages_ = 0;
  std::optional<TReplyFile> file_; // TIFF and PDF
  std::unique_ptr<TReplyFileSink> sink_;
  std::unique_ptr<TTiffPageJoiner> tiff_;
  std::unique_ptr<TScanPdf> pdf_;
  std::string held_; // the JPG or PNG page not sent yet
};

} // namespace pellion
