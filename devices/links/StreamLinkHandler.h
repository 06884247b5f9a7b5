#pragma once
// The shape the TCP and Bluetooth links share: a byte stream to a device (TTcpClient,
// TBTDevice), every block it sends a data reply, "close" ending the link and its device at once.

#include <memory>

#include "devices/links/LinkHandler.h"
#include "devices/links/LinkParameters.h"

namespace pellion {

template <typename TDevice> class TStreamLinkHandler : public TLinkHandler {
public:
  using TLinkHandler::TLinkHandler;
  ~TStreamLinkHandler() override {
    StopWriting();
    // Before the member goes: the read thread's last hand-over still reaches the device.
    if (device_)
      device_->Close();
  }

protected:
  // On the main thread, from the device's read thread.
  void DataReceived() { SendReceived(device_->ReadData()); }
  void BeginRelease() override {
    if (device_)
      device_->BeginClose();
  }

  std::unique_ptr<TDevice> device_;

private:
  void PageCommand(const Json& data) override {
    TLinkCommand command = ReadLinkCommand(data);
    if (command.Close) {
      Finish();
      EndWriting();
      device_->Close();
      return;
    }
    if (!command.Data.empty())
      WriteLater(std::string(command.Data));
  }
};

} // namespace pellion
