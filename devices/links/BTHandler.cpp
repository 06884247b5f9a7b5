#include "devices/links/BTHandler.h"

#include "printing/BTDevice.h"
#include "printing/JsonKeys.h"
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
  const Json& data = Data();
  int32_t channel = ReadJsonInt(data, "channel", 1);
  std::string address = ReadJsonString(data, "address");
  int32_t timeout = ReadJsonInt(data, "timeout", 1000);
  int32_t receiveBufferSize = ReadJsonInt(data, "receive_buffer_size", 1024);
  if (channel < 0 || address.empty()) {
    Refuse("Bluetooth Comm required parameters were not specified or are invalid");
    return;
  }
  if (CheckSite(address) != sdAllowed) {
    Refuse("Cannot connect to Bluetooth device (" + address +
           ") because it's not in the allow list.");
    return;
  }
  device_ = std::make_unique<TBTDevice>();
  device_->SetReceiveBufferSize(receiveBufferSize);
  device_->SetAddress(address);
  device_->SetChannel(channel);
  device_->SetTimeout(timeout);
  device_->OnReadData = [this] { DataReceived(); };
  // A device that did not open stays with the handler, closed.
  OpenLink([this] { device_->Open(); }, "Connected");
}

void TBTHandler::DataReceived() {
  SendReceived(device_->ReadData());
}

void TBTHandler::PageCommand(const Json& data) {
  if (ReadJsonBool(data, "close", false)) {
    Finish();
    device_->Close();
    return;
  }
  std::string text = ReadJsonString(data, "data");
  if (!text.empty())
    device_->SendText(text);
}

} // namespace pellion
