#pragma once
// A page's link to a Bluetooth device on the allow list over RFCOMM ("bt"): every block of
// bytes the device sends becomes a data reply, and the page writes to it with follow-up
// messages.

#include <memory>

#include "devices/links/LinkHandler.h"
#include "platform/bluetooth/BTDevice.h"

namespace pellion {

class TBTHandler : public TLinkHandler {
public:
  using TLinkHandler::TLinkHandler;
  ~TBTHandler() override;

  void Execute() override;

private:
  void PageCommand(const Json& data) override;
  std::string WriteToDevice(const std::string& bytes,
                            const std::function<bool()>& stopped) override;
  // On the main thread, from the device's receive thread.
  void DataReceived();

  std::unique_ptr<TBTDevice> device_;
};

} // namespace pellion
