#include "devices/links/BTHandler.h"

#include "devices/links/LinkParameters.h"
#include "platform/bluetooth/BTDevice.h"
#include "server/SiteLists.h"

namespace pellion {

TBTHandler::~TBTHandler() {
  // Before the member goes: the receive thread's last hand-over still reaches device_.
  if (device_)
    device_->Close();
}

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

void TBTHandler::DataReceived() {
  SendReceived(device_->ReadData());
}

void TBTHandler::PageCommand(const Json& data) {
  TLinkCommand command = ReadLinkCommand(data);
  if (command.Close) {
    Finish();
    device_->Close();
    return;
  }
  if (command.Data.empty())
    return;
  try {
    device_->SendBytes(command.Data.data(), command.Data.size(), LinkWriteWait());
  } catch (const EBTDevice&) {
    // The link ends with the failure's text; the device lets go of its socket at once.
    device_->Close();
    if (!EndedByPage())
      throw;
  }
}

} // namespace pellion
