#pragma once
// One scan run on a SANE device. The device holds the scanner lock and a scanner host with its
// initialised library from its construction until its scan has ended (or, without a scan,
// until it is destroyed): create it, Scan() once, destroy it on the same thread.

#include <functional>
#include <memory>
#include <string>

#include "devices/scanning/ClientScanJobParser.h"
#include "devices/scanning/ImageUtils.h"
#include "devices/scanning/SaneSupport.h"
#include "platform/image/FreeImageLibrary.h"

namespace pellion {

class TScannerDevice {
public:
  // Opens the device named in the options and sets resolution, colour mode and paper source;
  // raises EScanner with the library's status text. The name must be one of the library's own
  // local devices: a name from a page such as "net:<host>:..." would make the library connect
  // to that host. `cancelled` tells that the page which asked has gone: while the device waits
  // for the scanner lock it gives up (EScanCancelled) without opening anything, and a scan
  // stops at once. `host` names the scanner host and its deadlines.
  explicit TScannerDevice(std::unique_ptr<TClientScanJobParser> options,
                          std::function<bool()> cancelled = {}, const SaneHostSetup& host = {});
  ~TScannerDevice();
  TScannerDevice(const TScannerDevice&) = delete;
  TScannerDevice& operator=(const TScannerDevice&) = delete;

  // Reads the pages; a flatbed page becomes ScannedImage at once, each feeder page goes to
  // OnPageScanned as soon as it is read and is freed after it. Calls OnImagesScanned (still
  // under the scanner lock) when no error happened; raises EScanner or EImageConversion
  // otherwise, EScanCancelled when Cancelled held at a read. Always closes the device.
  void Scan();

  std::unique_ptr<TClientScanJobParser> Options;
  std::function<void()> OnImagesScanned;
  // A feeder or duplex page, with the scan's resolution recorded in it.
  std::function<void(FIBITMAP* page)> OnPageScanned;
  // The page that asked for the scan has gone.
  const std::function<bool()> Cancelled;
  std::string ScannedImage;
  // The resolution the device took, read back after the options were set: a device clamps or
  // rounds what it cannot do (5000 dpi asked, 1200 given).
  double ScanResolution = 0;
  TSaneHostStatus Status = SANE_STATUS_GOOD;

  bool FeederMode() const { return Options->EnableFeeder || Options->EnableDuplex; }

private:
  [[noreturn]] void Fail(const std::string& text, TSaneHostStatus status) const;
  void Open();
  void SetPaperSource();
  FreeImageBitmap ReadPage();
  void ConvertFlatbedPage(FIBITMAP* page);
  void Close();

  std::unique_ptr<SaneSession> session_;
  SaneHandle handle_ = 0; // open in the session's host
  bool feederSourceSet_ = false;
};

// The black-and-white reduction of the job's pages: only a black-and-white job has one.
TPageReduction PageReduction(const TClientScanJobParser& options);
// One page as the job's JPG, PNG or TIFF file, turned and reduced as the job asks; JPEG at the
// job's quality. Raises EImageConversion.
std::string ConvertScannedPage(FIBITMAP* page, const TClientScanJobParser& options);

class TVideoScannerDevice {
public:
  // Always raises "Video Scan is not supported under this OS".
  explicit TVideoScannerDevice(std::unique_ptr<TClientScanJobParser> options);
  void Scan() {}
};

} // namespace pellion
