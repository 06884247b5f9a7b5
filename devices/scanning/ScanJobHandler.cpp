#include "devices/scanning/ScanJobHandler.h"

#include <ctime>

#include "core/Utils.h"
#include "devices/scanning/ClientScanJobParser.h"
#include "devices/scanning/ImageUtils.h"
#include "devices/scanning/ScannerDevice.h"
#include "server/SiteLists.h"

namespace pellion {

namespace {

std::vector<uint8_t> Bytes(const std::string& file) {
  return std::vector<uint8_t>(file.begin(), file.end());
}

} // namespace

TScanJobHandler::TScanJobHandler(const std::shared_ptr<SubscriberManager>& dispatcher, int typeCode,
                                 std::string id, Json data)
    : TSubscriber(dispatcher, typeCode, std::move(id), std::move(data)) {}

TScanJobHandler::~TScanJobHandler() = default;

void TScanJobHandler::Execute() {
  if (IsDaventiProduct()) {
    SendError("Feature not supported by Daventi", ekOperation, true);
    return;
  }
  try {
    auto options = std::make_unique<TClientScanJobParser>(Data());
    if (options->UseVideoDevice && CheckSite(options->VideoDeviceName) != 1)
      throw EScanJobParameters("Cannot perform video scan job because the device name `" +
                               options->VideoDeviceName + "` is not in the allow list.");
    CreateScannerDevice(std::move(options));
  } catch (const std::exception& error) {
    SendError(error.what(), ekOperation, true);
    return;
  }
  SendJSON(Json{{"result", "Parsing OK. Starting scanning"}}, false);
  RunScan();
}

void TScanJobHandler::CreateScannerDevice(std::unique_ptr<TClientScanJobParser> options) {
  if (options->UseVideoDevice) {
    videoDevice_ = std::make_unique<TVideoScannerDevice>(std::move(options));
    return;
  }
  scannerDevice_ = std::make_unique<TScannerDevice>(std::move(options));
  scannerDevice_->OnImagesScanned = [this] { ImagesScanned(); };
}

void TScanJobHandler::RunScan() {
  try {
    if (scannerDevice_)
      scannerDevice_->Scan();
    else if (videoDevice_)
      videoDevice_->Scan();
  } catch (const std::exception& error) {
    errorText_ = error.what();
    ScanFailed();
  }
}

void TScanJobHandler::ImagesScanned() {
  TScannerDevice& device = *scannerDevice_;
  try {
    if (!device.Pages || device.Pages->empty()) {
      // A flatbed file, or nothing at all from an empty feeder.
      SendBinary(Bytes(device.ScannedImage), true);
      return;
    }
    try {
      SendFeederPages();
    } catch (const EImageConversion& error) {
      SendError(std::string("Scanned Image conversion failed: ") + error.what(), ekOperation, true);
    }
  } catch (const std::exception& error) {
    SendError(std::string("Could not retreive the scanned image: ") + error.what(), ekOperation,
              true);
  }
}

void TScanJobHandler::SendFeederPages() {
  const TClientScanJobParser& o = *scannerDevice_->Options;
  std::vector<FIBITMAP*> pages;
  for (const FreeImageBitmap& page : *scannerDevice_->Pages)
    pages.push_back(page.get());
  switch (o.ImageFormat) {
  case ifTIFF:
    SendBinary(Bytes(ImagesToMultiPageTiff(pages, PageReduction(o), o.RotAngle, o.TiffCompression)),
               true);
    return;
  case ifPDF:
    SendBinary(
        Bytes(ScanImagesToPdf(pages, o.Resolution, o.RotAngle, o.PdfTitle, std::time(nullptr))),
        true);
    return;
  case ifPNG:
  case ifJPG:
    for (size_t i = 0; i < pages.size(); ++i) {
      std::string file = ConvertScannedPage(pages[i], o);
      SendBinary(Bytes(file), i + 1 == pages.size());
    }
    return;
  }
}

void TScanJobHandler::ScanFailed() {
  SendError(errorText_, ekOperation, true);
}

} // namespace pellion
