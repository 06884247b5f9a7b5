#include "devices/scanning/ScannerDevice.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include "devices/scanning/ImageUtils.h"
#include "devices/scanning/SanePageReader.h"
#include "platform/MainThread.h"

namespace pellion {

namespace {

// GOOD when `name` is one of the library's local devices.
TSaneHostStatus LocalDevice(SaneSession& session, const std::string& name) {
  std::vector<TSaneDeviceInfo> devices;
  const TSaneHostStatus status = session.LocalDevices(devices);
  if (status == kSaneHostLost)
    return status;
  return status == SANE_STATUS_GOOD &&
                 std::any_of(devices.begin(), devices.end(),
                             [&name](const TSaneDeviceInfo& device) { return device.name == name; })
             ? SANE_STATUS_GOOD
             : SANE_STATUS_INVAL;
}

// The agent has been asked to end: it waits for the replies of its pages to leave, and a feeder
// would go on pulling sheets meanwhile.
bool AgentEnding() {
  return HasMainThread() && GetMainThread().ShuttingDown();
}

} // namespace

void TScannerDevice::Fail(const std::string& text, TSaneHostStatus status) const {
  if (Cancelled && Cancelled())
    throw EScanCancelled("The scan was cancelled: the page has gone");
  throw EScanner(text + (session_ ? session_->StatusText(status) : std::string()));
}

TScannerDevice::TScannerDevice(std::unique_ptr<TClientScanJobParser> options,
                               std::function<bool()> cancelled, const SaneHostSetup& host)
    : Options(std::move(options)), Cancelled(std::move(cancelled)) {
  session_ = std::make_unique<SaneSession>(host, Cancelled);
  if (!session_->Initialised()) {
    Status = session_->Status();
    const std::string why = session_->StatusText(Status);
    session_.reset();
    if (Cancelled && Cancelled())
      throw EScanCancelled("The scan was cancelled: the page has gone");
    throw EScanner("Could not initialize SANE. SANE Status: " + why);
  }
  try {
    Open();
  } catch (...) {
    Close();
    throw;
  }
}

void TScannerDevice::Open() {
  TSaneHost& host = session_->Host();
  Status = LocalDevice(*session_, Options->ScannerName);
  if (Status != SANE_STATUS_GOOD)
    Fail("Scanner name not valid. SANE Status: ", Status);
  Status = host.Open(Options->ScannerName, handle_);
  if (Status != SANE_STATUS_GOOD)
    Fail("Scanner name not valid. SANE Status: ", Status);
  Status = SaneSetOption(host, handle_, "resolution", std::to_string(Options->Resolution));
  if (Status != SANE_STATUS_GOOD)
    Fail("Scan Resolution not valid. SANE Status: ", Status);
  const char* mode = Options->PixelColorMode == pmGrayscale       ? "Gray"
                     : Options->PixelColorMode == pmBlackAndWhite ? "Lineart"
                                                                  : "Color";
  Status = SaneSetOption(host, handle_, "mode", mode);
  if (Status != SANE_STATUS_GOOD)
    Fail("Scan Color mode not valid. SANE Status: ", Status);
  SetPaperSource();
  // Read back after every option is set: one option may change another.
  double taken = 0;
  ScanResolution =
      SaneGetNumber(host, handle_, "resolution", taken) == SANE_STATUS_GOOD && taken > 0
          ? taken
          : Options->Resolution;
}

TScannerDevice::~TScannerDevice() {
  Close();
}

void TScannerDevice::Close() {
  if (session_ && handle_) {
    // The host lets a backend reader whose page has ended finish before the cancel.
    session_->Host().Cancel(handle_);
    session_->Host().Close(handle_);
  }
  handle_ = 0;
  session_.reset();
}

void TScannerDevice::SetPaperSource() {
  std::vector<const char*> names;
  if (Options->EnableDuplex)
    names = {"ADF Duplex", "Automatic Document Feeder(Duplex)"};
  else if (Options->EnableFeeder)
    names = {"ADF", "Automatic Document Feeder", "ADF Front"};
  else
    names = {"Flatbed", "FlatBed"};
  // A source the device does not know is no error: it keeps its current one.
  for (const char* name : names) {
    if (SaneSetOption(session_->Host(), handle_, "source", name) == SANE_STATUS_GOOD) {
      feederSourceSet_ = FeederMode();
      return;
    }
  }
}

FreeImageBitmap TScannerDevice::ReadPage() {
  FreeImageBitmap page = ReadScannedPage(session_->Host(), handle_, Cancelled, Status);
  if (page)
    StampResolution(page.get(), ScanResolution);
  return page;
}

void TScannerDevice::ConvertFlatbedPage(FIBITMAP* page) {
  const TClientScanJobParser& o = *Options;
  try {
    ScannedImage = o.ImageFormat == ifPDF ? ScanImagesToPdf({page}, ScanResolution, o.RotAngle,
                                                            o.PdfTitle, std::time(nullptr))
                                          : ConvertScannedPage(page, o);
  } catch (const EImageConversion& error) {
    throw EImageConversion(std::string("Scanned Image conversion failed: ") + error.what());
  }
}

void TScannerDevice::Scan() {
  try {
    if (!handle_)
      throw EScanner("The scanner is not open");
    for (size_t pages = 0;;) {
      // No sheet is started for a page that has gone (the host sends no call then either).
      if (Cancelled && Cancelled())
        throw EScanCancelled("The scan was cancelled: the page has gone");
      if (AgentEnding())
        throw EScanCancelled("The scan was stopped: the agent is ending");
      Status = session_->Host().Start(handle_);
      if (Status == SANE_STATUS_NO_DOCS)
        break;
      if (Status != SANE_STATUS_GOOD)
        Fail("Could not start scanner device. SANE Status: ", Status);
      FreeImageBitmap page = ReadPage();
      if (!page)
        break; // no paper, told at the first read
      if (!FeederMode()) {
        ConvertFlatbedPage(page.get());
        break;
      }
      if (OnPageScanned)
        OnPageScanned(page.get());
      ++pages;
      // Without a feeder source the pages come from the flatbed, which never runs empty.
      if (!feederSourceSet_)
        break;
      if (Options->FeederCount >= 1 && pages >= static_cast<size_t>(Options->FeederCount))
        break;
    }
    if (OnImagesScanned)
      OnImagesScanned();
  } catch (...) {
    Close();
    throw;
  }
  Close();
}

TPageReduction PageReduction(const TClientScanJobParser& options) {
  if (options.PixelColorMode != pmBlackAndWhite)
    return {};
  return {options.Dither, options.Threshold};
}

std::string ConvertScannedPage(FIBITMAP* page, const TClientScanJobParser& o) {
  switch (o.ImageFormat) {
  case ifPNG:
    return ConvertImage(page, FIF_PNG, PageReduction(o), o.RotAngle, o.PngCompression);
  case ifTIFF:
    return ConvertImage(page, FIF_TIFF, PageReduction(o), o.RotAngle, o.TiffCompression);
  default:
    // JPEG holds no 1-bit page: never reduced.
    return ConvertImage(page, FIF_JPEG, {}, o.RotAngle, o.JpegQuality());
  }
}

TVideoScannerDevice::TVideoScannerDevice(std::unique_ptr<TClientScanJobParser>) {
  throw EScanner("Video Scan is not supported under this OS");
}

} // namespace pellion
