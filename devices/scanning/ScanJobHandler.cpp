#include "devices/scanning/ScanJobHandler.h"

#include <ctime>

#include "core/Utils.h"
#include "devices/scanning/ClientScanJobParser.h"
#include "devices/scanning/FeederOutput.h"
#include "devices/scanning/ImageUtils.h"
#include "devices/scanning/ScannerDevice.h"
#include "server/FileReply.h"
#include "server/SiteLists.h"

namespace pellion {

namespace {

std::vector<uint8_t> Bytes(const std::string& page) {
  return std::vector<uint8_t>(page.begin(), page.end());
}

} // namespace

TScanJobHandler::TScanJobHandler(const std::shared_ptr<SubscriberManager>& dispatcher, int typeCode,
                                 std::string id, Json data, SaneHostSetup host)
    : TSubscriber(dispatcher, typeCode, std::move(id), std::move(data)), host_(std::move(host)) {}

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
  // A page that has gone takes nothing more: a job waiting for the scanner never opens it, a
  // scan stops and frees the scanner.
  scannerDevice_ = std::make_unique<TScannerDevice>(
      std::move(options), [this] { return PageGone(); }, host_);
  TScannerDevice& device = *scannerDevice_;
  device.OnImagesScanned = [this] { ImagesScanned(); };
  if (!device.FeederMode())
    return;
  // The file is begun at the first page, after the acknowledgement: a disk that takes nothing
  // fails every format the same way, as a conversion.
  const std::time_t started = std::time(nullptr);
  device.OnPageScanned = [this, started](FIBITMAP* page) {
    TScannerDevice& scanner = *scannerDevice_;
    try {
      if (!feederOutput_)
        feederOutput_ = std::make_unique<TFeederOutput>(
            *scanner.Options, scanner.ScanResolution, started,
            [this](const std::string& file, bool last) { SendBinary(Bytes(file), last); },
            [this](TReplyFile file) { SendBinaryFile(std::move(file), true); });
      feederOutput_->AddPage(page);
    } catch (const EAgent& error) {
      // The codec's failures, and a disk that takes no more of the file.
      throw EImageConversion(std::string("Scanned Image conversion failed: ") + error.what());
    }
  };
}

void TScanJobHandler::RunScan() {
  try {
    if (scannerDevice_)
      scannerDevice_->Scan();
    else if (videoDevice_)
      videoDevice_->Scan();
  } catch (const std::exception& error) {
    errorText_ = error.what();
    // A failed job holds nothing until the page's next message: its file of pages goes now.
    feederOutput_.reset();
    scannerDevice_.reset();
    ScanFailed();
  }
}

void TScanJobHandler::ImagesScanned() {
  TScannerDevice& device = *scannerDevice_;
  try {
    if (!device.FeederMode() || !feederOutput_) {
      // A flatbed file; empty when the device had no paper (a feeder's first page too).
      if (device.ScannedImage.empty())
        SendNothingScanned();
      else
        SendBinary(Bytes(device.ScannedImage), true);
      return;
    }
    try {
      if (!feederOutput_->Finish())
        SendNothingScanned();
    } catch (const EImageConversion& error) {
      feederOutput_.reset();
      SendError(std::string("Scanned Image conversion failed: ") + error.what(), ekOperation, true);
    }
  } catch (const std::exception& error) {
    feederOutput_.reset();
    SendError(std::string("Could not retreive the scanned image: ") + error.what(), ekOperation,
              true);
  }
}

void TScanJobHandler::SendNothingScanned() {
  if (auto dispatcher = Dispatcher())
    dispatcher->SendIdOnlyBinary(Id());
  Finish();
}

void TScanJobHandler::ScanFailed() {
  SendError(errorText_, ekOperation, true);
}

} // namespace pellion
