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
  // On the main thread, from the client's read thread.
  void DataReceived();

  std::unique_ptr<TTcpClient> client_;
};

// A plain host name or address: nothing that would make the host a URL parser or resolver sees
// differ from the host the allow list was checked for.
bool IsPlainTcpHost(const std::string& address);

} // namespace pellion
