#include "devices/scanning/ScannerDevice.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <set>
#include <thread>

#include "devices/scanning/ImageUtils.h"
#include "devices/scanning/SanePageReader.h"

namespace pellion {

namespace {

[[noreturn]] void Fail(const std::string& text, SANE_Status status) {
  throw EScanner(text + SaneStatusText(status));
}

// The ids of this process's threads now.
std::set<std::string> ThreadIds() {
  std::error_code error;
  std::set<std::string> ids;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ids.insert(it->path().filename().string());
  return ids;
}

// Whether a thread started since `before` still runs.
bool NewThreadRuns(const std::set<std::string>& before) {
  for (const std::string& id : ThreadIds())
    if (!before.count(id))
      return true;
  return false;
}

bool IsLocalDevice(const SaneSession& session, const std::string& name) {
  const SANE_Device** devices = nullptr;
  if (session.LocalDevices(devices) != SANE_STATUS_GOOD)
    return false;
  for (const SANE_Device** device = devices; *device; ++device)
    if ((*device)->name && name == (*device)->name)
      return true;
  return false;
}

} // namespace

void TScannerDevice::SaneCloser::operator()(void* handle) const {
  sane_cancel(handle);
  sane_close(handle);
}

TScannerDevice::TScannerDevice(std::unique_ptr<TClientScanJobParser> options)
    : Options(std::move(options)) {
  session_ = std::make_unique<SaneSession>();
  if (!session_->Initialised()) {
    Status = session_->Status();
    session_.reset();
    Fail("Could not initialize SANE. SANE Status: ", Status);
  }
  // From here a failure closes what is open through the members' destructors.
  if (!IsLocalDevice(*session_, Options->ScannerName))
    Fail("Scanner name not valid. SANE Status: ", SANE_STATUS_INVAL);
  SANE_Handle opened = nullptr;
  Status = sane_open(Options->ScannerName.c_str(), &opened);
  if (Status == SANE_STATUS_GOOD && !opened)
    Status = SANE_STATUS_INVAL;
  if (Status != SANE_STATUS_GOOD)
    Fail("Scanner name not valid. SANE Status: ", Status);
  handle_.reset(opened);
  Status = SaneSetOption(handle_.get(), "resolution", std::to_string(Options->Resolution));
  if (Status != SANE_STATUS_GOOD)
    Fail("Scan Resolution not valid. SANE Status: ", Status);
  const char* mode = Options->PixelColorMode == pmGrayscale       ? "Gray"
                     : Options->PixelColorMode == pmBlackAndWhite ? "Lineart"
                                                                  : "Color";
  Status = SaneSetOption(handle_.get(), "mode", mode);
  if (Status != SANE_STATUS_GOOD)
    Fail("Scan Color mode not valid. SANE Status: ", Status);
  SetPaperSource();
  // Read back after every option is set: one option may change another.
  double taken = 0;
  ScanResolution =
      SaneGetNumber(handle_.get(), "resolution", taken) == SANE_STATUS_GOOD && taken > 0
          ? taken
          : Options->Resolution;
}

TScannerDevice::~TScannerDevice() {
  Close();
}

void TScannerDevice::Close() {
  // Backend reader threads are cancelled asynchronously: one cancelled on its way out, after its
  // page has ended, can die holding a lock of the C library (malloc's, the loader's) and hang
  // sane_cancel or sane_exit for good. A reader gets 100 ms to exit first; one whose page has
  // ended, until no thread started during the scan runs (at most a second: other threads come
  // and go).
  if (handle_ && readerStarted_) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    while (pageEnded_ && NewThreadRuns(threadsBeforeScan_) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  readerStarted_ = false;
  handle_.reset();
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
    if (SaneSetOption(handle_.get(), "source", name) == SANE_STATUS_GOOD) {
      feederSourceSet_ = FeederMode();
      return;
    }
  }
}

FreeImageBitmap TScannerDevice::ReadPage() {
  FreeImageBitmap page = ReadScannedPage(handle_.get(), Cancelled, Status);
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
    threadsBeforeScan_ = ThreadIds();
    for (size_t pages = 0;;) {
      pageEnded_ = false;
      Status = sane_start(handle_.get());
      if (Status == SANE_STATUS_NO_DOCS)
        break;
      if (Status != SANE_STATUS_GOOD)
        Fail("Could not start scanner device. SANE Status: ", Status);
      readerStarted_ = true;
      FreeImageBitmap page = ReadPage();
      pageEnded_ = true;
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
