#pragma once
// A page's link to a TCP endpoint on the allow list ("tcp"): every block of bytes the endpoint
// sends becomes a data reply, and the page writes to it with follow-up messages.

#include <memory>

#include "devices/links/LinkHandler.h"
#include "devices/links/TcpClient.h"

namespace pellion {

class TTcpHandler : public TLinkHandler {
public:
  using TLinkHandler::TLinkHandler;
  ~TTcpHandler() override;

  void Execute() override;

private:
  void PageCommand(const Json& data) override;
  std::string WriteToDevice(const std::string& bytes,
                            const std::function<bool()>& stopped) override;
  // On the main thread, from the client's read thread.
  void DataReceived();

  std::unique_ptr<TTcpClient> client_;
};

} // namespace pellion
