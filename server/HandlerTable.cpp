/*
 * Maps request codes to handler classes with a fixed switch, so a new handler class needs a case
 * here. Misc queries go to TMiscHandler and printer listing and changes go to
 * TInfoPrintersHandler. Usb and Hid get no handler. Every other text code gets a handler that
 * answers "Not implemented yet". A binary request goes to the print-job-group handler or the
 * print-job handler.
 */
#include "server/HandlerTable.h"

#include "printing/InfoPrintersHandler.h"
#include "printing/PrintJobGroupHandler.h"
#include "printing/PrintJobHandler.h"
#include "server/MessageTypes.h"
#include "server/MiscHandler.h"

namespace pellion {
namespace {

// Stands in for a handler class that this build does not have yet: the request ends with an
// error reply instead of going unanswered.
class TUnavailableHandler : public TSubscriber {
public:
  using TSubscriber::TSubscriber;
  // The request ends with an operation error reply.
  void Execute() override { SendError("Not implemented yet", ekOperation, true); }
};

} // namespace

std::shared_ptr<TSubscriber> CreateTextHandler(const std::shared_ptr<SubscriberManager>& dispatcher,
                                               int typeCode, const std::string& id, Json data) {
  using namespace MessageType;
  switch (typeCode) {
  case Usb:
  case Hid:
    // The caller gets no handler for these codes.
    return nullptr;
  case About:
  case Update:
  case Ping:
  case FontsList:
  case SerialPortsList:
  case ScannerList:
  case SessionCertificate:
  case MacAddress:
  case GetUser:
  case GetDefaultPaperName:
  case GetDefaultTrayName:
  case GetPaperInfo:
  case GetPapers:
  case GetTrays:
  case BtDevicesList:
  case GetMediaTypes:
  case GetDeviceId:
  case PrinterDeleteJobs:
  case IppMessage:
  case SitesManager:
  case VideoInputList:
  case ScannersCompleteList:
  case GetAppInstances:
  case UsbDevicesList:
  case HidDevicesList:
    return std::make_shared<TMiscHandler>(dispatcher, typeCode, id, std::move(data));
  case PrintersList:
  case PrintersCompleteList:
  case OnPrinterCreation:
  case OnPrinterModification:
  case RefreshPrinters:
  case OnPrinterDeletion:
    return std::make_shared<TInfoPrintersHandler>(dispatcher, typeCode, id, std::move(data));
  // This covers any code not listed above, not just the four named.
  default: // scan_job, serial, tcp, bt
    return std::make_shared<TUnavailableHandler>(dispatcher, typeCode, id, std::move(data));
  }
}

std::shared_ptr<TSubscriber>
CreateBinaryHandler(const std::shared_ptr<SubscriberManager>& dispatcher, int kind,
                    const std::string& id, std::shared_ptr<TStream> payload) {
  if (kind == MessageType::PrintJobGroup)
    return std::make_shared<TPrintJobGroupHandler>(dispatcher, kind, id, std::move(payload));
  // Any kind other than PrintJobGroup comes here, not only PrintJob.
  return std::make_shared<TPrintJobHandler>(dispatcher, kind, id, std::move(payload));
}

} // namespace pellion
