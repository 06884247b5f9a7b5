#pragma once
// A page's link to a Bluetooth device on the allow list over RFCOMM ("bt"): every block of
// bytes the device sends becomes a data reply, and the page writes to it with follow-up
// messages.

#include "devices/links/StreamLinkHandler.h"
#include "platform/bluetooth/BTDevice.h"

namespace pellion {

class TBTHandler : public TStreamLinkHandler<TBTDevice> {
public:
  using TStreamLinkHandler::TStreamLinkHandler;

  void Execute() override;

private:
  std::string WriteToDevice(const std::string& bytes,
                            const std::function<bool()>& stopped) override;
  std::string WriteErrorText(int error) override;
};

} // namespace pellion
