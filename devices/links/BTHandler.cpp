/*
 * Opens a Bluetooth RFCOMM link once the edition allows device links, the parameters read and the
 * address is on the allow list. Bytes the device sends go to DataReceived. Text the page writes
 * comes through the link's writer to WriteToDevice.
 */
#include "devices/links/BTHandler.h"

#include "devices/links/LinkParameters.h"
#include "platform/bluetooth/BTDevice.h"
#include "server/SiteLists.h"

namespace pellion {

void TBTHandler::Execute() {
  if (RefusedByEdition())
    return;
  std::optional<TBTLinkParameters> parameters = ReadBTLinkParameters(Data());
  if (!parameters) {
    Refuse("Bluetooth Comm required parameters were not specified or are invalid");
    return;
  }
  const std::string& address = parameters->Address;
  if (CheckSite(address) != sdAllowed) {
    Refuse("Cannot connect to Bluetooth device (" + address +
           ") because it's not in the allow list.");
    return;
  }
  // The device is fully set up before OpenLink, whose step only opens it.
  device_ = std::make_unique<TBTDevice>();
  device_->SetReceiveBufferSize(parameters->ReceiveBufferSize);
  device_->SetAddress(address);
  device_->SetChannel(parameters->Channel);
  device_->SetTimeout(parameters->Timeout);
  device_->OnReadData = [this] { DataReceived(); };
  device_->Backlog = Backlog();
  // A device that did not open stays with the handler, closed.
  OpenLink([this] { device_->Open(); }, "Connected");
}

std::string TBTHandler::WriteToDevice(const std::string& bytes,
                                      const std::function<bool()>& stopped) {
  try {
    device_->SendBytes(bytes.data(), bytes.size(), LinkWriteWait(stopped));
  } catch (const EBTDevice&) {
    // A send failure after the link was stopped or the page has gone is not reported, because the
    // link is ending anyway.
    if (stopped() || PageGone())
      return "";
    throw; // its text is the failure's
  }
  return "";
}

std::string TBTHandler::WriteErrorText(int error) {
  return BTSendErrorText(error);
}

} // namespace pellion
